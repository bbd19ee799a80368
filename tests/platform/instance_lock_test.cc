/*
 * Checks that a lock on a path has one holder at a time, even among objects of one process, and
 * that random 64-bit values do not repeat. The lock tests hold a path with one object, try it with
 * another, and free it by destroying the first. Each works in a temporary folder.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "platform/secure_random.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

TEST(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstGoes) {
  test::CTempFolder temp;
  const std::string path = temp.Path("lock");
  {
    CInstanceLock first;
    ASSERT_EQ(first.Acquire(path), CInstanceLock::Result::kAcquired);
    CInstanceLock second;
    EXPECT_EQ(second.Acquire(path), CInstanceLock::Result::kHeldElsewhere);
  }
  CInstanceLock third;
  EXPECT_EQ(third.Acquire(path), CInstanceLock::Result::kAcquired);
  EXPECT_TRUE(temp.Exists("lock")) << "the file must stay";
  CInstanceLock nowhere;
  // The folder "missing" was not made, so the open fails, a result told apart from a held lock.
  EXPECT_EQ(nowhere.Acquire(temp.Path("missing/lock")), CInstanceLock::Result::kFailed);
  EXPECT_EQ(nowhere.failure(), "open: No such file or directory");
}

// A second holder that waits gets the lock once the first lets go, and
// one whose wait ends first is refused; each is told once that it waits.
TEST(InstanceLockTest, AWaitingHolderGetsTheLockWhenTheFirstLetsGo) {
  test::CTempFolder temp;
  const std::string path = temp.Path("GROUP7.LCK");
  auto first = std::make_unique<CInstanceLock>();
  ASSERT_EQ(first->Acquire(path), CInstanceLock::Result::kAcquired);
  int told = 0;
  CInstanceLock refused;
  EXPECT_EQ(refused.AcquireWaiting(path, 60, [&] { ++told; }),
            CInstanceLock::Result::kHeldElsewhere);
  EXPECT_EQ(told, 1);
  std::atomic<bool> waiting{false};
  CInstanceLock second;
  // Lets go only after the waiting callback has run, so the second holder is sure to have met a
  // held lock first.
  std::thread releaser([&] {
    while (!waiting.load()) std::this_thread::yield();
    first.reset();
  });
  EXPECT_EQ(second.AcquireWaiting(path, 600000, [&] { waiting.store(true); }),
            CInstanceLock::Result::kAcquired);
  releaser.join();
  EXPECT_TRUE(waiting.load());
}

TEST(SecureRandomTest, ValuesDiffer) {
  std::set<uint64_t> seen;
  // Among 1000 even draws from 2^64 values, a repeat has a chance of about 3 in 10^14.
  for (int i = 0; i < 1000; ++i) {
    uint64_t value = 0;
    ASSERT_TRUE(GetSecureRandom64(&value));
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace vorn
