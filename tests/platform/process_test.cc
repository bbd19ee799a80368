#include "platform/process.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "platform/large_pages.h"
#include "platform/local_pipe.h"
#include "tests/support/scoped_cpu_mask.h"
#include "tests/support/scoped_environment.h"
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

// The entries asked for replace the child's own of those names; the rest
// of this process's environment goes to it as it is.
TEST(ProcessTest, SetEnvironmentReplacesOnlyTheNamedEntries) {
  test::CScopedEnvironment environment;
  environment.Set("HOME", "/home/of/this/test");
  environment.Set("GLIBC_TUNABLES", "glibc.malloc.arena_max=2");
  EXPECT_EQ(LargePagesForMappedBlocksEntry(),
            "GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1");
  CChildProcess child;
  child.SetEnvironment({LargePagesForMappedBlocksEntry()});
  CChildOutput output;
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "env | sort >&2"}, &output));
  std::vector<std::string> lines;
  for (std::string line; output.ReadLine(&line);) lines.push_back(line);
  ExitStatus status;
  ASSERT_TRUE(child.Wait(-1, &status));
  const auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"), 1);
  EXPECT_EQ(count("GLIBC_TUNABLES="), 1);
  EXPECT_EQ(count("HOME=/home/of/this/test"), 1);
}

// The count follows the affinity mask set here, as taskset sets it for
// a program: one CPU, then two, then the mask the test began with.
TEST(ProcessTest, UsableCpusFollowTheAffinityMask) {
  test::CScopedCpuMask mask;
  const int began = static_cast<int>(mask.began_count());
  ASSERT_GT(began, 0);
  const int quota = UsableCpuCount() < began ? UsableCpuCount() : 0;
  for (size_t allowed : {size_t{1}, size_t{2}}) {
    if (allowed > mask.began_count()) break;
    ASSERT_TRUE(mask.Allow(allowed));
    const int expected =
        quota > 0 && quota < static_cast<int>(allowed) ? quota : static_cast<int>(allowed);
    EXPECT_EQ(UsableCpuCount(), expected) << allowed << " CPUs allowed";
  }
  ASSERT_TRUE(mask.Restore());
  EXPECT_EQ(UsableCpuCount(), quota > 0 ? quota : began);
}

// A cgroup's quota, v2 and v1, read from a tree laid out as the kernel
// mounts it: the least along the path binds, rounded up to whole CPUs.
TEST(ProcessTest, CgroupQuotaBoundsTheUsableCpus) {
  test::CTempFolder root;
  for (const char* folder :
       {"svc", "svc/app", "cpu,cpuacct", "cpu,cpuacct/svc", "cpu,cpuacct/svc/app"}) {
    ASSERT_TRUE(CreateFolder(root.Path(folder)));
  }
  ASSERT_TRUE(root.WriteFile("cpu.max", "max 100000\n"));
  ASSERT_TRUE(root.WriteFile("svc/cpu.max", "250000 100000\n"));
  ASSERT_TRUE(root.WriteFile("svc/app/cpu.max", "max 100000\n"));
  ASSERT_TRUE(root.WriteFile("cpu,cpuacct/cpu.cfs_quota_us", "-1\n"));
  ASSERT_TRUE(root.WriteFile("cpu,cpuacct/cpu.cfs_period_us", "100000\n"));
  ASSERT_TRUE(root.WriteFile("cpu,cpuacct/svc/cpu.cfs_quota_us", "150000\n"));
  ASSERT_TRUE(root.WriteFile("cpu,cpuacct/svc/cpu.cfs_period_us", "100000\n"));
  ASSERT_TRUE(root.WriteFile("cpu,cpuacct/svc/app/cpu.cfs_quota_us", "-1\n"));
  ASSERT_TRUE(root.WriteFile("cpu,cpuacct/svc/app/cpu.cfs_period_us", "100000\n"));
  const std::string base = root.path().substr(0, root.path().size() - 1);
  const struct {
    const char* membership;
    int cpus;
  } cases[] = {
      {"0::/svc/app\n", 3},                                // v2: the parent's 2.5
      {"0::/\n", 0},                                       // v2 root: none
      {"0::/gone/elsewhere\n", 0},                         // a path not mounted here
      {"4:memory:/x\n3:cpu,cpuacct:/svc/app\n0::/\n", 2},  // v1: the parent's 1.5
      {"3:cpu,cpuacct:/\n", 0},                            // v1 root: -1, none
      {"3:cpu,cpuacct:/svc/app\n0::/svc/app\n", 2},        // both: the lesser
      {"1:name=systemd:/svc\n", 0},                        // no cpu controller
      {"garbage\n", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CgroupCpuLimit(base, c.membership), c.cpus) << c.membership;
  }
}

}  // namespace
}  // namespace vorn
