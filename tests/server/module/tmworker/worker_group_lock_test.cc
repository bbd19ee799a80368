// A worker that cannot lock its group, through the real tmworker: with the
// first worker serving the group, a second one whose lock fails for any
// reason other than the first one's hold (a file system without its lock
// service, a folder or a link put at the lock's name) refuses every edit,
// says which file and which error, and serves nothing; every store the
// first one answered is there afterwards, each under its own id.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "shared/pipe_message.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_for.h"
#include "tests/support/worker_harness.h"
#include "tests/support/worker_replies.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::CWorkerHarness;
using test::kGroup;
using test::kUser;

// The lines a worker writes to its standard error, gathered on a thread of
// their own while it runs.
class CErrorLines {
 public:
  CErrorLines() = default;
  ~CErrorLines() {
    if (reader_.joinable()) reader_.join();
  }
  CChildOutput* output() { return &output_; }
  void StartReading() {
    reader_ = std::thread([this] {
      std::string line;
      while (output_.ReadLine(&line)) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::lock_guard<std::mutex> lock(mu_);
        text_ += line + "\n";
      }
    });
  }
  bool Holds(const std::string& part) {
    std::lock_guard<std::mutex> lock(mu_);
    return text_.find(part) != std::string::npos;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  CChildOutput output_;
  std::thread reader_;
  std::mutex mu_;
  std::string text_;  // GUARDED_BY(mu_)
};

// The sources of the memory 1 -> 2 (plain ASCII in this test).
std::set<std::string> SourcesOnFirstPage(CWorkerHarness& harness) {
  const CWorkerHarness::Reply reply =
      harness.Ask(kMsgGetTmRecord, kUser, "sl=1&tl=2&iDisplayStart=0&iDisplayLength=100&sEcho=1");
  std::set<std::string> sources;
  if (reply.type != kMsgRecordPage) return sources;
  for (const RecordPageRow& row : test::DecodeRecordPage(reply.payload).rows) {
    sources.insert(std::string(row.Source.begin(), row.Source.end()));
  }
  return sources;
}

std::string StoreReply(CWorkerHarness& harness, const std::string& source) {
  return harness.Ask(kMsgStoreTm, kUser, "sl=1&tl=2&src=" + source + "&tar=x").payload;
}

struct UnlockableCase {
  const char* name;
  // Makes the second worker's lock fail, with the first worker holding
  // its lock on the file that was at the name.
  std::function<void(const std::string& lock_path, test::CScopedEnvironment*)> spoil;
  // What the worker says of the failure.
  const char* error;
};

TEST(WorkerGroupLockTest, AWorkerThatCannotLockItsGroupRefusesEveryEditAndSaysWhy) {
  const UnlockableCase cases[] = {
      {"flock fails with ENOLCK",
       [](const std::string&, test::CScopedEnvironment* environment) {
         environment->WithPreload(VORN_FAIL_FLUSH_PRELOAD_PATH);
         environment->Set("VORN_FAIL_FLOCK", ".LCK");
       },
       "flock: No locks available"},
      {"a folder at the lock's name",
       [](const std::string& path, test::CScopedEnvironment*) {
         ASSERT_TRUE(RemoveFile(path));
         ASSERT_TRUE(CreateFolder(path));
       },
       "open: Is a directory"},
      {"a link at the lock's name",
       [](const std::string& path, test::CScopedEnvironment*) {
         ASSERT_TRUE(RemoveFile(path));
         ASSERT_TRUE(CreateSymbolicLink(path + ".elsewhere", path));
       },
       "open: Too many levels of symbolic links"},
  };
  for (const UnlockableCase& c : cases) {
    SCOPED_TRACE(c.name);
    CWorkerHarness first;
    ASSERT_TRUE(first.Start(kGroup));
    first.Ask(kMsgNewTmDatabase, (1 << 16) | 2, "");
    std::set<std::string> answered;
    std::set<std::string> ids;
    auto store_first = [&](const std::string& source) {
      const std::string answer = StoreReply(first, source);
      ASSERT_EQ(answer.substr(0, 1), ">") << answer;
      answered.insert(source);
      EXPECT_TRUE(ids.insert(answer).second) << "id handed out twice: " << answer;
    };
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(store_first("a" + std::to_string(i)));

    const std::string lock_path = first.DatabasePath("GROUP7.LCK");
    CErrorLines errors;
    // Group 7 under other digits, so that its sockets are its own.
    CWorkerHarness second(first.program_folder());
    {
      test::CScopedEnvironment environment;
      ASSERT_NO_FATAL_FAILURE(c.spoil(lock_path, &environment));
      ASSERT_TRUE(second.CreateRequestSocket("07"));
      ASSERT_TRUE(second.Launch({"07"}, errors.output()));
    }
    errors.StartReading();
    ASSERT_TRUE(second.AcceptWorker());
    ASSERT_TRUE(second.ConnectReply());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(StoreReply(second, "b" + std::to_string(i)), "无法保存句子。");
      ASSERT_NO_FATAL_FAILURE(store_first("c" + std::to_string(i)));
    }
    EXPECT_EQ(second.Ask(kMsgNewTmDatabase, (3 << 16) | 2, "").type, kMsgError);
    EXPECT_EQ(second.Ask(kMsgTmList, 0, "").type, kMsgError);
    EXPECT_TRUE(test::WaitFor([&] {
      return errors.Holds("refused: group 7 is not served: its lock file " + lock_path +
                          " cannot be locked (" + c.error + ")");
    })) << errors.text();
    EXPECT_EQ(second.SaveAndQuitAndWait(), 0);

    EXPECT_EQ(first.QuitAndWait(), 0);
    ASSERT_TRUE(RemoveTree(lock_path));
    CWorkerHarness after(first.program_folder());
    ASSERT_TRUE(after.Start(kGroup));
    EXPECT_EQ(SourcesOnFirstPage(after), answered);
    EXPECT_EQ(after.QuitAndWait(), 0);
  }
}

}  // namespace
}  // namespace vorn
