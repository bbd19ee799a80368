/*
 * Hashes a message of any length by gathering input into 64-byte blocks and folding each full
 * block into five chaining words. Sha1Init must come first, then any number of Sha1Update calls,
 * then one Sha1Final, which feeds its padding through Sha1Update too; a context needs Sha1Init
 * again before the next message. Sha1Digest runs that sequence on a local context, and Sha1Verify
 * compares its result.
 */
#include "server/web/util/sha1.h"

#include <algorithm>
#include <cstring>

#include "server/web/util/big_endian.h"

namespace vorn {
namespace {

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Compress(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void Sha1Init(Sha1Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->state[4] = 0xc3d2e1f0;
  context->bit_count[0] = context->bit_count[1] = 0;
  context->used = 0;
}

void Sha1Update(Sha1Context* context, const void* data, uint32_t length) {
  const uint8_t* input = static_cast<const uint8_t*>(data);
  const uint32_t low_bits = length << 3;
  context->bit_count[0] += low_bits;
  // An unsigned sum smaller than its addend has wrapped, so a carry goes to the high word. The top
  // three bits that the shift dropped follow: 0x20000000 bytes add 0 here and 1 there.
  if (context->bit_count[0] < low_bits) ++context->bit_count[1];
  context->bit_count[1] += length >> 29;
  while (length > 0) {
    const uint32_t take = std::min<uint32_t>(64 - context->used, length);
    std::memcpy(context->block + context->used, input, take);
    context->used += take;
    input += take;
    length -= take;
    if (context->used == 64) {
      Compress(context->state, context->block);
      context->used = 0;
    }
  }
}

void Sha1Final(Sha1Context* context, uint8_t output[kSha1DigestSize]) {
  uint8_t bits[8];
  // The length is saved before padding, because the Sha1Update calls below also advance bit_count.
  StoreBe32(bits, context->bit_count[1]);
  StoreBe32(bits + 4, context->bit_count[0]);
  static const uint8_t kPadding[64] = {0x80};
  // Padding ends at byte 56 of a block, leaving 8 for the length. With 60 bytes waiting, 60 more
  // are needed, spilling into a second block; with 56, a full 64.
  const uint32_t pad_length = context->used < 56 ? 56 - context->used : 120 - context->used;
  Sha1Update(context, kPadding, pad_length);
  Sha1Update(context, bits, 8);
  for (int i = 0; i < 5; ++i) StoreBe32(output + 4 * i, context->state[i]);
}

uint8_t* Sha1Digest(const void* data, size_t length, uint8_t output[kSha1DigestSize]) {
  Sha1Context context;
  Sha1Init(&context);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Sha1Update takes a 32-bit length, so larger input goes in pieces of 2^30 bytes.
  constexpr size_t kPiece = 0x40000000;
  while (length > kPiece) {
    Sha1Update(&context, p, static_cast<uint32_t>(kPiece));
    p += kPiece;
    length -= kPiece;
  }
  Sha1Update(&context, p, static_cast<uint32_t>(length));
  Sha1Final(&context, output);
  return output;
}

bool Sha1Verify(const void* data, size_t length, const uint8_t expected[kSha1DigestSize]) {
  uint8_t digest[kSha1DigestSize];
  Sha1Digest(data, length, digest);
  return std::memcmp(digest, expected, kSha1DigestSize) == 0;
}

}  // namespace vorn
