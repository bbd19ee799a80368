// What the administration window asks of the gateway: whether a group's
// worker runs or is idle, pausing it, and the synchronous worker commands
// (post, wait on the caller's event, take the result, release).
//
// The window takes this interface rather than the gateway's free functions
// so tests can stand in for the gateway (and for the clock of the wait);
// CGatewayProjectControl (gateway_project_control.h) is the program's.
//
// Window thread only, as the gateway's functions allow.

#ifndef VORN_SERVER_ADMIN_PROJECT_CONTROL_H_
#define VORN_SERVER_ADMIN_PROJECT_CONTROL_H_

#include <cstdint>
#include <string>

#include "platform/sync.h"

namespace vorn {

struct SyncWaiter;

class CProjectControl {
 public:
  virtual ~CProjectControl() = default;
  // A worker runs for the group.
  virtual bool IsProjectRunning(int32_t project_id) = 0;
  // It runs and has no request outstanding.
  virtual bool IsProjectIdle(int32_t project_id) = 0;
  // Stops an idle worker; false when it is busy or unknown.
  virtual bool StopProjectIfIdle(int32_t project_id) = 0;

  // Starts the worker when needed and queues the command; null when it
  // cannot. `payload` is a text or null for none.
  virtual SyncWaiter* PostProjectSyncRequest(CManualResetEvent* event, int32_t project_id,
                                             const char* command, int32_t param,
                                             const char* payload) = 0;
  // The reply type with the parameter word and payload; 0 for null.
  virtual uint32_t TakeProjectSyncResult(SyncWaiter* waiter, uint32_t* param,
                                         std::string* payload) = 0;
  virtual bool ReleaseProjectSyncRequest(int32_t project_id, SyncWaiter* waiter) = 0;
  // Waits for the reply's event; false on a time-out.
  virtual bool WaitForReply(CManualResetEvent* event, uint32_t timeout_ms) {
    return event->Wait(timeout_ms);
  }
};

// The outcome of one synchronous command.
struct ProjectCommandResult {
  bool posted = false;    // PostProjectSyncRequest gave a handle
  bool answered = false;  // the reply came within the time
  uint32_t type = 0;      // reply type; 3: the worker failed it
  uint32_t result = 0;    // the parameter word of the reply
  std::string payload;
};

// The caller's sequence: reset the event, post, show the wait cursor, wait
// at most `timeout_ms`, take the result unless the wait timed out, always
// release, restore the cursor. The window thread blocks meanwhile.
ProjectCommandResult RunProjectCommand(CProjectControl* projects, CManualResetEvent* event,
                                       int32_t project_id, const char* command, int32_t param,
                                       const char* payload, uint32_t timeout_ms);

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_PROJECT_CONTROL_H_
