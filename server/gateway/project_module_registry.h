// CProjectModuleRegistry: finds or starts the worker of a project group.
// One process-wide instance (g_project_modules); RegisterProjectHandler
// gives it the server. It never deletes a link: the server's module list
// owns them. The server sets the registry's server to null (which empties
// the map) before it deletes its links, so the map never names a deleted
// link.
//
// Locks, in this order: the start lock, the map lock, the server's module
// list, a link's locks. The start lock makes two first requests for a
// group start one worker; restarting an existing link is serialised by the
// link itself.
//
// The synchronous commands below are what the administration window and
// the group removal use; a project is a group id.

#ifndef VORN_SERVER_GATEWAY_PROJECT_MODULE_REGISTRY_H_
#define VORN_SERVER_GATEWAY_PROJECT_MODULE_REGISTRY_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/sync.h"
#include "server/gateway/project_module_interface.h"

namespace vorn {

class CProjectServerInterface;

class CProjectModuleRegistry {
 public:
  // Sets the server whose links this registry starts (null: none; the map
  // is emptied).
  void SetServer(CProjectServerInterface* server);
  CProjectServerInterface* server();

  // The link of the group, or null.
  CProjectModuleInterface* Find(int32_t project_id);
  // The running link of the group, starting its worker when needed; null
  // when the worker cannot be started.
  CProjectModuleInterface* GetOrStart(int32_t project_id);
  bool IsRunning(int32_t project_id);
  bool IsIdle(int32_t project_id);
  bool StopIfIdle(int32_t project_id);
  void StopWhenIdle(int32_t project_id);
  SyncWaiter* PostSyncRequest(CManualResetEvent* event, int32_t project_id,
                              std::string_view command, int32_t param, const char* payload);
  bool ReleaseSyncRequest(int32_t project_id, SyncWaiter* waiter);

 private:
  std::mutex start_mu_;
  std::mutex map_mu_;
  std::map<int32_t, CProjectModuleInterface*> links_;  // GUARDED_BY(map_mu_)
  CProjectServerInterface* server_ = nullptr;          // GUARDED_BY(map_mu_)
};

extern CProjectModuleRegistry g_project_modules;

// ---- Synchronous worker commands (window thread, group removal).

// A link exists for the project and runs.
bool IsProjectRunning(int32_t project_id);
// It runs and has no request outstanding.
bool IsProjectIdle(int32_t project_id);
// False when no link exists or it is busy; true when it does not run or was
// idle and now stops: the worker is told to quit, and its link waits for
// the worker's end (killing it beyond the bound), not the caller.
bool StopProjectIfIdle(int32_t project_id);
// For a removed group: as StopProjectIfIdle, but a busy worker is stopped
// as soon as its last outstanding request is done, instead of running on
// until the server stops (CModuleInterface::StopWhenIdle).
void StopProjectWhenIdle(int32_t project_id);
// Starts the worker when needed and queues the command; the caller resets
// `event` before and waits on it after. Null when the worker cannot be
// started or the link refuses. `payload` is a text or null for none.
SyncWaiter* PostProjectSyncRequest(CManualResetEvent* event, int32_t project_id,
                                   const char* command, int32_t param, const char* payload);
// The reply type (3: the worker failed the command) with the parameter
// word and the payload; 0 for a null handle (outputs untouched).
uint32_t TakeProjectSyncResult(SyncWaiter* waiter, uint32_t* param, std::string* payload);
// Always call after Post, also after a time-out; false for a null handle or
// a waiter no longer listed.
bool ReleaseProjectSyncRequest(int32_t project_id, SyncWaiter* waiter);

}  // namespace vorn

#endif  // VORN_SERVER_GATEWAY_PROJECT_MODULE_REGISTRY_H_
