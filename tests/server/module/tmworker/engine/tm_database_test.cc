#include "server/module/tmworker/engine/tm_database.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server/module/tmworker/engine/tm_pair_index.h"
#include "shared/binary_io.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

// Tokenising needs the character tables, which the worker builds at start.
using test::kStamp;

std::vector<uint32_t> SideOf(const TMRecord& record, bool target) {
  CWordIdBuffer buffer;
  const std::span<const uint32_t> ids = record.SideIds(target, &buffer);
  return {ids.begin(), ids.end()};
}

// The memory as a save writes it, into `image`; `covered` as Write gives it.
bool WriteImage(CTMDatabase& db, std::string* image, uint64_t* covered) {
  BinaryFileWriter out(BinaryFileWriter::Sink([image](const void* data, size_t size) {
    image->append(static_cast<const char*>(data), size);
    return true;
  }));
  return db.Write(out, covered) && out.Flush();
}

// A memory English -> Chinese whose caller holds the exclusive lock.
class TMDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.SetLanguages(0, 1);
    ASSERT_TRUE(db_.lock().LockExclusive(kStoreLockTimeoutMs));
  }
  void TearDown() override { db_.lock().UnlockExclusive(); }

  uint32_t Add(const std::u16string& source, const std::u16string& target, bool confirmed = false,
               uint32_t owner = 5) {
    std::vector<uint32_t> s, t;
    EXPECT_TRUE(db_.EncodeSentencePair(&source, &target, &s, &t));
    return db_.AddRecord(kStamp, owner, confirmed, s, t, nullptr);
  }

  std::u16string Source(size_t index) {
    std::u16string text;
    db_.GetSourceText(index, &text);
    return text;
  }

  CTMDatabase db_;
};

TEST_F(TMDatabaseTest, EncodesSpacesAsBitOfThePreviousWordAndDecodesBack) {
  std::u16string source = u"ab cd";
  std::vector<uint32_t> s, t;
  ASSERT_TRUE(db_.EncodeSentencePair(&source, nullptr, &s, &t));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], 0x80000001u);  // word 1, class 0, space follows
  EXPECT_EQ(s[1], 2u);
  EXPECT_TRUE(t.empty());
  db_.AddRecord(kStamp, 1, false, s, t, nullptr);
  EXPECT_EQ(Source(0), u"ab cd");
}

TEST_F(TMDatabaseTest, TokenKindsGiveTheirClassBits) {
  std::u16string source = u"a 12 ,";
  std::vector<uint32_t> s, t;
  ASSERT_TRUE(db_.EncodeSentencePair(&source, nullptr, &s, &t));
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[1] & kWordIdClassMask, 0x20000000u);      // number
  EXPECT_EQ(s.back() & kWordIdClassMask, 0x10000000u);  // punctuation
}

TEST_F(TMDatabaseTest, IdsAscendAndStartAgainAfterRemoveAll) {
  EXPECT_EQ(Add(u"a", u"x"), 1u);
  EXPECT_EQ(Add(u"b", u"y"), 2u);
  EXPECT_EQ(Add(u"c", u"z"), 3u);
  ASSERT_TRUE(db_.RemoveRecords(kStamp, {1}, false));
  EXPECT_EQ(db_.FindRecordById(2), -1);
  EXPECT_EQ(db_.FindRecordById(3), 1);
  db_.RemoveAll();
  EXPECT_EQ(db_.RecordCount(), 0u);
  EXPECT_EQ(Add(u"d", u"w"), 1u);
  EXPECT_TRUE(db_.IsModified());
}

TEST_F(TMDatabaseTest, UpdateWithSameDataKeepsStampsAndOwnerChangeSetsThem) {
  Add(u"a", u"x");
  const TMRecord before = db_.Record(0);
  db_.SetLastChangeStamp(1);
  std::vector<uint32_t> s = SideOf(before, false);
  std::vector<uint32_t> t = SideOf(before, true);
  ASSERT_TRUE(db_.UpdateRecord(0, kStamp + 9, before.owner, false, s, t, nullptr));
  EXPECT_EQ(db_.Record(0).stamp, kStamp);
  EXPECT_EQ(db_.last_change_stamp(), 1u);

  std::u16string cached_source, cached_target;
  ASSERT_TRUE(db_.CopyRowTexts(0, &cached_source, &cached_target));
  ASSERT_TRUE(db_.UpdateRecord(0, kStamp + 9, 77, false, s, t, nullptr));
  EXPECT_EQ(db_.Record(0).owner, 77u);
  EXPECT_EQ(db_.Record(0).stamp, kStamp + 9);
  EXPECT_EQ(db_.last_change_stamp(), kStamp + 9);
  EXPECT_FALSE(db_.UpdateRecord(1, kStamp, 1, false, s, t, nullptr));
}

TEST_F(TMDatabaseTest, ChangedTextsAreDecodedAgainThroughTheRowCache) {
  for (int i = 0; i < 6; ++i) Add(u"w" + std::u16string(1, u'a' + i), u"x");
  std::u16string source, target;
  ASSERT_TRUE(db_.CopyRowTexts(5, &source, &target));
  EXPECT_EQ(source, u"wf");
  std::u16string new_source = u"changed";
  std::vector<uint32_t> s, t;
  ASSERT_TRUE(db_.EncodeSentencePair(&new_source, &target, &s, &t));
  ASSERT_TRUE(db_.UpdateRecord(5, kStamp, 5, false, s, t, nullptr));
  ASSERT_TRUE(db_.CopyRowTexts(5, &source, &target));
  EXPECT_EQ(source, u"changed");

  // Erasing index 3 shifts the records after it: their rows must not be
  // served from the cache under their old indices.
  ASSERT_TRUE(db_.CopyRowTexts(4, &source, &target));
  ASSERT_TRUE(db_.EraseRecord(3));
  ASSERT_TRUE(db_.CopyRowTexts(3, &source, &target));
  EXPECT_EQ(source, u"we");
  ASSERT_TRUE(db_.CopyRowTexts(4, &source, &target));
  EXPECT_EQ(source, u"changed");
  EXPECT_FALSE(db_.CopyRowTexts(5, &source, &target));
}

TEST_F(TMDatabaseTest, ConfirmingADuplicateOfAConfirmedRecordRemovesIt) {
  Add(u"a", u"x", /*confirmed=*/true);
  uint32_t duplicate = Add(u"a", u"x");
  uint32_t other = Add(u"b", u"y");
  ASSERT_TRUE(db_.ConfirmRecords(kStamp + 1, {duplicate, other}));
  EXPECT_EQ(db_.RecordCount(), 2u);
  EXPECT_EQ(db_.FindRecordById(duplicate), -1);
  EXPECT_TRUE(db_.Record(db_.FindRecordById(other)).IsConfirmed());
  EXPECT_FALSE(db_.ConfirmRecords(kStamp, {other, 999}));
}

TEST_F(TMDatabaseTest, ConfirmingTwoEqualRecordsKeepsTheOneWithTheLargerId) {
  uint32_t first = Add(u"a", u"x");
  uint32_t second = Add(u"a", u"x");
  ASSERT_TRUE(db_.ConfirmRecords(kStamp, {first, second}));
  ASSERT_EQ(db_.RecordCount(), 1u);
  EXPECT_EQ(db_.Record(0).id, second);
  EXPECT_TRUE(db_.Record(0).IsConfirmed());
}

TEST_F(TMDatabaseTest, BulkRemovalSkipsIndicesOutOfRange) {
  for (int i = 0; i < 5; ++i) Add(std::u16string(1, u'a' + i), u"x");
  EXPECT_FALSE(db_.RemoveRecords(kStamp, {}, true));
  ASSERT_TRUE(db_.RemoveRecords(kStamp, {0, 2, 4, 17}, true));
  ASSERT_EQ(db_.RecordCount(), 2u);
  EXPECT_EQ(Source(0), u"b");
  EXPECT_EQ(Source(1), u"d");
}

TEST_F(TMDatabaseTest, NotesAreCutAtTheirFirstNul) {
  std::u16string note(u"keep\0drop", 9);
  std::u16string source = u"a";
  std::vector<uint32_t> s, t;
  ASSERT_TRUE(db_.EncodeSentencePair(&source, &source, &s, &t));
  db_.AddRecord(kStamp, 1, false, s, t, &note);
  EXPECT_EQ(db_.Record(0).note, u"keep");
}

TEST_F(TMDatabaseTest, SentencesTooLongForTheFileAreRefused) {
  std::u16string longest;
  for (size_t i = 0; i < kMaxSequenceIds; ++i) longest += u"a ";
  std::vector<uint32_t> s, t;
  EXPECT_TRUE(db_.EncodeSentencePair(&longest, nullptr, &s, &t));
  EXPECT_EQ(s.size(), kMaxSequenceIds);
  std::u16string too_long = longest + u"b";
  EXPECT_FALSE(db_.EncodeSentencePair(&too_long, nullptr, &s, &t));
}

// A body of enough records to be read in ranges at once reads back every
// record as written, across the ranges' edges; a body cut anywhere, or one
// that announces more records than it holds, is refused.
TEST_F(TMDatabaseTest, ReadsBackEveryRecordOfALargeBodyAndRefusesACutOne) {
  constexpr size_t kRecords = 4 * 4096 + 123;
  for (size_t i = 0; i < kRecords; ++i) {
    std::u16string source = u"w" + std::u16string(1 + i % 5, u'a' + i % 26) + u" x";
    std::u16string target = u"y" + std::u16string(1 + i % 9, u'b' + i % 13);
    std::u16string note(i % 3 == 0 ? i % 11 : 0, u'n');
    std::vector<uint32_t> s, t;
    ASSERT_TRUE(db_.EncodeSentencePair(&source, &target, &s, &t));
    db_.AddRecord(kStamp + static_cast<uint32_t>(i), static_cast<uint32_t>(i % 5), i % 2 == 0, s, t,
                  &note);
  }
  std::string image;
  uint64_t covered = 0;
  ASSERT_TRUE(WriteImage(db_, &image, &covered));

  CTMDatabase loaded;
  BinaryReader in(image);
  ASSERT_TRUE(loaded.Read(in));
  EXPECT_EQ(in.remaining(), 0u);
  ASSERT_EQ(loaded.RecordCount(), kRecords);
  EXPECT_EQ(loaded.next_id(), kRecords);
  for (size_t i = 0; i < kRecords; ++i) {
    SCOPED_TRACE(i);
    const TMRecord& want = db_.Record(i);
    const TMRecord& got = loaded.Record(i);
    ASSERT_EQ(got.id, i + 1);
    ASSERT_EQ(got.flags, want.flags & 0xFFFFFF);
    ASSERT_EQ(got.stamp, want.stamp);
    ASSERT_EQ(got.owner, want.owner);
    ASSERT_EQ(got.ids, want.ids);
    ASSERT_EQ(got.note, want.note);
  }

  // The record count is the last word before the records, which end the
  // body.
  size_t records_bytes = 0;
  for (size_t i = 0; i < kRecords; ++i) {
    const TMRecord& r = db_.Record(i);
    records_bytes += 12 + 2 + 4 * (SideOf(r, false).size() + SideOf(r, true).size()) + 2 +
                     2 * (r.note.size() + 1);
  }
  const size_t count_at = image.size() - records_bytes - 4;
  ASSERT_EQ(static_cast<uint8_t>(image[count_at]), kRecords & 0xFF);
  std::string more = image;
  more[count_at] = static_cast<char>(more[count_at] + 1);
  const struct {
    const char* name;
    std::string bytes;
  } kCut[] = {
      {"in the first record", image.substr(0, count_at + 4 + 7)},
      {"in the middle", image.substr(0, count_at + (image.size() - count_at) / 2)},
      {"the last note's end missing", image.substr(0, image.size() - 1)},
      {"one record more announced", more},
  };
  for (const auto& c : kCut) {
    SCOPED_TRACE(c.name);
    CTMDatabase cut;
    BinaryReader cut_in(c.bytes);
    EXPECT_FALSE(cut.Read(cut_in));
  }
}

// Ids of every width a record can hold them in (one unit, two, three; see
// record_ids.h), given as a file from elsewhere could hold them: each
// record reads back exactly after edits that change its width, and after a
// save and a load, across the ranges of a load.
TEST_F(TMDatabaseTest, IdsOfEveryWidthReadBackAfterEditsAndALoad) {
  const std::vector<std::vector<uint32_t>> kSides = {
      {},
      {0x80000007, 0x00003FFF, 0x10000003},        // one unit each
      {0x00004000, 0xF0FFFFFF, 0x10000800, 0x00},  // two units each
      {0x0F000001, 0xFFFFFFFF},                    // three units each
      {0x80000001, 0x0F000001, 0x00012345, 0x50000001, 0x80000001},
  };
  constexpr size_t kRecords = 4 * 4096 + 7;
  auto side = [&](size_t i, size_t salt) { return kSides[(i + salt) % kSides.size()]; };
  for (size_t i = 0; i < kRecords; ++i) {
    db_.AddRecord(kStamp, 1, i % 3 == 0, side(i, 0), side(i, i % 4), nullptr);
  }
  // Widths changed in place: wider, narrower, and one side emptied.
  for (size_t i = 0; i < kRecords; i += 97) {
    ASSERT_TRUE(db_.UpdateRecord(i, kStamp + 1, 2, false, side(i, 3), side(i, 2), nullptr));
  }
  auto expect_records = [&](const CTMDatabase& db) {
    ASSERT_EQ(db.RecordCount(), kRecords);
    for (size_t i = 0; i < kRecords; ++i) {
      SCOPED_TRACE(i);
      const bool changed = i % 97 == 0;
      ASSERT_EQ(SideOf(db.Record(i), false), side(i, changed ? 3 : 0));
      ASSERT_EQ(SideOf(db.Record(i), true), side(i, changed ? 2 : i % 4));
      ASSERT_EQ(db.Record(i).HasBothSides(),
                !SideOf(db.Record(i), false).empty() && !SideOf(db.Record(i), true).empty());
    }
  };
  expect_records(db_);
  std::string image;
  uint64_t covered = 0;
  ASSERT_TRUE(WriteImage(db_, &image, &covered));
  CTMDatabase loaded;
  BinaryReader in(image);
  ASSERT_TRUE(loaded.Read(in));
  expect_records(loaded);
  // Equal ids are equal records, whatever block holds them.
  for (size_t i = 0; i < 64; ++i) EXPECT_TRUE(loaded.Record(i).ids == db_.Record(i).ids);
  EXPECT_FALSE(loaded.Record(1).ids == db_.Record(2).ids);
}

// A loaded memory's records share one block of ids; every edit after the
// load (ids and notes changed, records removed one by one and in bulk,
// duplicates confirmed away, new ones appended) leaves it as a memory that
// was never saved and had the same edits, and a record copied out keeps
// its texts once the memory is emptied.
TEST_F(TMDatabaseTest, EditsAfterALoadLeaveTheSameMemoryAsWithoutTheLoad) {
  auto encode = [&](CTMDatabase& db, const std::u16string& source, const std::u16string& target,
                    std::vector<uint32_t>* s, std::vector<uint32_t>* t) {
    ASSERT_TRUE(db.EncodeSentencePair(&source, &target, s, t));
  };
  // Saved: the flag word then says the memory has no unsaved changes.
  auto image_of = [](CTMDatabase& db) {
    std::string image;
    uint64_t covered = 0;
    EXPECT_TRUE(WriteImage(db, &image, &covered));
    db.MarkSaved(covered);
    return image;
  };
  std::vector<uint32_t> s, t;
  for (size_t i = 0; i < 300; ++i) {
    const std::u16string note(i % 4 == 0 ? 3 : 0, u'n');
    encode(db_, u"s" + std::u16string(1 + i % 7, u'a' + i % 20),
           u"t" + std::u16string(1, u'a' + i % 3), &s, &t);
    db_.AddRecord(kStamp, 1, i % 10 == 0, s, t, &note);
  }
  image_of(db_);
  const std::string saved = image_of(db_);
  CTMDatabase loaded;
  BinaryReader in(saved);
  ASSERT_TRUE(loaded.Read(in));
  ASSERT_TRUE(loaded.lock().LockExclusive(kStoreLockTimeoutMs));
  ASSERT_TRUE(image_of(loaded) == saved);

  for (CTMDatabase* db : {&db_, &loaded}) {
    SCOPED_TRACE(db == &loaded ? "loaded" : "built");
    const std::u16string note = u"changed";
    const std::u16string none;
    encode(*db, u"changed source", u"changed target", &s, &t);
    ASSERT_TRUE(db->UpdateRecord(5, kStamp + 1, 2, false, s, t, &note));
    ASSERT_TRUE(db->UpdateRecord(8, kStamp + 1, 2, true, s, t, &none));
    const TMRecord& kept = db->Record(9);
    s = SideOf(kept, false);
    t = SideOf(kept, true);
    ASSERT_TRUE(db->UpdateRecord(9, kStamp + 2, 3, false, s, t, &none));
    ASSERT_TRUE(db->EraseRecord(2));
    ASSERT_TRUE(db->RemoveRecords(kStamp + 3, {0, 40, 41, 299}, true));
    db->AddRecord(kStamp + 4, 4, false, s, t, nullptr);
    // Record 20 (confirmed, loaded) equals record 0 (ids 1..), a copy of
    // the appended one equals record 9's texts.
    ASSERT_TRUE(db->ConfirmRecords(
        kStamp + 5, {db->Record(db->RecordCount() - 1).id, db->Record(7).id, db->Record(30).id}));
  }
  const std::string edited = image_of(db_);
  EXPECT_TRUE(image_of(loaded) == edited);
  EXPECT_NE(edited, saved);

  const TMRecord copy = loaded.Record(5);
  const std::vector<uint32_t> source = SideOf(copy, false);
  const std::vector<uint32_t> target = SideOf(copy, true);
  const std::u16string note = copy.note.text();
  loaded.Clear();
  EXPECT_EQ(SideOf(copy, false), source);
  EXPECT_EQ(SideOf(copy, true), target);
  EXPECT_EQ(copy.note, note);
  loaded.lock().UnlockExclusive();
}

// The memory keeps its own pair index current: a record whose texts change
// in place is found under its new texts, and after RemoveAll the new
// records (ids from 1 again) are found, without anyone telling the index.
TEST_F(TMDatabaseTest, PairIndexFollowsTheMemorysOwnChanges) {
  auto candidates = [this](const std::u16string& source, const std::u16string& target) {
    std::vector<uint32_t> s, t;
    EXPECT_TRUE(db_.EncodeSentencePair(&source, &target, &s, &t));
    CTMPairIndex& index = db_.pair_index();
    index.Sync(db_);
    std::vector<uint32_t> ids;
    index.Candidates(db_, s, t, false, &ids);
    return ids;
  };
  Add(u"one", u"一");
  Add(u"two", u"二");
  EXPECT_EQ(candidates(u"two", u"二"), std::vector<uint32_t>({2}));

  std::u16string three = u"three", san = u"三";
  std::vector<uint32_t> s, t;
  ASSERT_TRUE(db_.EncodeSentencePair(&three, &san, &s, &t));
  ASSERT_TRUE(db_.UpdateRecord(0, kStamp, 5, false, s, t, nullptr));
  EXPECT_EQ(candidates(u"three", u"三"), std::vector<uint32_t>({1}));

  db_.RemoveAll();
  Add(u"four", u"四");
  EXPECT_EQ(candidates(u"four", u"四"), std::vector<uint32_t>({1}));
}

TEST(TMDatabaseCountTest, CountsByOwnerAndGivesZeroWhenTheLockIsBusy) {
  CTMDatabase db;
  db.SetLanguages(0, 1);
  {
    CExclusiveLockGuard guard(db.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::u16string a = u"a";
    std::vector<uint32_t> s, t;
    db.EncodeSentencePair(&a, &a, &s, &t);
    db.AddRecord(kStamp, 1, true, s, t, nullptr);
    db.AddRecord(kStamp, 2, false, s, t, nullptr);
    db.AddRecord(kStamp, 2, false, s, t, nullptr);
  }
  uint32_t confirmed = 9, unconfirmed = 9;
  db.CountRecords(0, &confirmed, &unconfirmed);
  EXPECT_EQ(confirmed, 1u);
  EXPECT_EQ(unconfirmed, 2u);
  db.CountRecords(2, &confirmed, &unconfirmed);
  EXPECT_EQ(confirmed, 0u);
  EXPECT_EQ(unconfirmed, 2u);

  // A writer on another thread holds the lock: the count gives up.
  std::thread writer([&] {
    CExclusiveLockGuard guard(db.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    uint32_t c = 9, u = 9;
    std::thread reader([&] { db.CountRecords(0, &c, &u, 50); });
    reader.join();
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(u, 0u);
  });
  writer.join();
}

// The counts over every owner are kept from the load until the next
// change: after a load and after each kind of change they are those of a
// count over the records.
TEST(TMDatabaseCountTest, KeptCountsFollowTheLoadAndEveryChange) {
  CTMDatabase written;
  written.SetLanguages(0, 1);
  constexpr int kRecords = 40;
  {
    CExclusiveLockGuard guard(written.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    for (int i = 0; i < kRecords; ++i) {
      std::u16string source = u"s" + std::u16string(1 + i % 7, u'a' + i % 26);
      std::u16string target = u"t" + std::u16string(1 + i % 5, u'b' + i % 13);
      std::vector<uint32_t> s, t;
      ASSERT_TRUE(written.EncodeSentencePair(&source, &target, &s, &t));
      written.AddRecord(kStamp, static_cast<uint32_t>(1 + i % 3), i % 3 == 0, s, t, nullptr);
    }
  }
  std::string image;
  uint64_t covered = 0;
  {
    CSharedLockGuard guard(written.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    ASSERT_TRUE(WriteImage(written, &image, &covered));
  }
  CTMDatabase db;
  BinaryReader in(image);
  ASSERT_TRUE(db.Read(in));
  auto expect_counts = [&db](const char* after) {
    uint32_t want_confirmed = 0;
    uint32_t want_unconfirmed = 0;
    {
      CSharedLockGuard guard(db.lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      for (size_t i = 0; i < db.RecordCount(); ++i) {
        ++*(db.Record(i).IsConfirmed() ? &want_confirmed : &want_unconfirmed);
      }
    }
    // Twice: the second is answered from what the first kept.
    for (int ask = 0; ask < 2; ++ask) {
      uint32_t confirmed = 99;
      uint32_t unconfirmed = 99;
      db.CountRecords(0, &confirmed, &unconfirmed);
      EXPECT_EQ(confirmed, want_confirmed) << after << ", ask " << ask;
      EXPECT_EQ(unconfirmed, want_unconfirmed) << after << ", ask " << ask;
    }
  };
  expect_counts("the load");
  const std::vector<uint32_t> none;
  const struct {
    const char* name;
    std::function<void()> change;
  } kChanges[] = {
      {"a record confirmed by an update",
       [&] {
         std::vector<uint32_t> s(SideOf(db.Record(1), false)), t(SideOf(db.Record(1), true));
         db.UpdateRecord(1, kStamp + 1, 1, true, s, t, nullptr);
       }},
      {"a record unconfirmed by an update",
       [&] {
         std::vector<uint32_t> s(SideOf(db.Record(0), false)), t(SideOf(db.Record(0), true));
         db.UpdateRecord(0, kStamp + 1, 1, false, s, t, nullptr);
       }},
      {"records confirmed by id", [&] { db.ConfirmRecords(kStamp + 2, {db.Record(4).id}); }},
      {"records removed in bulk",
       [&] {
         db.RemoveRecords(kStamp + 3, {2, 3, 5}, true);
       }},
      {"records removed one by one",
       [&] {
         db.RemoveRecords(kStamp + 3, {6, 9}, false);
       }},
      {"a record erased", [&] { db.EraseRecord(0); }},
      {"a record added", [&] { db.AddRecord(kStamp + 4, 1, true, none, none, nullptr); }},
      {"every record removed", [&] { db.RemoveAll(); }},
  };
  for (const auto& c : kChanges) {
    {
      CExclusiveLockGuard guard(db.lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      c.change();
    }
    expect_counts(c.name);
  }
}

TEST(TMDatabaseCacheTest, ConcurrentReadersGetConsistentCopies) {
  CTMDatabase db;
  db.SetLanguages(0, 1);
  {
    CExclusiveLockGuard guard(db.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    for (int i = 0; i < 600; ++i) {
      std::u16string source =
          u"s" + std::u16string(1, u'a' + i % 26) + u" " + std::u16string(1, u'a' + i / 26);
      std::vector<uint32_t> s, t;
      db.EncodeSentencePair(&source, &source, &s, &t);
      db.AddRecord(kStamp, 1, false, s, t, nullptr);
    }
  }
  auto reader = [&db](int seed) {
    CSharedLockGuard guard(db.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    for (int n = 0; n < 3000; ++n) {
      size_t index = static_cast<size_t>((n * 7 + seed) % 600);
      std::u16string source, target, expected;
      ASSERT_TRUE(db.CopyRowTexts(index, &source, &target));
      db.GetSourceText(index, &expected);
      ASSERT_EQ(source, expected);
      ASSERT_EQ(target, expected);
    }
  };
  std::thread a(reader, 1), b(reader, 2);
  a.join();
  b.join();
}

}  // namespace
}  // namespace vorn
