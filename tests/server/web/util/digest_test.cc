/*
 * Checks the SHA-1 and DES routines against known answers written as hex text. SHA-1 runs both in
 * one call and in pieces, and its verify function must notice a single changed bit. DES works in
 * place, so most tests encrypt a buffer and then decrypt the same bytes back to the start. The
 * last test switches DES to another mode through state shared between calls, then confirms that
 * the standard functions still give the standard result.
 */
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "server/web/util/block_cipher.h"
#include "server/web/util/sha1.h"
#include "tests/support/hex_text.h"

namespace vorn {
namespace {

using test::HexText;

// Turns each pair of hex digits into one byte, so "1334" gives 0x13 and 0x34. A leftover odd digit
// is ignored, and std::stoi throws if a pair does not start with a hex digit.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

struct Sha1Case {
  std::string message;
  const char* sha1;
};

const Sha1Case kSha1Cases[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    // FIPS 180-1 second vector (56 bytes: the length needs a second block).
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    // Padding boundaries: 55 bytes pad within the block, 56 need another,
    // 64 fill one exactly.
    {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
};

TEST(Sha1Test, KnownAnswers) {
  for (const Sha1Case& c : kSha1Cases) {
    uint8_t digest[kSha1DigestSize];
    // The call returns the buffer it was given, which lets callers use the result directly.
    EXPECT_EQ(Sha1Digest(c.message.data(), c.message.size(), digest), digest);
    EXPECT_EQ(HexText(digest, sizeof(digest)), c.sha1) << "length " << c.message.size();
  }
}

TEST(Sha1Test, MillionAsInPieces) {
  Sha1Context context;
  Sha1Init(&context);
  const std::string piece(1000, 'a');
  // 1000 is 15 blocks of 64 bytes plus 40, so most calls end inside a block and the context must
  // carry the rest into the next one. Only every eighth call ends on a block boundary.
  for (int i = 0; i < 1000; ++i) Sha1Update(&context, piece.data(), 1000);
  uint8_t digest[kSha1DigestSize];
  Sha1Final(&context, digest);
  EXPECT_EQ(HexText(digest, sizeof(digest)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1Test, VerifyComparesAllTwentyBytes) {
  uint8_t expected[kSha1DigestSize];
  Sha1Digest("abc", 3, expected);
  EXPECT_TRUE(Sha1Verify("abc", 3, expected));
  // Flips one bit in the last byte, so a comparison that stopped early would still accept the
  // digest.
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
    EXPECT_EQ(HexText(bytes, 8), c.cipher) << c.key;
    // Works on the ciphertext left in the same buffer by the encryption above, so the order of the
    // two calls matters.
    ASSERT_EQ(DesDecryptBlock(bytes, key_bytes), 1);
    EXPECT_EQ(HexText(bytes, 8), c.plain) << c.key;
  }
}

TEST(DesTest, BufferLeavesThePartialTailAlone) {
  const std::string key = FromHex("0123456789abcdef");
  const auto* key_bytes = reinterpret_cast<const uint8_t*>(key.data());
  std::string buffer = "Now is the time for all ";  // 24 bytes: three blocks
  // 12 bytes hold one whole block and four bytes over. "Now is t" is encrypted and "he t" must
  // stay as it was.
  buffer.resize(12);
  ASSERT_EQ(DesEncryptBuffer(reinterpret_cast<uint8_t*>(buffer.data()), 12, key_bytes), 1);
  EXPECT_EQ(HexText(reinterpret_cast<const uint8_t*>(buffer.data()), 8), "3fa40e8a984d4815");
  EXPECT_EQ(buffer.substr(8), "he t");

  std::string whole = "Now is the time for all ";
  ASSERT_EQ(DesEncryptBuffer(reinterpret_cast<uint8_t*>(whole.data()), 24, key_bytes), 1);
  // FIPS 81 ECB sample.
  EXPECT_EQ(HexText(reinterpret_cast<const uint8_t*>(whole.data()), 24),
            "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
  ASSERT_EQ(DesDecryptBuffer(reinterpret_cast<uint8_t*>(whole.data()), 24, key_bytes), 1);
  EXPECT_EQ(whole, "Now is the time for all ");

  // With less than one block nothing is changed, yet the call still reports success with 1.
  std::string short_buffer = "short";
  EXPECT_EQ(DesEncryptBuffer(reinterpret_cast<uint8_t*>(short_buffer.data()), 5, key_bytes), 1);
  EXPECT_EQ(short_buffer, "short");
}

TEST(DesTest, ModeWithoutPermutationsRoundTrips) {
  // DesInit reports success with 0, unlike the block functions, which return 1. The calls here
  // pass no context: mode and key stay in shared state, so DesInit and DesSetKey must come before
  // DesEncipher.
  ASSERT_EQ(DesInit(1), 0);
  const std::string key = FromHex("133457799bbcdff1");
  DesSetKey(reinterpret_cast<const uint8_t*>(key.data()));
  std::string block = FromHex("0123456789abcdef");
  auto* bytes = reinterpret_cast<uint8_t*>(block.data());
  DesEncipher(bytes);
  // The output must differ from the plaintext and from the standard ciphertext, which shows that
  // the mode took effect.
  EXPECT_NE(HexText(bytes, 8), "0123456789abcdef");
  EXPECT_NE(HexText(bytes, 8), "85e813540f0ab405");
  DesDecipher(bytes);
  EXPECT_EQ(HexText(bytes, 8), "0123456789abcdef");
  // Tables left behind in another mode do not leak into standard DES.
  ASSERT_EQ(DesEncryptBlock(bytes, reinterpret_cast<const uint8_t*>(key.data())), 1);
  EXPECT_EQ(HexText(bytes, 8), "85e813540f0ab405");
}

}  // namespace
}  // namespace vorn
