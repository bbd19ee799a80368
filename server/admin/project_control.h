// The project operations the administration window asks of the gateway:
// whether a group's worker runs, whether it is idle, and pausing it.
// The lists take this interface so tests can stand in for the gateway;
// the program passes one that calls the gateway's free functions.
// Window thread only (as the gateway's functions allow).

#ifndef VORN_SERVER_ADMIN_PROJECT_CONTROL_H_
#define VORN_SERVER_ADMIN_PROJECT_CONTROL_H_

#include <cstdint>

namespace vorn {

class CProjectControl {
 public:
  virtual ~CProjectControl() = default;
  // A worker runs for the group.
  virtual bool IsProjectRunning(int32_t project_id) = 0;
  // It runs and has no request outstanding.
  virtual bool IsProjectIdle(int32_t project_id) = 0;
  // Stops an idle worker; false when it is busy or unknown.
  virtual bool StopProjectIfIdle(int32_t project_id) = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_PROJECT_CONTROL_H_
