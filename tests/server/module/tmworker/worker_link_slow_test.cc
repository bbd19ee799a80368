// The worker's waits for its server, end to end with the real binary. Each
// test waits out one of the worker's real time limits (seconds).

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "platform/local_pipe.h"
#include "platform/sync.h"
#include "shared/pipe_message.h"
#include "tests/support/worker_harness.h"

namespace vorn::test {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(WorkerLinkSlowTest, RequestSocketThatAppearsLateIsStillReached) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Launch({"5"}));
  // Plays a server that creates its socket late: by then the worker, which
  // tries once a second, has missed its first tries.
  SleepMs(3500);
  ASSERT_TRUE(harness.CreateRequestSocket("5"));
  ASSERT_TRUE(harness.AcceptWorker());
  ASSERT_TRUE(harness.ConnectReply());
  CWorkerHarness::Reply reply;
  ASSERT_TRUE(harness.Request(0x7777, 0, "", &reply));
  EXPECT_EQ(reply.type, kMsgError);
  EXPECT_EQ(harness.QuitAndWait(), 0);
}

TEST(WorkerLinkSlowTest, ServerThatNeverConnectsToReplySocketMakesWorkerGiveUp) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.CreateRequestSocket("8"));
  ASSERT_TRUE(harness.Launch({"8"}));
  ASSERT_TRUE(harness.AcceptWorker());
  const auto start = Clock::now();
  EXPECT_EQ(harness.WaitExitCode(), 255);
  // It waited its five seconds (less the moment between accept and listen).
  EXPECT_GE(MsSince(start), 4500);
  // The reply socket is gone with it, so a late server finds nothing.
  EXPECT_FALSE(FileExists(ReplyPipePath(harness.program_folder(), "vorn_tmworkr#8")));
  EXPECT_FALSE(harness.ConnectReply(100));
  // Nothing was loaded or saved: the group's lock file, taken first, is all
  // there is.
  std::vector<std::string> names;
  ListFolder(harness.program_folder() + "database", &names);
  EXPECT_EQ(names, std::vector<std::string>{"GROUP8.LCK"});
}

TEST(WorkerLinkSlowTest, RequestSocketThatNeverAppearsMakesWorkerGiveUp) {
  CWorkerHarness harness;
  const auto start = Clock::now();
  ASSERT_TRUE(harness.Launch({"2"}));
  EXPECT_EQ(harness.WaitExitCode(60000), 255);
  // Thirty tries one second apart.
  EXPECT_GE(MsSince(start), 28000);
  std::vector<std::string> names;
  ListFolder(harness.program_folder(), &names);
  EXPECT_EQ(names.size(), 3u);  // database, files, tmworker.mod: nothing new
}

}  // namespace
}  // namespace vorn::test
