// The command-word table and the reply bodies the server builds from the
// worker's binary replies, byte for byte.

#include "server/gateway/project_replies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/gateway/project_commands.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"

namespace vorn {
namespace {

// Each case passes user 9 and query "q", so the expected columns show what a row keeps: "query_tm"
// passes both on, "tm_list" drops the query, "func_add_ext_tm" sends parameter 0 but keeps the
// query, and "func_get_tm_list" drops both.
TEST(ProjectRepliesTest, CommandTable) {
  struct Case {
    const char* word;
    uint32_t type;
    uint32_t param;
    std::string payload;
  };
  const Case cases[] = {
      {"query_tm", kMsgQueryTm, 9, "q"},
      {"tm_list", kMsgTmList, 9, ""},
      {"new_tm_database", kMsgNewTmDatabase, 9, ""},
      {"get_tm_record", kMsgGetTmRecord, 9, "q"},
      {"func_get_tm_list", kMsgFuncGetTmList, 0, ""},
      {"func_add_ext_tm", kMsgFuncAddExtTm, 0, "q"},
      {"func_remove_terms", kMsgFuncRemoveTerms, 9, ""},
      {"func_export_sentences", kMsgFuncExportSentences, 9, "q"},
      {"get_file_list", kMsgGetFileList, 9, ""},
      {"upload_completed", kMsgUploadCompleted, 9, "q"},
      {"sync_file", kMsgSyncFile, 9, "q"},
  };
  for (const Case& c : cases) {
    // The outputs start with leftovers, so a row that sends parameter 0 or an empty payload must
    // overwrite them; leaving them untouched would fail the case.
    uint32_t type = 0, param = 1;
    std::string payload = "old";
    ASSERT_TRUE(EncodeProjectCommand(c.word, 9, "q", &type, &param, &payload)) << c.word;
    EXPECT_EQ(type, c.type) << c.word;
    EXPECT_EQ(param, c.param) << c.word;
    EXPECT_EQ(payload, c.payload) << c.word;
  }
  uint32_t type = 0, param = 0;
  std::string payload;
  // Words match exactly: a capital, a trailing blank or the plural used in the URL finds no row.
  for (const char* unknown : {"QUERY_TM", "query_tm ", "get_tm_records", ""}) {
    EXPECT_FALSE(EncodeProjectCommand(unknown, 1, "q", &type, &param, &payload)) << unknown;
  }
  // Zero bytes in a payload travel.
  ASSERT_TRUE(
      EncodeProjectCommand("upload_tm", 1, std::string("a\0b", 3), &type, &param, &payload));
  // The length is given because a plain literal would end at the zero byte and compare only "a".
  EXPECT_EQ(payload, std::string("a\0b", 3));
}

// The URL words reach the rows the translation clients rely on; a word the
// client sends with the other method reaches nothing.
TEST(ProjectRepliesTest, UrlWords) {
  struct Case {
    ProjectMethod method;
    const char* url_word;
    uint32_t type;  // 0: answered by the server alone, or no row
    bool found;
  };
  // The method is part of the key: "store_tm" leads to kMsgStoreTm by GET but to kMsgUploadTm by
  // POST. The last three words are ones EncodeProjectCommand may know, yet a URL does not reach
  // them.
  const Case cases[] = {
      {ProjectMethod::kGet, "store_tm", kMsgStoreTm, true},
      {ProjectMethod::kPost, "store_tm", kMsgUploadTm, true},
      {ProjectMethod::kPost, "store_mt", kMsgUploadMt, true},
      {ProjectMethod::kGet, "get_tm_records", kMsgGetTmRecord, true},
      {ProjectMethod::kGet, "get_mt_records", kMsgGetMtRecord, true},
      {ProjectMethod::kPost, "request_upload", kMsgUploadFile, true},
      {ProjectMethod::kPost, "upload", kMsgUploadCompleted, true},
      {ProjectMethod::kGet, "browse_tm", 0, true},
      {ProjectMethod::kGet, "get_member_list", 0, true},
      {ProjectMethod::kPost, "query_tm", 0, false},
      {ProjectMethod::kGet, "get_tm_record", 0, false},
      {ProjectMethod::kGet, "func_get_tm_list", 0, false},
      {ProjectMethod::kGet, "upload_completed", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_word);
    const ProjectCommand* row = FindProjectUrlCommand(c.method, c.url_word);
    ASSERT_EQ(row != nullptr, c.found);
    if (row == nullptr) continue;
    EXPECT_EQ(row->type, c.type);
    // A row without a message is answered by its handler.
    if (c.type == 0) {
      EXPECT_NE(row->handler, nullptr);
    }
    if (row->word != nullptr) {
      // Compares addresses, not contents: looking up the row's own command word must come back to
      // the very same row, so two rows cannot share a word unnoticed.
      EXPECT_EQ(FindProjectCommand(row->word), row);
    }
  }
}

// Builds a worker reply in the order FormatRecordPage reads it: the rows, the total, then the echo
// text.
std::string RecordPage(const std::vector<RecordPageRow>& rows, uint32_t total,
                       const std::string& echo) {
  std::string bytes;
  BinaryWriter writer(&bytes);
  WriteRecordList(rows, &writer);
  writer.WriteInt32(total);
  writer.WriteString(echo);
  return bytes;
}

// Has a text for every id, so a row whose owner is unknown still gets a name cell, such as
// "UID12".
std::string NameOf(uint32_t id) { return id == 5 ? "bob" : "UID" + std::to_string(id); }

TEST(ProjectRepliesTest, RecordPageJson) {
  std::string json;
  ASSERT_TRUE(FormatRecordPage(RecordPage({}, 0, "7"), NameOf, &json));
  EXPECT_EQ(json, "{\"aaData\":[],\"iTotalDisplayRecords\":0,\"iTotalRecords\":0,\"sEcho\":\"7\"}");
  ASSERT_TRUE(FormatRecordPage(RecordPage({}, 0, ""), NameOf, &json));
  EXPECT_EQ(json, "{\"aaData\":[],\"iTotalDisplayRecords\":0,\"iTotalRecords\":0}");

  RecordPageRow row;
  row.OwnerId = 5;
  // Above the largest signed 32-bit number, 2147483647, so an id printed as signed would come out
  // negative.
  row.RecordId = 4000000000u;
  row.Source = u"a/b";
  row.Target = u"<i>你</i>";
  RecordPageRow unknown = row;
  unknown.OwnerId = 12;
  unknown.RecordId = 2;
  ASSERT_TRUE(FormatRecordPage(RecordPage({row, unknown}, 40, "x"), NameOf, &json));
  // The record id fills the first two cells and the last one stays empty. Only the slash is
  // escaped; angle brackets and the Chinese character pass unchanged. Both totals are the 40 from
  // the payload, not the two rows present.
  EXPECT_EQ(json,
            "{\"aaData\":[[\"4000000000\",\"4000000000\",\"bob\",\"a\\/b\",\"<i>你<\\/i>\",\"\"],"
            "[\"2\",\"2\",\"UID12\",\"a\\/b\",\"<i>你<\\/i>\",\"\"]],"
            "\"iTotalDisplayRecords\":40,\"iTotalRecords\":40,\"sEcho\":\"x\"}");

  // Empty, cut short, or missing its total or echo: no answer.
  const std::string whole = RecordPage({row}, 1, "e");
  EXPECT_FALSE(FormatRecordPage("", NameOf, &json));
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    EXPECT_FALSE(FormatRecordPage(whole.substr(0, cut), NameOf, &json)) << cut;
  }
}

// Unlike NameOf it can answer that an id is unknown, which is what makes FormatSearchResults leave
// that id out.
std::optional<std::u16string> KnownName(uint32_t id) {
  if (id == 5) return u"bob";
  return std::nullopt;
}

// Layout: a 16-bit count, that many 32-bit ids, then the search results, which run to the end
// without a length of their own.
std::string SearchPayload(const std::vector<uint32_t>& ids, const std::string& results) {
  std::string bytes;
  BinaryWriter writer(&bytes);
  writer.WriteInt16(static_cast<uint16_t>(ids.size()));
  for (uint32_t id : ids) writer.WriteInt32(id);
  bytes += results;
  return bytes;
}

TEST(ProjectRepliesTest, SearchResultsWithUserNames) {
  std::string body;
  // Two ids, one unknown: one entry, after the results.
  ASSERT_TRUE(FormatSearchResults(SearchPayload({5, 12}, "RES"), KnownName, &body));
  // After "RES" come a one-byte entry count, id 5 with its low byte first, the name's length in
  // characters and its six UTF-16 bytes. The literal is split after "\x03" because the "b" that
  // follows would be read as another hex digit.
  EXPECT_EQ(body, std::string("RES"
                              "\x01"
                              "\x05\x00\x00\x00"
                              "\x03"
                              "b\0o\0b\0",
                              3 + 1 + 4 + 1 + 6));
  // Repeated ids repeat; id 0 is skipped.
  ASSERT_TRUE(FormatSearchResults(SearchPayload({5, 0, 5}, "R"), KnownName, &body));
  // The count is 2 for three ids, so it counts the entries written, not the ids received.
  EXPECT_EQ(body.substr(0, 2), std::string("R\x02", 2));
  // Nobody known, or no ids: the results unchanged.
  ASSERT_TRUE(FormatSearchResults(SearchPayload({12}, "RES"), KnownName, &body));
  // No count byte of zero is appended when there is no entry to write.
  EXPECT_EQ(body, "RES");
  ASSERT_TRUE(FormatSearchResults(SearchPayload({}, "RES"), KnownName, &body));
  EXPECT_EQ(body, "RES");
  // Ids that exactly fill the payload, or two bytes or fewer: no answer.
  EXPECT_FALSE(FormatSearchResults(SearchPayload({5, 12}, ""), KnownName, &body));
  EXPECT_FALSE(FormatSearchResults(std::string("\x01\x00", 2), KnownName, &body));
  // One id makes six bytes, two for the count and four for the id; five leave the id cut short.
  EXPECT_FALSE(FormatSearchResults(SearchPayload({5}, "").substr(0, 5), KnownName, &body));
}

TEST(ProjectRepliesTest, MemberAndUserNameListBytes) {
  std::string bytes;
  BinaryWriter writer(&bytes);
  ASSERT_TRUE(WriteMemberList({{5, 2, u"a"}, {9, 1, u""}}, &writer));
  // The first entry takes 11 bytes: two 32-bit numbers, a length byte and one UTF-16 character.
  // The second takes 9, since an empty name is just its zero length. "a" stands in its own literal
  // so that it does not join the hex escape before it.
  EXPECT_EQ(bytes, std::string("\x02"
                               "\x05\x00\x00\x00\x02\x00\x00\x00\x01"
                               "a\x00"
                               "\x09\x00\x00\x00\x01\x00\x00\x00\x00",
                               1 + 11 + 9));
  std::string empty;
  BinaryWriter empty_writer(&empty);
  ASSERT_TRUE(WriteUserNameList({}, &empty_writer));
  // An empty list is still one byte, its zero count, not an empty string.
  EXPECT_EQ(empty, std::string(1, '\0'));
}

}  // namespace
}  // namespace vorn
