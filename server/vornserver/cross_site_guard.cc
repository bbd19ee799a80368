#include "server/vornserver/cross_site_guard.h"

#include <algorithm>
#include <cctype>

#include "server/web/http_context.h"
#include "server/web/web_server.h"

namespace vorn {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

bool IsCrossSiteRequest(const CHttpRequest& request) {
  if (const std::string* fetch_site = request.GetHeader("Sec-Fetch-Site")) {
    const std::string site = Lower(Trim(*fetch_site));
    if (site != "same-origin" && site != "none") return true;
  }
  const std::string* origin = request.GetHeader("Origin");
  if (origin == nullptr) return false;
  std::string value = Lower(Trim(*origin));
  size_t scheme_end = value.find("://");
  if (value == "null" || scheme_end == std::string::npos) return true;
  std::string origin_host = value.substr(scheme_end + 3);
  origin_host = origin_host.substr(0, origin_host.find('/'));
  const std::string* host = request.GetHeader("Host");
  if (host == nullptr) return true;
  std::string request_host = Lower(Trim(*host));
  // A default port may be written or left out on either side.
  const std::string scheme = value.substr(0, scheme_end);
  const std::string default_port = scheme == "https" ? ":443" : ":80";
  auto without_default = [&](std::string text) {
    if (text.size() > default_port.size() &&
        text.compare(text.size() - default_port.size(), default_port.size(), default_port) == 0) {
      text.resize(text.size() - default_port.size());
    }
    return text;
  };
  return without_default(origin_host) != without_default(request_host);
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

bool CCrossSiteGuardDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection,
                                       const std::string& path, const std::string* argument) {
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return false;
  const CHttpRequest& request = context->request();
  const bool get = request.method() == "GET";
  if (!(gets_only_read_ && get)) {
    if (IsCrossSiteRequest(request)) return false;
    const bool page = get && is_page_ != nullptr && is_page_(argument);
    if (!page && IsNonScriptRequest(request)) return false;
  }
  return handler_->Dispatch(server, connection, path, argument);
}

}  // namespace vorn
