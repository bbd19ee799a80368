#include "platform/process.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "platform/local_pipe.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

// Uses the shell as a child that does what a test needs.
TEST(ProcessTest, ExitCodeSignalAndTimeout) {
  CChildProcess child;
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "exit 7"}));
  ExitStatus status;
  ASSERT_TRUE(child.Wait(-1, &status));
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 7);
  EXPECT_FALSE(child.IsRunning());
  EXPECT_TRUE(child.Wait(0, &status));  // the status stays available
  EXPECT_EQ(status.code, 7);
  EXPECT_FALSE(child.Terminate());  // no signal to a reaped id

  // exec, so that the signal reaches the sleeping process itself and no
  // orphan keeps the test's output open for half a minute.
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "exec sleep 30"}));
  EXPECT_FALSE(child.Wait(50, &status));
  EXPECT_TRUE(child.IsRunning());
  ASSERT_TRUE(child.Terminate());
  ASSERT_TRUE(child.Wait(-1, &status));
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.signal, 15);
}

TEST(ProcessTest, MissingProgramFailsOrExits127) {
  CChildProcess child;
  if (child.Start("/nonexistent/program", {})) {
    ExitStatus status;
    ASSERT_TRUE(child.Wait(-1, &status));
    EXPECT_EQ(status.code, 127);
  }
}

TEST(ProcessTest, ArgumentsArePassedUnchanged) {
  CChildProcess child;
  ASSERT_TRUE(
      child.Start("/bin/sh", {"-c", "[ \"$1\" = ' a b ' ] && [ -z \"$2\" ]", "sh", " a b ", ""}));
  ExitStatus status;
  ASSERT_TRUE(child.Wait(-1, &status));
  EXPECT_EQ(status.code, 0);
}

// Counts the descriptors that a started child holds (its exit code).
int ChildDescriptorCount() {
  CChildProcess child;
  if (!child.Start("/bin/sh",
                   {"-c", "n=0; for f in /proc/$$/fd/*; do n=$((n+1)); done; exit $n"})) {
    return -1;
  }
  ExitStatus status;
  return child.Wait(-1, &status) && status.exited ? status.code : -1;
}

TEST(ProcessTest, ChildInheritsNoDescriptorOfOurs) {
  const int baseline = ChildDescriptorCount();
  ASSERT_GT(baseline, 0);
  test::CTempFolder tmp;
  CLocalListener listener, listener2;
  ASSERT_TRUE(listener.Listen(tmp.Path("a")));
  ASSERT_TRUE(listener2.Listen(tmp.Path("b")));
  CLocalSocket client, server;
  ASSERT_TRUE(ConnectLocal(tmp.Path("a"), GetCurrentProcessId(), &client));
  ASSERT_TRUE(listener.AcceptFrom(GetCurrentProcessId(), 1000, nullptr, &server));
  CFile file;
  ASSERT_TRUE(file.Open(tmp.Path("f"), CFile::Mode::kCreate));
  CSafeFileWriter writer;
  ASSERT_TRUE(writer.Open(tmp.Path("g")));
  EXPECT_EQ(ChildDescriptorCount(), baseline);
}

}  // namespace
}  // namespace vorn
