// get_tm_record: pages of a memory's records, with the owner rules and the
// phrase filter, answered from real stores.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/memory/tm_record_pages.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/worker_replies.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::kOther;
using test::kStamp;
using test::kTranslator;

using Page = test::RecordPage;
using test::DecodeRecordPage;

// Encoding and adding happen under one exclusive lock on the memory. A failed ASSERT leaves only
// this helper, not the calling test, which then runs on with a record too few.
void AddRecord(CTMDatabase* memory, const std::u16string& source, const std::u16string& target,
               uint32_t owner, bool confirmed) {
  CExclusiveLockGuard guard(memory->lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  std::vector<uint32_t> s, t;
  ASSERT_TRUE(memory->EncodeSentencePair(&source, &target, &s, &t));
  memory->AddRecord(kStamp, owner, confirmed, s, t, nullptr);
}

// English -> Chinese: the translator owns 35 unconfirmed records and 3
// confirmed ones, another user 120 unconfirmed records, 50 of which hold
// the phrase "apple pie".
class RecordPageTest : public ::testing::Test {
 protected:
  // The order of the three loops matters: record ids count up from 1 in the order of adding, and
  // the expected pages rely on it. The translator's unconfirmed records therefore come first, with
  // "sentence 0" as record 1.
  void SetUp() override {
    CTMDatabase* memory = memories_.Create(0, 1);
    for (int i = 0; i < 35; ++i) {
      AddRecord(memory, u"sentence " + Number(i), u"句子" + Number(i), kTranslator, false);
    }
    for (int i = 0; i < 3; ++i) {
      AddRecord(memory, u"confirmed " + Number(i), u"已确认", kTranslator, true);
    }
    for (int i = 0; i < 120; ++i) {
      AddRecord(memory, i < 50 ? u"I like apple pie " + Number(i) : u"plain " + Number(i), u"其他",
                kOther, false);
    }
  }

  static std::u16string Number(int i) {
    std::string digits = std::to_string(i);
    return std::u16string(digits.begin(), digits.end());
  }

  // The user is the one asking, passed beside the query; a "user" inside the query names whose
  // records are wanted. Even a query without usable parameters must be answered with true.
  Page Ask(const std::string& query, uint32_t user = kTranslator) {
    std::string reply;
    EXPECT_TRUE(AnswerGetTMRecord(memories_, user, query, &reply));
    return DecodeRecordPage(reply);
  }

  // Filled anew for each test, so ids and totals never depend on another test.
  CTMDatabaseSet memories_;
};

// The languages in a query count from 1, so sl=1&tl=2 reads the memory (0, 1). The total counts
// the records that pass the owner and type rules before the window is cut: start 30 of 35 leaves 5
// rows but still reports 35. Without a type only unconfirmed records count, so role=1 with no user
// gives 35 + 120 = 155, leaving out the 3 confirmed ones. A missing length gives 10 rows.
TEST_F(RecordPageTest, PagesFollowWindowOwnerAndTypeRules) {
  struct Case {
    const char* query;
    size_t rows;
    uint32_t total;
  } cases[] = {
      {"sl=1&tl=2&iDisplayStart=30&iDisplayLength=10", 5, 35},
      {"sl=1&tl=2&role=1&user=5&iDisplayStart=30", 5, 35},
      {"sl=1&tl=2&iDisplayLength=5", 10, 35},             // below 10 counts as 10
      {"sl=1&tl=2&role=1&iDisplayLength=500", 100, 155},  // above 100: 100
      {"sl=1&tl=2&iDisplayStart=-3", 10, 35},             // below 0 counts as 0
      {"sl=1&tl=2&type=1", 3, 3},                         // confirmed only
      {"sl=1&tl=2&user=6", 0, 0},                         // a translator asks for another's
      {"sl=1&tl=2&role=1&user=6&iDisplayStart=115", 5, 120},
      {"sl=1&tl=2&user=5", 10, 35},
      {"sl=1&tl=1", 0, 0},
      {"sl=1&tl=9", 0, 0},
      {"sl=3&tl=4", 0, 0},  // no memory
  };
  for (const Case& c : cases) {
    Page page = Ask(c.query);
    EXPECT_EQ(page.rows.size(), c.rows) << c.query;
    EXPECT_EQ(page.total, c.total) << c.query;
  }
}

// The start is an offset from 0 while ids begin at 1, so start 2 gives records 3 to 12. The echo
// comes back as the text that was sent.
TEST_F(RecordPageTest, RowsCarryTheRecordsInRecordOrder) {
  Page page = Ask("sl=1&tl=2&iDisplayStart=2&iDisplayLength=10&sEcho=17");
  EXPECT_EQ(page.echo, "17");
  ASSERT_EQ(page.rows.size(), 10u);
  EXPECT_EQ(page.rows[0].RecordId, 3u);
  EXPECT_EQ(page.rows[0].Source, u"sentence 2");
  EXPECT_EQ(page.rows[0].Target, u"句子2");
  EXPECT_EQ(page.rows[0].OwnerId, kTranslator);
  EXPECT_EQ(page.rows[0].Stamp, kStamp);
  EXPECT_EQ(page.rows[0].Score, 0);
  EXPECT_EQ(page.rows[9].RecordId, 12u);
}

// With a phrase the total is not the count of all matches: counting stops at the end of the
// window. Start 10 and length 10 give 20 although 50 records match, and start 0 gives 10. The
// extra spaces and the tab around and inside the phrase must not change what it matches.
TEST_F(RecordPageTest, PhraseFilterCountsMatchesUpToTheEndAndGivesTheWindow) {
  Page page =
      Ask("sl=1&tl=2&role=1&sSearch=%20apple%20%20pie%09"
          "&iDisplayStart=10&iDisplayLength=10");
  ASSERT_EQ(page.rows.size(), 10u);
  EXPECT_EQ(page.total, 20u);
  EXPECT_EQ(page.rows[0].Source, u"I like apple pie 10");
  EXPECT_EQ(page.rows[9].Source, u"I like apple pie 19");
  page = Ask("sl=1&tl=2&role=1&sSearch=apple%20pie&iDisplayLength=10");
  ASSERT_EQ(page.rows.size(), 10u);
  EXPECT_EQ(page.total, 10u);
  EXPECT_EQ(page.rows[0].Source, u"I like apple pie 0");
  // A start far beyond every match reserves nothing for it and answers an
  // empty page with the count of all matches.
  page =
      Ask("sl=1&tl=2&role=1&sSearch=apple%20pie&iDisplayStart=2147483647"
          "&iDisplayLength=100");
  // The start is the largest signed 32-bit value, so start plus length does not fit in that type.
  EXPECT_TRUE(page.rows.empty());
  EXPECT_EQ(page.total, 50u);
  // The window would end at 55, past the last match, so the total is the full 50.
  page = Ask("sl=1&tl=2&role=1&sSearch=apple%20pie&iDisplayStart=45");
  ASSERT_EQ(page.rows.size(), 5u);
  EXPECT_EQ(page.total, 50u);
  // The translator's own records hold no such phrase.
  EXPECT_EQ(Ask("sl=1&tl=2&sSearch=apple+pie").total, 0u);
  // The words must appear in the order given, not merely all be present.
  EXPECT_EQ(Ask("sl=1&tl=2&role=1&sSearch=pie%20apple").total, 0u);
  EXPECT_EQ(Ask("sl=1&tl=2&role=1&sSearch=unknown").total, 0u);
}

TEST_F(RecordPageTest, NoParametersGiveAnEmptyPageWithAnEmptyEcho) {
  for (const char* query : {"", "garbage", "=x"}) {
    Page page = Ask(query);
    EXPECT_TRUE(page.rows.empty());
    EXPECT_EQ(page.total, 0u);
    EXPECT_EQ(page.echo, "");
  }
  // The echo is returned even where equal languages leave nothing to list.
  Page page = Ask("sl=1&tl=1&sEcho=abc");
  EXPECT_EQ(page.echo, "abc");
}

// With no memory for (0, 1), the request is answered from (1, 0) with the two sides swapped. The
// phrase filter must follow the swap too: "hello" is stored as the target but is searched as the
// source.
TEST(RecordPageReversedTest, SourceIsAlwaysInTheLanguageOfSl) {
  CTMDatabaseSet memories;
  CTMDatabase* memory = memories.Create(1, 0);  // Chinese -> English only
  AddRecord(memory, u"你好", u"hello", kTranslator, false);
  std::string reply;
  ASSERT_TRUE(AnswerGetTMRecord(memories, kTranslator, "sl=1&tl=2", &reply));
  Page page = DecodeRecordPage(reply);
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].Source, u"hello");
  EXPECT_EQ(page.rows[0].Target, u"你好");
  ASSERT_TRUE(AnswerGetTMRecord(memories, kTranslator, "sl=1&tl=2&sSearch=hello", &reply));
  page = DecodeRecordPage(reply);
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].Source, u"hello");
}

}  // namespace
}  // namespace vorn
