// ForRanges: one pass over many records cut into ranges that run at once,
// for the few requests that must read every record of a memory (those that
// come while its indexes are built ahead after a load). Reading a million
// records is bound by the memory's bandwidth more than by one core, so a
// few threads finish it several times sooner.
//
// Threads: body runs on the calling thread for the first range and on a
// thread of its own for each other one; ForRanges returns when all have
// ended. A range whose thread cannot be made runs on the calling thread.
// body must not throw, and what the ranges write must not overlap.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_PARALLEL_RANGES_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_PARALLEL_RANGES_H_

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace vorn {

// Ranges of a pass over every record: one a CPU this worker may use (not
// the machine's: a worker pinned to two gains nothing from four threads),
// at most four, beyond which the shared memory bandwidth gives little.
// Every CPU, not half of them: such a pass is what a load or a waiting
// request waits for, and on a machine of two the half left one thread to
// do what two did sooner.
inline size_t RecordPassRanges(size_t count) {
  // Below this many records one thread is quicker than starting others.
  constexpr size_t kMinRecordsPerRange = 4096;
  const size_t cores = static_cast<size_t>(UsableCpuCount());
  return std::max<size_t>(1, std::min({size_t{4}, cores, count / kMinRecordsPerRange}));
}

// Calls body(part, begin, end) for `parts` consecutive ranges of [0, count).
template <typename Body>
void ForRanges(size_t count, size_t parts, const Body& body) {
  parts = std::max<size_t>(1, parts);
  auto range = [&](size_t part) { body(part, count * part / parts, count * (part + 1) / parts); };
  std::vector<std::thread> threads;
  std::vector<size_t> left;
  for (size_t part = 1; part < parts; ++part) {
    try {
      threads.emplace_back(range, part);
    } catch (const std::system_error&) {
      left.push_back(part);
    }
  }
  range(0);
  for (size_t part : left) range(part);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_PARALLEL_RANGES_H_
