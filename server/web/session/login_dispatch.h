// The session of a request, and the two handlers that open and close
// sessions: "/login" and "/logout".
//
// "/login" takes "username" and "password" from the query of a GET or from
// an "application/x-www-form-urlencoded" POST body (so that pages need not
// put passwords into URLs) and answers the session id as "text/plain"; the
// client sends it back in the "SESSIONID" cookie. Only the portal's login
// panel, whose script sends kScriptHeader, gets that cookie (and
// kBrowserCookie) set by the answer; the route's guard keeps every other
// login that a browser sends (a picture, a frame, a navigation) from this
// handler, so none of them reaches the block below.
//
// A request with two "SESSIONID" cookies (a page on another port of the
// host name set one for its domain) is refused with the bare 400 when a
// client sends it. The login panel's gets 409 with a Chinese text that says
// what happened and what to do, and "Set-Cookie" expiries of the session
// cookie for "/" and "/login" on the host, its name and each parent of the
// name, so that the panel's next login meets at most one; no password is
// checked. A failed login blocks the
// client's address until the block list is next reset, which happens at
// the first login request more than kBlockResetMs after the previous reset,
// so passwords cannot be tried faster than about once a second per address.
// The checks of one address run one at a time (the password-check pool
// keys its jobs by address), and each meets the block as the one before it
// left it, or attempts sent together would all pass the block before the
// first of them failed. An address that failed within kFailureMemoryMs
// has its checks in the pool's suspect lane, behind the addresses without
// recent failures, so a flood of wrong passwords from many addresses does
// not keep the others' logins waiting. An address that logged in within
// kSuccessMemoryMs (and has not failed since) has them in the known lane,
// before the new addresses: in a flood's first seconds none of the new
// ones has failed yet, and they would fill the lane of the quiet ones. Unknown name, disabled
// account, account without a password and wrong password are not told apart, neither by the answer
// nor by its time (see COnlineUserTable::Login). A login whose account's password was changed, or
// the account disabled or removed, while it was checked opens no session and gets the answer of a
// wrong password (CSessionStore::OpenLoginSession); the log names the change. The password is only
// compared as a digest; it is never logged, stored or echoed, and no URL or query is logged.
//
// The password check runs on the password-check pool, not on the engine
// thread that called the handler: the handler takes a hold on the
// connection and returns, and the pool's job answers (the session id, or
// 400 as a refused request gets it from the core).
//
// "/logout" (GET with any query pair, and the cookie) ends the session when
// it belongs to the caller's address and always answers "OK" with the
// cookie expired.
//
// Both handlers are built once, before the server starts, with the stores
// of the server they serve. Threads: both completion threads run them, and
// the pool's threads finish the logins; the block list has its own lock,
// held only for set operations.

#ifndef VORN_SERVER_WEB_SESSION_LOGIN_DISPATCH_H_
#define VORN_SERVER_WEB_SESSION_LOGIN_DISPATCH_H_

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "server/web/connection_hold.h"
#include "server/web/http_dispatch.h"
#include "server/web/http_request.h"
#include "server/web/http_response.h"
#include "server/web/session/online_user.h"
#include "server/web/session/password_check_pool.h"
#include "server/web/session/session_end.h"
#include "server/web/session/session_store.h"

namespace vorn {

// The cookie that carries the session id.
constexpr const char* kSessionCookie = "SESSIONID";

// Set beside the session cookie when the session reaches a browser (a login
// by the portal's own script, "/homepage"); translation clients never get
// it. A browser sends it with every request to the portal's host, from
// whatever page of that host, any port: the cross-site guard treats a
// request that carries it as a browser's, which must prove that one of the
// portal's scripts sent it before it changes anything. A service on
// another port of the host name can delete it, so it is one sign among
// others (cross_site_guard.h).
constexpr const char* kBrowserCookie = "VORNPAGE";

// The header the portal's scripts send, and its value.
constexpr const char* kScriptHeader = "X-Requested-With";
constexpr const char* kScriptHeaderValue = "XMLHttpRequest";

// True when the request carries "X-Requested-With: XMLHttpRequest" (ASCII
// case ignored), which jQuery adds to every call of the portal's scripts
// and no page of another origin can add.
bool HasScriptHeader(const CHttpRequest& request);

// The session of the connection's request: found by its "SESSIONID" cookie
// and valid only from the address that opened it; a request with two of
// them has none. A cookie that names no
// session, or one of another address, is answered with the cookie expired
// (so the browser drops it) and counts as no session; one whose end the
// store recorded stays, so that the next request and the login still name
// it. Every answer that asked is marked "Cache-Control: no-store", found or
// not. Fills *record (and *id when given) and returns it, or null; then
// *end (when given) says why, and so do the answer's kSessionEndHeader
// headers when the portal's script asked.
CSessionInfo* LookUpSession(CSessionStore* sessions, CServerBase::CConnection* connection,
                            CSessionInfo* record, std::string* id = nullptr,
                            SessionEnd* end = nullptr);

// The request's host name without its port, lower case; empty when there
// is no "Host" or it is not a plain name or IPv4 address.
std::string RequestHostName(const CHttpRequest& request);

// Expiries of a second session cookie, as a page on another port of the
// host name may have set it: for every domain that reaches the host (its
// name and each parent that holds a dot) at "/" and at each path that
// reaches `path`, and for the host alone at each of those paths but "/",
// where the portal's own lives and stays.
void ExpirePlantedSessionCookies(const CHttpRequest& request, const std::string& path,
                                 CHttpResponse* response);

class CLoginDispatch : public CHttpDispatch {
 public:
  // The block list is emptied at most this often, in milliseconds.
  static constexpr uint32_t kBlockResetMs = 1000;
  // How long a failed login puts its address into the suspect lane, in
  // milliseconds.
  static constexpr uint32_t kFailureMemoryMs = 60000;
  // How long a right login puts its address into the known lane, in
  // milliseconds: a working day and the night after it.
  static constexpr uint32_t kSuccessMemoryMs = 24 * 3600 * 1000;
  // Addresses remembered with a recent failure, and with a recent right
  // login; beyond it the oldest is forgotten, so a flood of addresses
  // costs bounded memory.
  static constexpr size_t kMaxRememberedFailures = 16384;

  CLoginDispatch(CSessionStore* sessions, COnlineUserTable* online_users,
                 CAccountDirectoryInterface* accounts, CPasswordCheckPool* checks)
      : sessions_(sessions), online_users_(online_users), accounts_(accounts), checks_(checks) {}

  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override;

 private:
  // A login between the engine thread that took it and its answer.
  struct Attempt {
    CWebServer* server = nullptr;
    CConnectionHold connection;
    std::string username;
    std::string password;
    bool has_password = false;
    uint32_t address = 0;
  };

  // The block's test at now: resets the block list when it is due, then
  // false when the address is blocked. REQUIRES: block_mu_ held.
  bool PassesBlockLocked(uint32_t address);
  // The pool's lane of the address's check. REQUIRES: block_mu_ held.
  CPasswordCheckPool::Lane LaneLocked(uint32_t address);
  // Remembers the address's right login.
  void RecordSuccess(uint32_t address);
  // Blocks the address and remembers its failure.
  void RecordFailure(uint32_t address);
  // The pool's half of a login: the block, the check, the session and the
  // answer.
  void FinishLogin(const Attempt& attempt);
  // The answer of a refused login, as the core gives it, with the reason
  // the refusal log writes.
  static void Refuse(const Attempt& attempt, const char* reason, int32_t user_id);

  CSessionStore* sessions_;
  COnlineUserTable* online_users_;
  CAccountDirectoryInterface* accounts_;
  CPasswordCheckPool* checks_;

  std::mutex block_mu_;
  std::set<uint32_t> blocked_;    // GUARDED_BY(block_mu_)
  bool maybe_blocked_ = false;    // GUARDED_BY(block_mu_): blocked_ may be non-empty
  uint32_t last_reset_tick_ = 0;  // GUARDED_BY(block_mu_)
  // Address -> tick of its last failed login, pruned as it fills.
  std::unordered_map<uint32_t, uint32_t> failures_;  // GUARDED_BY(block_mu_)
  // Address -> tick of its last right login, pruned as it fills.
  std::unordered_map<uint32_t, uint32_t> successes_;  // GUARDED_BY(block_mu_)
};

class CLogoutDispatch : public CHttpDispatch {
 public:
  explicit CLogoutDispatch(CSessionStore* sessions) : sessions_(sessions) {}

  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override;

 private:
  CSessionStore* sessions_;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SESSION_LOGIN_DISPATCH_H_
