// Who owns a group's files, through the real tmworker process: a second
// worker started while the first one saves waits for it; a copy of the
// database folder taken file by file while saves happen holds every edit
// answered before it began; a group file rewritten in place while a
// worker loads it, or replaced under a running worker, costs neither the
// worker nor the other file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "server/module/tmworker/memory/store_admin_commands.h"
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

// Stores `source` into the memory 1 -> 2; the store must be answered done.
void StoreAnswered(CWorkerHarness& harness, const std::string& source) {
  const CWorkerHarness::Reply reply =
      harness.Ask(kMsgStoreTm, kUser, "sl=1&tl=2&src=" + source + "&tar=x");
  ASSERT_EQ(reply.type, kMsgTextReply);
  ASSERT_EQ(reply.payload.substr(0, 1), ">") << source << ": " << reply.payload;
}

// The sources of the memory 1 -> 2 (plain ASCII in these tests), page by
// page.
std::set<std::string> SourcesHeld(CWorkerHarness& harness) {
  std::set<std::string> sources;
  for (size_t start = 0;; start += 100) {
    const CWorkerHarness::Reply reply = harness.Ask(
        kMsgGetTmRecord, kUser,
        "sl=1&tl=2&iDisplayStart=" + std::to_string(start) + "&iDisplayLength=100&sEcho=1");
    if (reply.type != kMsgRecordPage) break;
    const test::RecordPage page = test::DecodeRecordPage(reply.payload);
    for (const RecordPageRow& row : page.rows) {
      sources.insert(std::string(row.Source.begin(), row.Source.end()));
    }
    if (page.rows.empty() || start + page.rows.size() >= page.total) break;
  }
  return sources;
}

void EndLinkOf(CWorkerHarness& harness) {
  harness.CloseReplySocket();
  harness.CloseRequestSocket();
}

// The first worker's save waits on its flush (held by the preloaded
// library while the file "hold-save" exists) when the second one starts
// on the same folder: the second says it waits, takes the group only once
// the first has ended, and holds the stores of both, also after a kill -9.
TEST(WorkerGroupOwnerTest, ASecondWorkerWaitsForTheFirstOnesSaveAndHoldsTheEditsOfBoth) {
  CWorkerHarness first;
  const std::string hold = first.folder().Path("hold-save");
  {
    test::CScopedEnvironment environment;
    environment.WithPreload(VORN_FAIL_FLUSH_PRELOAD_PATH);
    environment.Set("VORN_HOLD_GROUP_FLUSH", hold);
    ASSERT_TRUE(first.Start(kGroup));
  }
  first.Ask(kMsgNewTmDatabase, (1 << 16) | 2, "");
  std::set<std::string> answered;
  for (int i = 0; i < 5; ++i) {
    ASSERT_NO_FATAL_FAILURE(StoreAnswered(first, "first" + std::to_string(i)));
    answered.insert("first" + std::to_string(i));
  }
  ASSERT_TRUE(first.folder().WriteFile("hold-save", ""));
  ASSERT_TRUE(first.SendSaveAndQuit());
  ASSERT_TRUE(test::WaitFor([&] { return FileExists(first.DatabasePath("GROUP7.DBF.$$$")); }));

  // Group 7 under other digits, so that its sockets are its own.
  CWorkerHarness second(first.program_folder());
  CChildOutput errors;
  ASSERT_TRUE(second.CreateRequestSocket("07"));
  ASSERT_TRUE(second.Launch({"07"}, &errors));
  std::atomic<bool> waits{false};
  std::thread reader([&] {
    std::string line;
    while (errors.ReadLine(&line)) {
      std::fprintf(stderr, "%s\n", line.c_str());
      if (line.find("is held by another worker") != std::string::npos) waits.store(true);
    }
  });
  struct JoinReader {
    std::thread& reader;
    CWorkerHarness& worker;
    ~JoinReader() {
      worker.Signal(SIGKILL);
      reader.join();
    }
  } join{reader, second};
  EXPECT_TRUE(test::WaitFor([&] { return waits.load(); }));
  ASSERT_TRUE(RemoveFile(hold));
  EXPECT_EQ(first.WaitExitCode(), 0);
  EndLinkOf(first);
  ASSERT_TRUE(second.AcceptWorker());
  ASSERT_TRUE(second.ConnectReply());
  for (int i = 0; i < 5; ++i) {
    ASSERT_NO_FATAL_FAILURE(StoreAnswered(second, "second" + std::to_string(i)));
    answered.insert("second" + std::to_string(i));
  }
  EXPECT_EQ(SourcesHeld(second), answered);
  ASSERT_TRUE(second.Signal(SIGKILL));
  ExitStatus status;
  ASSERT_TRUE(second.WaitExit(&status));
  EndLinkOf(second);

  ASSERT_TRUE(first.Start(kGroup));
  EXPECT_EQ(SourcesHeld(first), answered);
  EXPECT_EQ(first.QuitAndWait(), 0);
}

// An export that removes the records of the pair (3, 4), which has none:
// it changes nothing but saves the group at once (when anything changed).
void SaveNow(CWorkerHarness& harness) {
  constexpr uint32_t kSaveNow =
      kExportAndRemove | (3u << 16) | kExportUnconfirmed | kExportConfirmed | 4u;
  harness.Ask(kMsgFuncExportSentences, kSaveNow, harness.program_folder() + "exported.txt");
}

// Copies the database folder of `from` into that of `to` file by file in
// name order, as rsync does (listing first; a file gone meanwhile is
// skipped), calling `between` after each of the first `pauses` files.
void CopyInNameOrder(const CWorkerHarness& from, const CWorkerHarness& to, size_t pauses,
                     const std::function<void()>& between) {
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(from.DatabasePath(""), &names));
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i < names.size(); ++i) {
    std::string bytes;
    if (ReadRegularFileToString(from.DatabasePath(names[i]), &bytes)) {
      ASSERT_TRUE(to.folder().WriteFile("database/" + names[i], bytes)) << names[i];
    }
    if (i < pauses) between();
  }
}

// Twenty copies of the folder of a running worker, each taken file by file
// with a store and a save between the files up to the numbered journals
// (the group file, its backup, the index file, the journal): each copy
// starts with every store answered before its copying began.
TEST(WorkerGroupOwnerTest, ACopyTakenFileByFileWhileSavesHappenHoldsEveryEditAnsweredBefore) {
  CWorkerHarness live;
  ASSERT_TRUE(live.Start(kGroup));
  live.Ask(kMsgNewTmDatabase, (1 << 16) | 2, "");
  std::set<std::string> answered;
  int stored = 0;
  auto store = [&] {
    const std::string source = "s" + std::to_string(stored++);
    StoreAnswered(live, source);
    answered.insert(source);
  };
  auto save = [&] { SaveNow(live); };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Stores that only the journal of this save holds when the copy begins.
    save();
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(store());
    const std::set<std::string> before = answered;
    CWorkerHarness copy;
    ASSERT_NO_FATAL_FAILURE(CopyInNameOrder(live, copy, 4, [&] {
      store();
      save();
      store();
    }));
    ASSERT_TRUE(copy.Start(kGroup));
    const std::set<std::string> held = SourcesHeld(copy);
    for (const std::string& source : before) EXPECT_EQ(held.count(source), 1u) << source;
    EXPECT_EQ(copy.QuitAndWait(), 0);
  }
  EXPECT_EQ(live.QuitAndWait(), 0);
}

// A group file rewritten in place (a copy of the backup over it) again and
// again while the worker starts: the worker loads one version or refuses
// it, and answers; it does not die of the bytes changing under it.
TEST(WorkerGroupOwnerTest, AGroupFileRewrittenInPlaceWhileItLoadsDoesNotEndTheWorker) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(kGroup));
  harness.Ask(kMsgNewTmDatabase, (1 << 16) | 2, "");
  for (int i = 0; i < 400; ++i) {
    ASSERT_NO_FATAL_FAILURE(StoreAnswered(harness, "rec" + std::to_string(i)));
  }
  ASSERT_EQ(harness.SaveAndQuitAndWait(), 0);
  EndLinkOf(harness);
  std::string live;
  ASSERT_TRUE(ReadFileToString(harness.DatabasePath("GROUP7.DBF"), &live));
  const std::string shorter = live.substr(0, live.size() / 3);
  std::atomic<bool> started{false};
  std::thread writer([&] {
    for (int i = 0; !started.load(); ++i) {
      CFile file;
      if (!file.Open(harness.DatabasePath("GROUP7.DBF"), CFile::Mode::kReadWrite)) continue;
      const std::string& bytes = i % 2 == 0 ? shorter : live;
      file.Truncate(0);
      file.Write(bytes.data(), bytes.size());
    }
  });
  const bool linked = harness.Start(kGroup);
  const CWorkerHarness::Reply reply = harness.Ask(kMsgTmList, 0, "");
  started.store(true);
  writer.join();
  ASSERT_TRUE(linked);
  EXPECT_NE(reply.type, 0u);
  EXPECT_EQ(harness.Ask(kMsgTmList, 0, "").type, reply.type);
  ExitStatus status;
  EXPECT_FALSE(harness.WaitExit(&status, 0)) << "the worker ended";
}

// Two sessions of the worker, each saved at its stop: "one" is in the
// backup, "one" and "two" in the group file.
void TwoSavedSessions(CWorkerHarness& harness) {
  ASSERT_TRUE(harness.Start(kGroup));
  harness.Ask(kMsgNewTmDatabase, (1 << 16) | 2, "");
  ASSERT_NO_FATAL_FAILURE(StoreAnswered(harness, "one"));
  ASSERT_EQ(harness.SaveAndQuitAndWait(), 0);
  EndLinkOf(harness);
  ASSERT_TRUE(harness.Start(kGroup));
  ASSERT_NO_FATAL_FAILURE(StoreAnswered(harness, "two"));
  ASSERT_EQ(harness.SaveAndQuitAndWait(), 0);
  EndLinkOf(harness);
}

// The backup copied over the group file under a running worker: the next
// save keeps that file aside, byte for byte, and puts the group as the
// worker holds it in place. Or the next store does, when stores come
// before the save: three stores, then a kill -9, and the next start still
// holds every store the worker answered.
TEST(WorkerGroupOwnerTest, ASaveKeepsAsideAGroupFileReplacedUnderTheWorker) {
  enum class End { kSaveAndQuit, kStoresThenKill };
  for (End end : {End::kSaveAndQuit, End::kStoresThenKill}) {
    SCOPED_TRACE(static_cast<int>(end));
    CWorkerHarness harness;
    ASSERT_NO_FATAL_FAILURE(TwoSavedSessions(harness));
    ASSERT_TRUE(harness.Start(kGroup));
    ASSERT_NO_FATAL_FAILURE(StoreAnswered(harness, "three"));
    std::string backup;
    ASSERT_TRUE(ReadFileToString(harness.DatabasePath("GROUP7.DBF.BAK"), &backup));
    {
      CFile file;
      ASSERT_TRUE(file.Open(harness.DatabasePath("GROUP7.DBF"), CFile::Mode::kReadWrite));
      ASSERT_TRUE(file.Truncate(0));
      ASSERT_TRUE(file.Write(backup.data(), backup.size()));
    }
    std::set<std::string> answered{"one", "two", "three"};
    if (end == End::kSaveAndQuit) {
      ASSERT_EQ(harness.SaveAndQuitAndWait(), 0);
    } else {
      for (const char* source : {"four", "five", "six"}) {
        ASSERT_NO_FATAL_FAILURE(StoreAnswered(harness, source));
        answered.insert(source);
      }
      ASSERT_TRUE(harness.Signal(SIGKILL));
      ExitStatus status;
      ASSERT_TRUE(harness.WaitExit(&status));
    }
    EndLinkOf(harness);
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(harness.DatabasePath(""), &names));
    std::vector<std::string> kept;
    for (const std::string& name : names) {
      if (name.rfind("GROUP7.DBF.replaced-", 0) == 0) kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u);
    std::string aside;
    ASSERT_TRUE(ReadFileToString(harness.DatabasePath(kept[0]), &aside));
    EXPECT_EQ(aside, backup);
    ASSERT_TRUE(harness.Start(kGroup));
    EXPECT_EQ(SourcesHeld(harness), answered);
    EXPECT_EQ(harness.QuitAndWait(), 0);
  }
}

// Starts the worker of group 7 with its standard error read by `errors`.
bool StartHearing(CWorkerHarness& harness, CChildOutput* errors) {
  return harness.CreateRequestSocket("7") && harness.Launch({"7"}, errors) &&
         harness.AcceptWorker() && harness.ConnectReply();
}

// What the worker wrote on its standard error, read once it has ended.
std::string Heard(CChildOutput& errors) {
  std::string heard;
  std::string line;
  while (errors.ReadLine(&line)) {
    std::fprintf(stderr, "%s\n", line.c_str());
    heard += line + "\n";
  }
  return heard;
}

// The numbered journals ("GROUP7.JNL.<generation>") in the folder.
size_t NumberedJournals(const CWorkerHarness& harness) {
  std::vector<std::string> names;
  EXPECT_TRUE(ListFolder(harness.DatabasePath(""), &names));
  size_t count = 0;
  for (const std::string& name : names) {
    count += name.rfind("GROUP7.JNL.", 0) == 0 &&
             name.find_first_not_of("0123456789", 11) == std::string::npos && name.size() > 11;
  }
  return count;
}

// Two saved sessions; then, with the worker stopped, the backup of the last save put back as the
// group file, and the journals as the row says. Only removing the journal marks a restore: the
// backup put back alone cannot be told from a copy taken while a save happened, which needs the
// numbered journal of its save.
TEST(WorkerGroupOwnerTest, ARestoreRemovesTheJournalAndTheLogSaysWhatTheFilesShow) {
  enum class Backup { kRenamed, kCopied };
  enum class Journals { kJournalRemoved, kNothingElse, kNumberedRemoved };
  struct Case {
    Backup backup;
    Journals journals;
    std::set<std::string> held;
    const char* said;
    // The files are those of a copy too: the log names both.
    bool also_a_copy;
  };
  const Case cases[] = {
      {Backup::kRenamed, Journals::kJournalRemoved, {"one"}, "a restore", false},
      {Backup::kCopied, Journals::kJournalRemoved, {"one"}, "a restore", false},
      {Backup::kCopied, Journals::kNothingElse, {"one", "two"}, "remove the journal", false},
      {Backup::kRenamed, Journals::kNothingElse, {"one", "two"}, "remove the journal", false},
      {Backup::kCopied, Journals::kNumberedRemoved, {"one"}, "it was put back", false},
      {Backup::kRenamed, Journals::kNumberedRemoved, {"one"}, "was renamed to it, a restore", true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(static_cast<int>(row.backup) * 10 + static_cast<int>(row.journals));
    CWorkerHarness harness;
    ASSERT_NO_FATAL_FAILURE(TwoSavedSessions(harness));
    const std::string group_file = harness.DatabasePath("GROUP7.DBF");
    const std::string backup = group_file + ".BAK";
    if (row.backup == Backup::kRenamed) {
      ASSERT_TRUE(RenamePath(backup, group_file));
    } else {
      std::string bytes;
      ASSERT_TRUE(ReadFileToString(backup, &bytes));
      CFile file;
      ASSERT_TRUE(file.Open(group_file, CFile::Mode::kReadWrite));
      ASSERT_TRUE(file.Truncate(0));
      ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
    }
    if (row.journals == Journals::kJournalRemoved) {
      ASSERT_TRUE(RemoveFile(harness.DatabasePath("GROUP7.JNL")));
    } else if (row.journals == Journals::kNumberedRemoved) {
      ASSERT_GT(NumberedJournals(harness), 0u);
      std::vector<std::string> names;
      ASSERT_TRUE(ListFolder(harness.DatabasePath(""), &names));
      for (const std::string& name : names) {
        if (name.rfind("GROUP7.JNL.", 0) == 0) {
          ASSERT_TRUE(RemoveFile(harness.DatabasePath(name)));
        }
      }
    }

    CChildOutput errors;
    ASSERT_TRUE(StartHearing(harness, &errors));
    EXPECT_EQ(SourcesHeld(harness), row.held);
    ASSERT_EQ(harness.QuitAndWait(), 0);
    EndLinkOf(harness);
    const std::string heard = Heard(errors);
    EXPECT_NE(heard.find(row.said), std::string::npos);
    // Only what may be a copy is told to be taken again.
    EXPECT_EQ(heard.find("copying") != std::string::npos, row.also_a_copy);
    EXPECT_EQ(heard.find("looks like a copy"), std::string::npos);
  }
}

// Saves forced one after the other leave at most kClosedJournalKeepCount
// numbered journals beside the one in place. The copy's group file is
// copied first, with stores in its journal, then more saves than that
// come. When each follows a store, the copy's journal is gone and the log
// says that its copying lay too far apart. When none follows an edit (an
// export that removes the records of the memory 4 -> 2, then their import,
// each saved at once), the journals that hold no edit go first: the copy
// keeps its journal and every store answered before it began.
TEST(WorkerGroupOwnerTest, NumberedJournalsStayBoundedUnderForcedSaves) {
  for (const bool edits_between : {true, false}) {
    SCOPED_TRACE(edits_between);
    CWorkerHarness live;
    ASSERT_TRUE(live.Start(kGroup));
    live.Ask(kMsgNewTmDatabase, (1 << 16) | 2, "");
    live.Ask(kMsgNewTmDatabase, (4 << 16) | 2, "");
    const std::string moved = live.program_folder() + "moved.txt";
    // Moves the records of the memory 4 -> 2 out (even steps) or back in:
    // a save at once, and no journal entry.
    auto move = [&](size_t step) {
      constexpr uint32_t kMoveOut =
          kExportAndRemove | (3u << 16) | kExportUnconfirmed | kExportConfirmed | 1u;
      ASSERT_EQ(step % 2 == 0 ? live.Ask(kMsgFuncExportSentences, kMoveOut, moved).param
                              : live.Ask(kMsgFuncImportSentences, 0, moved).param,
                1u);
    };
    std::set<std::string> answered;
    auto store = [&] {
      const std::string source = "s" + std::to_string(answered.size());
      StoreAnswered(live, source);
      answered.insert(source);
    };
    const CWorkerHarness::Reply moving = live.Ask(kMsgStoreTm, kUser, "sl=4&tl=2&src=moving&tar=x");
    ASSERT_EQ(moving.payload.substr(0, 1), ">") << moving.payload;
    // A group file and its backup to copy first, and stores in its journal.
    ASSERT_NO_FATAL_FAILURE(store());
    ASSERT_NO_FATAL_FAILURE(move(0));
    ASSERT_NO_FATAL_FAILURE(move(1));
    ASSERT_NO_FATAL_FAILURE(store());
    ASSERT_NO_FATAL_FAILURE(store());
    CWorkerHarness copy;
    size_t most = 0;
    ASSERT_NO_FATAL_FAILURE(CopyInNameOrder(live, copy, 1, [&] {
      for (size_t i = 0; i < kClosedJournalKeepCount + 16; ++i) {
        if (edits_between) {
          ASSERT_NO_FATAL_FAILURE(store());
          SaveNow(live);
        } else {
          ASSERT_NO_FATAL_FAILURE(move(i));
        }
        most = std::max(most, NumberedJournals(live));
      }
    }));
    EXPECT_LE(most, kClosedJournalKeepCount + 1);
    EXPECT_EQ(live.QuitAndWait(), 0);

    CChildOutput errors;
    ASSERT_TRUE(StartHearing(copy, &errors));
    const std::set<std::string> held = SourcesHeld(copy);
    ASSERT_EQ(copy.QuitAndWait(), 0);
    EndLinkOf(copy);
    const std::string heard = Heard(errors);
    EXPECT_EQ(heard.find("copying of the group file and of the journals lay more than") !=
                  std::string::npos,
              edits_between);
    if (!edits_between) {
      EXPECT_EQ(held, answered);
    }
  }
}

}  // namespace
}  // namespace vorn
