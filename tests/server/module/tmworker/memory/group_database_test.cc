// GROUP<n>.DBF: its bytes, the load fallbacks, the safe save and the
// autosave rule, on real files in a temporary folder.

#include "server/module/tmworker/memory/group_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/tick.h"
#include "server/module/tmworker/engine/index_file.h"
#include "server/module/tmworker/engine/index_warm_up.h"
#include "server/module/tmworker/engine/query_cache_set.h"
#include "shared/binary_io.h"
#include "shared/content_hash.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/scoped_cpu_mask.h"
#include "tests/support/temp_folder.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::CTempFolder;

using test::kStamp;

// Adds one record to the memory of (0, target); the pair tells which file
// a load took its contents from.
void AddMemoryRecord(CTMDatabaseSet* memories, uint16_t target,
                     const std::u16string& text = u"hello world") {
  CTMDatabase* memory = memories->Create(0, target);
  CExclusiveLockGuard guard(memory->lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  std::vector<uint32_t> s, t;
  ASSERT_TRUE(memory->EncodeSentencePair(&text, &text, &s, &t));
  memory->AddRecord(kStamp, 1, false, s, t, nullptr);
}

void AddTerm(CTermDatabaseSet* terms) {
  CTermDatabase* term_base = terms->Create(1, 0);
  CExclusiveLockGuard guard(term_base->lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  std::vector<uint32_t> key;
  ASSERT_GT(term_base->EncodeTerm(u"term", &key), 0);
  term_base->AddRecord(true, u"translation", key, 2, kStamp, nullptr);
}

// The bytes of a group whose only memory is (0, target).
std::string GroupImage(uint16_t target) {
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  AddMemoryRecord(&memories, target);
  AddTerm(&terms);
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

class GroupDatabaseTest : public ::testing::Test {
 protected:
  GroupDatabaseTest() : db_(&terms_, &memories_, folder_.path(), 7) {}

  // Which memory pair the sets hold after a load (-1: none).
  int LoadedTarget() {
    std::vector<StoreStatistics> rows;
    memories_.GetStatistics(0, &rows);
    return rows.size() == 1 ? rows[0].target_language() : -1;
  }

  // Saves group 8 of one record, which keeps an index file: its bytes.
  std::string SaveWithIndexFile() {
    CTMQueryCacheSet caches;
    CGroupDatabase db(&terms_, &memories_, folder_.path(), 8);
    db.KeepIndexFile(&caches);
    AddMemoryRecord(&memories_, 1);
    EXPECT_TRUE(db.Save());
    db.WaitForIndexFile();
    return folder_.ReadFile("GROUP8.IDX");
  }

  // A fresh start of group 8 that keeps its index file.
  struct NextStart {
    explicit NextStart(const std::string& folder) : group(&terms, &memories, folder, 8) {
      group.KeepIndexFile(&caches);
    }
    // Warms the memory as the warm-up would.
    void WarmUp(const std::atomic<bool>& stop) {
      WarmUpMemoryIndexes(*memories.Find(0, 1), &caches.GetSearchIndex(0, 1),
                          &caches.GetSearchIndex(1, 0), stop);
    }
    CTermDatabaseSet terms;
    CTMDatabaseSet memories;
    CTMQueryCacheSet caches;
    CGroupDatabase group;
  };

  std::vector<std::string> DamagedCopies() {
    std::vector<std::string> names, damaged;
    ListFolder(folder_.path(), &names);
    for (const std::string& name : names) {
      if (name.find(".damaged-") != std::string::npos) damaged.push_back(name);
    }
    return damaged;
  }

  CTempFolder folder_;
  CTermDatabaseSet terms_;
  CTMDatabaseSet memories_;
  CGroupDatabase db_;
};

TEST_F(GroupDatabaseTest, AnEmptyGroupIsEighteenBytes) {
  memories_.MarkModified();
  ASSERT_TRUE(db_.Save());
  const std::string expected(
      "\x56\x50\x52\x4A\x00\x01\x00\x00"
      "\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00",
      18);
  EXPECT_EQ(folder_.ReadFile("GROUP7.DBF"), expected);
  EXPECT_FALSE(db_.IsModified());
}

TEST_F(GroupDatabaseTest, SavedGroupLoadsBackByteForByte) {
  AddMemoryRecord(&memories_, 1);
  AddTerm(&terms_);
  ASSERT_TRUE(db_.Save());
  const std::string saved = folder_.ReadFile("GROUP7.DBF");
  EXPECT_EQ(saved.substr(0, 8), std::string("VPRJ\0\x01\0\0", 8));
  EXPECT_FALSE(folder_.Exists("GROUP7.DBF.$$$"));

  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  CGroupDatabase again(&terms, &memories, folder_.path(), 7);
  ASSERT_TRUE(again.Load());
  CTMDatabase* memory = memories.Find(0, 1);
  ASSERT_NE(memory, nullptr);
  std::u16string source, target;
  ASSERT_TRUE(memory->CopyRowTexts(0, &source, &target));
  EXPECT_EQ(source, u"hello world");
  ASSERT_NE(terms.Find(1, 0), nullptr);
  // Nothing changed since the load: a save writes nothing, and a forced
  // one writes the same bytes (with the unsaved-change bits clear).
  EXPECT_FALSE(again.IsModified());
  memories.MarkModified();
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(folder_.ReadFile("GROUP7.DBF.BAK"), saved);
  const std::string resaved = folder_.ReadFile("GROUP7.DBF");
  ASSERT_EQ(resaved.size(), saved.size());
  // Only the two unsaved-change bits differ, and a load and a write of the
  // new file give back exactly its bytes.
  size_t differing = 0;
  for (size_t i = 0; i < saved.size(); ++i) differing += saved[i] != resaved[i];
  EXPECT_EQ(differing, 2u);
  CTermDatabaseSet terms3;
  CTMDatabaseSet memories3;
  ASSERT_TRUE(LoadGroupDatabaseFile(folder_.Path("GROUP7.DBF"), &terms3, &memories3));
  std::string image;
  BinaryFileWriter out([&image](const void* data, size_t size) {
    image.append(static_cast<const char*>(data), size);
    return true;
  });
  GroupSaveTicket ticket;
  ASSERT_TRUE(WriteGroupDatabase(out, &terms3, &memories3, &ticket));
  ASSERT_TRUE(out.Flush());
  EXPECT_EQ(image, resaved);
}

// The load reads the file in pieces and hashes each behind the read: the
// name it gives is that of the whole file's bytes, for a file of several
// pieces (a note of 24 MiB) as for a small one.
TEST_F(GroupDatabaseTest, TheLoadNamesTheBytesItReadInPieces) {
  for (const size_t note_units : {size_t{0}, size_t{12} << 20}) {
    SCOPED_TRACE(note_units);
    CTermDatabaseSet terms;
    CTMDatabaseSet memories;
    AddMemoryRecord(&memories, 1);
    AddTerm(&terms);
    if (note_units > 0) {
      CTMDatabase* memory = memories.Find(0, 1);
      CExclusiveLockGuard guard(memory->lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      const std::u16string text = u"a long note";
      const std::u16string note(note_units, u'n');
      std::vector<uint32_t> s, t;
      ASSERT_TRUE(memory->EncodeSentencePair(&text, &text, &s, &t));
      memory->AddRecord(kStamp, 1, false, s, t, &note);
    }
    const std::string path = folder_.Path("GROUP9.DBF");
    ASSERT_TRUE(SaveGroupDatabaseFile(path, &terms, &memories, false));
    const std::string bytes = folder_.ReadFile("GROUP9.DBF");
    ASSERT_GT(bytes.size(), note_units * 2);
    CTermDatabaseSet terms2;
    CTMDatabaseSet memories2;
    GroupFileName name;
    ASSERT_TRUE(LoadGroupDatabaseFile(path, &terms2, &memories2, &name));
    EXPECT_EQ(name, (GroupFileName{HashContent(bytes), bytes.size()}));
    ASSERT_NE(memories2.Find(0, 1), nullptr);
    EXPECT_EQ(memories2.Find(0, 1)->RecordCount(), note_units > 0 ? 2u : 1u);
  }
}

TEST_F(GroupDatabaseTest, LoadFallsBackInOrderAndCopiesADamagedFileAside) {
  const std::string damaged = GroupImage(1).substr(0, 40);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    int expected_target;  // -1: the group starts empty
    bool damaged_copy;
  };
  std::string version_257 = GroupImage(2);
  version_257[5] = 0x01;
  version_257[4] = 0x01;
  const std::vector<Case> cases = {
      {"dbf", {{"GROUP7.DBF", GroupImage(2)}, {"GROUP7.SAV", GroupImage(3)}}, 2, false},
      {"damaged dbf", {{"GROUP7.DBF", damaged}, {"GROUP7.SAV", GroupImage(3)}}, 3, true},
      {"version 257", {{"GROUP7.DBF", version_257}, {"GROUP7.BAK", GroupImage(4)}}, 4, true},
      {"sav before bak", {{"GROUP7.SAV", GroupImage(3)}, {"GROUP7.BAK", GroupImage(4)}}, 3, false},
      {"dbf.bak is not tried", {{"GROUP7.DBF.BAK", GroupImage(5)}}, -1, false},
      {"empty dbf", {{"GROUP7.DBF", ""}}, -1, true},
  };
  for (const Case& c : cases) {
    CTempFolder folder;
    for (const auto& [name, contents] : c.files) {
      ASSERT_TRUE(folder.WriteFile(name, contents));
    }
    CTermDatabaseSet terms;
    CTMDatabaseSet memories;
    CGroupDatabase db(&terms, &memories, folder.path(), 7);
    EXPECT_EQ(db.Load(), c.expected_target >= 0) << c.name;
    std::vector<StoreStatistics> rows;
    memories.GetStatistics(0, &rows);
    EXPECT_EQ(rows.size() == 1 ? rows[0].target_language() : -1, c.expected_target) << c.name;
    std::vector<std::string> names;
    ListFolder(folder.path(), &names);
    int copies = 0;
    for (const std::string& name : names) {
      if (name.rfind("GROUP7.DBF.damaged-", 0) == 0) {
        ++copies;
        EXPECT_EQ(folder.ReadFile(name), c.files[0].second) << c.name;
      }
    }
    EXPECT_EQ(copies, c.damaged_copy ? 1 : 0) << c.name;
  }
}

TEST_F(GroupDatabaseTest, ADamagedLiveFileKeepsTheLastGoodBackup) {
  const std::string damaged = GroupImage(1).substr(0, 40);
  const std::string good = GroupImage(5);
  ASSERT_TRUE(folder_.WriteFile("GROUP7.DBF", damaged));
  ASSERT_TRUE(folder_.WriteFile("GROUP7.DBF.BAK", good));
  // The three usual names fail (only the live one exists), so the copy the
  // last save left is loaded rather than starting empty.
  ASSERT_TRUE(db_.Load());
  EXPECT_EQ(LoadedTarget(), 5);
  EXPECT_EQ(DamagedCopies().size(), 1u);

  // The first save must not move the damaged bytes over the good copy.
  AddMemoryRecord(&memories_, 6);
  ASSERT_TRUE(db_.Save());
  EXPECT_EQ(folder_.ReadFile("GROUP7.DBF.BAK"), good);
  const std::string first_save = folder_.ReadFile("GROUP7.DBF");
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  ASSERT_TRUE(LoadGroupDatabaseFile(folder_.Path("GROUP7.DBF"), &terms, &memories));
  EXPECT_EQ(memories.size(), 2u);

  // Once a good live file exists, saves keep the previous one as usual.
  AddMemoryRecord(&memories_, 7);
  ASSERT_TRUE(db_.Save());
  EXPECT_EQ(folder_.ReadFile("GROUP7.DBF.BAK"), first_save);
}

TEST_F(GroupDatabaseTest, EveryPrefixOfAGroupFileFallsBackToTheNextName) {
  const std::string image = GroupImage(1);
  ASSERT_TRUE(folder_.WriteFile("GROUP7.SAV", GroupImage(3)));
  for (size_t length = 0; length < image.size(); ++length) {
    ASSERT_TRUE(folder_.WriteFile("GROUP7.DBF", image.substr(0, length)));
    ASSERT_TRUE(db_.Load());
    ASSERT_EQ(LoadedTarget(), 3) << "prefix of " << length;
  }
  ASSERT_TRUE(folder_.WriteFile("GROUP7.DBF", image));
  ASSERT_TRUE(db_.Load());
  EXPECT_EQ(LoadedTarget(), 1);
  EXPECT_EQ(DamagedCopies().size(), image.size());
  // Loading the same damaged file again makes no second copy.
  ASSERT_TRUE(folder_.WriteFile("GROUP7.DBF", image.substr(0, 30)));
  ASSERT_TRUE(db_.Load());
  EXPECT_EQ(DamagedCopies().size(), image.size());
}

TEST_F(GroupDatabaseTest, AFailedSaveKeepsTheChangesAndTheOldFile) {
  AddMemoryRecord(&memories_, 1);
  ASSERT_TRUE(db_.Save());
  const std::string first = folder_.ReadFile("GROUP7.DBF");
  AddMemoryRecord(&memories_, 2);
  // A folder where the new contents should go makes the save fail.
  ASSERT_TRUE(CreateFolder(folder_.Path("GROUP7.DBF.$$$")));
  EXPECT_FALSE(db_.Save());
  EXPECT_TRUE(db_.IsModified());
  EXPECT_EQ(folder_.ReadFile("GROUP7.DBF"), first);
  ASSERT_TRUE(RemoveTree(folder_.Path("GROUP7.DBF.$$$")));
  ASSERT_TRUE(db_.Save());
  EXPECT_FALSE(db_.IsModified());
  EXPECT_EQ(folder_.ReadFile("GROUP7.DBF.BAK"), first);
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  ASSERT_TRUE(LoadGroupDatabaseFile(folder_.Path("GROUP7.DBF"), &terms, &memories));
  EXPECT_EQ(memories.size(), 2u);
}

// The index file beside the group file is written on its own thread after
// a save. A write that fails (a folder where its temporary file goes) is
// only reported: the save stands, and the next save writes the file, which
// the next load adopts.
TEST_F(GroupDatabaseTest, AFailedIndexFileWriteLeavesTheSaveAndTheNextSaveWritesIt) {
  CTMQueryCacheSet caches;
  CGroupDatabase db(&terms_, &memories_, folder_.path(), 8);
  db.KeepIndexFile(&caches);
  AddMemoryRecord(&memories_, 1);
  ASSERT_TRUE(CreateFolder(folder_.Path("GROUP8.IDX.$$$")));
  ASSERT_TRUE(db.Save());
  db.WaitForIndexFile();
  EXPECT_FALSE(db.IsModified());
  EXPECT_FALSE(FileExists(db.index_path()));
  ASSERT_TRUE(RemoveTree(folder_.Path("GROUP8.IDX.$$$")));
  AddMemoryRecord(&memories_, 1, u"another text");
  ASSERT_TRUE(db.Save());
  db.WaitForIndexFile();
  EXPECT_TRUE(FileExists(db.index_path()));

  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  CTMQueryCacheSet next_caches;
  CGroupDatabase next(&terms, &memories, folder_.path(), 8);
  next.KeepIndexFile(&next_caches);
  ASSERT_TRUE(next.Load());
  EXPECT_TRUE(next.index_file_adopted());
  EXPECT_EQ(memories.Find(0, 1)->RecordCount(), 2u);
}

// A worker of this version finds the index file an older one wrote: the
// file is not adopted, and the one written once the warm-up has built the
// indexes is of this version and adopted by the next load.
TEST_F(GroupDatabaseTest, AnIndexFileOfTheVersionBeforeIsWrittenAnewAfterTheWarmUp) {
  std::string older = SaveWithIndexFile();
  ASSERT_GT(older.size(), 16u);
  older.resize(older.size() - 8);
  older[4] = static_cast<char>(kIndexFileVersion - 1);
  const uint64_t checksum = HashContent(older);
  for (int i = 0; i < 8; ++i) older += static_cast<char>(checksum >> (8 * i));
  ASSERT_TRUE(folder_.WriteFile("GROUP8.IDX", older));

  for (const bool older_file : {true, false}) {
    SCOPED_TRACE(older_file);
    NextStart next(folder_.path());
    ASSERT_TRUE(next.group.Load());
    EXPECT_EQ(next.group.index_file_adopted(), !older_file);
    if (!older_file) break;
    std::atomic<bool> stop{false};
    next.WarmUp(stop);
    ASSERT_TRUE(next.group.WriteIndexFileAsLoaded(stop));
    EXPECT_EQ(folder_.ReadFile("GROUP8.IDX")[4], static_cast<char>(kIndexFileVersion));
  }
}

// A file damaged where only its checksum shows it: read beside the load
// it is refused at once; read after the load (a worker with no CPU the
// load leaves free) it is adopted, its parts give nothing once the
// checksum is found wrong, and either way what it would have given is
// built and the file written anew after the warm-up.
TEST_F(GroupDatabaseTest, AnIndexFileDamagedInItsPartsIsWrittenAnewAfterTheWarmUp) {
  const std::string good = SaveWithIndexFile();
  ASSERT_GT(good.size(), 16u);
  // The last byte before the checksum: a tag of the pair index's tables.
  std::string damaged = good;
  damaged[damaged.size() - 9] = static_cast<char>(damaged[damaged.size() - 9] ^ 0x5A);

  test::CScopedCpuMask mask;
  for (const size_t cpus : {size_t{1}, mask.began_count()}) {
    ASSERT_TRUE(mask.Allow(cpus));
    const bool beside = ReadIndexFileBesideLoad();
    SCOPED_TRACE(beside ? "read beside the load" : "read after the load");
    ASSERT_TRUE(folder_.WriteFile("GROUP8.IDX", damaged));
    NextStart next(folder_.path());
    ASSERT_TRUE(next.group.Load());
    EXPECT_EQ(next.group.index_file_adopted(), !beside);
    std::atomic<bool> stop{false};
    next.WarmUp(stop);
    EXPECT_EQ(next.caches.GetSearchIndex(0, 1).build_count(), 1u);
    EXPECT_TRUE(next.memories.Find(0, 1)->has_pair_index());
    ASSERT_TRUE(next.group.WriteIndexFileAsLoaded(stop));
    EXPECT_EQ(folder_.ReadFile("GROUP8.IDX"), good);
    if (beside) break;
  }
}

TEST_F(GroupDatabaseTest, AutosaveWaitsForAnOldChangeAndAQuietMoment) {
  CScopedFakeTick tick(1000);
  db_.AutosaveTick();
  EXPECT_FALSE(db_.autosave_pending());

  AddMemoryRecord(&memories_, 1);
  db_.AutosaveTick();  // noticed now
  EXPECT_TRUE(db_.autosave_pending());
  for (int i = 0; i < 29; ++i) {  // up to 4:50 after the change
    tick.Advance(kAutosaveTickMs);
    db_.AutosaveTick();
    ASSERT_FALSE(folder_.Exists("GROUP7.DBF")) << i;
  }
  // Five minutes have passed, but the memories are used every 5 seconds.
  for (int i = 0; i < 40; ++i) {
    tick.Advance(5000);
    memories_.Find(0, 1);
    tick.Advance(5000);
    db_.AutosaveTick();
    ASSERT_FALSE(folder_.Exists("GROUP7.DBF")) << i;
  }
  // Ten seconds of quiet.
  tick.Advance(10000);
  db_.AutosaveTick();
  EXPECT_TRUE(folder_.Exists("GROUP7.DBF"));
  EXPECT_FALSE(db_.IsModified());
  EXPECT_FALSE(db_.autosave_pending());
}

TEST_F(GroupDatabaseTest, AutosaveRetriesFiveMinutesAfterAFailure) {
  CScopedFakeTick tick(1000);
  AddMemoryRecord(&memories_, 1);
  db_.AutosaveTick();
  ASSERT_TRUE(CreateFolder(folder_.Path("GROUP7.DBF.$$$")));
  tick.Advance(kAutosaveDelayMs);
  db_.AutosaveTick();  // the attempt fails
  EXPECT_TRUE(db_.autosave_pending());
  EXPECT_TRUE(db_.IsModified());
  ASSERT_TRUE(RemoveTree(folder_.Path("GROUP7.DBF.$$$")));
  tick.Advance(kAutosaveDelayMs - kAutosaveTickMs);
  db_.AutosaveTick();
  EXPECT_FALSE(folder_.Exists("GROUP7.DBF"));
  tick.Advance(kAutosaveTickMs);
  db_.AutosaveTick();
  EXPECT_TRUE(folder_.Exists("GROUP7.DBF"));
  EXPECT_FALSE(db_.IsModified());
}

TEST_F(GroupDatabaseTest, AutosaveTickRunsTheHookEveryTime) {
  int calls = 0;
  db_.SetTickHook([&calls] { ++calls; });
  CScopedFakeTick tick(0);
  db_.AutosaveTick();
  db_.AutosaveTick();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vorn
