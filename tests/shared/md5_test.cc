#include "shared/md5.h"

#include <algorithm>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/hex_text.h"

namespace vorn {
namespace {

using test::HexText;

struct Md5Case {
  std::string message;
  const char* md5;
};

const Md5Case kMd5Cases[] = {
    // RFC 1321 test suite.
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    // 56 bytes: the length needs a second block.
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "8215ef0796a20bcaaae116d3876c664a"},
    // Padding boundaries: 55 bytes pad within the block, 56 need another,
    // 64 fill one exactly.
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
};

TEST(Md5Test, KnownAnswers) {
  for (const Md5Case& c : kMd5Cases) {
    uint8_t digest[kMd5DigestSize];
    Md5Digest(c.message.data(), c.message.size(), digest);
    EXPECT_EQ(HexText(digest, sizeof(digest)), c.md5) << "length " << c.message.size();
  }
}

TEST(Md5Test, PiecewiseUpdatesGiveTheOneShotDigest) {
  // Pieces that straddle the 64-byte block boundary in every way.
  const std::string message(200, 'x');
  uint8_t expected[kMd5DigestSize];
  Md5Digest(message.data(), message.size(), expected);
  for (size_t piece : {1u, 7u, 55u, 63u, 64u, 65u}) {
    Md5Context context;
    Md5Init(&context);
    for (size_t at = 0; at < message.size(); at += piece) {
      Md5Update(&context, message.data() + at,
                static_cast<uint32_t>(std::min(piece, message.size() - at)));
    }
    Md5Final(&context);
    EXPECT_EQ(HexText(context.digest, 16), HexText(expected, 16)) << "piece " << piece;
  }
}

TEST(Md5Test, KeyTextDropsLeadingZeroOfEachByte) {
  // 90 01 50 ...: the byte 01 is written as "1".
  EXPECT_EQ(Md5KeyText("abc", 3), "90150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5KeyText("abc", 3).size(), 31u);
  // d4 1d 8c d9 8f 00 b2 04 ...: 00 as "0", 04 as "4".
  EXPECT_EQ(Md5KeyText("", 0), "d41d8cd98f0b24e980998ecf8427e");
}

}  // namespace
}  // namespace vorn
