#include "server/web/session/login_dispatch.h"

#include <algorithm>
#include <cctype>
#include <vector>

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
  if (sessions->Find(cookie, connection->peer_ipv4(), &found) != nullptr) {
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

  Attempt attempt;
  attempt.server = server;
  attempt.username = *username;
  attempt.has_password = password != nullptr;
  if (password != nullptr) attempt.password = *password;
  attempt.address = connection->peer_ipv4();
  {
    std::lock_guard<std::mutex> lock(block_mu_);
    if (!PassesBlockLocked(attempt.address)) return false;
    auto [it, first] = attempting_.try_emplace(attempt.address);
    if (!first) {
      // Its turn comes when the running attempt ends; the block is tested
      // again then.
      if (it->second.size() >= kMaxWaitingPerAddress) return false;
      attempt.connection = CConnectionHold(connection);
      it->second.push_back(std::move(attempt));
      return true;
    }
  }
  attempt.connection = CConnectionHold(connection);
  Start(std::move(attempt));
  return true;
}

bool CLoginDispatch::PassesBlockLocked(uint32_t address) {
  uint32_t now = GetTickCount();
  if (TickElapsed(last_reset_tick_, now) > kBlockResetMs) {
    if (maybe_blocked_) {
      blocked_.clear();
      maybe_blocked_ = false;
    }
    last_reset_tick_ = now;
    return true;
  }
  return !(maybe_blocked_ && blocked_.count(address) != 0);
}

void CLoginDispatch::Start(Attempt attempt) {
  uint32_t address = attempt.address;
  // The job holds its own copy (and reference); on failure `attempt` is
  // still here to be refused.
  if (checks_->Post([this, attempt] { FinishLogin(attempt); })) return;
  // Too many checks waiting: refused, but not counted as a failure.
  Refuse(attempt);
  attempt = Attempt();
  EndAttempt(address, false);
}

void CLoginDispatch::EndAttempt(uint32_t address, bool failed) {
  std::vector<Attempt> refused;
  Attempt next;
  bool has_next = false;
  {
    std::lock_guard<std::mutex> lock(block_mu_);
    if (failed) {
      maybe_blocked_ = true;
      blocked_.insert(address);
    }
    auto it = attempting_.find(address);
    if (it == attempting_.end()) return;
    while (!it->second.empty() && !has_next) {
      Attempt waiting = std::move(it->second.front());
      it->second.pop_front();
      if (PassesBlockLocked(address)) {
        next = std::move(waiting);
        has_next = true;
      } else {
        refused.push_back(std::move(waiting));
      }
    }
    if (!has_next) attempting_.erase(it);
  }
  // Outside the lock: an answer may tear a connection down.
  for (const Attempt& attempt : refused) Refuse(attempt);
  refused.clear();
  if (has_next) Start(std::move(next));
}

void CLoginDispatch::Refuse(const Attempt& attempt) {
  CServerBase::CConnection* connection = attempt.connection.get();
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return;
  context->response().Clear();
  attempt.server->SendStatus(connection, 400);
}

void CLoginDispatch::FinishLogin(const Attempt& attempt) {
  CWebServer* server = attempt.server;
  CServerBase::CConnection* connection = attempt.connection.get();
  const uint32_t address = attempt.address;
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) {  // not while a hold is kept; only for safety
    EndAttempt(address, false);
    return;
  }
  bool ended = false;
  bool answered = false;
  try {
    COnlineUserRef user = COnlineUserRef::Adopt(
        online_users_->Login(attempt.username, attempt.has_password ? attempt.password.c_str() : nullptr));
    if (!user) {
      ended = true;
      EndAttempt(address, true);
      answered = true;
      Refuse(attempt);
      return;
    }
    const int32_t user_id = user->user_id();
    std::string session_id;
    if (sessions_->FindUserSession(&session_id, user_id, address)) {
      user = nullptr;  // that session already holds one
    } else {
      sessions_->RemoveUserSession(user_id);
      CSessionInfo record;
      record.online_user = std::move(user);
      session_id = sessions_->CreateSession(std::move(record), address);
    }
    // Only now may the address's next attempt run: one of the same user
    // must find this session rather than make a second one.
    ended = true;
    EndAttempt(address, false);
    if (session_id.empty()) {
      answered = true;
      Refuse(attempt);
      return;
    }

    CHttpResponse& response = context->response();
    response.AddHeader("Content-Type", "text/plain");
    // Browsers get the cookie from here: being HttpOnly, no page script
    // could set it. Other clients read the id from the body.
    response.SetCookie(kSessionCookie, session_id, 0);
    response.SetBody(session_id);
    answered = true;
    server->SendResponse(connection);

    std::string peer;
    server->LogString("User " + attempt.username + " login from " + FormatPeerAddress(&peer, address));
    accounts_->SetLoginInfo(user_id, GetPackedTime(), address);
  } catch (...) {
    // The handler's boundary: no exception leaves the job. The response
    // is not touched once its send has begun.
    if (!answered) {
      context->response().Clear();
      server->SendStatus(connection, 500);
    }
    if (!ended) EndAttempt(address, false);
  }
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
