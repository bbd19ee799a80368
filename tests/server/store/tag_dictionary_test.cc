/*
 * Tests the dictionary that maps tag texts to ids, counts their uses in memory and stores lists of
 * tag ids in the database. Restart drops the dictionary, reopens the file and loads a new one,
 * which separates what is stored from what lives only in memory. QueryInt looks at the tables
 * directly, and the fault hook makes single writes fail to show which state remains.
 */
#include "server/store/tag_dictionary.h"

#include <gtest/gtest.h>

#include "tests/server/store/store_fixture.h"

namespace vorn::test {
namespace {

class TagDictionaryTest : public SystemDatabaseTest {
 protected:
  void SetUp() override {
    SystemDatabaseTest::SetUp();
    Restart();
  }
  void Restart() {
    // The dictionary holds a raw pointer to the database object that Reopen destroys, so it has to
    // go first.
    tags_.reset();
    Reopen();
    tags_ = std::make_unique<CTagDictionary>(db_.get());
    ASSERT_TRUE(tags_->Load());
  }
  std::unique_ptr<CTagDictionary> tags_;
};

TEST_F(TagDictionaryTest, IdsUsesAndTexts) {
  EXPECT_EQ(tags_->GetTagId("", true), 0);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM TAG_RECORD"), 0);
  // The second argument decides whether the call counts as a use: two calls with true give 2,
  // while a call with false creates the tag with 0 uses.
  int32_t a = tags_->GetTagId("翻译", true);
  EXPECT_EQ(tags_->GetUses(a), 1);
  EXPECT_EQ(tags_->GetTagId("翻译", true), a);
  EXPECT_EQ(tags_->GetUses(a), 2);
  int32_t upper = tags_->GetTagId("Tag", false);
  int32_t lower = tags_->GetTagId("tag", false);
  EXPECT_NE(upper, lower);
  EXPECT_EQ(tags_->GetUses(upper), 0);
  EXPECT_EQ(tags_->GetTagName(lower), "tag");
  EXPECT_EQ(tags_->GetTagName(999), "");
  // The count stops at 0: 2 - 5 gives 0, not -3. An unknown id answers -1, which a real count
  // cannot be.
  EXPECT_EQ(tags_->AddUses(a, -5), 0);
  EXPECT_EQ(tags_->AddUses(999, 1), -1);

  Restart();  // texts and ids survive; uses start at 0
  EXPECT_EQ(tags_->GetTagId("翻译", false), a);
  EXPECT_EQ(tags_->GetUses(a), 0);
  EXPECT_EQ(tags_->GetTagId("new", false), lower + 1);
}

TEST_F(TagDictionaryTest, ListsAndThePurgeAtStart) {
  int32_t listed = tags_->GetTagId("listed", false);
  int32_t used = tags_->GetTagId("used", true);
  int32_t dead = tags_->GetTagId("dead", false);
  const int32_t group_key = static_cast<int32_t>(7 | kGroupTagListBit);
  // No tag has id 4242. The list still stores it, so DbGetTagList later returns two ids where
  // GetTagNames gives one name.
  ASSERT_TRUE(tags_->DbSetTagList(group_key, {listed, 4242}));
  std::vector<std::string> names;
  EXPECT_EQ(tags_->GetTagNames(group_key, &names), 1);  // unknown id skipped
  EXPECT_EQ(names, std::vector<std::string>{"listed"});

  // Only "dead" goes: "used" has a counted use, and "listed" is kept by the stored list although
  // its own count was 0. The purge also counts that list entry, hence the 1 for `listed` below.
  EXPECT_EQ(tags_->PurgeUnused(), 1);
  EXPECT_EQ(tags_->GetTagName(dead), "");
  EXPECT_EQ(tags_->GetUses(listed), 1);
  Restart();
  EXPECT_EQ(tags_->GetTagName(dead), "");
  EXPECT_EQ(tags_->GetTagName(used), "used");
  EXPECT_EQ(QueryInt("SELECT count(*) FROM TAG_RECORD"), 2);
  // The ids were 1, 2 and 3. With 3 purged the highest remaining row is 2, yet the next tag gets
  // 4, so ids do not come from the highest row.
  EXPECT_EQ(tags_->GetTagId("dead", false), dead + 1);  // never reused

  std::vector<int32_t> ids;
  EXPECT_EQ(tags_->DbGetTagList(group_key, &ids), 2);
  ASSERT_TRUE(tags_->DbSetTagList(group_key, {}));  // empty: row deleted
  EXPECT_EQ(tags_->DbGetTagList(group_key, &ids), 0);
  EXPECT_EQ(tags_->GetTagNames(group_key, &names), 0);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM FREQ_TAGS"), 0);
  ASSERT_TRUE(tags_->DbSetTagList(3, {}));  // a new empty list is a row
  EXPECT_EQ(QueryInt("SELECT count(*) FROM FREQ_TAGS WHERE length(tags) = 0"), 1);
}

TEST_F(TagDictionaryTest, FailedListWriteKeepsTheStoredList) {
  ASSERT_TRUE(tags_->DbSetTagList(5, {1, 2}));
  // Key 5 already has a row, so the next write is an UPDATE and meets the hook; the first write of
  // a key would be an INSERT and pass.
  FailStatementsStartingWith("UPDATE FREQ_TAGS");
  EXPECT_FALSE(tags_->DbSetTagList(5, {3}));
  StopFailing();
  std::vector<int32_t> ids;
  tags_->DbGetTagList(5, &ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));
  // A tag whose row cannot be written is refused; the id it would have had
  // is never handed out, in this run or after a restart.
  FailStatementsStartingWith("INSERT INTO TAG_RECORD");
  EXPECT_EQ(tags_->GetTagId("ghost", true), 0);
  StopFailing();
  EXPECT_EQ(tags_->GetTagName(1), "");
  // The refused insert used up id 1, so the retry gets 2 and "next" gets 3 after the restart. The
  // 1 and 2 in the list above are bare numbers and reserved nothing.
  EXPECT_EQ(tags_->GetTagId("ghost", true), 2);
  Restart();
  EXPECT_EQ(tags_->GetTagName(1), "");
  EXPECT_EQ(tags_->GetTagName(2), "ghost");
  EXPECT_EQ(tags_->GetTagId("next", true), 3);
}

}  // namespace
}  // namespace vorn::test
