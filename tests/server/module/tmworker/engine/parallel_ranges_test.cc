// A pass over every record splits into as many ranges as the CPUs the
// worker may use allow, not as the machine's processor count says: a
// worker pinned to two CPUs that split its pass four ways would only make
// its threads take turns beside the requests.

#include "server/module/tmworker/engine/parallel_ranges.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <vector>

namespace vorn {
namespace {

TEST(ParallelRangesTest, RangesFollowTheAffinityMask) {
  cpu_set_t began;
  CPU_ZERO(&began);
  ASSERT_EQ(sched_getaffinity(0, sizeof(began), &began), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &began)) cpus.push_back(cpu);
  }
  constexpr size_t kManyRecords = size_t{1} << 20;
  const struct {
    size_t allowed;
    size_t ranges;
  } cases[] = {{1, 1}, {2, 1}, {4, 2}, {8, 4}};
  for (const auto& c : cases) {
    if (c.allowed > cpus.size()) break;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < c.allowed; ++i) CPU_SET(cpus[i], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
    if (static_cast<size_t>(UsableCpuCount()) < c.allowed) break;  // a cgroup quota binds
    EXPECT_EQ(RecordPassRanges(kManyRecords), c.ranges) << c.allowed << " CPUs";
    // And the pass covers every record once.
    std::atomic<size_t> covered{0};
    ForRanges(kManyRecords, RecordPassRanges(kManyRecords),
              [&](size_t, size_t begin, size_t end) { covered += end - begin; });
    EXPECT_EQ(covered.load(), kManyRecords);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(began), &began), 0);
}

}  // namespace
}  // namespace vorn
