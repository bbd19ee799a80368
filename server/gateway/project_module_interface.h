// CProjectModuleInterface: the link to one project group's worker. Adds to
// CModuleInterface the HTTP answers of the binary replies (by the reply
// columns of their command's row, project_commands.h), and the synchronous
// requests of the administration window and the group removal (SyncWaiter).
//
// A synchronous request has no owner and no connection; its caller waits on
// its own event and takes the reply from its SyncWaiter. The waiter exists
// before its request is queued, so no reply can come before it; a reply
// that comes after the caller released its waiter is dropped.
//
// Locks: the answer lock (CModuleInterface) before the waiter lock.

#ifndef VORN_SERVER_GATEWAY_PROJECT_MODULE_INTERFACE_H_
#define VORN_SERVER_GATEWAY_PROJECT_MODULE_INTERFACE_H_

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "platform/sync.h"
#include "server/gateway/module_interface.h"

namespace vorn {

class CProjectServerInterface;

// One synchronous request; its address is the caller's handle, valid until
// ReleaseProjectSyncRequest.
struct SyncWaiter {
  uint64_t request_serial = 0;
  CManualResetEvent* event = nullptr;
  uint32_t type = 0;  // 0 until a reply came
  uint32_t param = 0;
  std::string payload;

  // The reply type; copies out the parameter word and the payload. Call
  // only after the event was set.
  uint32_t TakeResult(uint32_t* param_out, std::string* payload_out) const;
};

class CProjectModuleInterface : public CModuleInterface {
 public:
  static constexpr const char* kModuleNamePrefix = "vorn_tmworkr#";
  static constexpr const char* kWorkerProgram = "tmworker.mod";

  // The link of group `project_id`: module name "vorn_tmworkr#<id>",
  // program <program folder>tmworker.mod, argument "<id>".
  CProjectModuleInterface(CProjectServerInterface* server, int32_t project_id);
  ~CProjectModuleInterface() override;

  int32_t project_id() const { return project_id_; }

  bool OnHttpReply(ModuleRequest* request, uint32_t type, uint32_t param,
                   std::string* payload) override;
  bool OnSyncReply(ModuleRequest* request, uint32_t type, uint32_t param,
                   std::string* payload) override;
  // Into the server's log as "Worker of group <id>: <text>".
  void OnWorkerEvent(const std::string& text) override;

  // Null when the link refuses or gives no record, or `command` is no
  // worker word of the command table.
  SyncWaiter* PostSyncRequest(CManualResetEvent* event, std::string_view command, int32_t param,
                              const char* payload);
  // False when the waiter is not (any more) in the list.
  bool ReleaseSyncRequest(SyncWaiter* waiter);

 private:
  CProjectServerInterface* const server_;
  const int32_t project_id_;
  std::mutex waiter_mu_;
  std::list<SyncWaiter> waiters_;  // GUARDED_BY(waiter_mu_)
};

}  // namespace vorn

#endif  // VORN_SERVER_GATEWAY_PROJECT_MODULE_INTERFACE_H_
