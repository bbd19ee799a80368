// Decoders of the worker's binary replies for tests, in-process and through
// the real worker alike. Each expects every byte of the reply to be used.

#ifndef VORN_TESTS_SUPPORT_WORKER_REPLIES_H_
#define VORN_TESTS_SUPPORT_WORKER_REPLIES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/binary_io.h"
#include "shared/list_rows.h"

namespace vorn::test {

// The owners at the head of a search result: a 16-bit count, then the ids.
inline std::vector<uint32_t> ReadOwners(BinaryReader& reader) {
  std::vector<uint32_t> owners;
  uint16_t count = 0;
  EXPECT_TRUE(reader.ReadInt16(&count));
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t owner = 0;
    EXPECT_TRUE(reader.ReadInt32(&owner));
    owners.push_back(owner);
  }
  return owners;
}

// query_tm and search_phrase: the owners, the stamp, and the rows when the
// reply has any.
struct SearchResult {
  std::vector<uint32_t> owners;
  uint32_t stamp = 0;
  bool has_rows = false;
  std::vector<RecordPageRow> rows;
};

inline SearchResult DecodeSearchResult(const std::string& payload) {
  SearchResult result;
  BinaryReader reader(payload);
  result.owners = ReadOwners(reader);
  uint8_t has_rows = 0;
  EXPECT_TRUE(reader.ReadInt32(&result.stamp));
  EXPECT_TRUE(reader.ReadByte(&has_rows));
  result.has_rows = has_rows != 0;
  if (result.has_rows) {
    EXPECT_TRUE(ReadRecordList(&reader, &result.rows));
  }
  EXPECT_EQ(reader.remaining(), 0u);
  return result;
}

// A record page (get_tm_record, get_mt_record): the rows, the total count
// of matching records and the client's echo.
struct RecordPage {
  std::vector<RecordPageRow> rows;
  uint32_t total = 0;
  std::string echo;
};

inline RecordPage DecodeRecordPage(const std::string& payload) {
  RecordPage page;
  BinaryReader reader(payload);
  EXPECT_TRUE(ReadRecordList(&reader, &page.rows));
  EXPECT_TRUE(reader.ReadInt32(&page.total));
  EXPECT_TRUE(reader.ReadString(&page.echo));
  EXPECT_EQ(reader.remaining(), 0u);
  return page;
}

// query_mt: the owners and the rows (no stamp, no row flag).
struct TermSearchResult {
  std::vector<uint32_t> owners;
  std::vector<RecordPageRow> rows;
};

inline TermSearchResult DecodeTermSearchResult(const std::string& payload) {
  TermSearchResult result;
  BinaryReader reader(payload);
  result.owners = ReadOwners(reader);
  EXPECT_TRUE(ReadRecordList(&reader, &result.rows));
  EXPECT_EQ(reader.remaining(), 0u);
  return result;
}

// A record list (get_sentences, get_terms): the list and nothing more.
inline std::vector<RecordPageRow> DecodeRecordList(const std::string& payload) {
  std::vector<RecordPageRow> rows;
  BinaryReader reader(payload);
  EXPECT_TRUE(ReadRecordList(&reader, &rows));
  EXPECT_EQ(reader.remaining(), 0u);
  return rows;
}

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_WORKER_REPLIES_H_
