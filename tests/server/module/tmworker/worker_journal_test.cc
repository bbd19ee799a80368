// The redo journal through the real tmworker process: every edit it
// answered comes back after the worker was killed, or ended while its save
// failed; a torn or foreign journal; an edit refused because its entry
// could not be written; and saves that meet a planted symbolic link.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/memory/edit_journal_format.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "shared/pipe_message.h"
#include "tests/server/module/tmworker/engine/external_memory_image.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/worker_harness.h"

namespace vorn {
namespace {

using test::CWorkerHarness;

constexpr int32_t kGroup = 7;
constexpr uint32_t kUser = 5;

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

enum class Ending {
  kKill,                   // kill -9 of the worker
  kSaveFailsThenTerm,      // a full disk at the stop, then SIGTERM
  kSaveFailsThenQuit,      // the same at a quit: pause, removal of the group
  kSaveFailsThenSaveQuit,  // a save-and-quit that fails, then the quit
};

TEST(WorkerJournalTest, EveryAnsweredEditComesBackAfterEveryWayTheWorkerEnds) {
  for (Ending ending : {Ending::kKill, Ending::kSaveFailsThenTerm, Ending::kSaveFailsThenQuit,
                        Ending::kSaveFailsThenSaveQuit}) {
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
    if (ending != Ending::kKill) {
      // A folder where the new contents should go makes every save fail,
      // as a full disk would.
      ASSERT_TRUE(CreateFolder(harness.DatabasePath("GROUP7.DBF.$$$")));
    }
    switch (ending) {
      case Ending::kKill: {
        ASSERT_TRUE(harness.Signal(SIGKILL));
        ExitStatus status;
        ASSERT_TRUE(harness.WaitExit(&status));
        break;
      }
      case Ending::kSaveFailsThenTerm:
        ASSERT_TRUE(harness.Terminate());
        EXPECT_EQ(harness.WaitExitCode(), 1);
        break;
      case Ending::kSaveFailsThenQuit:
        EXPECT_EQ(harness.QuitAndWait(), 1);
        break;
      case Ending::kSaveFailsThenSaveQuit: {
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

void Kill(CWorkerHarness& harness) {
  ASSERT_TRUE(harness.Signal(SIGKILL));
  ExitStatus status;
  ASSERT_TRUE(harness.WaitExit(&status));
  EndLink(harness);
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
