#include "server/web/web_server.h"

#include <algorithm>
#include <exception>

#include "platform/utf.h"
#include "shared/query_string.h"

namespace vorn {

CWebServer::CWebServer() = default;

CWebServer::~CWebServer() {
  // The engine calls this object's hooks until it has stopped.
  Stop();
  ReleaseAllConnections();
}

void CWebServer::AddExactRoute(const std::string& path, CHttpDispatch* handler) {
  exact_routes_[path] = handler;
}

void CWebServer::AddPrefixRoute(const std::string& segment, CHttpDispatch* handler) {
  prefix_routes_[segment] = handler;
}

void CWebServer::SetDefaultDispatch(CHttpDispatch* handler) { default_dispatch_ = handler; }

CHttpContext* CWebServer::GetContext(CConnection* connection) {
  return static_cast<CHttpContext*>(connection->context());
}

bool CWebServer::Log(const char* text) {
  (void)text;
  return true;
}

bool CWebServer::LogString(const std::string& text) {
  (void)text;
  return true;
}

bool CWebServer::CheckRequestSize(CHttpRequest* request, uint32_t length) {
  (void)request;
  return length <= CHttpRequest::kMaxBodyLength;
}

void CWebServer::ReleaseRequestBody(CHttpRequest* request) { (void)request; }

bool CWebServer::ChargeBodyMemory(CHttpRequest* request, size_t bytes) {
  return body_budget_.Take(request->peer_ipv4(), bytes);
}

void CWebServer::ReturnBodyMemory(CHttpRequest* request, size_t bytes) {
  body_budget_.Give(request->peer_ipv4(), bytes);
}

// ---------------------------------------------------------------------------
// Engine hooks

void CWebServer::OnAccept(CConnection* connection) {
  if (connection->context() == nullptr) {
    auto* context = new CHttpContext(connection);
    context->request_.set_peer_ipv4(connection->peer_ipv4());
    connection->set_context(context);
  }
}

void CWebServer::OnReceive(CConnection* connection, const char* bytes, size_t length) {
  CHttpContext* context = GetContext(connection);
  if (context == nullptr || context->request_.complete()) return;
  context->request_.Feed(this, bytes, length);
  if (!context->request_.complete()) return;
  // From here on the client waits for us, not we for it.
  connection->SetIdleTimeout(0);
  if (context->request_.bad()) {
    context->Refuse("malformed request", 0);
    AnswerRefusal(connection, context);
    return;
  }
  DispatchRequest(connection, context);
}

void CWebServer::OnSendCompleted(CConnection* connection, CIoBuffer* buffer) {
  (void)buffer;
  CHttpContext* context = GetContext(connection);
  if (context != nullptr && context->answered_.load() && connection->pending_sends() == 0) {
    // A client that sent a bad request (a refused body, say) or more than
    // its request may still be sending; it must read our answer, not a reset.
    const CHttpRequest& request = context->request_;
    FinishConnection(connection, !request.complete() || request.bad() || request.extra_bytes());
  }
}

void CWebServer::OnIoError(CConnection* connection, CIoBuffer* buffer, int error) {
  (void)connection;
  (void)buffer;
  (void)error;
}

bool CWebServer::WantsMoreData(CConnection* connection) {
  CHttpContext* context = GetContext(connection);
  return context != nullptr && !context->request_.complete();
}

void CWebServer::ReleaseContext(CConnection* connection) {
  CHttpContext* context = GetContext(connection);
  if (context == nullptr) return;
  CHttpResponse& response = context->response_;
  if (CHttpDispatch* dispatch = response.dispatch();
      dispatch != nullptr && response.dispatch_data() != nullptr) {
    std::lock_guard<std::mutex> lock(dispatch->mutex());
    dispatch->ReleaseConnectionData(this, response.TakeDispatchData());
  }
  connection->set_context(nullptr);
  delete context;
}

// ---------------------------------------------------------------------------
// Routing

CWebServer::RouteMatch CWebServer::FindRoute(const RequestTarget& target) const {
  RouteMatch match;
  // Every route gets the query the same way; a prefix route reads the
  // segments behind its own from the same reading (CHttpContext::rest_segments).
  match.argument = PlusAsBlank(target.query);
  match.has_argument = !match.argument.empty();
  if (target.segments.size() > 1) {
    if (auto route = prefix_routes_.find("/" + target.segments[0]); route != prefix_routes_.end()) {
      match.handler = route->second;
      match.path = route->first;
      match.prefix = true;
      return match;
    }
  }
  if (target.path.size() >= kMaxDecodedPath || !PercentDecode(target.path, &match.path))
    match.path = target.path;
  auto route = exact_routes_.find(match.path);
  match.handler = route != exact_routes_.end() ? route->second : default_dispatch_;
  return match;
}

void CWebServer::DispatchRequest(CConnection* connection, CHttpContext* context) {
  ParseRequestTarget(context->request_.url(), &context->target_);
  const RouteMatch route = FindRoute(context->target_);
  context->prefix_route_ = route.prefix;
  if (route.handler != nullptr && CallHandler(route.handler, connection, context, route.path,
                                              route.has_argument ? &route.argument : nullptr)) {
    return;
  }
  AnswerRefusal(connection, context);
}

std::string CWebServer::LoggedRoute(const CHttpContext* context) {
  if (context == nullptr) return "-";
  const CHttpRequest& request = context->request_;
  std::string method = request.method();
  std::string url = request.url();
  if (request.bad()) {
    // The parser may have stopped before the method or the URL: the words
    // of the request line as they came.
    const std::string& head = request.head_text();
    const std::string request_line = head.substr(0, head.find_first_of("\r\n"));
    const size_t space = request_line.find(' ');
    method = request_line.substr(0, space);
    url = space == std::string::npos
              ? std::string()
              : request_line.substr(space + 1, request_line.find(' ', space + 1) - space - 1);
    // Anything but a short word in the method's place is not written: it
    // may be whatever a client sent, a password included.
    constexpr size_t kMaxLoggedMethod = 16;  // bytes
    if (method.size() > kMaxLoggedMethod ||
        method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") !=
            std::string::npos) {
      method = "-";
    }
  }
  return method + " " + LoggedPathText(url);
}

void CWebServer::LogRefusal(const CHttpContext* context) {
  if (!log_refusals()) return;
  LogString("Refused " + LoggedRoute(context) + " user " + std::to_string(context->refusal_user_) +
            ": " +
            (context->refusal_.empty() ? std::string("no reason given") : context->refusal_));
}

void CWebServer::LogFailure(const CHttpContext* context, const std::string& reason) {
  // An exception's text is whatever a library put there.
  constexpr size_t kMaxLoggedReason = 300;  // bytes
  std::string text = reason.substr(0, kMaxLoggedReason);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  LogString("Error " + LoggedRoute(context) + " user " +
            std::to_string(context != nullptr ? context->user_id_ : 0) + ": " + text);
}

void CWebServer::AnswerRefusal(CConnection* connection, CHttpContext* context) {
  LogRefusal(context);
  context->response_.Clear();
  if (!context->refusal_text_.empty()) {
    context->response_.AddHeader(CHttpContext::kRefusalTextHeader,
                                 PercentEncode(context->refusal_text_));
  }
  SendStatus(connection, 400);
}

bool CWebServer::CallHandler(CHttpDispatch* handler, CConnection* connection, CHttpContext* context,
                             const std::string& path, const std::string* argument) {
  try {
    return handler->Dispatch(this, connection, path, argument);
  } catch (...) {
    // A failing handler must not take the worker thread with it.
    LogFailure(context, CurrentExceptionText());
  }
  if (!context->answered_.load()) {
    context->response_.Clear();
    SendStatus(connection, 500);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sending

bool CWebServer::SendResponse(CConnection* connection) {
  CHttpContext* context = GetContext(connection);
  if (context == nullptr || context->answered_.exchange(true)) return false;
  CHttpResponse& response = context->response_;
  for (const auto& [name, value] : answer_headers_) response.AddHeader(name, value);
  response.BuildHead(&context->head_);
  std::string_view body = response.body_view();
  const CServedFile* file = response.file();
  // One answer per connection: the client may take the end of the stream
  // with the last byte, even when the answer leaves from a thread of the
  // gateway and the engine's threads finish the connection later.
  if (!SendRanges(connection, context->head_.data(), context->head_.size(), body.data(),
                  body.size(), file ? file->fd() : -1, 0, file ? file->size() : 0, /*last=*/true)) {
    connection->Close();
    return false;
  }
  // Answered: a client that reconnects at once must not find its old
  // connection still counted against the limit.
  Uncount(connection);
  return true;
}

bool CWebServer::SendStatus(CConnection* connection, int code) {
  CHttpContext* context = GetContext(connection);
  if (context == nullptr) return false;
  std::string page = StatusPage(connection, code);
  if (page.empty()) {
    context->response_.SetStatus(code, true);
  } else {
    context->response_.SetStatus(code, false);
    context->response_.SetBody(std::move(page));
    context->response_.AddHeader("Content-Type", "text/html");
  }
  return SendResponse(connection);
}

std::string CWebServer::StatusPage(CConnection*, int) { return std::string(); }

bool CWebServer::SendFile(CConnection* connection, const std::string& path,
                          const std::string& content_type) {
  CServedFile file;
  if (file.Open(path) != CServedFile::kOk) {
    SendStatus(connection, 404);
    return true;
  }
  return SendOpenFile(connection, std::move(file), content_type);
}

bool CWebServer::SendFile(CConnection* connection, const std::u16string& path,
                          const std::string& content_type) {
  return SendFile(connection, Utf16ToUtf8(path), content_type);
}

bool CWebServer::SendOpenFile(CConnection* connection, CServedFile file,
                              const std::string& content_type) {
  CHttpContext* context = GetContext(connection);
  if (context == nullptr) return false;
  CHttpResponse& response = context->response_;
  response.AddHeader("Content-Type", content_type);
  response.AddHeader("Content-Length", std::to_string(file.size()));
  response.SetFile(std::move(file));
  return SendResponse(connection);
}

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  } catch (...) {
    return "exception of unknown type";
  }
}

}  // namespace vorn
