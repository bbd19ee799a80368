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
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "server/web/http_request.h"
#include "server/web/http_response.h"
#include "server/web/request_target.h"
#include "server/web/server_base.h"

namespace vorn {

class CHttpContext : public CServerBase::CContext {
 public:
  explicit CHttpContext(CServerBase::CConnection* connection) : connection_(connection) {}

  CHttpRequest& request() { return request_; }
  CHttpResponse& response() { return response_; }
  CServerBase::CConnection* connection() const { return connection_; }
  // The request's target as routing read it, before any handler runs;
  // every decision about what the request names is taken on it.
  const RequestTarget& target() const { return target_; }
  // For a prefix route, the target's segments behind the route's own, as
  // sent ("/forum/group/5/list": "group", "5", "list"); none when nothing
  // follows the route's "/" ("/forum/"), nor for an exact route.
  std::span<const std::string> rest_segments() const {
    const std::span<const std::string> segments(target_.segments);
    if (!prefix_route_ || (segments.size() == 2 && segments[1].empty())) return {};
    return segments.subspan(1);
  }

  // Why the handler refuses the request. The client still gets the bare 400
  // it relies on; the reason, with the route and `user_id` (0: no session
  // known yet), goes into the server log when the operator switched the
  // refusal log on. Always false, so a handler can end with
  // `return context->Refuse("...", user)`. A later call replaces the
  // reason: the last check that refused is the one that counts.
  bool Refuse(std::string reason, int32_t user_id) {
    refusal_ = std::move(reason);
    refusal_user_ = user_id;
    return false;
  }
  const std::string& refusal() const { return refusal_; }
  // What the person behind a refused request is told, in words (UTF-8,
  // plain text, not markup): on the status page of a browser's own
  // navigation, and to the portal's scripts in the header
  // kRefusalTextHeader, %-encoded, so that the body stays the bare status
  // line that programs read. Empty: the status says all there is.
  void SetRefusalText(std::string text) { refusal_text_ = std::move(text); }
  const std::string& refusal_text() const { return refusal_text_; }
  static constexpr const char* kRefusalTextHeader = "X-Refusal-Text";
  int32_t refusal_user() const { return refusal_user_; }

  // The caller, recorded by the handler once it has found the session (0
  // until then): whom a failure's log line names (CWebServer::LogFailure),
  // also when the answer comes later from another thread.
  void set_user_id(int32_t user_id) { user_id_ = user_id; }
  int32_t user_id() const { return user_id_; }

 private:
  friend class CWebServer;

  CHttpRequest request_;
  CHttpResponse response_;
  RequestTarget target_;
  bool prefix_route_ = false;  // routing took a prefix route
  CServerBase::CConnection* connection_;
  std::string head_;                   // the built head, kept until it has been sent
  std::atomic<bool> answered_{false};  // the response has been handed to the engine
  std::string refusal_;                // empty: the handler gave no reason
  std::string refusal_text_;           // for the person; empty: none
  int32_t refusal_user_ = 0;
  int32_t user_id_ = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTTP_CONTEXT_H_
