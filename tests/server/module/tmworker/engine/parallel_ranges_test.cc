// A pass over every record splits into as many ranges as the CPUs the
// worker may use allow (at most four), not as the machine's processor
// count says: a worker pinned to two CPUs that split its pass four ways
// would only make its threads take turns, and one pinned to two that
// split it in one range would leave a CPU idle while a load waits.

#include "server/module/tmworker/engine/parallel_ranges.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/scoped_cpu_mask.h"

namespace vorn {
namespace {

TEST(ParallelRangesTest, RangesFollowTheAffinityMask) {
  test::CScopedCpuMask mask;
  constexpr size_t kManyRecords = size_t{1} << 20;
  const struct {
    size_t allowed;
    size_t ranges;
  } cases[] = {{1, 1}, {2, 2}, {4, 4}, {8, 4}};
  for (const auto& c : cases) {
    if (c.allowed > mask.began_count()) break;
    ASSERT_TRUE(mask.Allow(c.allowed));
    if (static_cast<size_t>(UsableCpuCount()) < c.allowed) break;  // a cgroup quota binds
    EXPECT_EQ(RecordPassRanges(kManyRecords), c.ranges) << c.allowed << " CPUs";
    // And the pass covers every record once.
    std::atomic<size_t> covered{0};
    ForRanges(kManyRecords, RecordPassRanges(kManyRecords),
              [&](size_t, size_t begin, size_t end) { covered += end - begin; });
    EXPECT_EQ(covered.load(), kManyRecords);
  }
}

}  // namespace
}  // namespace vorn
