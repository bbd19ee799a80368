// The memory search requests query_tm, search_phrase and get_sentences,
// answered in-process from real stores: request checks, reply layout and
// the "last_updated" protocol.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf.h"
#include "server/module/tmworker/engine/external_memory_set.h"
#include "server/module/tmworker/engine/query_cache_set.h"
#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/memory/tm_search_requests.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/packed_time.h"
#include "tests/server/module/tmworker/engine/external_memory_image.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/fake_record_clock.h"
#include "tests/support/temp_folder.h"
#include "tests/support/worker_replies.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::kUser;

using test::FakeRecordClock;
using test::g_fake_record_now;

using test::DecodeSearchResult;
using test::SearchResult;

// Fixture with one memory for the pair 0 to 1, which the requests address as sl=1&tl=2: the
// numbers in a query are one higher than those given to Create. files_ takes the address of
// memories_, so memories_ has to stay declared before it and thereby outlive it.
class SearchRequestTest : public ::testing::Test {
 protected:
  // Stamps are drawn through free functions, so their state lives outside the fixture. It is reset
  // and tied to the fake clock before a test can store a record; expected stamps can then be
  // compared with g_fake_record_now exactly.
  void SetUp() override {
    g_fake_record_now = PackTime(CalendarTime{2021, 6, 1, 8, 0, 0});
    ResetRecordStampsForTesting();
    SetRecordStampClockForTesting(&FakeRecordClock);
    memory_ = memories_.Create(0, 1);
  }
  // Undoes the clock hook and the stamp state, so a test that runs later in the same process does
  // not inherit them.
  void TearDown() override {
    SetRecordStampClockForTesting(nullptr);
    ResetRecordStampsForTesting();
  }

  // Stores one sentence pair the way an edit would: encode both texts, then add the codes under a
  // fresh stamp. It returns a value, so it can use EXPECT but not ASSERT; after a failed
  // expectation it carries on.
  uint32_t Add(const std::u16string& source, const std::u16string& target, uint32_t owner,
               bool confirmed = false) {
    // One exclusive lock spans encoding and adding, so the codes are used in the same locked
    // stretch in which they were made.
    CExclusiveLockGuard guard(memory_->lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::vector<uint32_t> s, t;
    EXPECT_TRUE(memory_->EncodeSentencePair(&source, &target, &s, &t));
    return memory_->AddRecord(NextRecordStamp(), owner, confirmed, s, t, nullptr);
  }

  CTMDatabaseSet memories_;
  CTMQueryCacheSet caches_;
  CExternalTMSet files_{&memories_};
  CTMDatabase* memory_ = nullptr;
};

TEST_F(SearchRequestTest, RefusesRequestsItCannotServe) {
  Add(u"hello world", u"你好世界", kUser);
  std::string reply;
  // In order: nothing, no parameters, no languages, no text, an empty text, a text that is blank
  // once decoded (space, CR, LF, tab), language 0, twice the same language, a language 9, and a
  // well-formed pair for which the set holds no memory.
  for (const char* query : {"", "garbage", "src=hello", "sl=1&tl=2",
                            "sl=1&tl=2&src=", "sl=1&tl=2&src=%20%0D%0A%09", "sl=0&tl=2&src=hello",
                            "sl=1&tl=1&src=hello", "sl=1&tl=9&src=hello", "sl=3&tl=4&src=hello"}) {
    EXPECT_FALSE(AnswerQueryTM(memories_, caches_, &files_, kUser, query, &reply)) << query;
    // Turns the query into its search_phrase form. Three characters are replaced, so the "="
    // stays: "src=hello" becomes "phrase=hello". Queries without "src=" are sent unchanged and
    // lack the phrase as well.
    std::string phrase = query;
    if (size_t at = phrase.find("src="); at != std::string::npos) {
      phrase.replace(at, 3, "phrase");
    }
    EXPECT_FALSE(AnswerSearchPhrase(memories_, caches_, &files_, phrase, &reply)) << phrase;
  }
}

TEST_F(SearchRequestTest, QueryTmListsOwnersStampAndRows) {
  Add(u"Page 6", u"第6页", 9);
  Add(u"Page", u"页", kUser, true);
  Add(u"unrelated text entirely", u"无关", 3);
  // Moves the clock past the adds, so the stamp expected below is the time of the answer and not
  // that of a record.
  ++g_fake_record_now;
  std::string reply;
  ASSERT_TRUE(
      AnswerQueryTM(memories_, caches_, &files_, kUser, "sl=1&tl=2&src=%20Page%205%0A", &reply));
  SearchResult result = DecodeSearchResult(reply);
  EXPECT_TRUE(result.has_rows);
  EXPECT_EQ(result.stamp, g_fake_record_now);
  // Owner 3 is absent because its record did not match. The comparison is ordered: kUser stands
  // first although the first row belongs to owner 9, so the owners do not follow the rows.
  EXPECT_EQ(result.owners, std::vector<uint32_t>({kUser, 9}));
  ASSERT_EQ(result.rows.size(), 2u);
  // Equal scores: unconfirmed before confirmed.
  EXPECT_EQ(result.rows[0].Source, u"Page 6");
  // Scores run up to 10000 for an identical text, as "Page 5" gets further down; both near matches
  // stop at 7500.
  EXPECT_EQ(result.rows[0].Score, 7500);
  EXPECT_EQ(result.rows[1].Source, u"Page");
  EXPECT_EQ(result.rows[1].Score, 7500);
  EXPECT_EQ(result.rows[1].Flags, kRecordConfirmed | kRowOwnedByRequester);

  // The same query with the answer's stamp: nothing changed, no rows.
  ++g_fake_record_now;
  // The text is now sent without the space and line feed that surrounded it in the first request.
  // It must still count as the same query, because the surrounding blanks are trimmed.
  ASSERT_TRUE(AnswerQueryTM(memories_, caches_, &files_, kUser,
                            "sl=1&tl=2&src=Page%205&last_updated=" + std::to_string(result.stamp),
                            &reply));
  // The two zero bytes are an owner count of 0; the explicit length keeps them, since a plain
  // literal would end at the first one. The stamp sent back is the one the client gave, although
  // the clock has moved on, and the final 0 says that no rows follow.
  std::string expected("\0\0", 2);
  BinaryWriter writer(&expected);
  writer.WriteInt32(result.stamp);
  writer.WriteByte(0);
  EXPECT_EQ(reply, expected);

  // A new record: the same stamp now brings rows again.
  Add(u"Page 5", u"第5页", 9);
  // "Page 5" was added with the clock one past result.stamp, so the memory now counts as changed
  // since last_updated.
  ++g_fake_record_now;
  ASSERT_TRUE(AnswerQueryTM(memories_, caches_, &files_, kUser,
                            "sl=1&tl=2&src=Page%205&last_updated=" + std::to_string(result.stamp),
                            &reply));
  SearchResult after = DecodeSearchResult(reply);
  ASSERT_TRUE(after.has_rows);
  ASSERT_EQ(after.rows.size(), 3u);
  // Rows are sorted by rising score, so the exact match is the last row.
  EXPECT_EQ(after.rows.back().Score, 10000);
}

TEST_F(SearchRequestTest, ReversedPairAndPhraseSearch) {
  // A set of its own, because the fixture's memory has the direction 0 to 1 and could answer the
  // request directly. Here the sole source is a memory stored the other way round.
  CTMDatabaseSet memories;
  CTMDatabase* memory = memories.Create(1, 0);  // Chinese -> English only
  {
    // The guard ends with this block, so the requests below do not meet a memory that is still
    // locked exclusively.
    CExclusiveLockGuard guard(memory->lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::u16string source = u"打开文件", target = u"open the file";
    std::vector<uint32_t> s, t;
    ASSERT_TRUE(memory->EncodeSentencePair(&source, &target, &s, &t));
    memory->AddRecord(NextRecordStamp(), kUser, false, s, t, nullptr);
  }
  ++g_fake_record_now;
  std::string reply;
  ASSERT_TRUE(
      AnswerQueryTM(memories, caches_, nullptr, kUser, "sl=1&tl=2&src=open%20the%20file", &reply));
  SearchResult result = DecodeSearchResult(reply);
  ASSERT_EQ(result.rows.size(), 1u);
  // The row is turned round to the direction asked for: the stored target comes back as Source and
  // the stored source as Target.
  EXPECT_EQ(result.rows[0].Source, u"open the file");
  EXPECT_EQ(result.rows[0].Target, u"打开文件");
  EXPECT_EQ(result.rows[0].Score, 10000);

  ASSERT_TRUE(
      AnswerSearchPhrase(memories, caches_, nullptr, "sl=1&tl=2&phrase=the%20file", &reply));
  result = DecodeSearchResult(reply);
  ASSERT_EQ(result.rows.size(), 1u);
  // Phrase rows carry no match score, even when the phrase is found word for word.
  EXPECT_EQ(result.rows[0].Score, 0);
  EXPECT_EQ(result.rows[0].Source, u"open the file");

  // A phrase with a word nobody stored: owner count 0, the current stamp,
  // has rows 1 and an empty list.
  ASSERT_TRUE(
      AnswerSearchPhrase(memories, caches_, nullptr, "sl=1&tl=2&phrase=the%20garage", &reply));
  std::string expected("\0\0", 2);
  BinaryWriter writer(&expected);
  writer.WriteInt32(g_fake_record_now);
  // This 1 separates "searched and found nothing" from the unchanged answer, which has a 0 here
  // and no list after it. The next byte is the count of the empty list.
  writer.WriteByte(1);
  writer.WriteByte(0);
  EXPECT_EQ(reply, expected);
}

// Builds a get_sentences body: the query text, a zero byte that ends it, then the binary sentence
// list.
std::string SentencePayload(const std::string& query, const std::vector<Sentence>& sentences) {
  std::string payload = query;
  payload.push_back('\0');
  BinaryWriter writer(&payload);
  WriteSentenceList(sentences, &writer);
  return payload;
}

TEST_F(SearchRequestTest, GetSentencesChecksItsListAndAnswersRows) {
  Add(u"save the file", u"保存文件", kUser, true);
  Add(u"Page", u"页", kUser, true);
  std::string reply;
  const std::string good = SentencePayload("sl=1&tl=2", {{4, u"save the file"}, {5, u"5 Page"}});
  // Refused in turn: no zero byte after the query, a zero byte with no list behind it, a list cut
  // short by one byte, an empty list, twice the same language, and an empty query. The length 10
  // counts the nine query characters and the zero byte.
  for (const std::string& payload :
       {std::string("sl=1&tl=2"), std::string("sl=1&tl=2\0", 10), good.substr(0, good.size() - 1),
        SentencePayload("sl=1&tl=2", {}), SentencePayload("sl=1&tl=1", {{1, u"x"}}),
        SentencePayload("", {{1, u"x"}})}) {
    EXPECT_FALSE(AnswerGetSentences(memories_, caches_, &files_, payload, &reply));
  }
  ASSERT_TRUE(AnswerGetSentences(memories_, caches_, &files_, good, &reply));
  const std::vector<RecordPageRow> rows = test::DecodeRecordList(reply);
  ASSERT_EQ(rows.size(), 1u);  // "5 Page" scores 5000: not enough
  // RecordId holds the id the client gave the sentence, not the id of the record that matched.
  EXPECT_EQ(rows[0].RecordId, 4u);
  EXPECT_EQ(rows[0].Score, 10000);
  EXPECT_EQ(rows[0].Target, u"保存文件");
}

// Rows of mounted memory files join those of the memory: the best 100 of
// both for query_tm, appended for search_phrase, better matches for
// get_sentences.
TEST_F(SearchRequestTest, MountedFilesJoinTheMemoryRows) {
  Add(u"the red cat sleeps", u"红猫睡觉", kUser, true);
  Add(u"the red cat sleeps on the mat today", u"红猫今天睡在垫子上", kUser, true);
  test::CTempFolder folder;
  ASSERT_TRUE(folder.WriteFile("files.vtm", test::BuildExternalMemoryImage(
                                                {{u"the red cat sleeps now", u"外部", u"a note"},
                                                 {u"the red cat sleeps on the mat", u"外部2", u""}},
                                                0, 1, 1)));
  const std::u16string path = Utf8ToUtf16(folder.Path("files.vtm"));
  CExternalTMSet& files = files_;
  ASSERT_TRUE(files.Mount(path));
  // Unmounts on every way out of the test, also when an ASSERT returns early. It is declared after
  // folder and path, so it is destroyed before them: the file is unmounted while the path is still
  // valid and before the folder object goes.
  struct Unmount {
    CExternalTMSet& files;
    const std::u16string& path;
    ~Unmount() { files.Unmount(path); }
  } unmount{files, path};
  ++g_fake_record_now;

  std::string reply;
  ASSERT_TRUE(AnswerQueryTM(memories_, caches_, &files_, kUser,
                            "sl=1&tl=2&src=the%20red%20cat%20sleeps", &reply));
  SearchResult result = DecodeSearchResult(reply);
  // Rows from a mounted file have owner 0, which is listed beside the real owners.
  EXPECT_EQ(result.owners, std::vector<uint32_t>({0, kUser}));
  ASSERT_GE(result.rows.size(), 3u);
  EXPECT_EQ(result.rows.back().Score, 10000);
  EXPECT_EQ(result.rows.back().OwnerId, kUser);
  bool from_file = false;
  for (const RecordPageRow& row : result.rows) {
    if (row.Target == u"外部") {
      from_file = true;
      // A file row is recognised by these flags and by a record id of 0, and it brings the note
      // stored in the file.
      EXPECT_EQ(row.Flags, 0x00C00000u);
      EXPECT_EQ(row.Note, u"a note");
      EXPECT_EQ(row.RecordId, 0u);
    }
  }
  EXPECT_TRUE(from_file);
  // Memory and file rows form one list by rising score, not two sorted lists joined end to end.
  for (size_t i = 1; i < result.rows.size(); ++i) {
    EXPECT_LE(result.rows[i - 1].Score, result.rows[i].Score);
  }

  ASSERT_TRUE(
      AnswerSearchPhrase(memories_, caches_, &files_, "sl=1&tl=2&phrase=cat%20sleeps", &reply));
  result = DecodeSearchResult(reply);
  // The phrase occurs in both memory records and both file entries, hence 2 + 2 rows.
  ASSERT_EQ(result.rows.size(), 4u);
  EXPECT_EQ(result.rows[0].OwnerId, kUser);  // the memory's rows first
  EXPECT_EQ(result.rows[3].OwnerId, 0u);

  // The ids are sent as 3, then 1, so an answer in the order sent would fail the checks below.
  const std::string payload =
      SentencePayload("sl=1&tl=2", {{3, u"the red cat sleeps now"}, {1, u"the red cat sleeps"}});
  ASSERT_TRUE(AnswerGetSentences(memories_, caches_, &files_, payload, &reply));
  const std::vector<RecordPageRow> rows = test::DecodeRecordList(reply);
  ASSERT_EQ(rows.size(), 2u);
  // With files mounted the rows come in sentence id order.
  EXPECT_EQ(rows[0].RecordId, 1u);
  EXPECT_EQ(rows[0].Target, u"红猫睡觉");
  // The matching record is confirmed and belongs to kUser, yet the flags are 0: this reply does
  // not pass on the marks of a memory record.
  EXPECT_EQ(rows[0].Flags, 0u);
  EXPECT_EQ(rows[1].RecordId, 3u);
  // Sentence 3 equals the file's first entry word for word. A sentence yields one row, taken from
  // whichever source scores higher.
  EXPECT_EQ(rows[1].Target, u"外部");  // the file beats the memory's 8000
  EXPECT_EQ(rows[1].Flags, 0x00C00000u);
}

}  // namespace
}  // namespace vorn
