// The HTTP server over the connection engine: it turns received bytes into
// requests, routes each complete request to a handler, and sends answers and
// files. Every connection carries one exchange and is closed after the answer.
//
// Routing: the target is read once (RequestTarget, kept in the context for
// every later decision). When its path has a first segment followed by
// more ("/forum" of "/forum/list") that is a prefix route, its handler
// takes the request and reads the segments behind that first one from the
// same reading (CHttpContext::rest_segments); otherwise the %-decoded path
// is looked up among the exact routes, and what no route takes goes to the
// default handler (the static files). Every handler gets the query alike
// (CHttpDispatch::Dispatch). No handler, or a handler that refuses, gives
// the answer "HTTP/1.0 400 Bad Request" with that line as the body.
//
// Threads: routes are added before Start and only read afterwards.
// SendResponse and SendFile may be called from any thread by a holder of a
// reference on the connection (the worker running the handler holds one).

#ifndef VORN_SERVER_WEB_WEB_SERVER_H_
#define VORN_SERVER_WEB_WEB_SERVER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "server/web/body_memory_budget.h"
#include "server/web/http_context.h"
#include "server/web/http_dispatch.h"
#include "server/web/server_base.h"

namespace vorn {

class CWebServer : public CServerBase, public CRequestBodyPolicy {
 public:
  static constexpr int kMaxConnections = 2000;  // one more is still admitted
  static constexpr int kIoBufferPoolLimit = 200;
  static constexpr int kConnectionPoolLimit = 100;
  static constexpr size_t kMaxDecodedPath = 4096;  // bytes; longer paths are looked up raw
  // Memory that request bodies may hold (see CBodyMemoryBudget), bytes. One
  // address holds room for a few dozen bodies of the largest plain size at
  // once, far more than a browser or a translation client sends together;
  // the whole server keeps enough for eight such addresses. A request whose
  // body would go beyond either is answered 400.
  static constexpr size_t kMaxBodyBytesPerAddress = size_t{32} << 20;  // 32 MiB
  static constexpr size_t kMaxBodyBytesTotal = size_t{256} << 20;      // 256 MiB

  CWebServer();
  ~CWebServer() override;

  // Starts the engine with the server's limits. Port 0 picks a free port.
  bool StartServer(uint16_t port) {
    return Start(port, kMaxConnections, kIoBufferPoolLimit, kConnectionPoolLimit);
  }

  // Binding a path again replaces the earlier handler.
  void AddExactRoute(const std::string& path, CHttpDispatch* handler);
  // `segment` with its leading "/" and without a trailing one ("/articles").
  void AddPrefixRoute(const std::string& segment, CHttpDispatch* handler);
  void SetDefaultDispatch(CHttpDispatch* handler);

  // The route a target takes (see Routing above): its handler (null when
  // none, not even a default), and the path and argument the handler is
  // called with.
  struct RouteMatch {
    CHttpDispatch* handler = nullptr;
    std::string path;
    std::string argument;
    bool has_argument = false;
    bool prefix = false;  // a prefix route: `path` is the target's first segment
  };
  RouteMatch FindRoute(const RequestTarget& target) const;
  // A header that every answer carries, whoever sends it. Added before
  // Start; only read afterwards.
  void AddAnswerHeader(std::string name, std::string value) {
    answer_headers_.emplace_back(std::move(name), std::move(value));
  }

  // The exchange of a connection, or null once it has been torn down.
  static CHttpContext* GetContext(CConnection* connection);

  // Sends the connection's response. False when the connection has no
  // exchange, the answer was already sent, or the send cannot be started
  // (the connection is then closed).
  bool SendResponse(CConnection* connection);
  // Sends a file with "Content-Type" and "Content-Length". A file that cannot
  // be opened, or is not a regular file, is answered 404 and counts as
  // handled (true). False when the answer cannot be sent.
  bool SendFile(CConnection* connection, const std::string& path, const std::string& content_type);
  bool SendFile(CConnection* connection, const std::u16string& path,
                const std::string& content_type);
  // Same for a file the caller has opened already.
  bool SendOpenFile(CConnection* connection, CServedFile file, const std::string& content_type);
  // Sets the status with its line as the body and sends it; when
  // StatusPage gives a page for the request, that page is the body instead
  // (text/html), under the same status.
  bool SendStatus(CConnection* connection, int code);

  // The page that a person gets for a bare status (a refusal, an address
  // nothing answers), or empty for the status line alone. Programs and
  // scripts go by the status and the line; a page is for a browser's own
  // navigation. Default: empty. Called from any thread that answers.
  virtual std::string StatusPage(CConnection* connection, int code);

  // Logging; the server's own log overrides these. Default: nothing, true.
  virtual bool Log(const char* text);
  virtual bool LogString(const std::string& text);

  // Whether a handler's refusal (the bare 400) is logged with its reason
  // (CHttpContext::Refuse) as one line:
  //   Refused GET /project/7/confirm_tm user 5: missing right: project leader
  // User 0: no session, or the request was refused before its session was
  // looked up. A request the core cannot read is refused the same way
  // ("malformed request"), with the words of its request line. The query
  // is never written: it may hold a password. Off by default, since every
  // probe of the server would otherwise reach the log. Any thread.
  void SetLogRefusals(bool on) { log_refusals_.store(on, std::memory_order_relaxed); }
  bool log_refusals() const { return log_refusals_.load(std::memory_order_relaxed); }
  // Writes the line above for the context's refusal when the log is on.
  // For a handler that answers its refusal with a page of its own.
  void LogRefusal(const CHttpContext* context);
  // A failure of the server itself at a request's boundary (an exception
  // a handler threw, a worker's reply that cannot be formatted): one line
  // whatever the refusal log's switch says, since no probe causes one and
  // the operator must see every one. Route and user as in a refusal's line
  // (the user is CHttpContext::user_id); control characters in `reason`
  // become blanks, so that it stays one line:
  //   Error GET /project/7/get_tm_records user 5: the worker's reply ...
  // A null context (the connection is gone) writes "-" for the route and
  // user 0. Any thread.
  void LogFailure(const CHttpContext* context, const std::string& reason);
  // Answers a refused request the bare 400, after LogRefusal. For a
  // handler that refuses later, from another thread (a password check).
  void AnswerRefusal(CConnection* connection, CHttpContext* context);

  // The body policy of every request (http_request.h). Default: at most
  // CHttpRequest::kMaxBodyLength, and no bodies of its own. Body memory is
  // charged to the client's address in the server's budget.
  bool CheckRequestSize(CHttpRequest* request, uint32_t length) override;
  void ReleaseRequestBody(CHttpRequest* request) override;
  bool ChargeBodyMemory(CHttpRequest* request, size_t bytes) override;
  void ReturnBodyMemory(CHttpRequest* request, size_t bytes) override;

  // Other bounds than kMaxBodyBytesPerAddress and kMaxBodyBytesTotal, so
  // that tests can reach the total. REQUIRES: not running.
  void SetBodyMemoryLimits(size_t per_address_bytes, size_t total_bytes) {
    body_budget_.SetLimits(per_address_bytes, total_bytes);
  }
  CBodyMemoryBudget& body_budget() { return body_budget_; }

 protected:
  void OnAccept(CConnection* connection) override;
  void OnReceive(CConnection* connection, const char* bytes, size_t length) override;
  void OnSendCompleted(CConnection* connection, CIoBuffer* buffer) override;
  void OnIoError(CConnection* connection, CIoBuffer* buffer, int error) override;
  bool WantsMoreData(CConnection* connection) override;
  void ReleaseContext(CConnection* connection) override;

 private:
  void DispatchRequest(CConnection* connection, CHttpContext* context);
  // "<method> <path>" of a request as the log writes it: the path only,
  // never the query.
  static std::string LoggedRoute(const CHttpContext* context);
  // Runs a handler; exceptions become a 500 answer and an error line.
  bool CallHandler(CHttpDispatch* handler, CConnection* connection, CHttpContext* context,
                   const std::string& path, const std::string* argument);

  std::unordered_map<std::string, CHttpDispatch*> exact_routes_;
  std::unordered_map<std::string, CHttpDispatch*> prefix_routes_;
  CHttpDispatch* default_dispatch_ = nullptr;
  HttpFieldList answer_headers_;
  CBodyMemoryBudget body_budget_{kMaxBodyBytesPerAddress, kMaxBodyBytesTotal};
  std::atomic<bool> log_refusals_{false};
};

// What the exception being handled says, for CWebServer::LogFailure:
// "exception: " and its what(), or "exception of unknown type".
// REQUIRES: called inside a catch block.
std::string CurrentExceptionText();

}  // namespace vorn

#endif  // VORN_SERVER_WEB_WEB_SERVER_H_
