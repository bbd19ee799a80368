// tmworker: the project worker. vornserver starts one per project group,
// with the group number as the only argument, and talks to it over the two
// sockets of CModuleServiceInterface.
//
// Exit status: 0 when the link was up and has ended in order (quit,
// save-and-quit, the server gone, or SIGTERM/SIGINT/SIGHUP) and the final
// save succeeded; 1 when it ended in order but the final save failed;
// 255 (-1) in every other case: a bad argument, no program folder, or a
// link that could not be established. In those cases nothing was read or
// written.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/files.h"
#include "platform/signals.h"
#include "shared/char_tables.h"
#include "server/module/tmworker/project_manager_module.h"

namespace {

constexpr int kExitFailure = -1;
// The link ended in order but the final save failed: the changes since
// the last good save are lost, and the server should say so.
constexpr int kExitSaveFailed = 1;

// The group number: decimal digits only (no sign, blank or anything else),
// not 0, and within a signed 32-bit value. Leading zeros are allowed.
bool ParseGroupNumber(const std::string& text, int32_t* group) {
  if (text.empty()) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return false;
  }
  if (value == 0) return false;
  *group = static_cast<int32_t>(value);
  return true;
}

int RunWorker(int argc, char** argv) {
  // Signals first: every thread made later inherits the blocked mask.
  vorn::CTerminationSignals signals;

  if (argc != 2) return kExitFailure;
  const std::string argument = argv[1];
  int32_t group = 0;
  if (!ParseGroupNumber(argument, &group)) return kExitFailure;

  std::string program_folder;
  if (!vorn::GetProgramFolder(&program_folder)) return kExitFailure;

  // Read without locks by every thread later on: built before any exists.
  vorn::InitAllCharTables();

  // The digits go into the name exactly as given ("007" stays "007"): the
  // server built its socket names from the same text.
  vorn::CProjectManagerModule module("vorn_tmworkr#" + argument,
                                     program_folder, group);
  // The signal thread calls into the module, so it must end before the
  // module does: this guard is destroyed first.
  struct SignalsStopper {
    vorn::CTerminationSignals& signals;
    ~SignalsStopper() { signals.Stop(); }
  } stopper{signals};
  if (!signals.Start([&module](int) { module.RequestStop(); })) {
    return kExitFailure;
  }
  if (!module.StartJobThreads()) return kExitFailure;
  if (!module.Run()) {
    module.StopJobThreads();
    return kExitFailure;
  }
  return module.final_save_failed() ? kExitSaveFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return RunWorker(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tmworker: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tmworker: unexpected failure\n");
  }
  return kExitFailure;
}
