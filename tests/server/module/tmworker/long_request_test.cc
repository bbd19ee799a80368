// Long search requests through the real tmworker: one get_sentences with a
// long list holds a job thread for one budget at most, and a stop of the
// worker ends it between two sentences.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/memory/group_database.h"
#include "server/module/tmworker/memory/tm_search_requests.h"
#include "shared/binary_io.h"
#include "shared/char_tables.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"
#include "tests/support/wait_for.h"
#include "tests/support/worker_harness.h"

namespace vorn {
namespace {

using test::CWorkerHarness;
using test::WaitFor;
using Clock = std::chrono::steady_clock;

class CharTablesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InitAllCharTables(); }
};
[[maybe_unused]] ::testing::Environment* const kCharTables =
    ::testing::AddGlobalTestEnvironment(new CharTablesEnvironment);

constexpr char kWords[] = "alpha beta gamma delta epsilon zeta eta theta";

// A group file whose English -> Chinese memory holds `records` confirmed
// records that all share the words of kWords, so that every sentence made
// of those words is scored against every record.
std::string SlowGroupImage(int records) {
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  CTMDatabase* memory = memories.Create(0, 1);
  {
    CExclusiveLockGuard guard(memory->lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    for (int i = 0; i < records; ++i) {
      // Appended piece by piece: GCC 12 warns falsely (array-bounds) about
      // the moves of a chain of `+` once this is inlined.
      std::string text = kWords;
      text += " w";
      text += std::to_string(i);
      const std::u16string source(text.begin(), text.end());
      const std::u16string target = u"译" + source;
      std::vector<uint32_t> s, t;
      EXPECT_TRUE(memory->EncodeSentencePair(&source, &target, &s, &t));
      memory->AddRecord(0x0962DB5E, 1, true, s, t, nullptr);
    }
  }
  std::string image;
  BinaryFileWriter out([&image](const void* data, size_t size) {
    image.append(static_cast<const char*>(data), size);
    return true;
  });
  GroupSaveTicket ticket;
  EXPECT_TRUE(WriteGroupDatabase(out, &terms, &memories, &ticket));
  EXPECT_TRUE(out.Flush());
  return image;
}

// The processor time process `pid` has used so far, in clock ticks (user
// and system); -1 when it cannot be read.
long CpuTicks(int pid) {
  std::string stat;
  if (!ReadFileToString("/proc/" + std::to_string(pid) + "/stat", &stat)) return -1;
  // The fields after the command's closing parenthesis start with the
  // state (field 3); user and system time are fields 14 and 15.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  long ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::atol(field.c_str());
  }
  return ticks;
}

// A get_sentences payload of `count` sentences, each worth a full scan.
std::string LongSentenceList(int count) {
  std::vector<Sentence> sentences;
  for (int i = 0; i < count; ++i) {
    std::string text = kWords;
    text += " v";
    text += std::to_string(i);
    sentences.push_back({static_cast<uint32_t>(i + 1), std::u16string(text.begin(), text.end())});
  }
  std::string payload = "sl=1&tl=2";
  payload.push_back('\0');
  BinaryWriter writer(&payload);
  EXPECT_TRUE(WriteSentenceList(sentences, &writer));
  return payload;
}

class LongRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SafeReplaceFile(harness_.DatabasePath("GROUP7.DBF"), SlowGroupImage(20000)));
    ASSERT_TRUE(harness_.Start(7));
  }

  CWorkerHarness harness_;
};

TEST_F(LongRequestTest, TwoLongListsKeepAThirdUserWaitingOneBudgetAtMost) {
  const std::string list = LongSentenceList(5000);
  const auto start = Clock::now();
  const uint32_t first = harness_.Send(kMsgGetSentences, 1, list);
  const uint32_t second = harness_.Send(kMsgGetSentences, 2, list);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  CWorkerHarness::Reply reply;
  ASSERT_TRUE(
      harness_.Request(kMsgQueryTm, 3, "sl=1&tl=2&src=alpha%20beta%20gamma", &reply, 60000));
  EXPECT_EQ(reply.type, kMsgSearchResults);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kGetSentencesBudgetMs + 3000));
  // The long lists were answered in part: the sentences searched within
  // the budget, never all five thousand.
  for (uint32_t id : {first, second}) {
    ASSERT_TRUE(harness_.WaitReply(id, &reply, 60000));
    ASSERT_EQ(reply.type, kMsgRecordList);
    BinaryReader reader(reply.payload);
    std::vector<RecordPageRow> rows;
    ASSERT_TRUE(ReadRecordList(&reader, &rows));
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LT(rows.size(), 5000u);
  }
  EXPECT_EQ(harness_.QuitAndWait(), 0);
}

TEST_F(LongRequestTest, AStopDuringALongListEndsWithinASecond) {
  // A stop writes the index file for the next start, building the indexes
  // that the warm-up after the start has not built yet (about half a second
  // here, more on a busy machine): the stop is timed once they are built,
  // which the warm-up's index file shows.
  ASSERT_TRUE(WaitFor([&] { return FileExists(harness_.DatabasePath("GROUP7.IDX")); }));
  const uint32_t id = harness_.Send(kMsgGetSentences, 1, LongSentenceList(5000));
  ASSERT_NE(id, 0u);
  // The list was read before the answer to the next request; the search
  // has begun once the worker spends processor time on it (a tenth of a
  // second at the usual 100 ticks a second).
  CWorkerHarness::Reply reply;
  ASSERT_TRUE(harness_.Request(kMsgTmList, 0, "", &reply));
  const long idle = CpuTicks(harness_.pid());
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(WaitFor([&] { return CpuTicks(harness_.pid()) >= idle + 10; }));
  const auto stopped = Clock::now();
  ASSERT_TRUE(harness_.Terminate());
  EXPECT_EQ(harness_.WaitExitCode(30000), 0);
  EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace vorn
