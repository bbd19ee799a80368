// One HTTP exchange: the request while it is read and parsed, and the
// response that a handler fills and the server sends. Created when a
// connection is accepted and deleted when the connection is torn down; every
// connection carries exactly one exchange.
//
// Used by one thread at a time: the receives are processed in order, then
// the handler runs, then whichever thread answers sends the response once.

#ifndef VORN_SERVER_WEB_HTTP_CONTEXT_H_
#define VORN_SERVER_WEB_HTTP_CONTEXT_H_

#include <atomic>
#include <string>

#include "server/web/http_request.h"
#include "server/web/http_response.h"
#include "server/web/server_base.h"

namespace vorn {

class CHttpContext : public CServerBase::CContext {
 public:
  explicit CHttpContext(CServerBase::CConnection* connection) : connection_(connection) {}

  CHttpRequest& request() { return request_; }
  CHttpResponse& response() { return response_; }
  CServerBase::CConnection* connection() const { return connection_; }

 private:
  friend class CWebServer;

  CHttpRequest request_;
  CHttpResponse response_;
  CServerBase::CConnection* connection_;
  std::string head_;                 // the built head, kept until it has been sent
  std::atomic<bool> answered_{false};  // the response has been handed to the engine
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTTP_CONTEXT_H_
