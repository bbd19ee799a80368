#include "shared/document_compression.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

std::string Pseudorandom(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

TEST(DocumentCompressionTest, RoundTrip) {
  // Appended rather than joined with +: GCC 12 warns falsely about the
  // temporary of a + chain once this file shares a unity batch.
  std::string zeros_then_end(1 << 20, '\0');  // highly compressible
  zeros_then_end.append("end");
  const std::string inputs[] = {
      std::string(1, 'x'),
      std::string(16384, 'a'),
      Pseudorandom(16384 * 3 + 17, 1),  // incompressible, several pieces
      zeros_then_end,
  };
  for (const std::string& input : inputs) {
    std::string compressed;
    ASSERT_EQ(CompressBuffer(input.data(), input.size(), &compressed), 0);
    // A zlib stream (RFC 1950): CMF 0x78 for deflate with a 32K window.
    ASSERT_GE(compressed.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x78);
    std::string back = "stale";
    ASSERT_EQ(UncompressBuffer(compressed.data(), compressed.size(), &back), 0);
    EXPECT_EQ(back, input);
  }
}

TEST(DocumentCompressionTest, DamagedStreamsGiveDataError) {
  const std::string input = Pseudorandom(50000, 7);
  std::string compressed;
  ASSERT_EQ(CompressBuffer(input.data(), input.size(), &compressed), 0);
  std::string out;
  // Cut short anywhere: the stream has not ended.
  for (size_t cut : {size_t{1}, size_t{2}, compressed.size() / 2, compressed.size() - 1}) {
    EXPECT_EQ(UncompressBuffer(compressed.data(), cut, &out), -3) << "cut at " << cut;
  }
  EXPECT_EQ(UncompressBuffer("", 0, &out), -3);
  const std::string garbage = "not a zlib stream at all";
  EXPECT_EQ(UncompressBuffer(garbage.data(), garbage.size(), &out), -3);
  std::string flipped = compressed;
  flipped[compressed.size() - 2] ^= 0x55;  // the Adler-32 trailer
  EXPECT_EQ(UncompressBuffer(flipped.data(), flipped.size(), &out), -3);
}

// A small stream that inflates beyond the cap is refused, however little
// it costs to send.
TEST(DocumentCompressionTest, InflationBombIsRefused) {
  const std::string zeros(kMaxInflatedDocumentBytes + 1, '\0');
  std::string bomb;
  ASSERT_EQ(CompressBuffer(zeros.data(), zeros.size(), &bomb), 0);
  EXPECT_LT(bomb.size(), 200u * 1024);
  std::string out;
  EXPECT_EQ(UncompressBuffer(bomb.data(), bomb.size(), &out), -3);
  // Exactly at the cap is still fine.
  ASSERT_EQ(CompressBuffer(zeros.data(), kMaxInflatedDocumentBytes, &bomb), 0);
  EXPECT_EQ(UncompressBuffer(bomb.data(), bomb.size(), &out), 0);
  EXPECT_EQ(out.size(), kMaxInflatedDocumentBytes);
}

}  // namespace
}  // namespace vorn
