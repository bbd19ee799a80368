// What the project gateway needs of the server that hosts it: the session of
// a request, the user store, the program folder, the server's list of
// worker links, the upload-slot table and the log. The server object implements it;
// tests implement it with a small fake, so the gateway's link and
// synchronous commands run without a web server.
//
// Threads: every operation may be called from any thread; each guards
// itself.

#ifndef VORN_SERVER_GATEWAY_PROJECT_SERVER_H_
#define VORN_SERVER_GATEWAY_PROJECT_SERVER_H_

#include <memory>
#include <string>

#include "server/web/server_base.h"

namespace vorn {

class CModuleInterface;
class CUploadSlotTable;
class CUserStore;
struct CSessionInfo;

class CProjectServerInterface {
 public:
  virtual ~CProjectServerInterface() = default;

  // The caller's session, bound to its address, or null.
  virtual CSessionInfo* GetSession(CServerBase::CConnection* connection, CSessionInfo* record) = 0;
  virtual CUserStore& user_store() = 0;
  // Ends in '/'.
  virtual const std::string& program_folder() const = 0;
  // Takes a new worker link into the server's list: the server stops and
  // deletes it when it stops (and at the end of the desktop session sends
  // it save-and-quit).
  virtual void AddModule(std::unique_ptr<CModuleInterface> link) = 0;
  virtual CUploadSlotTable& upload_slots() = 0;
  // Appends one line to the server's log.
  virtual bool LogString(const std::string& text) = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_GATEWAY_PROJECT_SERVER_H_
