// Refusal of forged requests to handlers that change state.
//
// The portal's commands are GET requests with cookies, so any page a
// logged-in visitor opens could make the browser send one: a page of another
// site, a page of another port or subdomain of the same site (which gets the
// SameSite=Lax cookie too), or one of the portal's own pages showing an
// <img>, a link or a stylesheet that a user posted. Browsers say where a
// request comes from and what it is for:
//   - "Origin" on POSTs and scripted requests, and "Sec-Fetch-Site" on every
//     request of current browsers: only "same-origin" and "none" (the user
//     typed or bookmarked the address) are the portal's own;
//   - "Sec-Fetch-Mode" and "Sec-Fetch-Dest": the portal's scripts send their
//     commands as XMLHttpRequest/fetch ("empty" destination, "cors" or
//     "same-origin" mode), while a picture, a stylesheet, a link followed or
//     a frame loaded is a navigation or a "no-cors" load.
// Clients that send none of these headers (the project clients, curl,
// scripts) are unaffected. Browsers send "Sec-Fetch-*" only to https and
// localhost addresses, so the posted-HTML check keeps links to commands out
// of posted text as well.

#ifndef VORN_SERVER_VORNSERVER_CROSS_SITE_GUARD_H_
#define VORN_SERVER_VORNSERVER_CROSS_SITE_GUARD_H_

#include <string>

#include "server/web/http_dispatch.h"
#include "server/web/http_request.h"

namespace vorn {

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

// Tells, from the rest of a route's URL (the query of an exact route, the
// part after the first segment of a prefix route; null when empty), whether
// a GET of it is a page that the portal opens in a window or a frame.
using PageUrlTest = bool (*)(const std::string* rest);

// Wraps a state-changing handler: requests from another origin, and requests
// not made by a script, are refused (false: the server's 400); the rest go
// to the handler. Owned by the server; the handler outlives it.
class CCrossSiteGuardDispatch : public CHttpDispatch {
 public:
  // With `gets_only_read`, GET requests pass unchecked. GETs for which
  // `is_page` holds are checked for their origin only.
  explicit CCrossSiteGuardDispatch(CHttpDispatch* handler, bool gets_only_read = false,
                                   PageUrlTest is_page = nullptr)
      : handler_(handler), gets_only_read_(gets_only_read), is_page_(is_page) {}
  CHttpDispatch* handler() const { return handler_; }

  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override;
  void ReleaseConnectionData(CWebServer* server, void* data) override {
    handler_->ReleaseConnectionData(server, data);
  }

 private:
  CHttpDispatch* handler_;
  bool gets_only_read_;
  PageUrlTest is_page_;
};

}  // namespace vorn

#endif  // VORN_SERVER_VORNSERVER_CROSS_SITE_GUARD_H_
