/*
 * Forwards each project operation of the window's interface to the free function of the same name
 * in the worker registry, with arguments and results unchanged. The waiter returned by
 * PostProjectSyncRequest is the handle that TakeProjectSyncResult and ReleaseProjectSyncRequest
 * work on.
 */
#include "server/admin/gateway_project_control.h"

#include "server/gateway/project_module_registry.h"

namespace vorn {

bool CGatewayProjectControl::IsProjectRunning(int32_t project_id) {
  // The leading ::vorn:: is required here and below: the bare name would find this member first
  // and call itself without end.
  return ::vorn::IsProjectRunning(project_id);
}

bool CGatewayProjectControl::IsProjectIdle(int32_t project_id) {
  return ::vorn::IsProjectIdle(project_id);
}

bool CGatewayProjectControl::StopProjectIfIdle(int32_t project_id) {
  return ::vorn::StopProjectIfIdle(project_id);
}

SyncWaiter* CGatewayProjectControl::PostProjectSyncRequest(CManualResetEvent* event,
                                                           int32_t project_id, const char* command,
                                                           int32_t param, const char* payload) {
  return ::vorn::PostProjectSyncRequest(event, project_id, command, param, payload);
}

uint32_t CGatewayProjectControl::TakeProjectSyncResult(SyncWaiter* waiter, uint32_t* param,
                                                       std::string* payload) {
  return ::vorn::TakeProjectSyncResult(waiter, param, payload);
}

bool CGatewayProjectControl::ReleaseProjectSyncRequest(int32_t project_id, SyncWaiter* waiter) {
  return ::vorn::ReleaseProjectSyncRequest(project_id, waiter);
}

}  // namespace vorn
