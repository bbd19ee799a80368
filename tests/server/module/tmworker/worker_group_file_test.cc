// The group database through the real tmworker process: which file a start
// loads, what happens to a damaged one, and the dispatcher's answers.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/memory/group_database.h"
#include "shared/binary_io.h"
#include "shared/content_hash.h"
#include "shared/pipe_message.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/wait_for.h"
#include "tests/support/worker_harness.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::CWorkerHarness;

using test::kStamp;

// A group file whose only memory is English -> (target) with `records`
// unconfirmed records.
std::string GroupImage(uint16_t target, int records) {
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  CTMDatabase* memory = memories.Create(0, target);
  {
    CExclusiveLockGuard guard(memory->lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    for (int i = 0; i < records; ++i) {
      std::u16string text = u"text " + std::u16string(1, u'a' + i);
      std::vector<uint32_t> s, t;
      EXPECT_TRUE(memory->EncodeSentencePair(&text, &text, &s, &t));
      memory->AddRecord(kStamp, 1, false, s, t, nullptr);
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

std::string TmList(CWorkerHarness& harness) {
  CWorkerHarness::Reply reply;
  EXPECT_TRUE(harness.Request(kMsgTmList, 0, "", &reply));
  EXPECT_EQ(reply.type, kMsgJsonReply);
  return reply.payload;
}

bool WriteFile(const std::string& path, const std::string& contents) {
  return SafeReplaceFile(path, contents);
}

TEST(WorkerGroupFileTest, StartLoadsTheFirstReadableFile) {
  CWorkerHarness harness;
  ASSERT_TRUE(WriteFile(harness.DatabasePath("GROUP7.SAV"), GroupImage(1, 2)));
  ASSERT_TRUE(WriteFile(harness.DatabasePath("GROUP7.BAK"), GroupImage(2, 3)));
  ASSERT_TRUE(harness.Start(7));
  EXPECT_EQ(TmList(harness), "[{\"not_reviewed\":2,\"reviewed\":0,\"src\":1,\"tar\":2}]");
  EXPECT_EQ(harness.QuitAndWait(), 0);
  // Nothing changed, so nothing was written.
  EXPECT_FALSE(FileExists(harness.DatabasePath("GROUP7.DBF")));
}

TEST(WorkerGroupFileTest, ADamagedFileIsCopiedAsideBeforeTheFallback) {
  CWorkerHarness harness;
  const std::string damaged = GroupImage(1, 4).substr(0, 50);
  ASSERT_TRUE(WriteFile(harness.DatabasePath("GROUP7.DBF"), damaged));
  ASSERT_TRUE(WriteFile(harness.DatabasePath("GROUP7.BAK"), GroupImage(3, 1)));
  ASSERT_TRUE(harness.Start(7));
  EXPECT_EQ(TmList(harness), "[{\"not_reviewed\":1,\"reviewed\":0,\"src\":1,\"tar\":4}]");
  EXPECT_EQ(harness.QuitAndWait(), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(harness.program_folder() + "database", &names));
  int copies = 0;
  for (const std::string& name : names) {
    if (name.rfind("GROUP7.DBF.damaged-", 0) != 0) continue;
    ++copies;
    std::string contents;
    ASSERT_TRUE(ReadFileToString(harness.DatabasePath(name), &contents));
    EXPECT_EQ(contents, damaged);
  }
  EXPECT_EQ(copies, 1);
  std::string live;
  ASSERT_TRUE(ReadFileToString(harness.DatabasePath("GROUP7.DBF"), &live));
  EXPECT_EQ(live, damaged);
}

TEST(WorkerGroupFileTest, RefusedRequestsGetTheErrorReplyAndTheLinkStaysUp) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(7));
  struct Case {
    uint32_t type;
    uint32_t param;
    std::string payload;
    uint32_t reply_type;
    std::string reply_payload;
  };
  const std::vector<Case> cases = {
      {kMsgGetTmRecord, 0, "a=1", kMsgError, ""},
      {kMsgGetTmRecord, 5, "", kMsgError, ""},
      {kMsgQueryMt, 0, "q", kMsgError, ""},
      {0x1000, 0, "", kMsgError, ""},
      {0x2006, 0, "", kMsgError, ""},
      {kMsgFuncGetTmList, 0, "", kMsgError, ""},
      {kMsgMtList, 0, "", kMsgJsonReply, "[]"},
      {kMsgNewTmDatabase, (3 << 16) | 3, "", kMsgJsonReply, "{\"ret\":-1}"},
      {kMsgNewTmDatabase, (1 << 16) | 2, "", kMsgJsonReply, "{\"ret\":1}"},
      {kMsgNewTmDatabase, (1 << 16) | 2, "", kMsgJsonReply, "{\"ret\":0}"},
  };
  for (const Case& c : cases) {
    CWorkerHarness::Reply reply;
    ASSERT_TRUE(harness.Request(c.type, c.param, c.payload, &reply));
    EXPECT_EQ(reply.type, c.reply_type) << std::hex << c.type;
    EXPECT_EQ(reply.payload, c.reply_payload) << std::hex << c.type;
  }
  EXPECT_EQ(harness.SaveAndQuitAndWait(), 0);
  // The new memory is empty: it records no change and is not written.
  EXPECT_FALSE(FileExists(harness.DatabasePath("GROUP7.DBF")));
}

TEST(WorkerGroupFileTest, StoredSentencesSurviveEveryWayTheWorkerEnds) {
  enum class Ending { kQuit, kSaveAndQuit, kClosedLink, kTerminate };
  for (Ending ending :
       {Ending::kQuit, Ending::kSaveAndQuit, Ending::kClosedLink, Ending::kTerminate}) {
    CWorkerHarness harness;
    ASSERT_TRUE(harness.Start(7));
    CWorkerHarness::Reply reply;
    ASSERT_TRUE(harness.Request(kMsgNewTmDatabase, (1 << 16) | 2, "", &reply));
    ASSERT_EQ(reply.payload, "{\"ret\":1}");
    for (const char* query : {"sl=1&tl=2&src=Hello&tar=ni%20hao", "sl=1&tl=2&src=Bye&tar=zaijian",
                              "sl=1&tl=2&src=Thanks&tar=xiexie&role=1&type=1"}) {
      ASSERT_TRUE(harness.Request(kMsgStoreTm, 5, query, &reply));
      ASSERT_EQ(reply.type, kMsgTextReply);
      ASSERT_EQ(reply.payload.substr(0, 1), ">") << reply.payload;
    }
    int exit_code = -1;
    switch (ending) {
      case Ending::kQuit:
        exit_code = harness.QuitAndWait();
        break;
      case Ending::kSaveAndQuit:
        exit_code = harness.SaveAndQuitAndWait();
        break;
      case Ending::kClosedLink:
        harness.CloseRequestSocket();
        exit_code = harness.WaitExitCode();
        break;
      case Ending::kTerminate:
        ASSERT_TRUE(harness.Terminate());
        exit_code = harness.WaitExitCode();
        break;
    }
    EXPECT_EQ(exit_code, 0) << static_cast<int>(ending);
    harness.CloseReplySocket();
    harness.CloseRequestSocket();

    ASSERT_TRUE(harness.Start(7));
    EXPECT_EQ(TmList(harness), "[{\"not_reviewed\":2,\"reviewed\":1,\"src\":1,\"tar\":2}]")
        << static_cast<int>(ending);
    EXPECT_EQ(harness.QuitAndWait(), 0);
  }
}

// With every save failing, as on a full disk, a save-and-quit does not end
// the worker (it answers the message with the error reply under id 0 and
// goes on serving, its edits in memory); a quit or SIGTERM ends it with the
// failure status.
TEST(WorkerGroupFileTest, AFailedFinalSaveEndsWithAFailureStatus) {
  enum class End { kSigterm, kQuit, kSaveAndQuitThenQuit };
  for (End end : {End::kSigterm, End::kQuit, End::kSaveAndQuitThenQuit}) {
    SCOPED_TRACE(static_cast<int>(end));
    CWorkerHarness harness;
    ASSERT_TRUE(harness.Start(7));
    CWorkerHarness::Reply reply;
    ASSERT_TRUE(harness.Request(kMsgNewTmDatabase, (1 << 16) | 2, "", &reply));
    ASSERT_TRUE(harness.Request(kMsgStoreTm, 5, "sl=1&tl=2&src=Hello&tar=ni%20hao", &reply));
    ASSERT_EQ(reply.payload.substr(0, 1), ">") << reply.payload;
    // A folder where the new contents should go makes every save fail,
    // as a full disk would.
    ASSERT_TRUE(CreateFolder(harness.DatabasePath("GROUP7.DBF.$$$")));
    int exit_code = -1;
    switch (end) {
      case End::kSigterm:
        ASSERT_TRUE(harness.Terminate());
        exit_code = harness.WaitExitCode();
        break;
      case End::kQuit:
        exit_code = harness.QuitAndWait();
        break;
      case End::kSaveAndQuitThenQuit:
        ASSERT_TRUE(harness.SendSaveAndQuit());
        ASSERT_TRUE(harness.WaitReply(0, &reply));
        EXPECT_EQ(reply.type, kMsgError);
        EXPECT_EQ(reply.payload, "");
        // Still serving, with the edit.
        ASSERT_TRUE(harness.Request(kMsgTmList, 0, "", &reply));
        EXPECT_NE(reply.payload.find("reviewed\":1"), std::string::npos) << reply.payload;
        exit_code = harness.QuitAndWait();
        break;
    }
    EXPECT_EQ(exit_code, 1);
    EXPECT_FALSE(FileExists(harness.DatabasePath("GROUP7.DBF")));
  }
}

// The index file through the real worker: a session with stores and
// removals ends with its save and the index file of the saved records; the
// next starts answer from it, with the edits of a killed session replayed
// from the journal on top, exactly as starts that build their indexes do
// (the file damaged, the file missing); a start without edits to replay
// writes a missing file again once the warm-up has built the indexes.
TEST(WorkerGroupFileTest, TheIndexFileServesTheNextStartsUnderReplayedEdits) {
  CWorkerHarness harness;
  auto restart = [&harness]() {
    harness.CloseReplySocket();
    harness.CloseRequestSocket();
    return harness.Start(7);
  };
  auto kill = [&harness]() {
    ExitStatus status;
    return harness.Signal(SIGKILL) && harness.WaitExit(&status);
  };
  auto ask = [&harness](uint32_t type, const std::string& payload) {
    CWorkerHarness::Reply reply;
    EXPECT_TRUE(harness.Request(type, 5, payload, &reply));
    EXPECT_EQ(reply.payload.substr(0, 1), ">") << payload << " " << reply.payload;
    return reply.payload.substr(1);
  };
  ASSERT_TRUE(harness.Start(7));
  CWorkerHarness::Reply reply;
  ASSERT_TRUE(harness.Request(kMsgNewTmDatabase, (1 << 16) | 2, "", &reply));
  const char* kWords[] = {"red", "green", "blue", "small", "large", "river", "stone"};
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) {
    const std::string source = std::string("the%20") + kWords[i % 7] + "%20house%20number%20" +
                               std::to_string(i) + "%20by%20the%20" + kWords[(i / 7) % 7];
    ids.push_back(ask(kMsgStoreTm, "sl=1&tl=2&src=" + source + "&tar=fang%20" + std::to_string(i)));
  }
  // Removals leave gaps in the ids, which the journal restores at a start.
  ask(kMsgRemoveTm, "sl=1&tl=2&record=" + ids[4] + "," + ids[5]);
  ASSERT_EQ(harness.SaveAndQuitAndWait(), 0);
  const std::string index_path = harness.DatabasePath("GROUP7.IDX");
  ASSERT_TRUE(FileExists(index_path));

  // A session whose edits only the journal keeps.
  ASSERT_TRUE(restart());
  ask(kMsgStoreTm, "sl=1&tl=2&src=the%20red%20house%20number%20200%20by%20the%20sea&tar=fang");
  ask(kMsgUpdateTm, "sl=1&tl=2&id=" + ids[15] + "&src=the%20green%20hut%20number%2015&tar=wu");
  ask(kMsgRemoveTm, "sl=1&tl=2&record=" + ids[22]);
  ASSERT_TRUE(kill());

  auto answers = [&harness]() {
    std::vector<std::string> payloads;
    CWorkerHarness::Reply reply;
    for (const char* query :
         {"sl=1&tl=2&src=the%20red%20house%20number%2015%20by%20the%20blue",
          "sl=1&tl=2&src=the%20green%20hut%20number%2015",
          "sl=1&tl=2&src=a%20blue%20house%20by%20the%20river", "sl=2&tl=1&src=fang%2042"}) {
      EXPECT_TRUE(harness.Request(kMsgQueryTm, 5, query, &reply));
      // The memory's stamp after the owner ids starts at the worker's
      // clock: it differs from start to start, the rows do not.
      const size_t owners = reply.payload.size() >= 2 ? static_cast<uint8_t>(reply.payload[0]) : 0;
      const size_t stamp = 2 + 4 * owners;
      if (reply.payload.size() >= stamp + 4) reply.payload.replace(stamp, 4, 4, '\0');
      payloads.push_back(reply.payload);
    }
    return payloads;
  };
  ASSERT_TRUE(restart());
  const std::vector<std::string> expected = answers();
  std::string utf16_match;  // the replies hold UTF-16LE texts
  for (char c : std::string("the green hut number 15")) utf16_match += {c, '\0'};
  EXPECT_NE(expected[1].find(utf16_match), std::string::npos);
  ASSERT_TRUE(kill());

  std::string good;
  ASSERT_TRUE(ReadFileToString(index_path, &good));
  std::string damaged = good;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
  ASSERT_TRUE(SafeReplaceFile(index_path, damaged, /*replace_backup=*/false));
  ASSERT_TRUE(restart());
  EXPECT_EQ(answers(), expected) << "damaged";
  ASSERT_TRUE(kill());

  ASSERT_TRUE(RemoveFile(index_path));
  ASSERT_TRUE(restart());
  EXPECT_EQ(answers(), expected) << "missing";
  ASSERT_EQ(harness.SaveAndQuitAndWait(), 0);  // writes the file again
  ASSERT_TRUE(FileExists(index_path));
  ASSERT_TRUE(restart());
  EXPECT_EQ(answers(), expected) << "after the save";
  EXPECT_EQ(harness.QuitAndWait(), 0);

  // Nothing to replay: the file is written once the warm-up is done.
  ASSERT_TRUE(ReadFileToString(index_path, &good));
  ASSERT_TRUE(RemoveFile(index_path));
  ASSERT_TRUE(restart());
  EXPECT_TRUE(test::WaitFor([&] {
    std::string now;
    return ReadFileToString(index_path, &now) && now == good;
  }));
  EXPECT_EQ(answers(), expected) << "written after the warm-up";
  EXPECT_EQ(harness.QuitAndWait(), 0);
}

// A save under steady stores (the one an import makes) is followed by its
// index file while the stores go on, and a start after a kill uses that
// file, under the journal's stores replayed on top, with the answers of a
// start that builds every index.
TEST(WorkerGroupFileTest, AStartAfterAKillUnderSteadyStoresUsesTheLastSavesIndexFile) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(7));
  CWorkerHarness::Reply reply;
  ASSERT_TRUE(harness.Request(kMsgNewTmDatabase, (1 << 16) | 2, "", &reply));
  // Enough records that the index file's builds take longer than the
  // stores that follow the save take to come.
  const char* kWords[] = {"red", "green", "blue", "small", "large", "river", "stone"};
  std::string lines = "VORN\t\tTM\t1\t2\r\n";
  for (int i = 0; i < 20000; ++i) {
    lines += std::string("the ") + kWords[i % 7] + " house number " + std::to_string(i) +
             " by the " + kWords[(i / 7) % 7] + "\tfang " + std::to_string(i) + "\t0\t11\t\r\n";
  }
  std::string utf16 = "\xFF\xFE";
  for (char c : lines) utf16 += {c, '\0'};
  ASSERT_TRUE(harness.folder().WriteFile("import.txt", utf16));
  int stores = 0;
  auto store = [&harness, &stores]() {
    CWorkerHarness::Reply stored;
    const std::string n = std::to_string(stores++);
    return harness.Request(
               kMsgStoreTm, 5,
               "sl=1&tl=2&src=a%20stone%20house%20stored%20as%20" + n + "&tar=wu%20" + n,
               &stored) &&
           stored.payload.substr(0, 1) == ">";
  };
  ASSERT_TRUE(store());
  ASSERT_TRUE(
      harness.Request(kMsgFuncImportSentences, 0, harness.program_folder() + "import.txt", &reply));
  ASSERT_EQ(reply.param, 1u);
  const std::string group_path = harness.DatabasePath("GROUP7.DBF");
  const std::string index_path = harness.DatabasePath("GROUP7.IDX");
  // The file names the group file by the hash of its bytes (offset 8).
  const auto written_for_the_save = [&] {
    std::string group, index;
    if (!ReadFileToString(group_path, &group) || !ReadFileToString(index_path, &index) ||
        index.size() < 16) {
      return false;
    }
    const uint64_t hash = HashContent(group);
    return std::memcmp(index.data() + 8, &hash, sizeof(hash)) == 0;
  };
  // A store every turn while the file is written.
  EXPECT_TRUE(test::WaitFor([&] { return store() && written_for_the_save(); }));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store());
  ExitStatus status;
  ASSERT_TRUE(harness.Signal(SIGKILL) && harness.WaitExit(&status));

  // The starts that follow: with the index file, then without it.
  auto start = [&harness](std::vector<std::string>* answers, std::vector<std::string>* log) {
    harness.CloseReplySocket();
    harness.CloseRequestSocket();
    CChildOutput errors;
    if (!harness.CreateRequestSocket("7") || !harness.Launch({"7"}, &errors)) return false;
    std::thread reader([&errors, log] {
      std::string line;
      while (errors.ReadLine(&line)) log->push_back(line);
    });
    const bool linked = harness.AcceptWorker() && harness.ConnectReply();
    std::vector<std::string> found;
    CWorkerHarness::Reply answer;
    for (const char* query :
         {"sl=1&tl=2&src=the%20red%20house%20number%2015%20by%20the%20blue",
          "sl=1&tl=2&src=a%20stone%20house%20stored%20as%203", "sl=2&tl=1&src=fang%20420"}) {
      EXPECT_TRUE(harness.Request(kMsgQueryTm, 5, query, &answer));
      // The memory's stamp after the owner ids starts at the worker's
      // clock: it differs from start to start, the rows do not.
      const size_t owners =
          answer.payload.size() >= 2 ? static_cast<uint8_t>(answer.payload[0]) : 0;
      const size_t stamp = 2 + 4 * owners;
      if (answer.payload.size() >= stamp + 4) answer.payload.replace(stamp, 4, 4, '\0');
      answers->push_back(answer.payload);
    }
    ExitStatus ended;
    const bool killed = harness.Signal(SIGKILL) && harness.WaitExit(&ended);
    reader.join();
    return linked && killed;
  };
  ASSERT_TRUE(written_for_the_save());
  std::vector<std::string> with_file, without_file, log, ignored;
  ASSERT_TRUE(start(&with_file, &log));
  // Refused, the file would be named in the log with the reason.
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("index file"), std::string::npos) << line;
  }
  ASSERT_TRUE(RemoveFile(index_path));
  ASSERT_TRUE(start(&without_file, &ignored));
  EXPECT_EQ(with_file, without_file);
  EXPECT_GT(stores, 6);
}

}  // namespace
}  // namespace vorn
