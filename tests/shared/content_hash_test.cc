#include "shared/content_hash.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "platform/guarded_mapping.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

// The same 1,000 bytes every run (a linear congruential sequence).
std::string SampleBytes() {
  std::string bytes;
  uint32_t x = 12345;
  for (int i = 0; i < 1000; ++i) {
    x = x * 1103515245u + 12345u;
    bytes += static_cast<char>(x >> 16);
  }
  return bytes;
}

// The hash names group files in journals and index files already on disk:
// a faster way of taking it must give the very same values. Lengths on
// both sides of the 32-byte block and of the 8-byte word.
TEST(ContentHashTest, GivesTheValuesFilesOnDiskNameTheirBytesBy) {
  const struct {
    size_t length;
    uint64_t hash;
  } kCases[] = {
      {0, 0x3fdf455f9dcf1e62ull},    {1, 0x2fb5bffbbf576bbeull},  {7, 0x6084eea13a476c9cull},
      {8, 0x2debc4a965cc11efull},    {31, 0x6cbbfdbe8d669898ull}, {32, 0xcf01c3b2a77d9c5eull},
      {33, 0xd4144e488f1f41e8ull},   {64, 0xf93a37dd952b1111ull}, {100, 0xa0c234cebb14e0d3ull},
      {1000, 0x2a86f8f37d6c0ad8ull},
  };
  const std::string bytes = SampleBytes();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(HashContent(std::string_view(bytes).substr(0, c.length)), c.hash);
  }
}

TEST(ContentHashTest, PiecesOfAnyLengthGiveTheHashOfTheWhole) {
  const std::string bytes = SampleBytes();
  for (size_t first : {size_t{0}, size_t{5}, size_t{31}, size_t{32}, size_t{45}}) {
    for (size_t second : {size_t{0}, size_t{3}, size_t{40}, size_t{64}}) {
      SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
      CContentHash hash;
      hash.Update(bytes.data(), first);
      hash.Update(bytes.data() + first, second);
      hash.Update(bytes.data() + first + second, bytes.size() - first - second);
      EXPECT_EQ(hash.Finish(), 0x2a86f8f37d6c0ad8ull);
    }
  }
}

// A mapped file hashed by reading it through its descriptor gives the
// hash of the bytes the mapping shows, whether it ends within a piece or
// on a piece's edge, and nothing once the file is shorter than asked.
TEST(ContentHashTest, AMappedFileReadThroughItsDescriptorHashesAsItsBytes) {
  test::CTempFolder tmp;
  const std::string path = tmp.Path("GROUP1.DBF");
  for (size_t size : {size_t{0}, size_t{1000}, size_t{256} << 10, (size_t{600} << 10) + 7}) {
    SCOPED_TRACE(size);
    std::string bytes;
    while (bytes.size() < size) bytes += SampleBytes();
    bytes.resize(size);
    ASSERT_TRUE(SafeReplaceFile(path, bytes));
    CGuardedMapping mapping;
    ASSERT_TRUE(mapping.Open(path));
    EXPECT_EQ(HashContentOfMappedFile(mapping, size), HashContent(mapping.bytes()));
    if (size > 8) {
      EXPECT_EQ(HashContentOfMappedFile(mapping, size - 8),
                HashContent(mapping.bytes().substr(0, size - 8)));
    }
    EXPECT_EQ(HashContentOfMappedFile(mapping, size + 1), std::nullopt);
  }
}

}  // namespace
}  // namespace vorn
