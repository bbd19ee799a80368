#include "shared/read_write_lock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/wait_for.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kShortTimeoutMs = 50;
constexpr uint32_t kLongTimeoutMs = 10000;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs `body` on another thread and returns its result.
template <typename Body>
bool OnOtherThread(Body body) {
  bool result = false;
  std::thread other([&] { result = body(); });
  other.join();
  return result;
}

TEST(ReadWriteLockTest, SharedHoldsNestAndCount) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockShared(0));
  ASSERT_TRUE(lock.LockShared(0));  // the same thread again
  // A second thread reads at the same time without waiting.
  EXPECT_TRUE(OnOtherThread([&] {
    if (!lock.LockShared(0)) return false;
    lock.UnlockShared();
    return true;
  }));
  EXPECT_EQ(lock.SharedHoldCount(), 2u);
  lock.UnlockShared();
  EXPECT_EQ(lock.SharedHoldCount(), 1u);
  // One hold left: still no writer.
  EXPECT_FALSE(OnOtherThread([&] { return lock.LockExclusive(0); }));
  lock.UnlockShared();
  EXPECT_EQ(lock.SharedHoldCount(), 0u);
  EXPECT_TRUE(OnOtherThread([&] {
    if (!lock.LockExclusive(0)) return false;
    lock.UnlockExclusive();
    return true;
  }));
}

TEST(ReadWriteLockTest, WriterTimesOutWhileReaderHoldsAndReaderIsUndisturbed) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockShared(kLongTimeoutMs));
  const auto start = Clock::now();
  EXPECT_FALSE(OnOtherThread([&] { return lock.LockExclusive(kShortTimeoutMs); }));
  EXPECT_GE(MsSince(start), static_cast<int64_t>(kShortTimeoutMs));
  EXPECT_EQ(lock.SharedHoldCount(), 1u);
  EXPECT_FALSE(lock.IsHeldExclusively());
  lock.UnlockShared();
}

TEST(ReadWriteLockTest, WaitingWriterGetsTheLockWhenTheReaderLeaves) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockShared(kLongTimeoutMs));
  std::atomic<bool> got{false};
  std::thread writer([&] {
    got = lock.LockExclusive(kLongTimeoutMs);
    if (got) lock.UnlockExclusive();
  });
  EXPECT_TRUE(test::WaitFor([&] { return lock.WaitingWriterCount() == 1; }));
  // No writer preference: while the writer waits, a new reader still enters.
  EXPECT_TRUE(OnOtherThread([&] {
    if (!lock.LockShared(0)) return false;
    lock.UnlockShared();
    return true;
  }));
  lock.UnlockShared();
  writer.join();
  EXPECT_TRUE(got);
}

// A reader behind writers lets a waiting writer go first, and enters once
// it has been; one whose time-out ends first gets nothing.
TEST(ReadWriteLockTest, ReaderBehindWritersLetsAWaitingWriterGoFirst) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockShared(kLongTimeoutMs));
  // With no writer waiting it enters beside the other reader at once.
  EXPECT_TRUE(OnOtherThread([&] {
    if (!lock.LockSharedBehindWriters(0)) return false;
    lock.UnlockShared();
    return true;
  }));
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    if (!lock.LockExclusive(kLongTimeoutMs)) return;
    wrote = true;
    lock.UnlockExclusive();
  });
  while (lock.WaitingWriterCount() == 0) std::this_thread::yield();
  EXPECT_FALSE(OnOtherThread([&] { return lock.LockSharedBehindWriters(0); }));
  EXPECT_EQ(lock.SharedHoldCount(), 1u);
  std::atomic<bool> wrote_before_read{false};
  std::thread reader([&] {
    if (!lock.LockSharedBehindWriters(kLongTimeoutMs)) return;
    wrote_before_read = wrote.load();
    lock.UnlockShared();
  });
  lock.UnlockShared();
  writer.join();
  reader.join();
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(wrote_before_read);
  // A writer that gives up lets the readers behind it in.
  ASSERT_TRUE(lock.LockShared(kLongTimeoutMs));
  std::thread quitter([&] { EXPECT_FALSE(lock.LockExclusive(kShortTimeoutMs)); });
  while (lock.WaitingWriterCount() == 0) std::this_thread::yield();
  EXPECT_TRUE(OnOtherThread([&] {
    if (!lock.LockSharedBehindWriters(kLongTimeoutMs)) return false;
    lock.UnlockShared();
    return true;
  }));
  quitter.join();
  lock.UnlockShared();
  EXPECT_EQ(lock.WaitingWriterCount(), 0u);
}

TEST(ReadWriteLockTest, ReaderTimesOutWhileWriterHoldsAndCountStays) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockExclusive(kLongTimeoutMs));
  const auto start = Clock::now();
  EXPECT_FALSE(OnOtherThread([&] { return lock.LockShared(kShortTimeoutMs); }));
  EXPECT_GE(MsSince(start), static_cast<int64_t>(kShortTimeoutMs));
  EXPECT_EQ(lock.SharedHoldCount(), 0u);
  EXPECT_FALSE(OnOtherThread([&] { return lock.LockExclusive(0); }));
  lock.UnlockExclusive();
  // A writer that let go lets readers in again.
  EXPECT_TRUE(OnOtherThread([&] {
    if (!lock.LockShared(0)) return false;
    lock.UnlockShared();
    return true;
  }));
}

TEST(ReadWriteLockTest, ReaderAskingForExclusiveFailsAtItsTimeout) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockShared(kLongTimeoutMs));
  const auto start = Clock::now();
  EXPECT_FALSE(lock.LockExclusive(kShortTimeoutMs));
  EXPECT_GE(MsSince(start), static_cast<int64_t>(kShortTimeoutMs));
  EXPECT_EQ(lock.SharedHoldCount(), 1u);
  EXPECT_FALSE(lock.IsHeldExclusively());
  lock.UnlockShared();
}

TEST(ReadWriteLockTest, OwningWriterRecursesAtOnce) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockExclusive(kLongTimeoutMs));
  // A zero time-out proves that nothing is waited for.
  ASSERT_TRUE(lock.LockShared(0));
  ASSERT_TRUE(lock.LockExclusive(0));
  ASSERT_TRUE(lock.LockShared(0));
  EXPECT_EQ(lock.SharedHoldCount(), 2u);
  lock.UnlockShared();
  lock.UnlockExclusive();
  EXPECT_TRUE(lock.IsHeldExclusively());  // the outer hold is still in force
  EXPECT_FALSE(OnOtherThread([&] { return lock.LockShared(0); }));
  lock.UnlockExclusive();
  // The writer's remaining shared hold keeps other writers out, not readers.
  EXPECT_FALSE(lock.IsHeldExclusively());
  EXPECT_FALSE(OnOtherThread([&] { return lock.LockExclusive(0); }));
  EXPECT_TRUE(OnOtherThread([&] {
    if (!lock.LockShared(0)) return false;
    lock.UnlockShared();
    return true;
  }));
  lock.UnlockShared();
  EXPECT_TRUE(OnOtherThread([&] {
    if (!lock.LockExclusive(0)) return false;
    lock.UnlockExclusive();
    return true;
  }));
}

TEST(ReadWriteLockTest, UnlockByOtherThreadsChangesNothing) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockExclusive(0));
  std::thread([&] { lock.UnlockExclusive(); }).join();
  EXPECT_TRUE(lock.IsHeldExclusively());
  lock.UnlockExclusive();
  lock.UnlockShared();  // unbalanced: must not wrap the count
  EXPECT_EQ(lock.SharedHoldCount(), 0u);
  EXPECT_TRUE(lock.LockExclusive(0));
  lock.UnlockExclusive();
}

TEST(ReadWriteLockTest, ClosedLockRefusesAndWakesWaiters) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockShared(0));
  std::atomic<bool> got{true};
  std::thread writer([&] { got = lock.LockExclusive(kInfinite); });
  // Closed while the writer waits, not before it came: Close() must wake it.
  EXPECT_TRUE(test::WaitFor([&] { return lock.WaitingWriterCount() == 1; }));
  lock.Close();
  writer.join();
  EXPECT_FALSE(got);
  lock.UnlockShared();
  EXPECT_FALSE(lock.LockShared(0));
  EXPECT_FALSE(lock.LockExclusive(0));
}

TEST(ReadWriteLockTest, GuardsReleaseWhatTheyTook) {
  CReadWriteLock lock;
  {
    CSharedLockGuard guard(lock);
    EXPECT_FALSE(guard.IsLocked());
    ASSERT_TRUE(guard.Lock(0));
    ASSERT_TRUE(guard.Lock(0));  // already held: no second hold
    EXPECT_EQ(lock.SharedHoldCount(), 1u);
  }
  EXPECT_EQ(lock.SharedHoldCount(), 0u);
  {
    CExclusiveLockGuard guard(lock);
    ASSERT_TRUE(guard.Lock(0));
    EXPECT_TRUE(lock.IsHeldExclusively());
    guard.Unlock();
    EXPECT_FALSE(lock.IsHeldExclusively());
    ASSERT_TRUE(guard.Lock(0));
  }
  EXPECT_FALSE(lock.IsHeldExclusively());
  {
    // A guard whose Lock timed out releases nothing.
    ASSERT_TRUE(lock.LockShared(0));
    CExclusiveLockGuard guard(lock);
    EXPECT_FALSE(guard.Lock(0));
  }
  EXPECT_EQ(lock.SharedHoldCount(), 1u);
  lock.UnlockShared();
}

// Readers and writers hammer one lock; a writer changes two plain fields
// that readers check for agreement. Under ThreadSanitizer a hole in the
// lock shows as a data race even when the check happens to pass.
TEST(ReadWriteLockTest, StressKeepsReadersAndWritersApart) {
  CReadWriteLock lock;
  uint64_t first = 0;
  uint64_t second = 0;
  std::atomic<int> active_writers{0};
  std::atomic<int> active_readers{0};
  std::atomic<int> failures{0};
  std::atomic<int> timeouts{0};
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if ((round + t) % 4 == 0) {
          CExclusiveLockGuard guard(lock);
          if (!guard.Lock(kLongTimeoutMs)) {
            ++timeouts;
            continue;
          }
          if (++active_writers != 1 || active_readers != 0) ++failures;
          ++first;
          if (round % 8 == 0) {
            // The writer's own nested holds.
            CSharedLockGuard nested(lock);
            if (!nested.Lock(0) || first != second + 1) ++failures;
          }
          ++second;
          --active_writers;
        } else {
          CSharedLockGuard guard(lock);
          if (!guard.Lock(kLongTimeoutMs)) {
            ++timeouts;
            continue;
          }
          ++active_readers;
          if (active_writers != 0 || first != second) ++failures;
          if (round % 16 == 1) {
            CSharedLockGuard nested(lock);
            if (!nested.Lock(kLongTimeoutMs) || first != second) ++failures;
          }
          --active_readers;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(timeouts, 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, static_cast<uint64_t>(kThreads * kRounds / 4));
  EXPECT_EQ(lock.SharedHoldCount(), 0u);
  EXPECT_FALSE(lock.IsHeldExclusively());
}

}  // namespace
}  // namespace vorn
