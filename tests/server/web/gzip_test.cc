/*
 * Round-trips data through GzipCompress and zlib's inflate. Gunzip is the decoding half; the tests
 * also look at the raw member, because a correct round trip alone doesn't show which CRC and
 * length bytes were written.
 */
#include "server/web/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace vorn {
namespace {

// Inflates in pieces of up to 64 KiB for as long as zlib reports Z_OK. A truncated or damaged
// member ends the loop with another code, which fails the check below, and the bytes decoded so
// far are returned.
std::string Gunzip(const std::string& member) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 16 + 15), Z_OK);  // 16: expect the gzip wrapper
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  std::string out;
  char buffer[65536];
  int rc;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);  // nothing behind the member
  inflateEnd(&stream);
  return out;
}

TEST(GzipTest, EmptyInputIsHeaderEmptyBlockAndZeroTrailer) {
  std::string out = "stale";
  ASSERT_EQ(GzipCompress(&out, "", 0, 9), 0);
  const unsigned char expected[] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0,
                                    0x03, 0x00, 0,    0, 0, 0, 0, 0, 0, 0};
  // The explicit length matters: the zero bytes would end a C string early.
  EXPECT_EQ(out, std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
}

TEST(GzipTest, MembersInflateBackAndCarryCrcAndLength) {
  std::mt19937 random(42);
  std::string text;
  // random() % 15 gives 0 to 14, so the literal's terminating zero is never picked.
  for (int i = 0; i < 300000; ++i)
    text.push_back(static_cast<char>("abcdefgh \n{}();"[random() % 15]));
  std::string noise(100000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (const std::string* data : {&text, &noise}) {
    for (int level : {1, 9}) {
      std::string member;
      ASSERT_EQ(GzipCompress(&member, data->data(), data->size(), level), 0);
      EXPECT_EQ(Gunzip(member), *data);
      uint32_t crc = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(data->data()), static_cast<uInt>(data->size())));
      const unsigned char* tail =
          reinterpret_cast<const unsigned char*>(member.data() + member.size() - 8);
      // The top byte is widened first: 0x80 << 24 doesn't fit in an int.
      EXPECT_EQ(tail[0] | tail[1] << 8 | tail[2] << 16 | uint32_t{tail[3]} << 24, crc);
      EXPECT_EQ(tail[4] | tail[5] << 8 | tail[6] << 16 | uint32_t{tail[7]} << 24, data->size());
    }
  }
  std::string member;
  EXPECT_NE(GzipCompress(&member, text.data(), text.size(), 42), 0);  // bad level
  EXPECT_TRUE(member.empty());
}

}  // namespace
}  // namespace vorn
