#include "platform/local_pipe.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::CTempFolder;

// A connected pair made the way the link makes it, both ends checked
// against this process.
struct LocalPair {
  CLocalSocket server;
  CLocalSocket client;
};

// True while the thread `tid` of this process sleeps in the kernel (its
// state in /proc is S): blocked in a read, a write or a wait.
bool ThreadSleeps(int tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

bool MakePair(const std::string& path, LocalPair* pair) {
  CLocalListener listener;
  if (!listener.Listen(path)) return false;
  if (!ConnectLocal(path, GetCurrentProcessId(), &pair->client)) return false;
  return listener.AcceptFrom(GetCurrentProcessId(), 1000, nullptr, &pair->server);
}

TEST(LocalPipeTest, PathsOfTheLink) {
  EXPECT_EQ(PipeFolderPath("/opt/vorn/"), "/opt/vorn/pipe/");
  EXPECT_EQ(RequestPipePath("/opt/vorn/", "vorn_tmworkr#7"), "/opt/vorn/pipe/vorn_tmworkr#7");
  EXPECT_EQ(ReplyPipePath("/opt/vorn/", "vorn_tmworkr#7"), "/opt/vorn/pipe/vorn_tmworkr#7.resp");
  EXPECT_TRUE(IsUsableSocketPath(std::string(107, 'a')));
  EXPECT_FALSE(IsUsableSocketPath(std::string(108, 'a')));
  EXPECT_FALSE(IsUsableSocketPath(""));
}

TEST(LocalPipeTest, AcceptedLinkCarriesBytesBothWaysAndPathIsGone) {
  CTempFolder tmp;
  const std::string path = tmp.Path("s");
  LocalPair pair;
  ASSERT_TRUE(MakePair(path, &pair));
  // The listener is closed and its name removed: nobody else gets in.
  EXPECT_FALSE(FileExists(path));
  CLocalSocket intruder;
  EXPECT_FALSE(ConnectLocal(path, GetCurrentProcessId(), &intruder));

  ASSERT_TRUE(pair.client.WriteAll("hello", 5));
  char buf[5];
  ASSERT_TRUE(pair.server.ReadExact(buf, 5));
  EXPECT_EQ(std::string(buf, 5), "hello");
  ASSERT_TRUE(pair.server.WriteAll("ok", 2));
  EXPECT_TRUE(pair.client.WaitReadable(1000));
  ASSERT_TRUE(pair.client.ReadExact(buf, 2));
  EXPECT_EQ(std::string(buf, 2), "ok");

  // A short read is a failure, not a partial success.
  ASSERT_TRUE(pair.client.WriteAll("abc", 3));
  pair.client.Close();
  EXPECT_FALSE(pair.server.ReadExact(buf, 5));
  // Writing to a vanished peer fails instead of raising SIGPIPE (which
  // would end this test program).
  EXPECT_FALSE(pair.server.WriteAll("x", 1));
}

TEST(LocalPipeTest, WrongPeerIsRefusedOnBothSides) {
  CTempFolder tmp;
  const std::string path = tmp.Path("s");
  const int other = GetParentProcessId();
  CLocalListener listener;
  ASSERT_TRUE(listener.Listen(path));
  // Connecting side: the listener was made by us, not by `other`.
  CLocalSocket client;
  EXPECT_FALSE(ConnectLocal(path, other, &client));
  // Accepting side: our own connection is not from `other`; it is dropped
  // and the wait runs into its time-out.
  ASSERT_TRUE(ConnectLocal(path, GetCurrentProcessId(), &client));
  CLocalSocket accepted;
  EXPECT_FALSE(listener.AcceptFrom(other, 200, nullptr, &accepted));
  EXPECT_FALSE(accepted.IsOpen());
  char byte;
  EXPECT_FALSE(client.ReadExact(&byte, 1));  // closed by the listener
  EXPECT_TRUE(FileExists(path));             // still listening
}

TEST(LocalPipeTest, StopEndsAnAcceptWithoutLimit) {
  CTempFolder tmp;
  CLocalListener listener;
  ASSERT_TRUE(listener.Listen(tmp.Path("s")));
  CManualResetEvent stop;
  std::atomic<int> asked{0};
  // Stopped once the accept has waited a round for a client.
  std::thread stopper([&] {
    test::WaitFor([&] { return asked.load() >= 2; });
    stop.Set();
  });
  CLocalSocket accepted;
  EXPECT_FALSE(listener.AcceptFrom(
      GetCurrentProcessId(), kWaitForever,
      [&] {
        ++asked;
        return stop.IsSet();
      },
      &accepted));
  stopper.join();
}

TEST(LocalPipeTest, ShutdownWakesBlockedReaderAndWriter) {
  CTempFolder tmp;
  LocalPair pair;
  ASSERT_TRUE(MakePair(tmp.Path("s"), &pair));
  // The test's own thread blocks; each stopper waits until it sleeps.
  const int blocked = GetCurrentProcessId();
  std::thread reader_stopper([&] {
    test::WaitFor([&] { return ThreadSleeps(blocked); });
    pair.server.ShutdownRead();
  });
  char byte;
  EXPECT_FALSE(pair.server.ReadExact(&byte, 1));
  reader_stopper.join();

  // The client does not read, so a large write blocks until shut down.
  std::vector<char> big(16 << 20, 'x');
  std::thread writer_stopper([&] {
    test::WaitFor([&] { return ThreadSleeps(blocked); });
    pair.server.ShutdownWrite();
  });
  EXPECT_FALSE(pair.server.WriteAll(big.data(), big.size()));
  writer_stopper.join();
}

TEST(LocalPipeTest, ListenReplacesOnlySocketFiles) {
  CTempFolder tmp;
  const std::string path = tmp.Path("s");
  // A socket file already there (as left by a process that died) gives way
  // to the new listener, which then gets the connections.
  CLocalListener old_listener;
  ASSERT_TRUE(old_listener.Listen(path));
  {
    CLocalListener listener;
    ASSERT_TRUE(listener.Listen(path));
    CLocalSocket client, accepted;
    ASSERT_TRUE(ConnectLocal(path, GetCurrentProcessId(), &client));
    EXPECT_TRUE(listener.AcceptFrom(GetCurrentProcessId(), 1000, nullptr, &accepted));
  }
  old_listener.Close();

  // Any other kind of file is left alone.
  ASSERT_TRUE(tmp.WriteFile("s", "data"));
  CLocalListener listener;
  EXPECT_FALSE(listener.Listen(path));
  EXPECT_EQ(tmp.ReadFile("s"), "data");
  EXPECT_FALSE(listener.Listen(tmp.Path(std::string(120, 'n'))));
}

TEST(LocalPipeTest, PrivateFolder) {
  CTempFolder tmp;
  const std::string folder = tmp.Path("pipe");
  ASSERT_TRUE(EnsurePrivateFolder(folder));
  EXPECT_TRUE(IsPrivateFolder(folder));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  EXPECT_FALSE(IsPrivateFolder(folder));
  ASSERT_TRUE(EnsurePrivateFolder(folder));
  EXPECT_TRUE(IsPrivateFolder(folder));

  // A link to a private folder is not accepted in its place.
  fs::create_directory_symlink(folder, tmp.Path("link"));
  EXPECT_FALSE(EnsurePrivateFolder(tmp.Path("link")));
  EXPECT_FALSE(IsPrivateFolder(tmp.Path("link")));
  ASSERT_TRUE(tmp.WriteFile("file", ""));
  EXPECT_FALSE(EnsurePrivateFolder(tmp.Path("file")));
}

}  // namespace
}  // namespace vorn
