/*
 * Checks the manual-reset event and the counting semaphore, first on one thread and then with
 * several waiting. A set event lets waits through until it is reset, while a semaphore wait that
 * succeeds takes one unit from the count. Threads are joined before their shared atomic counters
 * are read, so the totals are final.
 */
#include "platform/sync.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/wait_for.h"

namespace vorn {
namespace {

TEST(ManualResetEventTest, StaysSetUntilReset) {
  CManualResetEvent event;
  EXPECT_FALSE(event.Wait(0));
  EXPECT_FALSE(event.Wait(20));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(kInfinite));  // still set: no auto reset
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_TRUE(CManualResetEvent(true).Wait(0));
}

TEST(ManualResetEventTest, SetWakesEveryWaiter) {
  CManualResetEvent event;
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // Waits without limit, so a Set that woke only one thread would leave the joins below
      // hanging.
      if (event.Wait(kInfinite)) ++woken;
    });
  }
  // Set while all of them wait, not before some came.
  EXPECT_TRUE(test::WaitFor([&] { return event.WaiterCount() == 4; }));
  event.Set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(CountingSemaphoreTest, BoundedCount) {
  CCountingSemaphore sem(0, 2);
  int32_t previous = -1;
  EXPECT_FALSE(sem.Wait(0));
  EXPECT_TRUE(sem.Release(1, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_TRUE(sem.Release(1, &previous));
  EXPECT_EQ(previous, 1);
  // Past the maximum: refused, nothing changes.
  EXPECT_FALSE(sem.Release(1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(sem.Count(), 2);
  EXPECT_FALSE(sem.Release(0));
  EXPECT_TRUE(sem.Wait(0));
  EXPECT_TRUE(sem.Wait(kInfinite));
  EXPECT_FALSE(sem.Wait(20));
  // 0 + 6 would pass the maximum of 5, so the release is refused.
  EXPECT_FALSE(CCountingSemaphore(0, 5).Release(6));
}

TEST(CountingSemaphoreTest, ReleaseWakesWaiterAndEachUnitIsTakenOnce) {
  CCountingSemaphore sem(0, 100);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // Each thread goes on until a wait of 200 finds no unit; the ten units may be split among the
    // three in any way.
    threads.emplace_back([&] {
      while (sem.Wait(200)) ++taken;
    });
  }
  EXPECT_TRUE(sem.Release(10));
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), 10);
  EXPECT_EQ(sem.Count(), 0);
}

}  // namespace
}  // namespace vorn
