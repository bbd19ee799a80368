// The search, record-page and term look-up requests end to end: the real
// tmworker over its sockets, its stores filled through its own edit
// requests, every answer going through the dispatcher and the fair queues.

#include <cctype>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"
#include "tests/support/wait_for.h"
#include "tests/support/worker_harness.h"
#include "tests/support/worker_replies.h"
#include "tests/support/worker_test_ids.h"

namespace vorn::test {
namespace {

using Reply = CWorkerHarness::Reply;

using test::kEnglishChinese;
using test::kUser;

// %-escapes everything but letters and digits.
std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned char because UTF-8 bytes above 0x7F may be negative as plain char, which
  // isalnum does not accept and which would give a negative index into kHex. A space becomes %20,
  // and "第" becomes %E7%AC%AC.
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Gives each test its own worker for group 7 with an empty English-to-Chinese memory and term
// base, so record ids start at 1 and the tests can rely on them.
class SearchWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness_.Start(7));
    Reply reply;
    ASSERT_TRUE(harness_.Request(kMsgNewTmDatabase, kEnglishChinese, "", &reply));
    ASSERT_EQ(reply.type, kMsgJsonReply);
    ASSERT_TRUE(harness_.Request(kMsgNewMtDatabase, kEnglishChinese, "", &reply));
    ASSERT_EQ(reply.type, kMsgJsonReply);
  }

  // The user id travels as the param of the request. A failed request is recorded and an empty
  // Reply returned, since a function with a result cannot use ASSERT; the caller's check of the
  // type then fails too.
  Reply Ask(uint32_t type, const std::string& payload, uint32_t user = kUser) {
    Reply reply;
    EXPECT_TRUE(harness_.Request(type, user, payload, &reply));
    return reply;
  }

  // Stores a pair and returns its record id.
  uint32_t StoreTm(const std::string& source, const std::string& target, bool confirmed = false) {
    // Both texts are escaped, so spaces, & and = in them cannot break the query apart. Only with
    // type=1 and role=1 is the record stored as confirmed.
    Reply reply = Ask(kMsgStoreTm, "sl=1&tl=2&src=" + Escape(source) + "&tar=" + Escape(target) +
                                       (confirmed ? "&type=1&role=1" : ""));
    EXPECT_EQ(reply.type, kMsgTextReply);
    EXPECT_EQ(reply.payload.substr(0, 1), ">") << reply.payload;
    // A stored record is answered with ">" and its id, so ">17" gives 17. Any other text is an
    // error message, on which stoul would throw.
    return static_cast<uint32_t>(std::stoul(reply.payload.substr(1)));
  }

  // Without `last_updated` the parameter is left out and the rows are sent; with it the worker may
  // answer that nothing has changed.
  SearchResult QueryTm(const std::string& source, uint32_t last_updated = 0) {
    std::string payload = "sl=1&tl=2&src=" + Escape(source);
    if (last_updated != 0) payload += "&last_updated=" + std::to_string(last_updated);
    Reply reply = Ask(kMsgQueryTm, payload);
    EXPECT_EQ(reply.type, kMsgSearchResults);
    return DecodeSearchResult(reply.payload);
  }

  // Record stamps have a resolution of one second; an answer's stamp is
  // newer than a change only once the second of the change has passed.
  static void NextSecond() {
    const std::time_t now = std::time(nullptr);
    ASSERT_TRUE(WaitFor([&] { return std::time(nullptr) > now; }));
  }

  CWorkerHarness harness_;
};

TEST_F(SearchWorkerTest, QueryTmScoresAndFollowsTheCacheProtocol) {
  const uint32_t page6 = StoreTm("Page 6", "第6页");
  StoreTm("Page", "页", /*confirmed=*/true);
  StoreTm("something else entirely", "别的");
  // The three stores must lie in an earlier second than the answer's stamp, or the repeated query
  // below could not be answered as unchanged.
  NextSecond();

  SearchResult first = QueryTm("Page 5");
  ASSERT_TRUE(first.has_rows);
  ASSERT_EQ(first.rows.size(), 2u);
  EXPECT_EQ(first.rows[0].Source, u"Page 6");  // unconfirmed first
  EXPECT_EQ(first.rows[0].Score, 7500);
  EXPECT_EQ(first.rows[1].Source, u"Page");
  EXPECT_EQ(first.rows[1].Score, 7500);
  EXPECT_EQ(first.owners, std::vector<uint32_t>({kUser}));
  // The same words in another order still match, but with a lower score than one differing word
  // gives.
  EXPECT_EQ(QueryTm("5 Page").rows.front().Score, 5000);

  // Sent again with its own stamp: nothing changed, nothing sent.
  Reply same =
      Ask(kMsgQueryTm, "sl=1&tl=2&src=Page%205&last_updated=" + std::to_string(first.stamp));
  // The unchanged answer is 7 bytes long: two zero bytes, the stamp it was asked with in 4 bytes,
  // and a zero byte in place of the rows.
  std::string expected("\0\0", 2);
  BinaryWriter writer(&expected);
  writer.WriteInt32(first.stamp);
  writer.WriteByte(0);
  EXPECT_EQ(same.payload, expected);

  // An edit: the new score shows, with the old stamp too.
  Reply updated = Ask(kMsgUpdateTm, "sl=1&tl=2&role=1&id=" + std::to_string(page6) +
                                        "&src=Page%205&tar=" + Escape("第5页"));
  ASSERT_EQ(updated.payload, ">OK");
  // The same stamp that got an empty answer before the edit now gets rows, because the memory has
  // changed since.
  SearchResult after = QueryTm("Page 5", first.stamp);
  ASSERT_TRUE(after.has_rows);
  ASSERT_EQ(after.rows.size(), 2u);
  EXPECT_EQ(after.rows.back().Source, u"Page 5");
  EXPECT_EQ(after.rows.back().Score, 10000);
  // Not strictly greater, because stamps count whole seconds and the edit may fall into the same
  // second as the first answer.
  EXPECT_GE(after.stamp, first.stamp);
}

TEST_F(SearchWorkerTest, PhrasesSentencesAndRecordPages) {
  // These get the ids 1 to 35 and stay unconfirmed; the window sentence after them is confirmed
  // and gets 36.
  for (int i = 0; i < 35; ++i) {
    StoreTm("open the door number " + std::to_string(i), "开门");
  }
  StoreTm("close the window", "关窗", /*confirmed=*/true);

  Reply phrase = Ask(kMsgSearchPhrase, "sl=1&tl=2&phrase=the%20door");
  ASSERT_EQ(phrase.type, kMsgSearchResults);
  SearchResult found = DecodeSearchResult(phrase.payload);
  ASSERT_EQ(found.rows.size(), 35u);
  EXPECT_EQ(found.rows[0].RecordId, 1u);

  Reply page = Ask(kMsgGetTmRecord, "sl=1&tl=2&iDisplayStart=30&iDisplayLength=10&sEcho=4");
  ASSERT_EQ(page.type, kMsgRecordPage);
  const test::RecordPage window = test::DecodeRecordPage(page.payload);
  // Of the 35 unconfirmed records a page from 30 with length 10 has only the last 5. The total of
  // 35 leaves the confirmed record out.
  EXPECT_EQ(window.rows.size(), 5u);
  EXPECT_EQ(window.total, 35u);
  EXPECT_EQ(window.echo, "4");

  std::string body = "sl=1&tl=2";
  // The body is the query text, a null byte and then a binary list. The null is added by itself,
  // as one inside a literal would end the string.
  body.push_back('\0');
  BinaryWriter writer(&body);
  WriteSentenceList({{8, u"close the window"}, {9, u"open the door number 3"}}, &writer);
  Reply sentences = Ask(kMsgGetSentences, body);
  ASSERT_EQ(sentences.type, kMsgRecordList);
  const std::vector<RecordPageRow> rows = test::DecodeRecordList(sentences.payload);
  ASSERT_EQ(rows.size(), 1u);  // the door records are not confirmed
  // The 8 is the number sent with the sentence, not the id of the stored record, which is 36.
  EXPECT_EQ(rows[0].RecordId, 8u);
  EXPECT_EQ(rows[0].Target, u"关窗");

  // Refused requests get the error reply; a request without a user id
  // never reaches a job.
  EXPECT_EQ(Ask(kMsgQueryTm, "sl=1&tl=2&src=%20").type, kMsgError);
  EXPECT_EQ(Ask(kMsgQueryTm, "sl=2&tl=3&src=x").type, kMsgError);
  EXPECT_EQ(Ask(kMsgQueryTm, "sl=1&tl=2&src=x", 0).type, kMsgError);
}

TEST_F(SearchWorkerTest, TermLookUps) {
  for (const char* term : {"New York", "York", "apple"}) {
    Reply stored = Ask(kMsgStoreMt, std::string("sl=1&tl=2&type=1&role=1&src=") + Escape(term) +
                                        "&tar=" + Escape("译"));
    ASSERT_EQ(stored.type, kMsgTextReply);
    ASSERT_EQ(stored.payload.substr(0, 1), ">") << stored.payload;
  }
  // The text has two spaces between New and York and still matches the term with one. Both "New
  // York" and the "York" inside it are found; "apple" is not in the text.
  Reply query = Ask(kMsgQueryMt, "sl=1&tl=2&src=I%20love%20New%20%20York");
  ASSERT_EQ(query.type, kMsgSearchResults);
  const test::TermSearchResult found = test::DecodeTermSearchResult(query.payload);
  ASSERT_EQ(found.owners, std::vector<uint32_t>{kUser});
  ASSERT_EQ(found.rows.size(), 2u);
  EXPECT_EQ(found.rows[0].Source, u"New York");
  EXPECT_EQ(found.rows[1].Source, u"York");

  std::string body = "sl=1&tl=2";
  body.push_back('\0');
  BinaryWriter writer(&body);
  writer.WriteStringList({u"an Apple", u"York"});
  Reply terms = Ask(kMsgGetTerms, body);
  ASSERT_EQ(terms.type, kMsgRecordList);
  // One row for each text: "an Apple" finds "apple" in spite of the capital, and "York" finds its
  // own term.
  ASSERT_EQ(test::DecodeRecordList(terms.payload).size(), 2u);

  Reply page = Ask(kMsgGetMtRecord, "sl=1&tl=2&type=1&role=1&sSearch=york");
  ASSERT_EQ(page.type, kMsgRecordPage);
  Reply missing = Ask(kMsgQueryMt, "sl=1&tl=2");
  EXPECT_EQ(missing.type, kMsgError);
}

}  // namespace
}  // namespace vorn::test
