// Decoders of the worker's replies for tests. Each expects every byte of
// the reply to be used.

#ifndef VORN_TESTS_SERVER_MODULE_TMWORKER_WORKER_REPLIES_H_
#define VORN_TESTS_SERVER_MODULE_TMWORKER_WORKER_REPLIES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/binary_io.h"
#include "shared/list_rows.h"

namespace vorn::test {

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
  uint16_t count = 0;
  EXPECT_TRUE(reader.ReadInt16(&count));
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t owner = 0;
    EXPECT_TRUE(reader.ReadInt32(&owner));
    result.owners.push_back(owner);
  }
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

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_MODULE_TMWORKER_WORKER_REPLIES_H_
