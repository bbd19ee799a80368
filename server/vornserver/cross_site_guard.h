// Refusal of forged requests to handlers that change state.
//
// Teams run the portal on plain HTTP at a LAN name, where browsers say
// little about where a request comes from: "Sec-Fetch-*" only goes to https
// and localhost addresses, "Origin" only with POSTs and scripted requests,
// and a page can keep its "Referer" to itself. What no page of another
// origin can make a browser send is a header of its own choosing: a
// picture, a link, a form, a frame or a navigation carries none, and a
// script of another origin may set one only when the server grants it by
// CORS, which this server never does. jQuery adds "X-Requested-With:
// XMLHttpRequest" to every call of the portal's own scripts, so the
// commands that only those scripts send are served only with it.
//
// The translation clients call the project routes and "/login" without any
// browser header and without that one; they go on being served as they are.
// A request with a browser's marks must prove it is a script's there as
// well, unless it is a page that the portal opens by navigation. The marks
// are "Referer", "Origin", any "Sec-Fetch-*" and "Accept-Language", which
// Chromium and Firefox send with every request, a navigation, a picture, a
// frame and a fetch alike, also from a page that keeps its referrer back on
// another port of the portal's host name. A page cannot take that one away:
// a script may only give it another value, and an empty one makes the
// request bad before it reaches a route. Clients that send it are taken
// for browsers. The cookie only browsers get (kBrowserCookie) is a mark as
// well, for a browser set to send no language.
//
// Beside the proof, what a browser does say is still heeded: a request
// marked as coming from another origin, or as not made by a script, is
// refused even with the header. And a request with two session cookies is
// refused on every guarded route: a page on another port of the host name
// can set a second one for a deeper path, which the browser sends first.
// The refusal of a browser's request expires that second one where it can
// be, and leaves the portal's own (CVORNWebServer::StatusPage).

#ifndef VORN_SERVER_VORNSERVER_CROSS_SITE_GUARD_H_
#define VORN_SERVER_VORNSERVER_CROSS_SITE_GUARD_H_

#include <string>

#include "server/web/http_dispatch.h"
#include "server/web/http_request.h"
#include "server/web/request_target.h"
#include "server/web/session/login_dispatch.h"

namespace vorn {

// How a route is guarded; every route names one (kUnset is what a row that
// names none holds, and the server refuses to start with it).
enum class GuardRule {
  kUnset,
  // Reads only: nothing is checked.
  kNone,
  // Only the portal's scripts call it: every request needs the proof.
  kScriptOnly,
  // GETs only read (and may be linked or embedded from anywhere); other
  // methods need the proof.
  kScriptOnlyWrites,
  // Clients other than browsers call it too: requests without any browser
  // header pass; browser requests need the proof, except the GETs of pages
  // (as the route's TargetReader reads them), which are refused only when a browser says
  // they come from another origin.
  kClientsOrScript,
  // A page that hands over a session, which the desktop client opens in
  // the browser: refused when a browser says, by any header, that a page
  // (of any origin) sent it there. Its second step, sent by the page's own
  // script with the script header, follows kScriptOnly.
  kSessionHandover,
  // "/login": clients without any browser mark pass, as for
  // kClientsOrScript, but a browser's login must be the login panel's
  // script, a page GET included. A picture, a frame or a navigation with
  // credentials, from any page (the portal's own, a posted one), neither
  // logs in nor reaches the failed-login block of its address: otherwise
  // any page could keep its visitors' address blocked. Two session cookies
  // go on to the login, which expires the second one and says so
  // (login_dispatch.h), since a login is the way out of them.
  kLogin,
};

// True when the request comes from another origin: "Sec-Fetch-Site" is
// present and neither "same-origin" nor "none" (so "same-site", a page on
// another port or subdomain, counts as foreign), or "Origin" is present and
// its host and port differ from the request's "Host" (compared without
// regard to case), or is "null", or there is no "Host" to compare with.
bool IsCrossSiteRequest(const CHttpRequest& request);

// True when a browser marks the request as not made by a page's script:
// "Sec-Fetch-Dest" present and not "empty" (a picture, a style sheet, a
// document or frame), or "Sec-Fetch-Mode" is "navigate" or "no-cors".
bool IsNonScriptRequest(const CHttpRequest& request);

// True when the request carries any header only browsers send: "Referer",
// "Origin", "Accept-Language" or a "Sec-Fetch-*" one.
bool HasBrowserHeaders(const CHttpRequest& request);

// True when the request carries the cookie that only browsers get
// (kBrowserCookie), so it is a browser's even without any browser header.
bool CarriesBrowserCookie(CHttpRequest& request);

// What a request's target names on a route, as its handler reads it.
struct GuardedTarget {
  // A GET of a page that the portal opens in a window or a frame.
  bool page = false;
  // It changes state or logs in: a browser must never send it by itself
  // (a picture, a followed link), even where the guard lets a page pass.
  bool command = false;
  // The command or page word, for the log; empty for a route's own page.
  std::string word;
};

// Reads the request's target (the request's one reading) for a request of
// `method` the way the route's handler does. Null when it names exactly
// one page or command; otherwise why not, and the guard takes it for a
// command.
using TargetReader = const char* (*)(const RequestTarget& target, const std::string& method,
                                     GuardedTarget* out);

// Why `rule` refuses the request, as a short reason for the log ("no
// script header", "cross-origin", "two session cookies", ...); null when
// it passes. `page` tells a page GET of a kClientsOrScript route.
const char* GuardRefusal(CHttpRequest& request, GuardRule rule, bool page);

// Wraps a route's handler: requests its rule refuses get false (the
// server's 400, logged with the route, the word the target names and the
// reason); the rest go to the handler. Owned by the server; the handler
// outlives it. Without a reader, the route's GETs are no pages and its
// word is its path.
class CCrossSiteGuardDispatch : public CHttpDispatch {
 public:
  CCrossSiteGuardDispatch(CHttpDispatch* handler, GuardRule rule, TargetReader reader = nullptr)
      : handler_(handler), rule_(rule), reader_(reader) {}
  CHttpDispatch* handler() const { return handler_; }
  GuardRule rule() const { return rule_; }

  // Whether a GET of `target` (a route of this guard's) that a browser
  // sends by itself, a picture or a followed link, would be refused here
  // or names a command: what no posted address may name.
  bool NamesCommand(const RequestTarget& target) const;

  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override;
  void ReleaseConnectionData(CWebServer* server, void* data) override {
    handler_->ReleaseConnectionData(server, data);
  }

 private:
  CHttpDispatch* handler_;
  // The target as the handler reads it, its word defaulting to `path`.
  const char* Read(const RequestTarget& target, const std::string& method, const std::string& path,
                   GuardedTarget* out) const;

  GuardRule rule_;
  TargetReader reader_;
};

}  // namespace vorn

#endif  // VORN_SERVER_VORNSERVER_CROSS_SITE_GUARD_H_
