// The bytes of the worker's replies read the way vornserver reads them,
// through the real tmworker: language numbers 1 to 8 on the web side and
// 0 to 7 in the administration rows, record pages, search results and
// record lists decoded to their last byte, and the mount answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"
#include "tests/support/worker_harness.h"
#include "tests/support/worker_replies.h"

namespace vorn {
namespace {

using test::CWorkerHarness;
using Reply = CWorkerHarness::Reply;

constexpr int32_t kReplyGroup = 12;
constexpr uint32_t kReplyUser = 21;

class WorkerReplyBytesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness_.Start(kReplyGroup)); }

  Reply Ask(uint32_t type, uint32_t param, const std::string& payload) {
    Reply reply;
    EXPECT_TRUE(harness_.Request(type, param, payload, &reply));
    return reply;
  }

  CWorkerHarness harness_;
};

// A memory held as 5 -> 3 (codes 4 and 2), asked for as 3 -> 5, and a
// term base 3 -> 5: every boundary converts the numbers exactly once.
TEST_F(WorkerReplyBytesTest, LanguageNumbersAndRecordBytesAtEveryBoundary) {
  ASSERT_EQ(Ask(kMsgNewTmDatabase, (5u << 16) | 3u, "").payload, "{\"ret\":1}");
  ASSERT_EQ(Ask(kMsgNewMtDatabase, (3u << 16) | 5u, "").payload, "{\"ret\":1}");
  Reply stored = Ask(kMsgStoreTm, kReplyUser, "sl=3&tl=5&src=red%20car&tar=rojo");
  ASSERT_EQ(stored.payload, ">1");
  ASSERT_EQ(Ask(kMsgStoreMt, kReplyUser, "sl=3&tl=5&src=car&tar=coche").payload, ">1");

  // Statistics: numbers 1 to 8, the memory in its own direction.
  EXPECT_EQ(Ask(kMsgTmList, 0, "").payload,
            "[{\"not_reviewed\":1,\"reviewed\":0,\"src\":5,\"tar\":3}]");
  EXPECT_EQ(Ask(kMsgMtList, kReplyUser, "").payload,
            "[{\"not_reviewed\":1,\"reviewed\":0,\"src\":3,\"tar\":5}]");

  // Administration rows: codes 0 to 7.
  const struct {
    uint32_t type;
    int32_t pair;
  } lists[] = {{kMsgFuncGetTmList, (4 << 16) | 2}, {kMsgFuncGetMtList, (2 << 16) | 4}};
  for (const auto& list : lists) {
    Reply reply = Ask(list.type, 0, "");
    ASSERT_EQ(reply.type, list.type);
    BinaryReader reader(reply.payload);
    std::vector<TM_INFO_RECORD> rows;
    ASSERT_TRUE(ReadTMInfoList(&reader, &rows));
    EXPECT_EQ(reader.remaining(), 0u);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Id, 0);
    EXPECT_EQ(rows[0].LanguagePair, list.pair) << std::hex << list.type;
    EXPECT_EQ(rows[0].CountA, 0);
    EXPECT_EQ(rows[0].CountB, 1);
    EXPECT_TRUE(rows[0].Name.empty());
  }

  // Record pages: rows, total (4 bytes), echo (8-bit string), nothing more;
  // the reversed memory answers in the client's direction.
  const struct {
    uint32_t type;
    const char* source;
    const char* target;
  } pages[] = {{kMsgGetTmRecord, "red car", "rojo"}, {kMsgGetMtRecord, "car", "coche"}};
  for (const auto& page : pages) {
    Reply reply = Ask(page.type, kReplyUser, "sl=3&tl=5&sEcho=17");
    ASSERT_EQ(reply.type, kMsgRecordPage);
    const test::RecordPage decoded = test::DecodeRecordPage(reply.payload);
    const std::vector<RecordPageRow>& rows = decoded.rows;
    EXPECT_EQ(decoded.total, 1u);
    EXPECT_EQ(decoded.echo, "17");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].OwnerId, kReplyUser);
    EXPECT_EQ(rows[0].RecordId, 1u);
    EXPECT_EQ(rows[0].Score, 0u);
    EXPECT_EQ(rows[0].Source,
              std::u16string(page.source, page.source + std::string(page.source).size()));
    EXPECT_EQ(rows[0].Target,
              std::u16string(page.target, page.target + std::string(page.target).size()));
  }

  // Search results: u16 owner count, the owners, and at least one byte
  // after them (the server refuses the reply otherwise).
  const struct {
    uint32_t type;
    const char* query;
  } searches[] = {{kMsgQueryTm, "sl=3&tl=5&src=red%20car"},
                  {kMsgSearchPhrase, "sl=3&tl=5&phrase=car"},
                  {kMsgQueryMt, "sl=3&tl=5&src=a%20car&type=1"}};
  for (const auto& search : searches) {
    Reply reply = Ask(search.type, kReplyUser, search.query);
    ASSERT_EQ(reply.type, kMsgSearchResults) << std::hex << search.type;
    std::vector<uint32_t> owners;
    std::vector<RecordPageRow> rows;
    if (search.type != kMsgQueryMt) {
      test::SearchResult result = test::DecodeSearchResult(reply.payload);
      EXPECT_TRUE(result.has_rows);
      owners = result.owners;
      rows = std::move(result.rows);
    } else {
      test::TermSearchResult result = test::DecodeTermSearchResult(reply.payload);
      owners = result.owners;
      rows = std::move(result.rows);
    }
    ASSERT_EQ(owners, std::vector<uint32_t>{kReplyUser}) << std::hex << search.type;
    ASSERT_EQ(rows.size(), 1u) << std::hex << search.type;
    EXPECT_EQ(rows[0].RecordId, 1u);
    EXPECT_EQ(rows[0].Source, search.type == kMsgQueryMt ? u"car" : u"red car");
    EXPECT_EQ(rows[0].Target, search.type == kMsgQueryMt ? u"coche" : u"rojo");
  }

  // Record lists (get_sentences, get_terms): the list and nothing more.
  {
    std::string body;
    BinaryWriter writer(&body);
    ASSERT_EQ(
        Ask(kMsgStoreTm, kReplyUser, "sl=3&tl=5&src=blue%20car&tar=azul&role=1&type=1").payload,
        ">2");
    ASSERT_TRUE(WriteSentenceList({Sentence{9, u"blue car"}}, &writer));
    Reply reply = Ask(kMsgGetSentences, kReplyUser, std::string("sl=3&tl=5", 9) + '\0' + body);
    ASSERT_EQ(reply.type, kMsgRecordList);
    const std::vector<RecordPageRow> rows = test::DecodeRecordList(reply.payload);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].RecordId, 9u);
    EXPECT_EQ(rows[0].Score, 10000u);
    EXPECT_EQ(rows[0].Source, u"blue car");
    EXPECT_EQ(rows[0].Target, u"azul");
  }
  {
    std::string body;
    BinaryWriter writer(&body);
    ASSERT_TRUE(writer.WriteStringList({u"a car"}));
    Reply reply = Ask(kMsgGetTerms, kReplyUser, std::string("sl=3&tl=5&type=1") + '\0' + body);
    ASSERT_EQ(reply.type, kMsgRecordList);
    const std::vector<RecordPageRow> rows = test::DecodeRecordList(reply.payload);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Target, u"coche");
  }

  // The administration export writes the memory's own numbers 1 to 8 from
  // a parameter word in codes 0 to 7.
  const std::string out = harness_.program_folder() + "out.txt";
  Reply exported = Ask(kMsgFuncExportSentences, (4u << 16) | 2u | 0xC000u, out);
  EXPECT_EQ(exported.type, kMsgFuncExportSentences);
  EXPECT_EQ(exported.param, 1u);
  const std::string file = harness_.folder().ReadFile("out.txt");
  const std::u16string header = u"VORN\t\tTM\t5\t3\r\n";
  std::string header_bytes = "\xFF\xFE";
  for (char16_t c : header) {
    header_bytes += static_cast<char>(c & 0xFF);
    header_bytes += static_cast<char>(c >> 8);
  }
  EXPECT_EQ(file.substr(0, header_bytes.size()), header_bytes);
  EXPECT_EQ(harness_.QuitAndWait(), 0);
}

// A mount or unmount whose path is empty is a failed operation: the
// window gets its own answer type with the result 0, like any other path
// that cannot be mounted.
TEST_F(WorkerReplyBytesTest, MountOfAnEmptyPathAnswersFailure) {
  for (uint32_t type : {kMsgFuncAddExtTm, kMsgFuncRemoveExtTm}) {
    for (const std::string& payload :
         {std::string("\0", 1), std::string("\0/tmp/x.vtm", 11), std::string("/nowhere/x.vtm")}) {
      Reply reply = Ask(type, 0, payload);
      EXPECT_EQ(reply.type, type) << std::hex << type << " " << payload.size();
      EXPECT_EQ(reply.param, 0u);
      EXPECT_TRUE(reply.payload.empty());
    }
  }
  Reply list = Ask(kMsgFuncGetExtTmList, 0, "");
  EXPECT_EQ(list.type, kMsgFuncGetExtTmList);
  EXPECT_EQ(list.payload, std::string("\0", 1));
  EXPECT_EQ(harness_.QuitAndWait(), 0);
}

}  // namespace
}  // namespace vorn
