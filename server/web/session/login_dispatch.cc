#include "server/web/session/login_dispatch.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>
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

void ExpireSessionCookie(CHttpResponse* response) {
  response->SetCookie(kSessionCookie, "", kExpiredCookieMinutes);
}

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
  media.erase(
      std::remove_if(media.begin(), media.end(), [](unsigned char c) { return std::isspace(c); }),
      media.end());
  std::transform(media.begin(), media.end(), media.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return media == "application/x-www-form-urlencoded";
}

// The login's parameters: the query of a GET, or the form body of a POST.
// False when the request carries none.
bool ReadLoginParameters(CHttpRequest& request, const std::string* argument,
                         QueryParamList* params) {
  if (request.method() == "GET") {
    return argument != nullptr && ParseQueryString(params, *argument) > 0;
  }
  if (request.method() == "POST" && IsFormBody(request)) {
    return ParseQueryString(params, PlusAsBlank(request.body())) > 0;
  }
  return false;
}

// The "Domain" values a session cookie that reaches `host` may carry: the
// name and each parent that still holds a dot (browsers refuse a bare
// top-level name); an address only as itself.
std::vector<std::string> CookieDomainsOf(const std::string& host) {
  std::vector<std::string> domains;
  if (host.empty()) return domains;
  domains.push_back(host);
  if (host.find_first_not_of("0123456789.") == std::string::npos) return domains;
  for (size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1)) {
    const std::string parent = host.substr(dot + 1);
    if (parent.find('.') == std::string::npos) break;
    domains.push_back(parent);
  }
  return domains;
}

// What the login panel shows when the browser sent two session cookies:
// what happened and what to do about it, naming the host whose cookies to
// delete.
std::string TwoSessionCookiesText(const std::string& host) {
  const std::string site = host.empty() ? std::string("本站") : "站点“" + host + "”";
  return "浏览器同时发来了两个名为 SESSIONID 的会话 Cookie，服务器无法判断哪一个属于您，"
         "所以这次没有登录。多出的那个很可能是同一主机名下其他端口的网页设置的。"
         "服务器已请浏览器删除它能指明的这类 Cookie，请再登录一次。"
         "如果仍然看到这条提示，请在浏览器的设置中删除" +
         site + "的全部 Cookie，然后重新登录。";
}

// Two session cookies: a page on another port of the host name, or of a
// parent domain, set one beside the portal's, and every guarded route
// refuses the pair. The login panel's login is the way out: the answer
// expires the cookie for every path that reaches "/login" and every domain
// it may have been set for (the portal's own among them, which the next
// login sets again), and says in words what happened, with 409, which the
// panel reads as "log in again once". Nothing is checked and nothing counts
// toward the address's block.
bool AnswerTwoSessionCookies(CWebServer* server, CServerBase::CConnection* connection,
                             CHttpContext* context, const std::string& path) {
  const std::string host = RequestHostName(context->request());
  CHttpResponse& response = context->response();
  ExpirePlantedSessionCookies(context->request(), path, &response);
  // The portal's own goes too: this login sets it again.
  response.ExpireCookieFor(kSessionCookie, std::string(), "/");
  response.SetStatus(409, false);
  response.AddHeader("Content-Type", "text/plain");
  response.SetBody(TwoSessionCookiesText(host));
  // Not a refusal (the answer is not the bare 400), but the operator should
  // learn that some page plants session cookies beside the portal's.
  std::string peer;
  server->LogString("Login from " + FormatPeerAddress(&peer, connection->peer_ipv4()) +
                    " met two session cookies; their expiries were sent");
  return server->SendResponse(connection);
}

// Tells the portal's script why the request has no session; once per
// answer, however often the handler looks.
void TellSessionEnd(CHttpContext* context, const SessionEnd& end) {
  if (!HasScriptHeader(context->request()) || end.reason == SessionEnd::kNone) return;
  CHttpResponse& response = context->response();
  for (const auto& [name, value] : response.headers()) {
    if (name == kSessionEndHeader) return;
  }
  response.AddHeader(kSessionEndHeader, SessionEndCode(end.reason));
  response.AddHeader(kSessionEndTextHeader, PercentEncode(SessionEndText(end)));
  if (end.Recorded()) response.AddHeader(kSessionEndAccountHeader, PercentEncode(end.account));
}

// The paths whose cookies a request for `path` carries: each prefix that
// ends before a '/' or at the end, and each that ends with one ("/project",
// "/project/", "/project/2"), "/" left out; a long path's deepest ones go.
std::vector<std::string> CookiePathsOf(const std::string& path) {
  constexpr size_t kMaxPaths = 16;  // a portal path has three or four segments
  std::vector<std::string> paths;
  for (size_t slash = path.find('/', 1); paths.size() < kMaxPaths;
       slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (prefix.size() > 1 && (paths.empty() || paths.back() != prefix)) paths.push_back(prefix);
    if (slash == std::string::npos) break;
    paths.push_back(path.substr(0, slash + 1));
  }
  return paths;
}

}  // namespace

std::string RequestHostName(const CHttpRequest& request) {
  const std::string* host = request.GetHeader("Host");
  if (host == nullptr) return std::string();
  std::string name = host->substr(0, host->rfind(':'));
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::string();
  }
  return name;
}

void ExpirePlantedSessionCookies(const CHttpRequest& request, const std::string& path,
                                 CHttpResponse* response) {
  const std::vector<std::string> deeper = CookiePathsOf(path);
  for (const std::string& cookie_path : deeper)
    response->ExpireCookieFor(kSessionCookie, std::string(), cookie_path);
  for (const std::string& domain : CookieDomainsOf(RequestHostName(request))) {
    response->ExpireCookieFor(kSessionCookie, domain, "/");
    for (const std::string& cookie_path : deeper)
      response->ExpireCookieFor(kSessionCookie, domain, cookie_path);
  }
}

bool HasScriptHeader(const CHttpRequest& request) {
  // Header values are kept trimmed.
  const std::string* value = request.GetHeader(kScriptHeader);
  const std::string_view wanted = kScriptHeaderValue;
  return value != nullptr &&
         std::equal(value->begin(), value->end(), wanted.begin(), wanted.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

CSessionInfo* LookUpSession(CSessionStore* sessions, CServerBase::CConnection* connection,
                            CSessionInfo* record, std::string* id, SessionEnd* end) {
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return nullptr;
  ForbidStoring(&context->response());
  std::string cookie;
  SessionEnd why;
  if (!context->request().GetCookie(kSessionCookie, &cookie)) {
    why = SessionEnd::Of(SessionEnd::kNoCookie);
  } else if (context->request().CountCookies(kSessionCookie) > 1) {
    // Two of them: a page on another port of the host name set one. Neither
    // is taken, and neither is expired here (a refusal expires the second,
    // a login both).
    why = SessionEnd::Of(SessionEnd::kTwoCookies);
  } else {
    CSessionInfo found;
    if (sessions->Find(cookie, connection->peer_ipv4(), &found) != nullptr) {
      *record = std::move(found);
      if (id != nullptr) *id = cookie;
      return record;
    }
    why = sessions->EndOf(cookie, connection->peer_ipv4());
    if (why.reason == SessionEnd::kNone) why = SessionEnd::Of(SessionEnd::kUnknown);
    // The expiry outlives a refusal by the handler: a stale cookie must not
    // stay in the browser until some page answers 200. A recorded end
    // stays: its id is how the next page learns why, until a login
    // replaces it.
    if (!why.Recorded())
      context->response().SetLastingCookie(kSessionCookie, "", kExpiredCookieMinutes);
  }
  TellSessionEnd(context, why);
  if (end != nullptr) *end = std::move(why);
  return nullptr;
}

bool CLoginDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection,
                              const std::string& path, const std::string* argument) {
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return false;
  if (context->request().CountCookies(kSessionCookie) > 1) {
    // A client gets the bare refusal it always got.
    if (!HasScriptHeader(context->request())) return context->Refuse("two session cookies", 0);
    return AnswerTwoSessionCookies(server, connection, context, path);
  }
  QueryParamList params;
  if (!ReadLoginParameters(context->request(), argument, &params))
    return context->Refuse("no login parameters", 0);
  const std::string* username = GetQueryValue(params, "username");
  if (username == nullptr) return context->Refuse("missing parameter: username", 0);
  const std::string* password = GetQueryValue(params, "password");

  Attempt attempt;
  attempt.server = server;
  attempt.username = *username;
  attempt.has_password = password != nullptr;
  if (password != nullptr) attempt.password = *password;
  attempt.address = connection->peer_ipv4();
  CPasswordCheckPool::Lane lane;
  {
    std::lock_guard<std::mutex> lock(block_mu_);
    if (!PassesBlockLocked(attempt.address))
      return context->Refuse("address blocked after a failed login", 0);
    lane = LaneLocked(attempt.address);
  }
  attempt.connection = CConnectionHold(connection);
  // Too many checks waiting: refused (by the core), but not counted as a
  // failure. The job is destroyed unrun, with its hold.
  const uint32_t address = attempt.address;
  if (checks_->Post(address, lane, [this, attempt = std::move(attempt)] { FinishLogin(attempt); }))
    return true;
  return context->Refuse("too many password checks waiting", 0);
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

namespace {

// Whether the address is in `memory` with a tick less than `memory_ms` old;
// an older entry is dropped.
bool RememberedWithin(std::unordered_map<uint32_t, uint32_t>* memory, uint32_t address,
                      uint32_t memory_ms) {
  auto found = memory->find(address);
  if (found == memory->end()) return false;
  if (TickElapsed(found->second, GetTickCount()) <= memory_ms) return true;
  memory->erase(found);
  return false;
}

// Puts the address into `memory` at now; when it is full, entries older
// than `memory_ms` go first, then the oldest.
void Remember(std::unordered_map<uint32_t, uint32_t>* memory, uint32_t address,
              uint32_t memory_ms) {
  const uint32_t now = GetTickCount();
  if (memory->size() >= CLoginDispatch::kMaxRememberedFailures && memory->count(address) == 0) {
    for (auto it = memory->begin(); it != memory->end();) {
      it = TickElapsed(it->second, now) > memory_ms ? memory->erase(it) : std::next(it);
    }
    if (memory->size() >= CLoginDispatch::kMaxRememberedFailures) {
      auto oldest =
          std::min_element(memory->begin(), memory->end(), [now](const auto& a, const auto& b) {
            return TickElapsed(a.second, now) > TickElapsed(b.second, now);
          });
      memory->erase(oldest);
    }
  }
  (*memory)[address] = now;
}

// The log's reason for a login refused because the account changed after
// its check began.
const char* StaleLoginReason(SessionEnd::Reason change) {
  switch (change) {
    case SessionEnd::kDisabled:
      return "account disabled while its password was checked";
    case SessionEnd::kRemoved:
      return "account removed while its password was checked";
    default:
      return "password changed while it was checked";
  }
}

}  // namespace

CPasswordCheckPool::Lane CLoginDispatch::LaneLocked(uint32_t address) {
  if (RememberedWithin(&failures_, address, kFailureMemoryMs))
    return CPasswordCheckPool::Lane::kSuspect;
  if (RememberedWithin(&successes_, address, kSuccessMemoryMs))
    return CPasswordCheckPool::Lane::kKnown;
  return CPasswordCheckPool::Lane::kQuiet;
}

void CLoginDispatch::RecordFailure(uint32_t address) {
  {
    std::lock_guard<std::mutex> lock(block_mu_);
    maybe_blocked_ = true;
    blocked_.insert(address);
    Remember(&failures_, address, kFailureMemoryMs);
  }
  // The address's further attempts wait behind the others.
  checks_->Demote(address);
}

void CLoginDispatch::RecordSuccess(uint32_t address) {
  std::lock_guard<std::mutex> lock(block_mu_);
  Remember(&successes_, address, kSuccessMemoryMs);
}

void CLoginDispatch::Refuse(const Attempt& attempt, const char* reason, int32_t user_id) {
  CServerBase::CConnection* connection = attempt.connection.get();
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return;
  context->Refuse(reason, user_id);
  attempt.server->AnswerRefusal(connection, context);
}

void CLoginDispatch::FinishLogin(const Attempt& attempt) {
  CWebServer* server = attempt.server;
  CServerBase::CConnection* connection = attempt.connection.get();
  const uint32_t address = attempt.address;
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return;  // not while a hold is kept; only for safety
  bool answered = false;
  try {
    {
      // The attempt before this one from the address may have failed
      // while this one waited.
      std::lock_guard<std::mutex> lock(block_mu_);
      if (!PassesBlockLocked(address)) {
        answered = true;
        Refuse(attempt, "address blocked after a failed login", 0);
        return;
      }
    }
    uint64_t access_generation = 0;
    COnlineUserRef user = COnlineUserRef::Adopt(online_users_->Login(
        attempt.username, attempt.has_password ? attempt.password.c_str() : nullptr,
        &access_generation));
    if (!user) {
      RecordFailure(address);
      answered = true;
      Refuse(attempt, "wrong user name or password", 0);
      return;
    }
    // The address's next attempt runs only after this job: one of the same
    // user finds this session rather than making a second one.
    const int32_t user_id = user->user_id();
    CSessionInfo record;
    record.online_user = std::move(user);
    SessionEnd::Reason changed = SessionEnd::kNone;
    const std::string session_id =
        sessions_->OpenLoginSession(std::move(record), address, access_generation, &changed);
    if (changed != SessionEnd::kNone) {
      // The account changed while it was checked: to the client this is
      // the wrong password, or the disabled or removed account, it now is,
      // which a login's answer does not tell apart.
      RecordFailure(address);
      answered = true;
      Refuse(attempt, StaleLoginReason(changed), 0);
      return;
    }
    if (session_id.empty()) {
      answered = true;
      Refuse(attempt, "no session id could be drawn", user_id);
      return;
    }
    RecordSuccess(address);

    CHttpResponse& response = context->response();
    response.AddHeader("Content-Type", "text/plain");
    // Loaded as a script by a page, the id would run.
    response.AddHeader("X-Content-Type-Options", "nosniff");
    // Only the portal's login panel gets the cookies, HttpOnly so that no
    // page script could set them; a browser's login without the panel's
    // script does not reach this handler (the route's guard), and a client
    // reads the id as text.
    if (HasScriptHeader(context->request())) {
      response.SetCookie(kSessionCookie, session_id, 0);
      response.SetCookie(kBrowserCookie, "1", 0);
    }
    response.SetBody(session_id);
    // Recorded before the answer: the client's next request may ask for
    // the account's last login at once.
    accounts_->SetLoginInfo(user_id, GetPackedTime(), address);
    // Logged before the answer too: once the client has its session it may
    // log out at once, and the log must show the login first.
    std::string peer;
    server->LogString("User " + attempt.username + " login from " +
                      FormatPeerAddress(&peer, address));
    answered = true;
    server->SendResponse(connection);
  } catch (...) {
    // The handler's boundary: no exception leaves the job. The response
    // is not touched once its send has begun.
    server->LogFailure(context, CurrentExceptionText());
    if (!answered) {
      context->response().Clear();
      server->SendStatus(connection, 500);
    }
  }
}

bool CLogoutDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection,
                               const std::string& path, const std::string* argument) {
  (void)path;
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return false;
  QueryParamList params;
  std::string cookie;
  if (context->request().method() != "GET" || argument == nullptr ||
      ParseQueryString(&params, *argument) == 0 ||
      !context->request().GetCookie(kSessionCookie, &cookie)) {
    return context->Refuse("not a GET with a query and a session cookie", 0);
  }

  CSessionInfo session;
  std::string id;
  std::string name;
  if (LookUpSession(sessions_, connection, &session, &id) != nullptr &&
      sessions_->RemoveSession(id, &name) && session.online_user != nullptr) {
    std::string peer;
    server->LogString("User " + name + " logout from " +
                      FormatPeerAddress(&peer, connection->peer_ipv4()));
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
