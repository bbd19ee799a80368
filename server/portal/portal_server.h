// What the portal's handlers need of the server object that runs them: the
// stores, the sessions and online users and the administrators' default
// password. (The project workers are reached through the gateway's own
// functions, server/gateway/project_module_registry.h.)
//
// The server object implements it; a handler reaches it from the CWebServer
// it is called with (PortalServerOf). The portal library thereby depends on
// no shell: the shell links the portal, not the other way round.
//
// Threads: every operation is called from the engine's completion threads
// while the server runs; the stores lock themselves.

#ifndef VORN_SERVER_PORTAL_PORTAL_SERVER_H_
#define VORN_SERVER_PORTAL_PORTAL_SERVER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/document_store.h"
#include "server/store/message_store.h"
#include "server/store/password_hash.h"
#include "server/store/resource_store.h"
#include "server/store/tag_dictionary.h"
#include "server/store/user_store.h"
#include "server/web/server_base.h"
#include "server/web/session/online_user.h"
#include "server/web/session/password_check_pool.h"
#include "server/web/session/session_store.h"

namespace vorn {

class CWebServer;

class CPortalServerInterface {
 public:
  virtual ~CPortalServerInterface() = default;

  virtual CUserStore& user_store() = 0;
  virtual COnlineUserTable& online_users() = 0;
  virtual CSessionStore& sessions() = 0;
  virtual CTagDictionary& tags() = 0;
  virtual CDocumentStore& documents() = 0;
  virtual CMessageStore& messages() = 0;
  virtual CResourceStore& image_store() = 0;
  // Where password checks and hashes run, off the engine threads.
  virtual CPasswordCheckPool& password_checks() = 0;

  // The caller's session, valid only from the address that opened it; null
  // otherwise (a cookie presented in vain is expired in the answer).
  virtual CSessionInfo* GetSession(CServerBase::CConnection* connection, CSessionInfo* record) = 0;

  // The digest a new administrator account starts with: the same setting
  // that gives the built-in administrator its first password.
  virtual const PasswordDigest& DefaultAdminDigest() const = 0;
};

// The portal side of the server a handler was called with; null when that
// server is no portal server (the handler then refuses).
CPortalServerInterface* PortalServerOf(CWebServer* server);

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_PORTAL_SERVER_H_
