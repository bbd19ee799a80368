/*
 * Checks a term store by adding, finding, updating, confirming, removing and sorting records, and
 * by turning text into keys of word ids and back. The fixture holds the store's exclusive lock for
 * the whole of each test. Records are reached in two ways: by position, which shifts as records
 * are sorted, moved or removed, and by id, which stays with the record, so the tests keep the ids
 * that AddRecord returns and look positions up again after a change.
 */
#include "server/module/tmworker/engine/term_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/char_tables_environment.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

// Tokenising needs the character tables, which the worker builds at start.
using test::kStamp;
using Key = std::vector<uint32_t>;

class TermDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.SetLanguages(0, 1);
    // A fatal failure here makes gtest skip the test body, so no test works on the store without
    // the lock.
    ASSERT_TRUE(db_.lock().LockExclusive(kStoreLockTimeoutMs));
  }
  void TearDown() override { db_.lock().UnlockExclusive(); }

  // The other arguments are fixed, so records made here differ in key, translation and
  // confirmation alone, apart from the id the store gives them.
  uint32_t AddKey(const Key& key, const std::u16string& translation, bool confirmed = false) {
    return db_.AddRecord(confirmed, translation, key, 3, kStamp, nullptr);
  }

  std::vector<uint32_t> Ids() {
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < db_.RecordCount(); ++i) ids.push_back(db_.Record(i).id);
    return ids;
  }

  CTermDatabase db_;
};

TEST_F(TermDatabaseTest, EqualKeysKeepTheirOrderOfAdding) {
  uint32_t a = AddKey({5, 0, 7}, u"first");
  uint32_t b = AddKey({5}, u"short");
  uint32_t c = AddKey({5, 0, 7}, u"second");
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // Keys compare element by element, and a key sorts before a longer one that starts with it. So
  // {5} goes ahead of {5, 0, 7} although it was added later, and the two equal keys stay in order
  // of adding.
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{b, a, c}));

  std::vector<const TermRecord*> found;
  EXPECT_EQ(db_.FindTerms({5}, &found), 1u);
  EXPECT_EQ(found[0]->translation, u"short");
  EXPECT_EQ(db_.FindTerms({5, 0, 7}, &found), 2u);
  EXPECT_EQ(db_.FindTerms({}, &found), 0u);
  EXPECT_TRUE(db_.HasTermWithPrefix({5, 0}));
  EXPECT_FALSE(db_.HasTermWithPrefix({5, 1}));
  // An empty prefix answers false, although formally it begins every key.
  EXPECT_FALSE(db_.HasTermWithPrefix({}));
  // No record has this exact key. The answer is the first position whose key is not less: {5} at 0
  // is less, {5, 0, 7} at 1 is not.
  EXPECT_EQ(db_.FindByKey({5, 0}), 1u);
}

TEST_F(TermDatabaseTest, KeysDropLeadingBlanksAndFoldRunsOfBlanks) {
  Key key;
  ASSERT_EQ(db_.EncodeTerm(u" ab  cd", &key), 3);
  // 0 stands for the run of blanks between the words, which is why an unknown word also giving 0
  // below cannot be mistaken for a real word id.
  EXPECT_EQ(key, (Key{1, 0, 2}));
  EXPECT_EQ(db_.DecodeTerm(key), u"ab cd");
  EXPECT_EQ(db_.GetWordId(u"cd"), 2u);
  EXPECT_EQ(db_.GetWordId(u"zz"), 0u);
}

TEST_F(TermDatabaseTest, UpdateMovesAChangedKeyAndEmptiesAMissingNote) {
  std::u16string note = u"n";
  db_.AddRecord(false, u"x", {9}, 3, kStamp, &note);
  uint32_t moved = AddKey({10}, u"y");
  ASSERT_TRUE(db_.UpdateRecord(0, {9}, u"x2", 4, kStamp + 1, nullptr));
  EXPECT_EQ(db_.Record(0).note, u"");
  EXPECT_EQ(db_.Record(0).owner, 4u);
  // The key goes from {10} to {1}, ahead of {9}, so the record moves from position 1 to 0 but
  // keeps its id.
  ASSERT_TRUE(db_.UpdateRecord(1, {1}, u"y2", 4, kStamp + 1, &note));
  EXPECT_EQ(db_.Record(0).id, moved);
  EXPECT_EQ(db_.Record(0).translation, u"y2");
  EXPECT_FALSE(db_.UpdateRecord(2, {1}, u"", 4, kStamp, nullptr));
}

TEST_F(TermDatabaseTest, ConfirmRemovesDuplicatesOfConfirmedTerms) {
  AddKey({4}, u"t", /*confirmed=*/true);
  uint32_t duplicate = AddKey({4}, u"t");
  uint32_t other_translation = AddKey({4}, u"u");
  ASSERT_TRUE(db_.ConfirmRecords(kStamp, {duplicate, other_translation}));
  EXPECT_EQ(db_.FindRecordById(duplicate), -1);
  EXPECT_TRUE(db_.Record(db_.FindRecordById(other_translation)).IsConfirmed());

  uint32_t first = AddKey({8}, u"v");
  uint32_t second = AddKey({8}, u"v");
  // Neither record is confirmed yet. The higher id is confirmed first, which makes the lower one a
  // duplicate of a confirmed term.
  ASSERT_TRUE(db_.ConfirmRecords(kStamp, {first, second}));
  EXPECT_EQ(db_.FindRecordById(first), -1);
  EXPECT_TRUE(db_.Record(db_.FindRecordById(second)).IsConfirmed());
}

TEST_F(TermDatabaseTest, RemovingEveryRecordKeepsTheWords) {
  Key key;
  db_.EncodeTerm(u"word", &key);
  AddKey(key, u"x");
  EXPECT_FALSE(db_.RemoveRecords({5}));
  ASSERT_TRUE(db_.RemoveRecords({0}));
  EXPECT_FALSE(db_.RemoveRecords({0}));
  // Size counts the slot of id 0 as well, so one word gives 2.
  EXPECT_EQ(db_.dictionary().Size(), 2u);
  EXPECT_EQ(db_.GetWordId(u"word"), 1u);
}

TEST_F(TermDatabaseTest, BatchRemovalAndConfirmationMatchOneAtATime) {
  // 3,000 terms over 50 keys with repeated translations: every third is
  // removed in one call, then every even id is confirmed in one call; the
  // result must be what the rules give one record at a time.
  for (uint32_t i = 0; i < 3000; ++i) {
    // Key and translation repeat together every 350 records (50 times 7), so each pair occurs
    // eight or nine times and confirmation meets many duplicates.
    AddKey({i % 50 + 1}, std::u16string(1, u'a' + i % 7), i % 11 == 0);
  }
  std::vector<size_t> doomed;
  std::vector<TermRecord> model;
  for (size_t i = 0; i < db_.RecordCount(); ++i) {
    if (i % 3 == 0) {
      doomed.push_back(i);
    } else {
      model.push_back(db_.Record(i));
    }
  }
  doomed.push_back(doomed.back());  // a repeated and an out-of-range entry
  doomed.push_back(db_.RecordCount());
  ASSERT_TRUE(db_.RemoveRecords(doomed));

  std::set<uint32_t> ids;
  for (const TermRecord& r : model) {
    if (r.id % 2 == 0) ids.insert(r.id);
  }
  ASSERT_TRUE(db_.ConfirmRecords(kStamp + 1, ids));
  // Goes from the highest id down, because among equal unconfirmed records the highest id is the
  // one that survives.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    auto record =
        std::find_if(model.begin(), model.end(), [&](const TermRecord& r) { return r.id == *it; });
    if (record == model.end() || record->IsConfirmed()) continue;
    const bool duplicate = std::any_of(model.begin(), model.end(), [&](const TermRecord& r) {
      return r.IsConfirmed() && r.key == record->key && r.translation == record->translation;
    });
    if (duplicate) {
      model.erase(record);
    } else {
      record->flags |= kRecordConfirmed;
      record->stamp = kStamp + 1;
    }
  }
  ASSERT_EQ(db_.RecordCount(), model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    const TermRecord& r = db_.Record(i);
    ASSERT_EQ(r.id, model[i].id) << i;
    ASSERT_EQ(r.flags, model[i].flags) << i;
    ASSERT_EQ(r.stamp, model[i].stamp) << i;
  }
}

TEST_F(TermDatabaseTest, TranslationsAreCutAtTheirFirstNul) {
  // The explicit length carries the text past the NUL; without it the string would end there
  // before reaching the store.
  AddKey({1}, std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(db_.Record(0).translation, u"ab");
}

TEST_F(TermDatabaseTest, SortRestoresKeyOrderAfterUnsortedAppends) {
  db_.AppendRecordUnsorted(false, u"c", {3}, 1, kStamp, nullptr);
  db_.AppendRecordUnsorted(false, u"a", {1}, 1, kStamp, nullptr);
  db_.AppendRecordUnsorted(false, u"b", {2, 0, 1}, 1, kStamp, nullptr);
  db_.SortRecords();
  EXPECT_EQ(db_.Record(0).translation, u"a");
  EXPECT_EQ(db_.Record(1).translation, u"b");
  EXPECT_EQ(db_.Record(2).translation, u"c");
}

TEST(TermDatabaseInterfaceTest, ReservedSlotsAnswerFixedValues) {
  CTermDatabase db;
  CDictionaryDatabase& base = db;
  EXPECT_EQ(base.Reserved1(7), 0u);
  EXPECT_EQ(base.Reserved2(nullptr), 0u);
  EXPECT_EQ(base.Reserved3(7), 0u);
  EXPECT_EQ(base.Reserved4(), 257u);
  EXPECT_FALSE(base.Reserved6({}));
}

}  // namespace
}  // namespace vorn
