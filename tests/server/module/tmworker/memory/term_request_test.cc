// The term-base reads get_mt_record, query_mt and get_terms, answered from
// real term bases.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/term_matcher.h"
#include "server/module/tmworker/memory/term_requests.h"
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

std::u16string Number(int i) {
  std::string digits = std::to_string(i);
  return std::u16string(digits.begin(), digits.end());
}

// Fixture with one term base for the pair 0 to 1, asked for as sl=1&tl=2. The set holds the base,
// and terms_ merely points to it.
class TermRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { terms_ = term_bases_.Create(0, 1); }

  // Encodes and adds one term under the exclusive lock and returns its record id, which a test can
  // then name in the "words" list of query_mt. An encoding without any codes fails the
  // expectation.
  uint32_t Add(const std::u16string& term, const std::u16string& translation, uint32_t owner,
               bool confirmed) {
    CExclusiveLockGuard guard(terms_->lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::vector<uint32_t> key;
    EXPECT_GT(terms_->EncodeTerm(term, &key), 0);
    return terms_->AddRecord(confirmed, translation, key, owner, kStamp, nullptr);
  }

  CTermDatabaseSet term_bases_;
  CTermDatabase* terms_ = nullptr;
};

using Page = test::RecordPage;
using test::DecodeRecordPage;

using Found = test::TermSearchResult;
using test::DecodeRecordList;
using test::DecodeTermSearchResult;

TEST_F(TermRequestTest, RecordPagesFollowWindowOwnerAndSearch) {
  for (int i = 0; i < 35; ++i) Add(u"term " + Number(i), u"术语", kTranslator, false);
  for (int i = 0; i < 50; ++i) Add(u"big apple " + Number(i), u"大苹果", kOther, false);
  Add(u"confirmed", u"已确认", kTranslator, true);
  // rows is what the page contains, count the total it reports. They differ when a window cuts the
  // list: 35 own unconfirmed terms from start 30 leave 5 rows of 35. A length of 5 is raised to
  // 10, a start of -3 counts as 0, and without a length 10 rows come. The search from 10 with
  // length 10 returns 20 rows and reports 20, the end of the window, not the 50 terms that match.
  struct Case {
    const char* query;
    size_t rows;
    uint32_t count;
  } cases[] = {
      {"sl=1&tl=2&iDisplayStart=30&iDisplayLength=10", 5, 35},
      {"sl=1&tl=2&iDisplayLength=5", 10, 35},
      {"sl=1&tl=2&role=2&iDisplayLength=500", 85, 85},
      {"sl=1&tl=2&iDisplayStart=-3", 10, 35},
      {"sl=1&tl=2&type=1", 1, 1},
      {"sl=1&tl=2&user=6", 0, 0},
      {"sl=1&tl=2&role=1&user=6", 10, 50},
      {"sl=1&tl=2&role=1&sSearch=big%20apple&iDisplayStart=10&iDisplayLength=10", 20, 20},
      // Only "role" 1 lifts the owner filter of a search.
      {"sl=1&tl=2&role=2&sSearch=big%20apple", 0, 0},
      {"sl=1&tl=2&role=1&sSearch=apple%20%2012", 1, 1},
      {"sl=1&tl=2&role=1&sSearch=unknown", 0, 0},
      {"sl=2&tl=1", 0, 0},  // term bases serve their exact pair only
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    std::string reply;
    // The call succeeds even for the empty query and for a pair without a base; those give an
    // empty page, not a failure.
    ASSERT_TRUE(AnswerGetMTRecord(term_bases_, kTranslator, c.query, &reply));
    Page page = DecodeRecordPage(reply);
    EXPECT_EQ(page.rows.size(), c.rows) << c.query;
    EXPECT_EQ(page.total, c.count) << c.query;
  }
  std::string reply;
  ASSERT_TRUE(
      AnswerGetMTRecord(term_bases_, kTranslator, "sl=1&tl=2&sEcho=9&iDisplayStart=1", &reply));
  Page page = DecodeRecordPage(reply);
  EXPECT_EQ(page.echo, "9");
  ASSERT_FALSE(page.rows.empty());
  // The start counts from 0, so a start of 1 skips "term 0".
  EXPECT_EQ(page.rows[0].Source, u"term 1");
  EXPECT_EQ(page.rows[0].Target, u"术语");
}

TEST_F(TermRequestTest, QueryMtListsFoundAndNamedRecordsOnceInRecordOrder) {
  uint32_t york = Add(u"New York", u"纽约", kOther, true);
  Add(u"York", u"约克", kTranslator, true);
  uint32_t draft = Add(u"Zebra", u"斑马", 3, false);
  Add(u"apple", u"苹果", kTranslator, true);
  std::string reply;
  // "New York" is both found in the text and named by id but must come once. The entries "x" and
  // "0" in the list are ignored.
  ASSERT_TRUE(AnswerQueryMT(term_bases_,
                            "sl=1&tl=2&src=Apple%20from%20New%20York&words=" +
                                std::to_string(york) + ",x,0," + std::to_string(draft),
                            &reply));
  Found found = DecodeTermSearchResult(reply);
  // Confirmed only: "Zebra" is named but unconfirmed.
  ASSERT_EQ(found.rows.size(), 3u);
  // The rows follow the records, not the text, where "Apple" comes first. "Apple" finds "apple"
  // without icase, whereas "APPLE" further down needs icase=1.
  EXPECT_EQ(found.rows[0].Source, u"New York");
  EXPECT_EQ(found.rows[1].Source, u"York");
  EXPECT_EQ(found.rows[2].Source, u"apple");
  // The owners have an order of their own: the first row belongs to kOther, yet kTranslator is
  // listed first.
  EXPECT_EQ(found.owners, std::vector<uint32_t>({kTranslator, kOther}));

  // Nothing in "zoo" matches, so the row comes from the id alone; "type=1" is what admits the
  // unconfirmed record.
  ASSERT_TRUE(AnswerQueryMT(term_bases_, "sl=1&tl=2&type=1&src=zoo&words=" + std::to_string(draft),
                            &reply));
  found = DecodeTermSearchResult(reply);
  ASSERT_EQ(found.rows.size(), 1u);
  EXPECT_EQ(found.rows[0].Target, u"斑马");

  ASSERT_TRUE(AnswerQueryMT(term_bases_, "sl=1&tl=2&src=APPLE", &reply));
  EXPECT_TRUE(DecodeTermSearchResult(reply).rows.empty());
  ASSERT_TRUE(AnswerQueryMT(term_bases_, "sl=1&tl=2&src=APPLE&icase=1", &reply));
  EXPECT_EQ(DecodeTermSearchResult(reply).rows.size(), 1u);
  ASSERT_TRUE(AnswerQueryMT(term_bases_, "sl=1&tl=2&src=nothing", &reply));
  EXPECT_EQ(reply, std::string("\0\0\0", 3));  // no owners, no rows
}

TEST_F(TermRequestTest, RequestsThatCannotBeServedFail) {
  Add(u"apple", u"苹果", kTranslator, true);
  std::string list;
  BinaryWriter writer(&list);
  writer.WriteStringList({u"an apple"});
  // The body is the nine query characters, a zero byte and the string list. The length is given so
  // that the pieces join without a stray terminator.
  const std::string good_terms = std::string("sl=1&tl=2", 9) + '\0' + list;
  std::string reply;
  // Unlike the record page, query_mt fails for an unusable pair or a missing or blank text; it
  // does not answer with an empty list.
  for (const char* query :
       {"", "x", "sl=1&tl=1&src=a", "sl=2&tl=1&src=a", "sl=1&tl=2", "sl=1&tl=2&src=%20%09"}) {
    EXPECT_FALSE(AnswerQueryMT(term_bases_, query, &reply)) << query;
  }
  // Four broken bodies: no zero byte, nothing after it, a list short of its last byte, and a good
  // list behind an empty query.
  EXPECT_FALSE(AnswerGetTerms(term_bases_, "sl=1&tl=2", &reply));
  EXPECT_FALSE(AnswerGetTerms(term_bases_, std::string("sl=1&tl=2\0", 10), &reply));
  EXPECT_FALSE(AnswerGetTerms(term_bases_, good_terms.substr(0, good_terms.size() - 1), &reply));
  EXPECT_FALSE(AnswerGetTerms(term_bases_, std::string("\0", 1) + list, &reply));

  ASSERT_TRUE(AnswerGetTerms(term_bases_, good_terms, &reply));
  const std::vector<RecordPageRow> rows = DecodeRecordList(reply);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Source, u"apple");

  // One byte more than the refused body above: the second zero is a list count of 0, which makes
  // the list complete though empty.
  ASSERT_TRUE(AnswerGetTerms(term_bases_, std::string("sl=1&tl=2\0\0", 11), &reply));
  EXPECT_EQ(reply, std::string("\0", 1));  // a list of no texts: no rows
}

TEST_F(TermRequestTest, GetTermsSharesOneStepBudgetAndStopsBetweenTexts) {
  // A long term of one repeated word and texts of that word: each text
  // walks the whole term from every token, as a hostile list would.
  std::u16string long_term = u"w";
  // Gives a term of 41 equal words; the text below has 301. From nearly every position the matcher
  // follows the term to its end, which makes the work per text large and repeatable.
  for (int i = 0; i < 40; ++i) long_term += u" w";
  Add(long_term, u"长", kTranslator, true);
  Add(u"zebra", u"斑马", kTranslator, true);
  std::u16string hostile = u"w";
  for (int i = 0; i < 300; ++i) hostile += u" w";
  uint64_t one_text = 0;
  {
    // Measures one text with the matcher itself, so the budgets below are in its own steps and
    // need no change when its costs do. The lock is released before the requests run.
    CSharedLockGuard guard(terms_->lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    CTermMatcher matcher;
    matcher.FindTermsInText(hostile, *terms_);
    one_text = matcher.steps_taken();
  }
  // Makes sure the text is expensive enough for the fractions of it used below to mean something.
  ASSERT_GT(one_text, 1000u);

  std::string list;
  BinaryWriter writer(&list);
  writer.WriteStringList({hostile, hostile, u"a zebra"});
  const std::string payload = std::string("sl=1&tl=2", 9) + '\0' + list;
  // Runs get_terms with a budget and an optional stop flag and returns the sources of the rows.
  // Whether the request was answered goes out separately, because an empty result alone could not
  // tell a failure from no hits.
  auto sources = [&](uint64_t budget, const std::atomic<bool>* stop, bool* answered) {
    std::string reply;
    std::vector<std::u16string> found;
    *answered = AnswerGetTerms(term_bases_, payload, &reply, stop, budget);
    if (!*answered) return found;
    BinaryReader reader(reply);
    std::vector<RecordPageRow> rows;
    EXPECT_TRUE(ReadRecordList(&reader, &rows));
    for (const RecordPageRow& row : rows) found.push_back(row.Source);
    return found;
  };
  bool answered = false;
  // Enough for all three texts.
  EXPECT_EQ(sources(3 * one_text, nullptr, &answered),
            (std::vector<std::u16string>{long_term, u"zebra"}));
  // The second text exhausts what the first left: the third is not read.
  EXPECT_EQ(sources(one_text + one_text / 2, nullptr, &answered),
            (std::vector<std::u16string>{long_term}));
  // Running out of steps is not a failure. With 1.5 times the cost of one text, the first text
  // uses 1 and leaves 0.5, too little for the second; the term found so far is still returned.
  EXPECT_TRUE(answered);
  // A stop of the job threads: the error reply.
  const std::atomic<bool> stop{true};
  // The budget is the ample one from the first call, so the stop flag alone can cause the failure.
  EXPECT_TRUE(sources(3 * one_text, &stop, &answered).empty());
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace vorn
