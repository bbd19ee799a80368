// The worker's module: owns the group's stores and job threads and answers
// every request read by the pipe service.
//
// This first form has no stores yet: every request gets the error reply
// (type 3, parameter 0, no payload) under its own id, and the link stays up.
//
// Threads: constructed and destroyed on the main thread; the hooks of
// CModuleServiceInterface run there too.

#ifndef VORN_SERVER_MODULE_TMWORKER_PROJECT_MANAGER_MODULE_H_
#define VORN_SERVER_MODULE_TMWORKER_PROJECT_MANAGER_MODULE_H_

#include <cstdint>
#include <string>

#include "server/module/tmworker/module_service_interface.h"

namespace vorn {

class CProjectManagerModule : public CModuleServiceInterface {
 public:
  // `program_folder` ends in '/'; the group's files live in its
  // "database/" and "files/" folders. `group` is the group number (> 0).
  CProjectManagerModule(std::string module_name, std::string program_folder,
                        int32_t group);
  ~CProjectManagerModule() override;

  // Starts the job threads, before the link exists. False when they cannot
  // be started; the caller then ends the process without running the link.
  bool StartJobThreads();
  // Stops the job threads; used when the link could not be established
  // (OnStop does it on the normal way out). Safe to call twice.
  void StopJobThreads();

  int32_t group() const { return group_; }

 protected:
  bool OnMessage(MessageNodePtr node) override;

 private:
  const int32_t group_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_PROJECT_MANAGER_MODULE_H_
