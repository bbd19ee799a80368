// The redo journal through the real tmworker process: every edit it
// answered comes back after the worker was killed, or ended while its save
// failed, also into a memory and a term base that a save found emptied,
// and in a copy of the folder; a torn or foreign journal; an edit refused
// because its entry could not be written, or grew the journal beyond the
// file-size limit, or waited on a flush that failed; and saves that meet a
// planted symbolic link.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/memory/edit_journal_reader.h"
#include "server/module/tmworker/memory/term_edit_requests.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "shared/pipe_message.h"
#include "tests/server/module/tmworker/engine/external_memory_image.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_for.h"
#include "tests/support/worker_harness.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::CWorkerHarness;

using test::kGroup;
using test::kUser;

CWorkerHarness::Reply Ask(CWorkerHarness& harness, uint32_t type, uint32_t param,
                          const std::string& payload) {
  CWorkerHarness::Reply reply;
  EXPECT_TRUE(harness.Request(type, param, payload, &reply)) << std::hex << type;
  return reply;
}

// Every record of the memory and the term base (1 -> 2), as the worker
// answers get_tm_records and get_mt_records: the bytes a client sees.
std::string Records(CWorkerHarness& harness) {
  const std::string page = "sl=1&tl=2&iDisplayStart=0&iDisplayLength=1000&sEcho=1";
  CWorkerHarness::Reply memory = Ask(harness, kMsgGetTmRecord, kUser, page);
  CWorkerHarness::Reply terms = Ask(harness, kMsgGetMtRecord, kUser, page + "&role=1");
  EXPECT_EQ(memory.type, kMsgRecordPage);
  EXPECT_EQ(terms.type, kMsgRecordPage);
  return memory.payload + "|" + terms.payload;
}

// The edits of a working session: new stores, ten stored pairs, updates,
// removals, a confirmed pair, terms and a clearing. Each must be answered
// as done.
void Edit(CWorkerHarness& harness, const std::string& tag) {
  Ask(harness, kMsgNewTmDatabase, (1 << 16) | 2, "");
  Ask(harness, kMsgNewMtDatabase, (1 << 16) | 2, "");
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    const std::string n = tag + std::to_string(i);
    CWorkerHarness::Reply reply =
        Ask(harness, kMsgStoreTm, kUser,
            "sl=1&tl=2&src=sentence%20" + n + "&tar=satz%20" + n + "&note=n" + n);
    ASSERT_EQ(reply.type, kMsgTextReply);
    ASSERT_EQ(reply.payload.substr(0, 1), ">") << reply.payload;
    ids.push_back(reply.payload.substr(1));
  }
  const std::vector<std::pair<uint32_t, std::string>> edits = {
      {kMsgUpdateTm, "sl=1&tl=2&id=" + ids[2] + "&src=changed%20" + tag + "&tar=geaendert&note=x"},
      {kMsgRemoveTm, "sl=1&tl=2&record=" + ids[4] + "," + ids[5]},
      {kMsgUpdateTm, "sl=1&tl=2&id=" + ids[9] + "&src=last%20" + tag + "&tar=letzter"},
      {kMsgStoreTm, "sl=1&tl=2&src=confirmed%20" + tag + "&tar=bestaetigt&role=1&type=1"},
      {kMsgStoreMt, "sl=1&tl=2&src=car" + tag + "&tar=auto"},
      {kMsgStoreMt, "sl=1&tl=2&src=tree" + tag + "&tar=baum&role=1&type=1"},
  };
  for (const auto& [type, payload] : edits) {
    CWorkerHarness::Reply reply = Ask(harness, type, kUser, payload);
    ASSERT_EQ(reply.type, kMsgTextReply) << payload;
    ASSERT_EQ(reply.payload.substr(0, 1), ">") << payload << reply.payload;
  }
  // The administration window clears the confirmed records of the memory
  // (0-based pair 0 -> 1): the pair just stored goes.
  CWorkerHarness::Reply cleared = Ask(harness, kMsgFuncRemoveSentences, 0x80000000u | 1u, "");
  ASSERT_EQ(cleared.type, kMsgFuncRemoveSentences);
  ASSERT_EQ(cleared.param, 1u);
}

void EndLink(CWorkerHarness& harness) {
  harness.CloseReplySocket();
  harness.CloseRequestSocket();
}

void Kill(CWorkerHarness& harness) {
  ASSERT_TRUE(harness.Signal(SIGKILL));
  ExitStatus status;
  ASSERT_TRUE(harness.WaitExit(&status));
  EndLink(harness);
}

// Sends `count` stores without waiting for their answers, store_tm and
// store_mt in turn, source "<source> <i>" and target "<target><i>"; their
// request ids into `sent`.
void SendStoresInFlight(CWorkerHarness& harness, int count, const std::string& source,
                        const std::string& target, std::vector<uint32_t>* sent) {
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    sent->push_back(harness.Send(i % 2 == 0 ? kMsgStoreTm : kMsgStoreMt, kUser,
                                 "sl=1&tl=2&src=" + source + "%20" + n + "&tar=" + target + n));
    ASSERT_NE(sent->back(), 0u);
  }
}

enum class JournalEnding {
  kKill,                   // kill -9 of the worker
  kSaveFailsThenTerm,      // a full disk at the stop, then SIGTERM
  kSaveFailsThenQuit,      // the same at a quit: pause, removal of the group
  kSaveFailsThenSaveQuit,  // a save-and-quit that fails, then the quit
};

TEST(WorkerJournalTest, EveryAnsweredEditComesBackAfterEveryWayTheWorkerEnds) {
  for (JournalEnding ending :
       {JournalEnding::kKill, JournalEnding::kSaveFailsThenTerm, JournalEnding::kSaveFailsThenQuit,
        JournalEnding::kSaveFailsThenSaveQuit}) {
    SCOPED_TRACE(static_cast<int>(ending));
    CWorkerHarness harness;
    // A first session that saves, so that the second one's journal sits on
    // top of a real group file and the ids have gaps.
    ASSERT_TRUE(harness.Start(kGroup));
    Edit(harness, "a");
    ASSERT_EQ(harness.QuitAndWait(), 0);
    EndLink(harness);

    ASSERT_TRUE(harness.Start(kGroup));
    Edit(harness, "b");
    const std::string answered = Records(harness);
    if (ending != JournalEnding::kKill) {
      // A folder where the new contents should go makes every save fail,
      // as a full disk would.
      ASSERT_TRUE(CreateFolder(harness.DatabasePath("GROUP7.DBF.$$$")));
    }
    switch (ending) {
      case JournalEnding::kKill: {
        ASSERT_TRUE(harness.Signal(SIGKILL));
        ExitStatus status;
        ASSERT_TRUE(harness.WaitExit(&status));
        break;
      }
      case JournalEnding::kSaveFailsThenTerm:
        ASSERT_TRUE(harness.Terminate());
        EXPECT_EQ(harness.WaitExitCode(), 1);
        break;
      case JournalEnding::kSaveFailsThenQuit:
        EXPECT_EQ(harness.QuitAndWait(), 1);
        break;
      case JournalEnding::kSaveFailsThenSaveQuit: {
        ASSERT_TRUE(harness.SendSaveAndQuit());
        CWorkerHarness::Reply reply;
        ASSERT_TRUE(harness.WaitReply(0, &reply));
        EXPECT_EQ(reply.type, kMsgError);
        EXPECT_EQ(harness.QuitAndWait(), 1);
        break;
      }
    }
    EndLink(harness);
    RemoveTree(harness.DatabasePath("GROUP7.DBF.$$$"));

    ASSERT_TRUE(harness.Start(kGroup));
    EXPECT_EQ(Records(harness), answered);
    // The next save takes the edits into the group file and empties the
    // journal; a start after it has them too.
    ASSERT_EQ(harness.QuitAndWait(), 0);
    EndLink(harness);
    std::string journal;
    ASSERT_TRUE(ReadFileToString(harness.DatabasePath("GROUP7.JNL"), &journal));
    const ParsedJournal parsed = ParseJournal(journal);
    EXPECT_TRUE(parsed.header_ok);
    EXPECT_EQ(parsed.torn_bytes, 0u);
    for (const JournalEntry& entry : parsed.entries) {
      EXPECT_EQ(entry.kind, kJournalRecordIds);  // no edit is left in it
    }
    ASSERT_TRUE(harness.Start(kGroup));
    const std::string again = Records(harness);
    ASSERT_EQ(harness.QuitAndWait(), 0);
    // Ids are numbered afresh by a load of the saved file, as always; the
    // texts, owners, stamps and notes stay.
    EXPECT_EQ(again.size(), answered.size());
  }
}

// The window's imports and its exports that remove what they wrote are not
// in the journal: the group file is saved before they are answered, so a
// kill -9 right after keeps them. One whose save fails is answered as not
// done, and the edits after it are refused, since the journal would replay
// them on a file without it.
TEST(WorkerJournalTest, ImportsAndExportsThatRemoveAreOnDiskWhenAnswered) {
  CWorkerHarness harness;
  const std::string memory_file = harness.program_folder() + "memory.txt";
  const std::string term_file = harness.program_folder() + "terms.txt";
  // Every record of the pair (0, 1), confirmed or not; then removed.
  constexpr uint32_t kExportAndRemoveAll = 0x80000000u | 0xC000u | 1u;
  ASSERT_TRUE(harness.Start(kGroup));
  Edit(harness, "a");
  const std::string edited = Records(harness);
  EXPECT_EQ(Ask(harness, kMsgFuncExportSentences, kExportAndRemoveAll, memory_file).param, 1u);
  EXPECT_EQ(Ask(harness, kMsgFuncExportTermDatabase, kExportAndRemoveAll, term_file).param, 1u);
  const std::string emptied = Records(harness);
  ASSERT_NE(emptied, edited);
  Kill(harness);

  ASSERT_TRUE(harness.Start(kGroup));
  EXPECT_EQ(Records(harness), emptied);
  EXPECT_EQ(Ask(harness, kMsgFuncImportSentences, 0, memory_file).param, 1u);
  EXPECT_EQ(Ask(harness, kMsgFuncImportTermDatabase, 0, term_file).param, 1u);
  const std::string imported = Records(harness);
  ASSERT_NE(imported, emptied);
  Kill(harness);

  ASSERT_TRUE(harness.Start(kGroup));
  EXPECT_EQ(Records(harness), imported);
  // A folder where the new group file should go: the save fails.
  ASSERT_TRUE(CreateFolder(harness.DatabasePath("GROUP7.DBF.$$$")));
  const struct {
    uint32_t type;
    uint32_t param;
    std::string path;
  } unsaved[] = {
      {kMsgFuncExportSentences, kExportAndRemoveAll, memory_file},
      {kMsgFuncImportSentences, 0, memory_file},
      {kMsgFuncImportTermDatabase, 0, term_file},
  };
  for (const auto& command : unsaved) {
    CWorkerHarness::Reply reply = Ask(harness, command.type, command.param, command.path);
    EXPECT_EQ(reply.type, command.type);
    EXPECT_EQ(reply.param, 0u) << std::hex << command.type;
  }
  CWorkerHarness::Reply refused =
      Ask(harness, kMsgStoreTm, kUser, "sl=1&tl=2&src=later&tar=spaeter");
  EXPECT_EQ(refused.payload, kReplyCannotStoreSentence);
  Kill(harness);
  RemoveTree(harness.DatabasePath("GROUP7.DBF.$$$"));
  ASSERT_TRUE(harness.Start(kGroup));
  EXPECT_EQ(Records(harness), imported);
  ASSERT_EQ(harness.QuitAndWait(), 0);
}

// Every memory and term base of the group, as tm_list and mt_list answer.
std::string Lists(CWorkerHarness& harness) {
  return Ask(harness, kMsgTmList, 0, "").payload + "|" + Ask(harness, kMsgMtList, 0, "").payload;
}

// Stores `count` pairs and terms of 1 -> 2, answered as stored; their ids.
std::vector<std::string> StoreSome(CWorkerHarness& harness, const std::string& tag, int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    const std::string n = tag + std::to_string(i);
    for (uint32_t type : {kMsgStoreTm, kMsgStoreMt}) {
      CWorkerHarness::Reply reply =
          Ask(harness, type, kUser, "sl=1&tl=2&src=word%20" + n + "&tar=wort%20" + n);
      EXPECT_EQ(reply.payload.substr(0, 1), ">") << reply.payload;
      ids.push_back(reply.payload.substr(1));
    }
  }
  return ids;
}

// Empty while there is no group file yet.
std::string GroupFileBytes(CWorkerHarness& harness) {
  std::string bytes;
  if (!ReadFileToString(harness.DatabasePath("GROUP7.DBF"), &bytes)) bytes.clear();
  return bytes;
}

// `text` as the record pages carry it: UTF-16LE.
std::string Utf16(const std::string& text) {
  std::string units;
  for (char c : text) {
    units.push_back(c);
    units.push_back('\0');
  }
  return units;
}

// A memory and a term base emptied and saved (by the window's
// export-and-remove, which saves before it answers, or by removals that a
// save then finds), then filled again: a kill -9 loses none of it, with a
// clean stop in between or without. Nothing answered since the save: they
// are there, empty, after the kill, and a start after a clean stop drops
// them, as the group file's rule says.
TEST(WorkerJournalTest, AStoreASaveFoundEmptiedComesBackWithEveryEditSince) {
  enum class Emptying { kExportAndRemove, kRemovalsThenSave };
  enum class Then { kStoreAndKill, kStoreStopStoreAndKill, kKillAtOnce };
  for (Emptying emptying : {Emptying::kExportAndRemove, Emptying::kRemovalsThenSave}) {
    for (Then then : {Then::kStoreAndKill, Then::kStoreStopStoreAndKill, Then::kKillAtOnce}) {
      SCOPED_TRACE(static_cast<int>(emptying) * 10 + static_cast<int>(then));
      CWorkerHarness harness;
      ASSERT_TRUE(harness.Start(kGroup));
      Ask(harness, kMsgNewTmDatabase, (1 << 16) | 2, "");
      Ask(harness, kMsgNewMtDatabase, (1 << 16) | 2, "");
      const std::vector<std::string> ids = StoreSome(harness, "old", 3);
      ASSERT_EQ(ids.size(), 6u);
      const std::string before_save = GroupFileBytes(harness);
      if (emptying == Emptying::kExportAndRemove) {
        constexpr uint32_t kExportAndRemoveAll = 0x80000000u | 0xC000u | 1u;
        const std::string file = harness.program_folder() + "out.txt";
        EXPECT_EQ(Ask(harness, kMsgFuncExportSentences, kExportAndRemoveAll, file).param, 1u);
        EXPECT_EQ(Ask(harness, kMsgFuncExportTermDatabase, kExportAndRemoveAll, file).param, 1u);
      } else {
        const std::string tm_ids = ids[0] + "," + ids[2] + "," + ids[4];
        const std::string mt_ids = ids[1] + "," + ids[3] + "," + ids[5];
        EXPECT_EQ(Ask(harness, kMsgRemoveTm, kUser, "sl=1&tl=2&record=" + tm_ids).payload, ">OK");
        EXPECT_EQ(Ask(harness, kMsgRemoveMt, kUser, "sl=1&tl=2&record=" + mt_ids).payload, ">OK");
        // Any export that removes saves the group before it answers; this
        // one, of a pair without a memory, removes nothing.
        Ask(harness, kMsgFuncExportSentences, 0x80000000u | 0xC000u | 2u,
            harness.program_folder() + "none.txt");
      }
      ASSERT_NE(GroupFileBytes(harness), before_save) << "no save came";
      const std::string emptied = Lists(harness);
      ASSERT_NE(emptied.find("\"not_reviewed\":0"), std::string::npos) << emptied;
      if (then == Then::kKillAtOnce) {
        Kill(harness);
        ASSERT_TRUE(harness.Start(kGroup));
        EXPECT_EQ(Lists(harness), emptied);
        ASSERT_EQ(harness.QuitAndWait(), 0);
        EndLink(harness);
        ASSERT_TRUE(harness.Start(kGroup));
        EXPECT_EQ(Lists(harness), "[]|[]");
        ASSERT_EQ(harness.QuitAndWait(), 0);
        continue;
      }
      std::vector<std::string> last = StoreSome(harness, "new", 2);
      // The ids go on from the removed ones.
      EXPECT_EQ(last.back(), "5");
      if (then == Then::kStoreStopStoreAndKill) {
        const std::string stored = Records(harness);
        ASSERT_EQ(harness.QuitAndWait(), 0);
        EndLink(harness);
        ASSERT_TRUE(harness.Start(kGroup));
        EXPECT_EQ(Records(harness), stored);
        last = StoreSome(harness, "later", 1);
      }
      const std::string answered = Records(harness);
      const std::string listed = Lists(harness);
      Kill(harness);
      ASSERT_TRUE(harness.Start(kGroup));
      EXPECT_EQ(Records(harness), answered);
      EXPECT_EQ(Lists(harness), listed);
      // The next store takes the next id, as it would have.
      const std::vector<std::string> next = StoreSome(harness, "after", 1);
      EXPECT_EQ(std::stoul(next[0]), std::stoul(last.back()) + 1);
      ASSERT_EQ(harness.QuitAndWait(), 0);
    }
  }
}

// Copies the program folder's database as `cp -a` does: same bytes, same
// times, other inodes.
void CopyDatabase(CWorkerHarness& from, CWorkerHarness& to) {
  const std::string command =
      "cp -a '" + from.program_folder() + "database/.' '" + to.program_folder() + "database/'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A copy of the folder made after a kill -9 starts as the original would,
// every answered edit and every record id included; yesterday's group file
// put back beside today's journal still sets the journal aside.
TEST(WorkerJournalTest, ACopyOfTheFolderStartsAsTheOriginalWould) {
  CWorkerHarness original;
  for (const char* session : {"a", "b"}) {
    ASSERT_TRUE(original.Start(kGroup));
    Edit(original, session);
    ASSERT_EQ(original.QuitAndWait(), 0);
    EndLink(original);
  }
  ASSERT_TRUE(original.Start(kGroup));
  Edit(original, "c");
  const std::string answered = Records(original);
  Kill(original);
  CWorkerHarness copy;
  CWorkerHarness yesterday;
  CopyDatabase(original, copy);
  CopyDatabase(original, yesterday);

  for (CWorkerHarness* harness : {&copy, &original}) {
    ASSERT_TRUE(harness->Start(kGroup));
    EXPECT_EQ(Records(*harness), answered);
    ASSERT_EQ(harness->QuitAndWait(), 0);
    EndLink(*harness);
  }
  // Once saved, the copy still answers with the same ids.
  ASSERT_TRUE(copy.Start(kGroup));
  EXPECT_EQ(Records(copy), answered);
  ASSERT_EQ(copy.QuitAndWait(), 0);

  // The group file the last save kept, put back over today's.
  const std::string command = "cp -a '" + yesterday.DatabasePath("GROUP7.DBF.BAK") + "' '" +
                              yesterday.DatabasePath("GROUP7.DBF") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(yesterday.Start(kGroup));
  const std::string restored = Records(yesterday);
  EXPECT_EQ(restored.find(Utf16("sentence c")), std::string::npos);
  EXPECT_EQ(restored.find(Utf16("sentence b")), std::string::npos);
  EXPECT_NE(restored.find(Utf16("sentence a")), std::string::npos);
  ASSERT_EQ(yesterday.QuitAndWait(), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(yesterday.program_folder() + "database", &names));
  int kept = 0;
  for (const std::string& name : names) kept += name.rfind("GROUP7.JNL.damaged-", 0) == 0;
  EXPECT_EQ(kept, 1);
}

// Cuts the journal at `keep` bytes from its end, or replaces its header's
// generation, between two runs of the worker.
TEST(WorkerJournalTest, ATornTailIsDroppedAndAForeignJournalIsKeptAside) {
  enum class Damage { kTornTail, kOtherGroupFile };
  for (Damage damage : {Damage::kTornTail, Damage::kOtherGroupFile}) {
    SCOPED_TRACE(static_cast<int>(damage));
    CWorkerHarness harness;
    ASSERT_TRUE(harness.Start(kGroup));
    Ask(harness, kMsgNewTmDatabase, (1 << 16) | 2, "");
    ASSERT_EQ(Ask(harness, kMsgStoreTm, kUser, "sl=1&tl=2&src=one&tar=eins").payload, ">1");
    ASSERT_EQ(Ask(harness, kMsgStoreTm, kUser, "sl=1&tl=2&src=two&tar=zwei").payload, ">2");
    ASSERT_EQ(Ask(harness, kMsgStoreTm, kUser, "sl=1&tl=2&src=three&tar=drei").payload, ">3");
    ASSERT_TRUE(harness.Signal(SIGKILL));
    ExitStatus status;
    ASSERT_TRUE(harness.WaitExit(&status));
    EndLink(harness);

    const std::string path = harness.DatabasePath("GROUP7.JNL");
    std::string bytes;
    ASSERT_TRUE(ReadFileToString(path, &bytes));
    std::string expected_list;
    if (damage == Damage::kTornTail) {
      bytes.resize(bytes.size() - 7);  // in the middle of "three"
      expected_list = "[{\"not_reviewed\":2,\"reviewed\":0,\"src\":1,\"tar\":2}]";
    } else {
      // The journal of a group file that is not there: the one it names
      // was replaced behind the worker's back.
      ASSERT_TRUE(SafeReplaceFile(harness.DatabasePath("GROUP7.DBF"),
                                  std::string("VPRJ\x00\x01\x00\x00", 8) + std::string(10, '\0')));
      expected_list = "[]";
    }
    ASSERT_TRUE(SafeReplaceFile(path, bytes, false));

    ASSERT_TRUE(harness.Start(kGroup));
    EXPECT_EQ(Ask(harness, kMsgTmList, 0, "").payload, expected_list);
    ASSERT_EQ(harness.QuitAndWait(), 0);
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(harness.program_folder() + "database", &names));
    int kept = 0;
    for (const std::string& name : names) {
      if (name.rfind("GROUP7.JNL.damaged-", 0) != 0) continue;
      std::string copy;
      ASSERT_TRUE(ReadFileToString(harness.DatabasePath(name), &copy));
      EXPECT_EQ(copy, bytes);
      ++kept;
    }
    EXPECT_EQ(kept, 1);
  }
}

TEST(WorkerJournalTest, AnEditWhoseEntryCannotBeWrittenIsRefusedAndAbsentLater) {
  CWorkerHarness harness;
  // A folder in the journal's place: no entry can be written.
  ASSERT_TRUE(CreateFolder(harness.DatabasePath("GROUP7.JNL")));
  ASSERT_TRUE(harness.Start(kGroup));
  // A new store is refused too: it would be lost with the edits.
  EXPECT_EQ(Ask(harness, kMsgNewTmDatabase, (1 << 16) | 2, "").payload, "{\"ret\":-1}");
  EXPECT_EQ(Ask(harness, kMsgTmList, 0, "").payload, "[]");
  ASSERT_EQ(harness.QuitAndWait(), 0);
  EndLink(harness);
  ASSERT_TRUE(RemoveTree(harness.DatabasePath("GROUP7.JNL")));

  // A memory exists, saved; then the journal goes.
  ASSERT_TRUE(harness.Start(kGroup));
  Ask(harness, kMsgNewTmDatabase, (1 << 16) | 2, "");
  ASSERT_EQ(Ask(harness, kMsgStoreTm, kUser, "sl=1&tl=2&src=kept&tar=ok").payload, ">1");
  ASSERT_EQ(harness.QuitAndWait(), 0);
  EndLink(harness);
  ASSERT_TRUE(RemoveFile(harness.DatabasePath("GROUP7.JNL")));
  ASSERT_TRUE(CreateFolder(harness.DatabasePath("GROUP7.JNL")));
  ASSERT_TRUE(harness.Start(kGroup));
  const std::vector<std::pair<uint32_t, std::string>> refused = {
      {kMsgStoreTm, kReplyCannotStoreSentence},
      {kMsgUpdateTm, kReplyCannotStoreSentence},
  };
  for (const auto& [type, answer] : refused) {
    CWorkerHarness::Reply reply = Ask(harness, type, kUser, "sl=1&tl=2&id=1&src=lost&tar=weg");
    EXPECT_EQ(reply.type, kMsgTextReply);
    EXPECT_EQ(reply.payload, answer);
  }
  CWorkerHarness::Reply removal = Ask(harness, kMsgRemoveTm, kUser, "sl=1&tl=2&record=1");
  EXPECT_EQ(removal.type, kMsgError);
  const std::string page = Records(harness);
  ASSERT_TRUE(harness.Signal(SIGKILL));
  ExitStatus status;
  ASSERT_TRUE(harness.WaitExit(&status));
  EndLink(harness);
  ASSERT_TRUE(harness.Start(kGroup));
  EXPECT_EQ(Ask(harness, kMsgTmList, 0, "").payload,
            "[{\"not_reviewed\":1,\"reviewed\":0,\"src\":1,\"tar\":2}]");
  EXPECT_EQ(Records(harness), page);
  EXPECT_EQ(page.find(std::string("lost")), std::string::npos);
  ASSERT_EQ(harness.QuitAndWait(), 0);
}

// A file-size limit on the worker that the journal's next entry would
// pass: the edit is refused as on a full disk, the worker answers the next
// read, and the refused edits are not there after a kill -9.
TEST(WorkerJournalTest, AnEntryBeyondTheFileSizeLimitIsRefusedAndTheWorkerServesOn) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(kGroup));
  Ask(harness, kMsgNewTmDatabase, (1 << 16) | 2, "");
  Ask(harness, kMsgNewMtDatabase, (1 << 16) | 2, "");
  StoreSome(harness, "kept", 2);
  const std::string kept = Records(harness);
  const int64_t size = FileSizeOf(harness.DatabasePath("GROUP7.JNL"));
  ASSERT_GT(size, 0);
  const std::string command =
      "prlimit --pid " + std::to_string(harness.pid()) + " --fsize=" + std::to_string(size + 30);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string long_text(200, 'x');
  const struct {
    uint32_t type;
    std::string payload;
    const char* answer;
  } refused[] = {
      {kMsgStoreTm, "sl=1&tl=2&src=lost%20" + long_text + "&tar=weg", kReplyCannotStoreSentence},
      {kMsgUpdateTm, "sl=1&tl=2&id=1&src=lost%20" + long_text + "&tar=weg",
       kReplyCannotStoreSentence},
      {kMsgStoreMt, "sl=1&tl=2&src=lost%20" + long_text + "&tar=weg", kReplyCannotStoreTerm},
  };
  for (const auto& edit : refused) {
    CWorkerHarness::Reply reply = Ask(harness, edit.type, kUser, edit.payload);
    EXPECT_EQ(reply.type, kMsgTextReply);
    EXPECT_EQ(reply.payload, edit.answer) << std::hex << edit.type;
    // The next read is answered, by the same worker.
    EXPECT_EQ(Records(harness), kept);
  }
  EXPECT_EQ(FileSizeOf(harness.DatabasePath("GROUP7.JNL")), size);
  Kill(harness);
  ASSERT_TRUE(harness.Start(kGroup));
  EXPECT_EQ(Records(harness), kept);
  ASSERT_EQ(harness.QuitAndWait(), 0);
}

// With every answer flushed first (<JOURNAL_SYNC>answer), many stores in
// flight at once are each answered once their entry is flushed, and a
// kill -9 right after the last answer loses none of them.
TEST(WorkerJournalTest, StoresInFlightAreAnsweredOnceFlushedAndSurviveAKill) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.folder().WriteFile("config.xml",
                                         "<CONFIG><JOURNAL_SYNC>answer</JOURNAL_SYNC></CONFIG>"));
  ASSERT_TRUE(harness.Start(kGroup));
  Ask(harness, kMsgNewTmDatabase, (1 << 16) | 2, "");
  Ask(harness, kMsgNewMtDatabase, (1 << 16) | 2, "");
  constexpr int kInFlight = 32;
  std::vector<uint32_t> sent;
  ASSERT_NO_FATAL_FAILURE(SendStoresInFlight(harness, kInFlight, "flight", "x", &sent));
  for (uint32_t id : sent) {
    CWorkerHarness::Reply reply;
    ASSERT_TRUE(harness.WaitReply(id, &reply));
    EXPECT_EQ(reply.type, kMsgTextReply);
    EXPECT_EQ(reply.payload.substr(0, 1), ">") << reply.payload;
  }
  const std::string answered = Records(harness);
  Kill(harness);
  ASSERT_TRUE(harness.Start(kGroup));
  EXPECT_EQ(Records(harness), answered);
  ASSERT_EQ(harness.QuitAndWait(), 0);
}

// The worker's environment while it starts: the failing disk of
// fail_flush/fail_flush_preload.cc, steered by the file `trigger`.
class CFailingFlushEnvironment {
 public:
  explicit CFailingFlushEnvironment(const std::string& trigger) {
    environment_.WithPreload(VORN_FAIL_FLUSH_PRELOAD_PATH);
    environment_.Set("VORN_FAIL_FLUSH_TRIGGER", trigger);
  }

 private:
  test::CScopedEnvironment environment_;
};

// The entries of the group's journal, as a start would apply them.
size_t JournalEntries(CWorkerHarness& harness) {
  std::string bytes;
  if (!ReadFileToString(harness.DatabasePath("GROUP7.JNL"), &bytes)) return 0;
  return ParseJournal(bytes).entries.size();
}

// After a failed flush ended the worker: started again, as the server does
// at the next request, it holds `held` and takes a store again, which
// survives a kill -9.
void ExpectServedAgain(CWorkerHarness& harness, const std::string& held) {
  ASSERT_TRUE(harness.Start(kGroup));
  EXPECT_EQ(Records(harness), held);
  EXPECT_EQ(
      Ask(harness, kMsgStoreTm, kUser, "sl=1&tl=2&src=later&tar=spaeter").payload.substr(0, 1),
      ">");
  const std::string later = Records(harness);
  Kill(harness);
  ASSERT_TRUE(harness.Start(kGroup));
  EXPECT_EQ(Records(harness), later);
  ASSERT_EQ(harness.QuitAndWait(), 0);
}

// With every answer flushed first, sixteen stores wait behind one flush
// that the disk holds and then fails: every one of them is refused, none
// was answered before, no reader is shown them after, the worker ends on
// its own, and none of them is there when it starts again, while every
// store answered before is; that start takes stores again, which survive
// a kill -9.
TEST(WorkerJournalTest, AFailedFlushRefusesEveryStoreWaitingOnItAndNoneComesBack) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.folder().WriteFile("config.xml",
                                         "<CONFIG><JOURNAL_SYNC>answer</JOURNAL_SYNC></CONFIG>"));
  const std::string trigger = harness.folder().Path("flush-trigger");
  {
    CFailingFlushEnvironment failing(trigger);
    ASSERT_TRUE(harness.Start(kGroup));
  }
  Ask(harness, kMsgNewTmDatabase, (1 << 16) | 2, "");
  Ask(harness, kMsgNewMtDatabase, (1 << 16) | 2, "");
  StoreSome(harness, "kept", 3);
  const std::string kept = Records(harness);
  const size_t entries = JournalEntries(harness);

  ASSERT_TRUE(harness.folder().WriteFile("flush-trigger", "hold"));
  constexpr int kWaiting = 16;
  std::vector<uint32_t> sent;
  ASSERT_NO_FATAL_FAILURE(SendStoresInFlight(harness, kWaiting, "lost", "weg", &sent));
  // All sixteen are in the journal and wait for a flush, which the disk
  // holds; then it fails.
  ASSERT_TRUE(test::WaitFor([&] { return JournalEntries(harness) == entries + kWaiting; }))
      << JournalEntries(harness) - entries;
  ASSERT_TRUE(harness.folder().WriteFile("flush-trigger", "fail"));
  for (int i = 0; i < kWaiting; ++i) {
    CWorkerHarness::Reply reply;
    ASSERT_TRUE(harness.WaitReply(sent[static_cast<size_t>(i)], &reply));
    EXPECT_EQ(reply.type, kMsgTextReply);
    EXPECT_EQ(reply.payload, i % 2 == 0 ? kReplyCannotStoreSentence : kReplyCannotStoreTerm) << i;
  }
  ASSERT_TRUE(RemoveFile(trigger));
  // The changes those stores made in memory must never be shown nor reach
  // the group file: the worker answers nothing more from its stores and
  // ends on its own (its last save refused), with nobody asking.
  CWorkerHarness::Reply read;
  if (harness.Request(kMsgGetTmRecord, kUser,
                      "sl=1&tl=2&iDisplayStart=0&iDisplayLength=1000&sEcho=1", &read)) {
    EXPECT_EQ(read.type, kMsgError) << read.payload;
  }
  EXPECT_EQ(harness.WaitExitCode(), 1);
  EndLink(harness);

  // Started again, as the server does at the next request: the disk is
  // good again, and so is the group, with no other step.
  ASSERT_NO_FATAL_FAILURE(ExpectServedAgain(harness, kept));
  EXPECT_EQ(kept.find("lost"), std::string::npos);
}

// With the default rule (a flush once a second, after the answers), a
// flush that the disk holds and then fails: the stores were answered, the
// worker ends on its own after its final save, and when it starts again
// (as the server does at the next request) it holds every one of them and
// takes stores again, which survive a kill -9.
TEST(WorkerJournalTest, AFailedFlushOnTheDefaultRuleEndsTheWorkerWithEveryAnsweredStore) {
  CWorkerHarness harness;
  const std::string trigger = harness.folder().Path("flush-trigger");
  {
    CFailingFlushEnvironment failing(trigger);
    ASSERT_TRUE(harness.Start(kGroup));
  }
  Ask(harness, kMsgNewTmDatabase, (1 << 16) | 2, "");
  Ask(harness, kMsgNewMtDatabase, (1 << 16) | 2, "");
  ASSERT_TRUE(harness.folder().WriteFile("flush-trigger", "hold"));
  StoreSome(harness, "answered", 3);
  const std::string answered = Records(harness);
  ASSERT_TRUE(harness.folder().WriteFile("flush-trigger", "fail"));
  EXPECT_EQ(harness.WaitExitCode(), 0);
  EndLink(harness);
  ASSERT_TRUE(RemoveFile(trigger));

  ASSERT_NO_FATAL_FAILURE(ExpectServedAgain(harness, answered));
}

// A link planted in the database folder, where whoever may write the
// folder can put one: the save replaces the link and writes nothing
// through it, and the load does not read through it.
TEST(WorkerJournalTest, ASaveNeverFollowsAPlantedLink) {
  for (const char* planted : {"GROUP7.DBF.$$$", "GROUP7.DBF", "GROUP7.JNL.$$$", "GROUP7.JNL"}) {
    SCOPED_TRACE(planted);
    CWorkerHarness harness;
    const std::string victim = harness.program_folder() + "victim.txt";
    ASSERT_TRUE(SafeReplaceFile(victim, "precious", false));
    ASSERT_TRUE(CreateSymbolicLink(victim, harness.DatabasePath(planted)));
    ASSERT_TRUE(harness.Start(kGroup));
    Ask(harness, kMsgNewTmDatabase, (1 << 16) | 2, "");
    ASSERT_EQ(Ask(harness, kMsgStoreTm, kUser, "sl=1&tl=2&src=a&tar=b").payload, ">1");
    ASSERT_EQ(harness.QuitAndWait(), 0);
    EndLink(harness);
    std::string contents;
    ASSERT_TRUE(ReadFileToString(victim, &contents));
    EXPECT_EQ(contents, "precious");
    // The group file is a file of its own now, and it loads.
    std::string group;
    EXPECT_TRUE(ReadRegularFileToString(harness.DatabasePath("GROUP7.DBF"), &group));
    ASSERT_TRUE(harness.Start(kGroup));
    EXPECT_EQ(Ask(harness, kMsgTmList, 0, "").payload,
              "[{\"not_reviewed\":1,\"reviewed\":0,\"src\":1,\"tar\":2}]");
    ASSERT_EQ(harness.QuitAndWait(), 0);
  }
}

// A mounted memory file is in the list after a kill -9, and so is an
// unmount.
TEST(WorkerJournalTest, TheMountedFilesComeBackAfterAKill) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.folder().WriteFile(
      "a.vtm", test::BuildExternalMemoryImage({{u"red cat", u"hongmao", u""}}, 0, 1, 0)));
  ASSERT_TRUE(harness.folder().WriteFile(
      "b.vtm", test::BuildExternalMemoryImage({{u"blue dog", u"langou", u""}}, 0, 1, 0)));
  auto mounted = [&] {
    CWorkerHarness::Reply reply = Ask(harness, kMsgFuncGetExtTmList, 0, "");
    EXPECT_EQ(reply.type, kMsgFuncGetExtTmList);
    return reply.payload;
  };
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(harness.Start(kGroup));
    if (round == 0) {
      for (const char* name : {"a.vtm", "b.vtm"}) {
        EXPECT_EQ(Ask(harness, kMsgFuncAddExtTm, 0, harness.program_folder() + name).param, 1u);
      }
    } else {
      EXPECT_EQ(Ask(harness, kMsgFuncRemoveExtTm, 0, harness.program_folder() + "a.vtm").param, 1u);
    }
    const std::string before = mounted();
    ASSERT_TRUE(harness.Signal(SIGKILL));
    ExitStatus status;
    ASSERT_TRUE(harness.WaitExit(&status));
    EndLink(harness);
    ASSERT_TRUE(harness.Start(kGroup));
    EXPECT_EQ(mounted(), before) << round;
    ASSERT_TRUE(harness.Signal(SIGKILL));
    ASSERT_TRUE(harness.WaitExit(&status));
    EndLink(harness);
  }
}

}  // namespace
}  // namespace vorn
