// The worker's link to the server, end to end: the real tmworker binary,
// started by the harness in a temporary program folder, over its sockets.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "platform/sanitizers.h"
#include "shared/pipe_message.h"
#include "tests/support/worker_harness.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using Reply = CWorkerHarness::Reply;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  ListFolder(folder, &names);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Header(uint32_t id, uint32_t type, uint32_t param, uint32_t length) {
  uint8_t bytes[kPipeHeaderSize];
  EncodePipeHeader({id, type, param, length}, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

// The link works: one request, one error reply under the same id.
void ExpectErrorRoundTrip(CWorkerHarness& harness) {
  Reply reply;
  ASSERT_TRUE(harness.Request(0x7777, 1, "x", &reply));
  EXPECT_EQ(reply.type, kMsgError);
}

TEST(WorkerLinkTest, BadArgumentsExit255AndCreateNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {""},   {"0"},      {"00"},  {"abc"},        {"12 "},        {" 12"},
      {"-3"}, {"+3"},     {"1.0"}, {"2147483648"}, {"4294967296"}, {"99999999999999999999"},
      {},     {"1", "2"},
  };
  for (const auto& args : cases) {
    const std::string text = args.empty() ? "" : args[0];
    SCOPED_TRACE("args: " + testing::PrintToString(args));
    CWorkerHarness harness;
    // A listening request socket under the name a lax worker would build,
    // so one that wrongly went on would find its server.
    ASSERT_TRUE(harness.CreateRequestSocket(text));
    ASSERT_TRUE(harness.Launch(args));
    EXPECT_EQ(harness.WaitExitCode(), 255);
    const std::string folder = harness.program_folder();
    EXPECT_EQ(Entries(folder),
              (std::vector<std::string>{"database", "files", "pipe", "tmworker.mod"}));
    EXPECT_EQ(Entries(folder + "pipe"), std::vector<std::string>{"vorn_tmworkr#" + text});
    EXPECT_TRUE(Entries(folder + "database").empty());
    EXPECT_TRUE(Entries(folder + "files").empty());
  }
}

TEST(WorkerLinkTest, LeadingZerosStayInTheModuleName) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.CreateRequestSocket("007"));
  ASSERT_TRUE(harness.Launch({"007"}));
  ASSERT_TRUE(harness.AcceptWorker());
  ASSERT_TRUE(harness.ConnectReply());
  ExpectErrorRoundTrip(harness);
  EXPECT_EQ(harness.QuitAndWait(), 0);
}

TEST(WorkerLinkTest, UnknownTypesGetErrorReplyWithTheirIdAndLinkStaysUp) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(7));
  struct Case {
    uint32_t type;
    uint32_t param;
    std::string payload;
  };
  const Case cases[] = {
      {0, 0, ""},
      {2, 5, "x"},
      {5, 0, ""},
      {0x1000, 1, "a=b"},
      {0x2006, 0, ""},
      {0x10001, 0, ">OK"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, std::string(1 << 20, '\0')},  // 1 MiB
  };
  // All sent before any is read: the ids, not the order, pair them up.
  std::vector<uint32_t> ids;
  for (const Case& c : cases) {
    ids.push_back(harness.Send(c.type, c.param, c.payload));
    ASSERT_NE(ids.back(), 0u);
  }
  std::reverse(ids.begin(), ids.end());
  for (uint32_t id : ids) {
    Reply reply;
    ASSERT_TRUE(harness.WaitReply(id, &reply));
    EXPECT_EQ(reply.id, id);
    EXPECT_EQ(reply.type, kMsgError);
    EXPECT_EQ(reply.param, 0u);
    EXPECT_EQ(reply.payload, "");
  }
  // Ids are the server's to choose, 0 and the largest included.
  ASSERT_TRUE(harness.SendWithId(0xFFFFFFFFu, 0x7777, 0));
  ASSERT_TRUE(harness.SendWithId(0, 0x7777, 0));
  Reply reply;
  ASSERT_TRUE(harness.WaitReply(0, &reply));
  ASSERT_TRUE(harness.WaitReply(0xFFFFFFFFu, &reply));
  ExpectErrorRoundTrip(harness);
  EXPECT_EQ(harness.QuitAndWait(), 0);
}

TEST(WorkerLinkTest, FortyRepliesWhileNotReadingAllArriveOldestFirst) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(3));
  std::vector<uint32_t> ids;
  for (int i = 0; i < 40; ++i) {
    ids.push_back(harness.Send(0x7000 + i, 0, std::string(1000, 'q')));
    ASSERT_NE(ids.back(), 0u);
  }
  // Make sure the worker has answered them all before anything is read:
  // one more request goes after the forty, and its answer comes last.
  const uint32_t last = harness.Send(0x7777, 0);
  for (uint32_t id : ids) {
    Reply reply;
    ASSERT_TRUE(harness.WaitAnyReply(&reply));
    EXPECT_EQ(reply.id, id);
    EXPECT_EQ(reply.type, kMsgError);
  }
  Reply reply;
  ASSERT_TRUE(harness.WaitAnyReply(&reply));
  EXPECT_EQ(reply.id, last);
  EXPECT_EQ(harness.QuitAndWait(), 0);
}

// Every way the server can end the link ends the worker in order, with
// status 0, and leaves no socket of the worker behind.
TEST(WorkerLinkTest, EveryEndOfTheLinkExitsZero) {
  struct Case {
    const char* name;
    std::function<void(CWorkerHarness&)> end;
  };
  const Case cases[] = {
      {"quit", [](CWorkerHarness& h) { ASSERT_TRUE(h.SendQuit()); }},
      {"save and quit", [](CWorkerHarness& h) { ASSERT_TRUE(h.SendSaveAndQuit()); }},
      {"both sockets closed",
       [](CWorkerHarness& h) {
         h.CloseRequestSocket();
         h.CloseReplySocket();
       }},
      {"request socket closed", [](CWorkerHarness& h) { h.CloseRequestSocket(); }},
      // The worker learns of it at its next reply.
      {"reply socket closed",
       [](CWorkerHarness& h) {
         h.CloseReplySocket();
         ASSERT_NE(h.Send(0x7777, 0), 0u);
       }},
      {"SIGTERM", [](CWorkerHarness& h) { ASSERT_TRUE(h.Terminate()); }},
      {"SIGINT", [](CWorkerHarness& h) { ASSERT_TRUE(h.Signal(SIGINT)); }},
      {"SIGHUP", [](CWorkerHarness& h) { ASSERT_TRUE(h.Signal(SIGHUP)); }},
      {"quit with a payload and an id",
       [](CWorkerHarness& h) { ASSERT_TRUE(h.SendWithId(9, kMsgQuit, 1, "x")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWorkerHarness harness;
    ASSERT_TRUE(harness.Start(12));
    ExpectErrorRoundTrip(harness);
    c.end(harness);
    EXPECT_EQ(harness.WaitExitCode(), 0);
    EXPECT_TRUE(Entries(harness.program_folder() + "pipe").empty());
  }
}

TEST(WorkerLinkTest, NothingIsReadAfterQuit) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(4));
  // The request behind the quit gets no answer: the worker is gone.
  std::string bytes = Header(0, kMsgQuit, 0, 0) + Header(5, 0x7777, 0, 0);
  ASSERT_TRUE(harness.SendRaw(bytes));
  EXPECT_TRUE(harness.WaitReplyClosed());
  Reply reply;
  EXPECT_FALSE(harness.WaitReply(5, &reply, 0));
  EXPECT_EQ(harness.WaitExitCode(), 0);
}

TEST(WorkerLinkTest, CutShortOrOversizedMessageEndsTheLinkInOrder) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;  // the server then closes its request socket
  };
  const Case cases[] = {
      {"payload cut short", Header(8, 0x7777, 0, 20) + std::string(10, 'p'), true},
      {"header cut short", Header(8, 0x7777, 0, 0).substr(0, 9), true},
      // No bytes follow and the socket stays open: the worker must not wait
      // for, or make room for, 64 MiB and one byte.
      {"announced payload above the limit", Header(8, 0x7777, 0, kMaxPipePayload + 1), false},
      {"announced payload of 4 GiB", Header(8, 0x7777, 0, 0xFFFFFFFFu), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWorkerHarness harness;
    ASSERT_TRUE(harness.Start(21));
    ExpectErrorRoundTrip(harness);
    ASSERT_TRUE(harness.SendRaw(c.bytes));
    if (c.close_after) harness.CloseRequestSocket();
    EXPECT_TRUE(harness.WaitReplyClosed());
    Reply reply;
    EXPECT_FALSE(harness.WaitReply(8, &reply, 0));
    EXPECT_EQ(harness.WaitExitCode(), 0);
  }
}

TEST(WorkerLinkTest, NextWorkerStartsInTheSameProgramFolder) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(15));
  ExpectErrorRoundTrip(harness);
  EXPECT_EQ(harness.QuitAndWait(), 0);
  ASSERT_TRUE(harness.Start(15));
  ExpectErrorRoundTrip(harness);
  EXPECT_EQ(harness.SaveAndQuitAndWait(), 0);
}

// A running worker's GLIBC_TUNABLES: it restarts itself with the tunable
// that puts the allocator's mapped blocks on large pages, keeping the
// tunables it was given; with a sanitizer's allocator it does not.
TEST(WorkerLinkTest, RunsWithTheAllocatorsLargePagesAndKeepsOtherTunables) {
  struct Case {
    const char* given;  // null: none in the environment
    const char* running;
  };
  const Case cases[] = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
  };
  const char* before = std::getenv("GLIBC_TUNABLES");
  const std::string kept = before != nullptr ? before : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given != nullptr ? c.given : "(none)");
    if (c.given != nullptr) {
      setenv("GLIBC_TUNABLES", c.given, 1);
    } else {
      unsetenv("GLIBC_TUNABLES");
    }
    CWorkerHarness harness;
    harness.LeaveLargePagesToTheWorker();
    ASSERT_TRUE(harness.Start(5));
    ExpectErrorRoundTrip(harness);
    std::string environment;
    ASSERT_TRUE(
        ReadFileToString("/proc/" + std::to_string(harness.pid()) + "/environ", &environment));
    // The C library splits the value at its colons in place, where
    // /proc shows it: each tunable is looked for on its own.
    const bool restarts = !kAddressSanitizer && !kThreadSanitizer;
    const std::string expected = restarts ? c.running : (c.given != nullptr ? c.given : "");
    auto holds = [&environment](const std::string& tunable) {
      return environment.find(tunable + '\0') != std::string::npos;
    };
    for (size_t at = 0, end = 0; end != std::string::npos && !expected.empty(); at = end + 1) {
      end = expected.find(':', at);
      EXPECT_TRUE(holds(expected.substr(at, end == std::string::npos ? end : end - at)))
          << expected;
    }
    if (!restarts || std::string(c.running).find("hugetlb=0") != std::string::npos) {
      EXPECT_FALSE(holds("glibc.malloc.hugetlb=1"));
    }
    EXPECT_EQ(harness.QuitAndWait(), 0);
  }
  if (before != nullptr) {
    setenv("GLIBC_TUNABLES", kept.c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
}

TEST(WorkerLinkTest, SignalBeforeTheLinkIsUpGivesUp) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.CreateRequestSocket("9"));
  ASSERT_TRUE(harness.Launch({"9"}));
  // Connected to the request socket, the worker now waits for us on its
  // reply socket; the signal ends that wait, and nothing gets loaded or
  // saved: the group's lock file, taken first, is all there is.
  ASSERT_TRUE(harness.AcceptWorker());
  ASSERT_TRUE(harness.Terminate());
  EXPECT_EQ(harness.WaitExitCode(), 255);
  EXPECT_EQ(Entries(harness.program_folder() + "database"), std::vector<std::string>{"GROUP9.LCK"});
  EXPECT_TRUE(Entries(harness.program_folder() + "pipe").empty());
}

TEST(WorkerLinkTest, RuntimeFolderOpenToOthersIsRefused) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.CreateRequestSocket("6"));
  fs::permissions(harness.program_folder() + "pipe", fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::add);
  ASSERT_TRUE(harness.Launch({"6"}));
  // The worker connects, but puts no reply socket into that folder.
  EXPECT_EQ(harness.WaitExitCode(), 255);
  EXPECT_EQ(Entries(harness.program_folder() + "pipe"), std::vector<std::string>{"vorn_tmworkr#6"});
}

}  // namespace
}  // namespace vorn::test
