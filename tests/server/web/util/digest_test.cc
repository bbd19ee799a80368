#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "server/web/util/block_cipher.h"
#include "server/web/util/md5.h"
#include "server/web/util/sha1.h"

namespace vorn {
namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

struct DigestCase {
  std::string message;
  const char* md5;
  const char* sha1;  // null where no published value is used
};

const DigestCase kDigestCases[] = {
    // RFC 1321 test suite.
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"a", "0cc175b9c0f1b6a831c399e269772661", nullptr},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a", nullptr},
    // FIPS 180-1 second vector (56 bytes: the length needs a second block).
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    // Padding boundaries: 55 bytes pad within the block, 56 need another,
    // 64 fill one exactly.
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65",
     "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218",
     "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5",
     "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367",
     "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435",
     "11655326c708d70319be2610e8a57d9a5b959d3b"},
};

TEST(Md5Test, KnownAnswers) {
  for (const DigestCase& c : kDigestCases) {
    uint8_t digest[kMd5DigestSize];
    Md5Digest(c.message.data(), c.message.size(), digest);
    EXPECT_EQ(Hex(digest, sizeof(digest)), c.md5) << "length " << c.message.size();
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
    EXPECT_EQ(Hex(context.digest, 16), Hex(expected, 16)) << "piece " << piece;
  }
}

TEST(Md5Test, KeyTextDropsLeadingZeroOfEachByte) {
  // 90 01 50 ...: the byte 01 is written as "1".
  EXPECT_EQ(Md5KeyText("abc", 3), "90150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5KeyText("abc", 3).size(), 31u);
  // d4 1d 8c d9 8f 00 b2 04 ...: 00 as "0", 04 as "4".
  EXPECT_EQ(Md5KeyText("", 0), "d41d8cd98f0b24e980998ecf8427e");
}

TEST(Sha1Test, KnownAnswers) {
  for (const DigestCase& c : kDigestCases) {
    if (c.sha1 == nullptr) continue;
    uint8_t digest[kSha1DigestSize];
    EXPECT_EQ(Sha1Digest(c.message.data(), c.message.size(), digest), digest);
    EXPECT_EQ(Hex(digest, sizeof(digest)), c.sha1) << "length " << c.message.size();
  }
}

TEST(Sha1Test, MillionAsInPieces) {
  Sha1Context context;
  Sha1Init(&context);
  const std::string piece(1000, 'a');
  for (int i = 0; i < 1000; ++i) Sha1Update(&context, piece.data(), 1000);
  uint8_t digest[kSha1DigestSize];
  Sha1Final(&context, digest);
  EXPECT_EQ(Hex(digest, sizeof(digest)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1Test, VerifyComparesAllTwentyBytes) {
  uint8_t expected[kSha1DigestSize];
  Sha1Digest("abc", 3, expected);
  EXPECT_TRUE(Sha1Verify("abc", 3, expected));
  expected[19] ^= 1;
  EXPECT_FALSE(Sha1Verify("abc", 3, expected));
  EXPECT_FALSE(Sha1Verify("abd", 3, expected));
}

struct DesCase {
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS 46 worked example, FIPS 81 sample, and NBS validation values
// (variable plaintext, variable key, and a key whose output is all zero).
const DesCase kDesCases[] = {
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    // Parity bits are ignored: 0x00 and 0x01 in every byte give one key.
    {"0000000000000000", "95f8a5e5dd31d900", "8000000000000000"},
};

TEST(DesTest, KnownAnswersBothWays) {
  for (const DesCase& c : kDesCases) {
    const std::string key = FromHex(c.key);
    std::string block = FromHex(c.plain);
    auto* bytes = reinterpret_cast<uint8_t*>(block.data());
    const auto* key_bytes = reinterpret_cast<const uint8_t*>(key.data());
    ASSERT_EQ(DesEncryptBlock(bytes, key_bytes), 1);
    EXPECT_EQ(Hex(bytes, 8), c.cipher) << c.key;
    ASSERT_EQ(DesDecryptBlock(bytes, key_bytes), 1);
    EXPECT_EQ(Hex(bytes, 8), c.plain) << c.key;
  }
}

TEST(DesTest, BufferLeavesThePartialTailAlone) {
  const std::string key = FromHex("0123456789abcdef");
  const auto* key_bytes = reinterpret_cast<const uint8_t*>(key.data());
  std::string buffer = "Now is the time for all ";  // 24 bytes: three blocks
  buffer.resize(12);
  ASSERT_EQ(DesEncryptBuffer(reinterpret_cast<uint8_t*>(buffer.data()), 12, key_bytes), 1);
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(buffer.data()), 8), "3fa40e8a984d4815");
  EXPECT_EQ(buffer.substr(8), "he t");

  std::string whole = "Now is the time for all ";
  ASSERT_EQ(DesEncryptBuffer(reinterpret_cast<uint8_t*>(whole.data()), 24, key_bytes), 1);
  // FIPS 81 ECB sample.
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(whole.data()), 24),
            "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
  ASSERT_EQ(DesDecryptBuffer(reinterpret_cast<uint8_t*>(whole.data()), 24, key_bytes), 1);
  EXPECT_EQ(whole, "Now is the time for all ");

  std::string short_buffer = "short";
  EXPECT_EQ(DesEncryptBuffer(reinterpret_cast<uint8_t*>(short_buffer.data()), 5, key_bytes), 1);
  EXPECT_EQ(short_buffer, "short");
}

TEST(DesTest, ModeWithoutPermutationsRoundTrips) {
  ASSERT_EQ(DesInit(1), 0);
  const std::string key = FromHex("133457799bbcdff1");
  DesSetKey(reinterpret_cast<const uint8_t*>(key.data()));
  std::string block = FromHex("0123456789abcdef");
  auto* bytes = reinterpret_cast<uint8_t*>(block.data());
  DesEncipher(bytes);
  EXPECT_NE(Hex(bytes, 8), "0123456789abcdef");
  EXPECT_NE(Hex(bytes, 8), "85e813540f0ab405");
  DesDecipher(bytes);
  EXPECT_EQ(Hex(bytes, 8), "0123456789abcdef");
  // Tables left behind in another mode do not leak into standard DES.
  ASSERT_EQ(DesEncryptBlock(bytes, reinterpret_cast<const uint8_t*>(key.data())), 1);
  EXPECT_EQ(Hex(bytes, 8), "85e813540f0ab405");
}

}  // namespace
}  // namespace vorn
