// Refusal of cross-site requests to handlers that change state.
//
// The portal's commands are GET requests with cookies, so any other site
// could make a visitor's browser send one. Browsers say where a request
// comes from: "Origin" on POSTs and on scripted requests, and
// "Sec-Fetch-Site" on every request of current browsers. A request that
// names another origin in "Origin" (or "null", an opaque one), or that says
// "Sec-Fetch-Site: cross-site", is refused (the server's 400). Clients that
// send neither header (the project clients, curl) are unaffected.

#ifndef VORN_SERVER_VORNSERVER_CROSS_SITE_GUARD_H_
#define VORN_SERVER_VORNSERVER_CROSS_SITE_GUARD_H_

#include <string>

#include "server/web/http_dispatch.h"
#include "server/web/http_request.h"

namespace vorn {

// True when the request comes from another site: "Sec-Fetch-Site" is
// "cross-site", or "Origin" is present and its host and port differ from
// the request's "Host" (compared without regard to case), or is "null", or
// there is no "Host" to compare with.
bool IsCrossSiteRequest(const CHttpRequest& request);

// Wraps a state-changing handler: cross-site requests are refused, the rest
// go to the handler. Owned by the server; the handler outlives it.
class CCrossSiteGuardDispatch : public CHttpDispatch {
 public:
  // With `gets_only_read`, GET requests pass unchecked.
  explicit CCrossSiteGuardDispatch(CHttpDispatch* handler, bool gets_only_read = false)
      : handler_(handler), gets_only_read_(gets_only_read) {}
  CHttpDispatch* handler() const { return handler_; }

  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override;
  void ReleaseConnectionData(CWebServer* server, void* data) override {
    handler_->ReleaseConnectionData(server, data);
  }

 private:
  CHttpDispatch* handler_;
  bool gets_only_read_;
};

}  // namespace vorn

#endif  // VORN_SERVER_VORNSERVER_CROSS_SITE_GUARD_H_
