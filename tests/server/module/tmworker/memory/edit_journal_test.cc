// The redo journal on real files: its bytes and what a load makes of a cut
// or foreign tail, an append that the disk refuses halfway, the record ids
// of a session that saved in between, a failure at every write, flush
// and rename of a save, a journal start and a load in turn, and the flush
// that the stores waiting for it share.

#include "server/module/tmworker/memory/edit_journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/memory/edit_journal_reader.h"
#include "server/module/tmworker/memory/edit_journal_writer.h"
#include "server/module/tmworker/memory/edit_replay.h"
#include "server/module/tmworker/memory/group_database.h"
#include "server/module/tmworker/memory/store_edit_rules.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "shared/pipe_message.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

using test::CTempFolder;

std::string Journal(const std::vector<std::string>& payloads, uint64_t generation = 3) {
  JournalHeader header;
  header.generation = 3;
  header.group_file = {11, 22};
  std::string bytes = EncodeJournalHeader(header);
  for (const std::string& payload : payloads) {
    EncodeJournalEntry(generation, kMsgStoreTm, 5, 0x0962DB5E, payload, &bytes);
  }
  return bytes;
}

TEST(EditJournalTest, ATornOrForeignTailEndsTheEntriesThatApply) {
  const std::string two = Journal({"sl=1&tl=2&src=a&tar=b", "sl=1&tl=2&src=c&tar=d"});
  const size_t first_end = Journal({"sl=1&tl=2&src=a&tar=b"}).size();
  // The example of the format's header: 8 + 20 + 21 bytes.
  EXPECT_EQ(first_end - kJournalHeaderBytes, 49u);
  struct Case {
    const char* what;
    std::string bytes;
    size_t entries;
    size_t torn;
    size_t other;
  };
  std::string flipped = two;
  flipped.back() ^= 1;
  std::string foreign = Journal({"sl=1&tl=2&src=a&tar=b"});
  EncodeJournalEntry(2, kMsgStoreTm, 5, 1, "old", &foreign);
  const std::vector<Case> cases = {
      {"whole", two, 2, 0, 0},
      {"cut in the head", two.substr(0, first_end + 5), 1, 5, 0},
      {"cut in the body", two.substr(0, two.size() - 1), 1, two.size() - 1 - first_end, 0},
      {"a changed byte", flipped, 1, two.size() - first_end, 0},
      {"another generation", foreign, 1, 0, 1},
      {"header only", two.substr(0, kJournalHeaderBytes), 0, 0, 0},
  };
  for (const Case& c : cases) {
    const ParsedJournal parsed = ParseJournal(c.bytes);
    ASSERT_TRUE(parsed.header_ok) << c.what;
    EXPECT_EQ(parsed.header.generation, 3u) << c.what;
    EXPECT_EQ(parsed.header.version, kJournalVersion) << c.what;
    EXPECT_EQ(parsed.header.group_file, (GroupFileName{11, 22})) << c.what;
    EXPECT_EQ(parsed.entries.size(), c.entries) << c.what;
    EXPECT_EQ(parsed.torn_bytes, c.torn) << c.what;
    EXPECT_EQ(parsed.other_generation, c.other) << c.what;
    if (c.entries > 0) {
      EXPECT_EQ(parsed.entries[0].payload, "sl=1&tl=2&src=a&tar=b") << c.what;
    }
  }
  std::string bad_header = two;
  bad_header[20] ^= 1;
  EXPECT_FALSE(ParseJournal(bad_header).header_ok);
  EXPECT_FALSE(ParseJournal(two.substr(0, 40)).header_ok);
  // An older worker's journal names the file by its identity, and is read.
  JournalHeader old;
  old.version = kJournalVersionByIdentity;
  old.group_identity = {11, 22, 33};
  const ParsedJournal parsed_old = ParseJournal(EncodeJournalHeader(old));
  ASSERT_TRUE(parsed_old.header_ok);
  EXPECT_EQ(parsed_old.header.version, kJournalVersionByIdentity);
  EXPECT_EQ(parsed_old.header.group_identity, (FileIdentity{11, 22, 33}));
}

// A file size limit makes the disk refuse a write halfway, as a full disk
// does: the append fails, the half entry is cut away, and the entries
// written after it are read by the next start.
TEST(EditJournalTest, AnAppendRefusedHalfwayLeavesNoPartialEntry) {
  CTempFolder folder;
  const std::string path = folder.Path("GROUP1.JNL");
  CEditJournal journal;
  std::string reason;
  ASSERT_TRUE(journal.Start(path, GroupFileName(), {}, &reason)) << reason;
  ASSERT_TRUE(journal.Append(kMsgStoreTm, 1, 1, "first", &reason)) << reason;
  const int64_t before = FileSizeOf(path);

  ASSERT_TRUE(LimitFileSizeForTesting(before + 100));
  const bool appended = journal.Append(kMsgStoreTm, 1, 2, std::string(500, 'x'), &reason);
  ASSERT_TRUE(LimitFileSizeForTesting(-1));

  EXPECT_FALSE(appended);
  EXPECT_EQ(reason, "File too large");
  EXPECT_EQ(FileSizeOf(path), before);
  ASSERT_TRUE(journal.Append(kMsgStoreTm, 1, 3, "third", &reason)) << reason;
  std::string bytes;
  ASSERT_TRUE(ReadFileToString(path, &bytes));
  const ParsedJournal parsed = ParseJournal(bytes);
  EXPECT_EQ(parsed.torn_bytes, 0u);
  ASSERT_EQ(parsed.entries.size(), 2u);
  EXPECT_EQ(parsed.entries[1].payload, "third");
}

// What a client sees of a memory: id, owner, texts and stamp per record.
std::string Dump(CTMDatabaseSet& memories) {
  CTMDatabase* memory = memories.Find(0, 1);
  if (memory == nullptr) return "none";
  CSharedLockGuard guard(memory->lock());
  EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  std::string out;
  for (size_t i = 0; i < memory->RecordCount(); ++i) {
    std::u16string source, target;
    memory->GetSourceText(i, &source);
    memory->GetTargetText(i, &target);
    const TMRecord& record = memory->Record(i);
    out += std::to_string(record.id) + "/" + std::to_string(record.stamp) + "/" +
           std::to_string(record.owner) + ":" + std::string(source.begin(), source.end()) + "=" +
           std::string(target.begin(), target.end()) + ";";
  }
  return out + "next " + std::to_string(memory->next_id());
}

EditAnswer Journaled(CEditJournal& journal, uint32_t type,
                     EditAnswer (*edit)(CTMDatabaseSet&, uint32_t, std::string_view, uint32_t,
                                        CJournaledEdit*),
                     CTMDatabaseSet& memories, const std::string& payload) {
  // As the worker's handler does: an edit the journal refused is answered
  // as a failed one.
  // The answer waits for the entry's flush, on the journal's flush thread
  // when it runs.
  std::promise<bool> flushed;
  EditAnswer answer;
  try {
    CJournaledEdit scope(&journal, type, 5, payload);
    answer = edit(memories, 5, payload, kStoreLockTimeoutMs, &scope);
    scope.WhenDurable([&flushed](bool done, const std::string&) { flushed.set_value(done); });
  } catch (const CJournalAppendFailure&) {
    return JournalFailureAnswer(type);
  }
  return flushed.get_future().get() ? answer : JournalFailureAnswer(type);
}

// Ids after a load are 1..count, but a worker that saved after removals
// goes on answering with the ids it had: the next journal fixes them
// first, so that its later entries meet the records they named.
TEST(EditJournalTest, RecordIdsOfASessionThatSavedComeBackAsAnswered) {
  CTempFolder folder;
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  CEditJournal journal;
  CGroupDatabase group(&terms, &memories, folder.path() + "/", 1, &journal);
  EXPECT_FALSE(group.Load());
  memories.Create(0, 1);
  for (const char* word : {"one", "two", "three", "four", "five"}) {
    const std::string text = std::string("src=") + word + "&tar=" + word + "x";
    ASSERT_TRUE(Journaled(journal, kMsgStoreTm, StoreTM, memories, "sl=1&tl=2&" + text));
  }
  ASSERT_EQ(*Journaled(journal, kMsgRemoveTm, RemoveTM, memories, "sl=1&tl=2&record=2,3"), ">OK");
  ASSERT_TRUE(group.Save());
  ASSERT_EQ(*Journaled(journal, kMsgStoreTm, StoreTM, memories, "sl=1&tl=2&src=six&tar=sixx"),
            ">6");
  ASSERT_EQ(
      *Journaled(journal, kMsgUpdateTm, UpdateTM, memories, "sl=1&tl=2&id=4&src=four&tar=changed"),
      ">OK");
  ASSERT_EQ(*Journaled(journal, kMsgRemoveTm, RemoveTM, memories, "sl=1&tl=2&record=5"), ">OK");
  const std::string answered = Dump(memories);

  // A crash: nothing but the files is left.
  CTermDatabaseSet terms_after;
  CTMDatabaseSet memories_after;
  CEditJournal journal_after;
  CGroupDatabase group_after(&terms_after, &memories_after, folder.path() + "/", 1, &journal_after);
  EXPECT_TRUE(group_after.Load());
  EXPECT_EQ(Dump(memories_after), answered);
  EXPECT_EQ(answered.substr(0, 2), "1/");
  EXPECT_NE(answered.find(";4/"), std::string::npos) << answered;
  EXPECT_NE(answered.find(";6/"), std::string::npos) << answered;
}

// One run of the worker's group: its sets, journal and group file.
struct GroupRun {
  GroupRun(const std::string& folder, JournalOptions options)
      : journal(options), group(&terms, &memories, folder, 1, &journal) {}
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  CEditJournal journal;
  CGroupDatabase group;
};

// The source texts of the memory 0 -> 1.
std::map<std::string, bool> Texts(CTMDatabaseSet& memories) {
  std::map<std::string, bool> texts;
  CTMDatabase* memory = memories.Find(0, 1);
  if (memory == nullptr) return texts;
  CSharedLockGuard guard(memory->lock());
  EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  for (size_t i = 0; i < memory->RecordCount(); ++i) {
    std::u16string source;
    memory->GetSourceText(i, &source);
    texts[std::string(source.begin(), source.end())] = true;
  }
  return texts;
}

// One walk of the countdown (see the test below); the number of failure
// points it walked.
int64_t WalkFailures(JournalOptions options) {
  int64_t walked = 0;
  for (int64_t failing = 1;; ++failing) {
    SCOPED_TRACE(failing);
    CTempFolder folder;
    std::map<std::string, bool> expected;
    auto store = [&](GroupRun& run, const std::string& word) {
      const EditAnswer answer = Journaled(run.journal, kMsgStoreTm, StoreTM, run.memories,
                                          "sl=1&tl=2&src=" + word + "&tar=x");
      if (answer && (*answer)[0] == '>') expected[word] = true;
    };
    auto remove = [&](GroupRun& run, const std::string& id, const std::string& word) {
      const EditAnswer answer =
          Journaled(run.journal, kMsgRemoveTm, RemoveTM, run.memories, "sl=1&tl=2&record=" + id);
      if (answer && *answer == ">OK") expected.erase(word);
    };
    FailFileStepForTesting(-1);
    auto first = std::make_unique<GroupRun>(folder.path(), options);
    EXPECT_FALSE(first->group.Load());
    first->memories.Create(0, 1);
    for (const char* word : {"a1", "a2", "a3"}) store(*first, word);
    if (!first->group.Save()) {
      ADD_FAILURE() << "the save before the countdown failed";
      return walked;
    }
    store(*first, "a4");
    remove(*first, "2", "a2");

    FailFileStepForTesting(failing);
    first->group.Save();
    store(*first, "b1");
    remove(*first, "3", "a3");
    // A crash: the next run starts from the files alone.
    auto second = std::make_unique<GroupRun>(folder.path(), options);
    second->group.Load();
    store(*second, "c1");
    second->group.Save();
    store(*second, "c2");
    const int64_t steps = FileStepsForTesting();
    FailFileStepForTesting(-1);

    GroupRun last(folder.path(), options);
    EXPECT_TRUE(last.group.Load());
    EXPECT_EQ(Texts(last.memories), expected);
    if (failing > steps) break;  // no step was left to fail
    walked = failing;
  }
  return walked;
}

// SQLite's habit: a save, a journal start and a load, run again and again
// with the disk failing at one more of their writes, flushes and renames
// each time, until a run meets no failure; with entries flushed once a
// second and before every answer. After each, a start finds every edit
// that was answered as done and none that was refused.
TEST(EditJournalTest, EveryAnsweredEditSurvivesAFailureAtEveryStepOfASaveAStartAndALoad) {
  int64_t walked = 0;
  for (bool sync_every_answer : {false, true}) {
    JournalOptions options;
    options.sync_every_answer = sync_every_answer;
    walked += WalkFailures(options);
  }
  std::printf("failure points walked: %lld\n", static_cast<long long>(walked));
  EXPECT_GT(walked, 20);
}

void FailSharedFlush(bool flush_thread) {
  CTempFolder folder;
  JournalOptions options;
  options.sync_every_answer = true;
  std::map<std::string, bool> answered;
  std::vector<std::string> refused;
  {
    GroupRun run(folder.path(), options);
    EXPECT_FALSE(run.group.Load());
    if (flush_thread) {
      ASSERT_TRUE(run.journal.StartSyncThread());
    }
    run.memories.Create(0, 1);
    for (const char* word : {"kept1", "kept2", "kept3"}) {
      ASSERT_EQ(Journaled(run.journal, kMsgStoreTm, StoreTM, run.memories,
                          std::string("sl=1&tl=2&src=") + word + "&tar=x")
                    ->substr(0, 1),
                ">");
      answered[word] = true;
      if (answered.size() == 1) {
        ASSERT_TRUE(run.group.Save());
      }
    }
    // The next flush fails; sixteen stores start at once.
    FailFileStepForTesting(1, FileStep::kFlush);
    constexpr int kStores = 16;
    std::latch start(kStores);
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int i = 0; i < kStores; ++i) {
      threads.emplace_back([&, i] {
        const std::string word = "w" + std::to_string(i);
        start.arrive_and_wait();
        const EditAnswer answer = Journaled(run.journal, kMsgStoreTm, StoreTM, run.memories,
                                            "sl=1&tl=2&src=" + word + "&tar=x");
        std::lock_guard<std::mutex> lock(mutex);
        if (answer && (*answer)[0] == '>') {
          answered[word] = true;
        } else {
          EXPECT_EQ(answer, EditAnswer(kReplyCannotStoreSentence));
          refused.push_back(word);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    FailFileStepForTesting(-1);
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(
        *Journaled(run.journal, kMsgStoreTm, StoreTM, run.memories, "sl=1&tl=2&src=later&tar=x"),
        kReplyCannotStoreSentence);
    std::string reason;
    EXPECT_FALSE(run.group.Save(&reason));
  }
  GroupRun restarted(folder.path(), options);
  EXPECT_TRUE(restarted.group.Load());
  EXPECT_EQ(Texts(restarted.memories), answered) << refused.size() << " refused";
}

// With every answer flushed first, stores that wait together share a flush;
// when it fails, every store waiting on it is refused, the group takes no
// edit and no save any more, and a start finds every store answered
// before and none of the refused ones.
// The stores wait on their own threads, or (as in the worker, whose job
// threads go on meanwhile) on the journal's flush thread.
TEST(EditJournalTest, AFailedSharedFlushRefusesEveryStoreWaitingOnIt) {
  for (bool flush_thread : {false, true}) {
    SCOPED_TRACE(flush_thread);
    FailSharedFlush(flush_thread);
  }
}

// Stores that wait for their flush together share it: sixteen at once
// need fewer flushes than stores.
TEST(EditJournalTest, StoresWaitingTogetherShareAFlush) {
  CTempFolder folder;
  JournalOptions options;
  options.sync_every_answer = true;
  GroupRun run(folder.path(), options);
  EXPECT_FALSE(run.group.Load());
  ASSERT_TRUE(run.journal.StartSyncThread());
  run.memories.Create(0, 1);
  ASSERT_TRUE(run.group.Save());
  FailFileStepForTesting(0, FileStep::kFlush);
  constexpr int kStores = 16;
  constexpr int kEach = 20;
  std::latch start(kStores);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStores; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int k = 0; k < kEach; ++k) {
        const std::string word = "w" + std::to_string(i) + "x" + std::to_string(k);
        const EditAnswer answer = Journaled(run.journal, kMsgStoreTm, StoreTM, run.memories,
                                            "sl=1&tl=2&src=" + word + "&tar=x");
        EXPECT_EQ(answer->substr(0, 1), ">");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const int64_t flushes = FileStepsForTesting();
  FailFileStepForTesting(-1);
  EXPECT_GT(flushes, 0);
  EXPECT_LT(flushes, kStores * kEach);
  std::printf("%lld flushes for %d stores\n", static_cast<long long>(flushes), kStores * kEach);
}

}  // namespace
}  // namespace vorn
