// The session of a request, and the two handlers that open and close
// sessions: "/login" and "/logout".
//
// "/login" takes "username" and "password" from the query of a GET or from
// an "application/x-www-form-urlencoded" POST body (so that pages need not
// put passwords into URLs) and answers the session id as "text/plain"; the
// client sends it back in the "SESSIONID" cookie. A failed login blocks the
// client's address until the block list is next reset, which happens at
// the first login request more than kBlockResetMs after the previous reset,
// so passwords cannot be tried faster than about once a second per address.
// Unknown name, disabled account and wrong password are not told apart.
// The password is only compared as a digest; it is never logged, stored or
// echoed, and no URL or query is logged.
//
// "/logout" (GET with any query pair, and the cookie) ends the session when
// it belongs to the caller's address and always answers "OK" with the
// cookie expired.
//
// Both handlers are built once, before the server starts, with the stores
// of the server they serve. Threads: both completion threads run them; the
// block list has its own lock, held only for set operations.

#ifndef VORN_SERVER_WEB_SESSION_LOGIN_DISPATCH_H_
#define VORN_SERVER_WEB_SESSION_LOGIN_DISPATCH_H_

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "server/web/http_dispatch.h"
#include "server/web/session/online_user.h"
#include "server/web/session/session_store.h"

namespace vorn {

// The cookie that carries the session id.
constexpr const char* kSessionCookie = "SESSIONID";

// The session of the connection's request: found by its "SESSIONID" cookie
// and valid only from the address that opened it. A cookie that names no
// session, or one of another address, is answered with the cookie expired
// (so the browser drops it) and counts as no session. Every answer that
// asked is marked "Cache-Control: no-store", found or not. Fills *record (and
// *id when given) and returns it, or null.
CSessionInfo* LookUpSession(CSessionStore* sessions, CServerBase::CConnection* connection, CSessionInfo* record,
                            std::string* id = nullptr);

class CLoginDispatch : public CHttpDispatch {
 public:
  // The block list is emptied at most this often, in milliseconds.
  static constexpr uint32_t kBlockResetMs = 1000;

  CLoginDispatch(CSessionStore* sessions, COnlineUserTable* online_users, CAccountDirectoryInterface* accounts)
      : sessions_(sessions), online_users_(online_users), accounts_(accounts) {}

  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override;

 private:
  CSessionStore* sessions_;
  COnlineUserTable* online_users_;
  CAccountDirectoryInterface* accounts_;

  std::mutex block_mu_;
  std::set<uint32_t> blocked_;   // GUARDED_BY(block_mu_)
  bool maybe_blocked_ = false;   // GUARDED_BY(block_mu_): blocked_ may be non-empty
  uint32_t last_reset_tick_ = 0;  // GUARDED_BY(block_mu_)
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
