// CGatewayProjectControl: the window's project operations on the gateway's
// process-wide worker registry (server/gateway/project_module_registry.h).
// Stateless; window thread only, as those functions allow.

#ifndef VORN_SERVER_ADMIN_GATEWAY_PROJECT_CONTROL_H_
#define VORN_SERVER_ADMIN_GATEWAY_PROJECT_CONTROL_H_

#include "server/admin/project_control.h"

namespace vorn {

class CGatewayProjectControl : public CProjectControl {
 public:
  bool IsProjectRunning(int32_t project_id) override;
  bool IsProjectIdle(int32_t project_id) override;
  bool StopProjectIfIdle(int32_t project_id) override;
  SyncWaiter* PostProjectSyncRequest(CManualResetEvent* event, int32_t project_id,
                                     const char* command, int32_t param,
                                     const char* payload) override;
  uint32_t TakeProjectSyncResult(SyncWaiter* waiter, uint32_t* param,
                                 std::string* payload) override;
  bool ReleaseProjectSyncRequest(int32_t project_id, SyncWaiter* waiter) override;
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_GATEWAY_PROJECT_CONTROL_H_
