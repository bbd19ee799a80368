/*
 * Runs one worker command as a blocking call: a reply is taken only if it came in time, and the
 * waiter is released either way. Callers tell the outcomes apart by the flags and type in the
 * result.
 */
#include "server/admin/project_control.h"

#include "platform/ui/input.h"

namespace vorn {

ProjectCommandResult RunProjectCommand(CProjectControl* projects, CManualResetEvent* event,
                                       int32_t project_id, const char* command, int32_t param,
                                       const char* payload, uint32_t timeout_ms) {
  ProjectCommandResult out;
  if (!projects) return out;
  // The event is reused between commands and stays set until reset. It must be cleared before
  // posting: a leftover signal would end the wait early, and a later reset could erase a quick
  // reply.
  event->Reset();
  SyncWaiter* waiter = projects->PostProjectSyncRequest(event, project_id, command, param, payload);
  if (!waiter) return out;
  out.posted = true;
  const win::HCURSOR previous = win::SetCursor(win::LoadCursor(win::HINSTANCE(), win::IDC_WAIT));
  if (projects->WaitForReply(event, timeout_ms)) {
    out.answered = true;
    out.type = projects->TakeProjectSyncResult(waiter, &out.result, &out.payload);
  }
  // Also after a time-out: a late reply then finds no waiter and is dropped.
  projects->ReleaseProjectSyncRequest(project_id, waiter);
  win::SetCursor(previous);
  return out;
}

}  // namespace vorn
