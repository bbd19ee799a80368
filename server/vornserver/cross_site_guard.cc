#include "server/vornserver/cross_site_guard.h"

#include <algorithm>
#include <cctype>

#include "server/web/http_context.h"
#include "server/web/web_server.h"

namespace vorn {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// A default port may be written or left out on either side.
std::string WithoutDefaultPort(const std::string& scheme, std::string host) {
  const std::string default_port = scheme == "https" ? ":443" : ":80";
  if (host.size() > default_port.size() &&
      host.compare(host.size() - default_port.size(), default_port.size(), default_port) == 0) {
    host.resize(host.size() - default_port.size());
  }
  return host;
}

// The host and port of an absolute http(s) address, lower case, a default
// port dropped, and its scheme; false when it is not one.
bool ReadOrigin(const std::string& address, std::string* scheme, std::string* host) {
  const std::string value = Lower(Trim(address));
  const size_t scheme_end = value.find("://");
  if (scheme_end == std::string::npos) return false;
  *scheme = value.substr(0, scheme_end);
  if (*scheme != "http" && *scheme != "https") return false;
  std::string rest = value.substr(scheme_end + 3);
  *host = WithoutDefaultPort(*scheme, rest.substr(0, rest.find_first_of("/?#")));
  return !host->empty();
}

// Whether the address's origin is the one the request was sent to.
bool IsOwnOrigin(const CHttpRequest& request, const std::string& address) {
  std::string scheme;
  std::string host;
  if (!ReadOrigin(address, &scheme, &host)) return false;
  const std::string* request_host = request.GetHeader("Host");
  if (request_host == nullptr) return false;
  return host == WithoutDefaultPort(scheme, Lower(Trim(*request_host)));
}

}  // namespace

bool IsCrossSiteRequest(const CHttpRequest& request) {
  if (const std::string* fetch_site = request.GetHeader("Sec-Fetch-Site")) {
    const std::string site = Lower(Trim(*fetch_site));
    if (site != "same-origin" && site != "none") return true;
  }
  const std::string* origin = request.GetHeader("Origin");
  if (origin == nullptr) return false;
  return !IsOwnOrigin(request, *origin);
}

bool IsNonScriptRequest(const CHttpRequest& request) {
  if (const std::string* dest = request.GetHeader("Sec-Fetch-Dest")) {
    if (Lower(Trim(*dest)) != "empty") return true;
  }
  if (const std::string* mode = request.GetHeader("Sec-Fetch-Mode")) {
    const std::string value = Lower(Trim(*mode));
    if (value == "navigate" || value == "no-cors") return true;
  }
  return false;
}

bool HasBrowserHeaders(const CHttpRequest& request) {
  for (const char* name : {"Referer", "Origin", "Accept-Language", "Sec-Fetch-Site",
                           "Sec-Fetch-Mode", "Sec-Fetch-Dest", "Sec-Fetch-User"}) {
    if (request.GetHeader(name) != nullptr) return true;
  }
  return false;
}

bool CarriesBrowserCookie(CHttpRequest& request) {
  std::string value;
  return request.GetCookie(kBrowserCookie, &value);
}

const char* GuardRefusal(CHttpRequest& request, GuardRule rule, bool page) {
  const bool get = request.method() == "GET";
  if (rule == GuardRule::kNone) return nullptr;
  if (rule == GuardRule::kUnset) return "the route names no guard";
  // Which of the two the handler would take is not for a page of another
  // port to decide, nor which user the request is made as.
  if (rule != GuardRule::kLogin && request.CountCookies(kSessionCookie) > 1)
    return "two session cookies";
  switch (rule) {
    case GuardRule::kUnset:
    case GuardRule::kNone:
      return nullptr;
    case GuardRule::kLogin:
      if (!HasBrowserHeaders(request) && !CarriesBrowserCookie(request)) return nullptr;
      if (IsCrossSiteRequest(request)) return "cross-origin login";
      if (IsNonScriptRequest(request) || !HasScriptHeader(request))
        return "a browser's login not sent by the login panel's script";
      return nullptr;
    case GuardRule::kSessionHandover:
      // The hand-over page's own script completes the hand-over: the
      // script's rules below.
      if (HasScriptHeader(request)) break;
      // The desktop client opens the browser at the address: nothing
      // refers to it. A link on any page, the portal's own included (a
      // posted one), or a form must not hand a visitor another session.
      if (IsCrossSiteRequest(request)) return "cross-origin";
      if (request.GetHeader("Referer") != nullptr || request.GetHeader("Origin") != nullptr)
        return "opened by a page";
      if (const std::string* site = request.GetHeader("Sec-Fetch-Site")) {
        if (Lower(Trim(*site)) != "none") return "opened by a page";
      }
      return nullptr;
    case GuardRule::kScriptOnlyWrites:
      if (get) return nullptr;
      break;
    case GuardRule::kClientsOrScript:
      if (!HasBrowserHeaders(request) && !CarriesBrowserCookie(request)) return nullptr;
      if (page && get) return IsCrossSiteRequest(request) ? "cross-origin" : nullptr;
      break;
    case GuardRule::kScriptOnly:
      break;
  }
  if (IsCrossSiteRequest(request)) return "cross-origin";
  if (IsNonScriptRequest(request)) return "not a script request";
  if (!HasScriptHeader(request)) return "no script header";
  return nullptr;
}

const char* CCrossSiteGuardDispatch::Read(const RequestTarget& target, const std::string& method,
                                          const std::string& path, GuardedTarget* out) const {
  *out = GuardedTarget();
  const char* unread = reader_ != nullptr ? reader_(target, method, out) : nullptr;
  if (out->word.empty()) out->word = path;
  return unread;
}

bool CCrossSiteGuardDispatch::NamesCommand(const RequestTarget& target) const {
  GuardedTarget named;
  if (Read(target, "GET", target.path, &named) != nullptr) return true;
  switch (rule_) {
    case GuardRule::kNone:
    case GuardRule::kScriptOnlyWrites:
      return false;
    case GuardRule::kClientsOrScript:
    case GuardRule::kLogin:
      return !named.page || named.command;
    default:
      return true;
  }
}

bool CCrossSiteGuardDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection,
                                       const std::string& path, const std::string* argument) {
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return false;
  CHttpRequest& request = context->request();
  GuardedTarget named;
  const char* unread = Read(context->target(), request.method(), path, &named);
  // The guard runs before any session is looked up, so the line names
  // user 0. The query stays out of it: it may hold a password.
  if (const char* reason = GuardRefusal(request, rule_, unread == nullptr && named.page)) {
    std::string line = std::string("cross-site guard: ") + reason + "; route " + path;
    if (unread != nullptr) {
      if (!named.word.empty() && named.word != path) line += ", word " + LoggedPathText(named.word);
      line += ", target not read: " + std::string(unread);
    } else {
      line += (named.page ? ", page " : ", command ") + LoggedPathText(named.word);
    }
    return context->Refuse(std::move(line), 0);
  }
  return handler_->Dispatch(server, connection, path, argument);
}

}  // namespace vorn
