// CGroupCommit's precondition: a waiter's end lies in the current file. A
// waiter beyond it could never be covered; it must be refused after the
// one flush that shows it, not make the front lead flush after flush.

#include "server/module/tmworker/memory/group_commit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

namespace vorn {
namespace {

constexpr int64_t kFileBytes = 100;       // what every flush makes durable
constexpr int kFlushesBeforeFailing = 3;  // so that a loop of flushes ends

class BeyondTheFile {
 public:
  CGroupCommit commit{[this](int64_t* durable, std::string* reason) {
                        if (++flushes > kFlushesBeforeFailing) {
                          *reason = "flushed again and again";
                          return false;
                        }
                        *durable = kFileBytes;
                        return true;
                      },
                      [] {}};
  std::atomic<int> flushes{0};
};

#ifdef NDEBUG

TEST(GroupCommitTest, AWaiterBeyondTheFileIsRefusedAfterOneFlush) {
  BeyondTheFile file;
  std::string reason;
  EXPECT_FALSE(file.commit.Wait(kFileBytes + 1, &reason));
  EXPECT_EQ(reason, "the journal entry ends beyond the journal file");
  EXPECT_EQ(file.flushes.load(), 1);
  // Only that waiter: the file is not lost, and what lies in it is served.
  EXPECT_FALSE(file.commit.lost());
  EXPECT_TRUE(file.commit.Wait(kFileBytes, &reason));

  // A callback, led by the leader thread, the same.
  ASSERT_TRUE(file.commit.Start());
  std::promise<std::string> answer;
  file.commit.WhenFlushed(2 * kFileBytes, [&](bool flushed, const std::string& why) {
    answer.set_value(flushed ? "flushed" : why);
  });
  EXPECT_EQ(answer.get_future().get(), "the journal entry ends beyond the journal file");
  EXPECT_EQ(file.flushes.load(), 2);
  file.commit.Stop();
}

#else

TEST(GroupCommitDeathTest, AWaiterBeyondTheFileIsABrokenPrecondition) {
  EXPECT_DEATH(
      {
        BeyondTheFile file;
        std::string reason;
        file.commit.Wait(kFileBytes + 1, &reason);
      },
      "beyond the journal file");
}

#endif

}  // namespace
}  // namespace vorn
