/*
 * Computes MD5 digests, in steps or in one call. Md5Init sets the start state, Md5Update may then
 * run repeatedly, and Md5Final ends the message; Md5Digest runs that sequence on a context of its
 * own. Compress mixes one 64-byte block at a time, while the context carries the chaining words,
 * the bit count and an unfinished block between calls.
 */
#include "shared/md5.h"

#include <cstdio>
#include <cstring>

namespace vorn {
namespace {

// Message words and the digest are little-endian whatever the machine is.
uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// n must be 1 to 31, because a shift by 32 is undefined; kShift holds 4 to 23.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Each bit of x chooses: y where it is 1, z where it is 0. In G, z chooses between x and y.
uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// T[i] = floor(|sin(i + 1)| * 2^32).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Compress(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0:
        f = F(b, c, d);
        k = i;
        break;
      case 1:
        f = G(b, c, d);
        // The factors 5, 3 and 7 share no divisor with 16, so a round uses each message word once.
        // Here i = 16, 17, 18 picks words 1, 6, 11.
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = H(b, c, d);
        k = (3 * i + 5) % 16;
        break;
      default:
        f = I(b, c, d);
        k = (7 * i) % 16;
        break;
    }
    // Sums wrap modulo 2^32, as MD5 requires. t must be taken before the registers move, since a
    // is overwritten next.
    const uint32_t t = a + f + x[k] + kT[i];
    a = d;
    d = c;
    c = b;
    b = b + Rotl(t, kShift[round][i % 4]);
  }
  // state still holds the values from before this block, and adding them chains the blocks
  // together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Init(Md5Context* context) {
  context->bit_count[0] = context->bit_count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void Md5Update(Md5Context* context, const void* data, uint32_t length) {
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // Bytes waiting in the buffer, 0 to 63; read before the count below takes in the new data.
  uint32_t used = (context->bit_count[0] >> 3) & 0x3f;
  const uint32_t low_bits = length << 3;
  context->bit_count[0] += low_bits;
  // A sum smaller than what was added has wrapped, so carry one. The next line adds the three bits
  // that length << 3 lost: 0x40000000 bytes give low word 0 and high word 2.
  if (context->bit_count[0] < low_bits) ++context->bit_count[1];
  context->bit_count[1] += length >> 29;

  uint32_t i = 0;
  const uint32_t room = 64 - used;
  // With 60 bytes waiting and 70 new ones, 4 complete the buffered block, 64 are compressed
  // straight from the input and 2 are kept for later.
  if (length >= room) {
    std::memcpy(context->buffer + used, input, room);
    Compress(context->state, context->buffer);
    for (i = room; i + 63 < length; i += 64) Compress(context->state, input + i);
    used = 0;
  }
  if (length > i) std::memcpy(context->buffer + used, input + i, length - i);
}

void Md5Final(Md5Context* context) {
  uint8_t bits[8];
  // The length must be saved first, because the padding also goes through Md5Update and raises the
  // count.
  StoreLe32(bits, context->bit_count[0]);
  StoreLe32(bits + 4, context->bit_count[1]);
  const uint32_t used = (context->bit_count[0] >> 3) & 0x3f;
  // Padding leaves exactly 8 bytes of a block for the length, and is 1 to 64 bytes long: 53 after
  // 3 waiting bytes, 60 after 60, which needs a second block.
  const uint32_t pad_length = used < 56 ? 56 - used : 120 - used;
  static const uint8_t kPadding[64] = {0x80};
  Md5Update(context, kPadding, pad_length);
  Md5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(context->digest + 4 * i, context->state[i]);
}

void Md5Digest(const void* data, size_t length, uint8_t output[kMd5DigestSize]) {
  Md5Context context;
  Md5Init(&context);
  // Md5Update counts in 32 bits; larger buffers go in pieces.
  const uint8_t* p = static_cast<const uint8_t*>(data);
  constexpr size_t kPiece = 0x40000000;
  while (length > kPiece) {
    Md5Update(&context, p, static_cast<uint32_t>(kPiece));
    p += kPiece;
    length -= kPiece;
  }
  Md5Update(&context, p, static_cast<uint32_t>(length));
  Md5Final(&context);
  std::memcpy(output, context.digest, kMd5DigestSize);
}

std::string Md5KeyText(const void* data, size_t length) {
  uint8_t digest[kMd5DigestSize];
  Md5Digest(data, length, digest);
  std::string text;
  char piece[3];
  for (uint8_t byte : digest) {
    // A byte 0x05 adds only "5", so the text has 16 to 32 characters and must be compared with
    // text made the same way.
    std::snprintf(piece, sizeof(piece), "%x", byte);
    text += piece;
  }
  return text;
}

}  // namespace vorn
