// The payload of an upload request as the server sends it to the worker:
// the query text, a zero byte, then the triples as a list
// (shared/list_rows.h).

#ifndef VORN_TESTS_SUPPORT_UPLOAD_PAYLOAD_H_
#define VORN_TESTS_SUPPORT_UPLOAD_PAYLOAD_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/binary_io.h"
#include "shared/list_rows.h"

namespace vorn::test {

inline std::string UploadPayload(const std::string& query, const std::vector<TextTriple>& triples) {
  std::string payload = query;
  payload += '\0';
  BinaryWriter writer(&payload);
  EXPECT_TRUE(WriteTextTripleList(triples, &writer));
  return payload;
}

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_UPLOAD_PAYLOAD_H_
