#include "server/web/session/login_dispatch.h"

#include <algorithm>
#include <cctype>

#include "platform/tick.h"
#include "server/web/http_context.h"
#include "server/web/util/request_helpers.h"
#include "server/web/web_server.h"
#include "shared/packed_time.h"
#include "shared/query_string.h"

namespace vorn {

namespace {

// An expiry one minute in the past: the browser drops the cookie.
constexpr int kExpiredCookieMinutes = -1;

void ExpireSessionCookie(CHttpResponse* response) { response->SetCookie(kSessionCookie, "", kExpiredCookieMinutes); }

// An answer that depends on who is logged in must not outlive the session
// in the browser's cache: Back after a logout would show the last user's
// mail again without asking the server. Added once, however often a
// handler looks its session up.
void ForbidStoring(CHttpResponse* response) {
  for (const auto& [name, value] : response->headers()) {
    if (name == "Cache-Control") return;
  }
  response->AddHeader("Cache-Control", "no-store");
}

bool IsFormBody(const CHttpRequest& request) {
  const std::string* type = request.GetHeader("Content-Type");
  if (type == nullptr) return false;
  std::string media = type->substr(0, type->find(';'));
  media.erase(std::remove_if(media.begin(), media.end(), [](unsigned char c) { return std::isspace(c); }),
              media.end());
  std::transform(media.begin(), media.end(), media.begin(), [](unsigned char c) { return std::tolower(c); });
  return media == "application/x-www-form-urlencoded";
}

// The login's parameters: the query of a GET, or the form body of a POST.
// False when the request carries none.
bool ReadLoginParameters(CHttpRequest& request, const std::string* argument, QueryParamList* params) {
  if (request.method() == "GET") {
    return argument != nullptr && ParseQueryString(params, *argument) > 0;
  }
  if (request.method() == "POST" && IsFormBody(request)) {
    std::string body = request.body();
    std::replace(body.begin(), body.end(), '+', ' ');
    return ParseQueryString(params, body) > 0;
  }
  return false;
}

}  // namespace

CSessionInfo* LookUpSession(CSessionStore* sessions, CServerBase::CConnection* connection, CSessionInfo* record,
                            std::string* id) {
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return nullptr;
  ForbidStoring(&context->response());
  std::string cookie;
  if (!context->request().GetCookie(kSessionCookie, &cookie)) return nullptr;
  CSessionInfo found;
  if (sessions->Find(cookie, &found) != nullptr && found.client_ipv4 == connection->peer_ipv4()) {
    *record = std::move(found);
    if (id != nullptr) *id = cookie;
    return record;
  }
  // The expiry outlives a refusal by the handler: a stale cookie must not
  // stay in the browser until some page answers 200.
  context->response().SetLastingCookie(kSessionCookie, "", kExpiredCookieMinutes);
  return nullptr;
}

bool CLoginDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                              const std::string* argument) {
  (void)path;
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return false;
  QueryParamList params;
  if (!ReadLoginParameters(context->request(), argument, &params)) return false;
  const std::string* username = GetQueryValue(params, "username");
  if (username == nullptr) return false;
  const std::string* password = GetQueryValue(params, "password");
  const uint32_t address = connection->peer_ipv4();

  uint32_t now = GetTickCount();
  {
    std::lock_guard<std::mutex> lock(block_mu_);
    if (TickElapsed(last_reset_tick_, now) > kBlockResetMs) {
      if (maybe_blocked_) {
        blocked_.clear();
        maybe_blocked_ = false;
      }
      last_reset_tick_ = now;
    } else if (maybe_blocked_ && blocked_.count(address) != 0) {
      return false;
    }
  }

  COnlineUser* user = online_users_->Login(*username, password == nullptr ? nullptr : password->c_str());
  if (user == nullptr) {
    std::lock_guard<std::mutex> lock(block_mu_);
    maybe_blocked_ = true;
    blocked_.insert(address);
    return false;
  }

  std::string session_id;
  if (sessions_->FindUserSession(&session_id, user->user_id(), address)) {
    user->Release();  // that session already holds one
  } else {
    sessions_->RemoveUserSession(user->user_id());
    CSessionInfo record;
    record.online_user = user;
    session_id = sessions_->CreateSession(record, address);
    if (session_id.empty()) return false;
  }

  CHttpResponse& response = context->response();
  response.AddHeader("Content-Type", "text/plain");
  response.SetBody(session_id);
  server->SendResponse(connection);

  std::string peer;
  server->LogString("User " + *username + " login from " + FormatPeerAddress(&peer, address));
  accounts_->SetLoginInfo(user->user_id(), GetPackedTime(), address);
  return true;
}

bool CLogoutDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                               const std::string* argument) {
  (void)path;
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return false;
  QueryParamList params;
  std::string cookie;
  if (context->request().method() != "GET" || argument == nullptr || ParseQueryString(&params, *argument) == 0 ||
      !context->request().GetCookie(kSessionCookie, &cookie)) {
    return false;
  }

  CSessionInfo session;
  std::string id;
  std::string name;
  if (LookUpSession(sessions_, connection, &session, &id) != nullptr && sessions_->RemoveSession(id, &name) &&
      session.online_user != nullptr) {
    std::string peer;
    server->LogString("User " + name + " logout from " + FormatPeerAddress(&peer, connection->peer_ipv4()));
  }

  CHttpResponse& response = context->response();
  response.Clear();
  response.AddHeader("Content-Type", "text/plain");
  ExpireSessionCookie(&response);
  response.SetBody("OK");
  server->SendResponse(connection);
  return true;
}

}  // namespace vorn
