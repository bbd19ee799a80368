// SHA-1 message digest (FIPS 180-1) with a digest comparison.
//
// Kept as a facility of the web layer; nothing in the server calls it today.
// SHA-1 is broken for collision resistance: do not use it for new security
// purposes (signatures, password storage, integrity against an attacker).
//
// Thread-safety: all state lives in the caller's Sha1Context.

#ifndef VORN_SERVER_WEB_UTIL_SHA1_H_
#define VORN_SERVER_WEB_UTIL_SHA1_H_

#include <cstddef>
#include <cstdint>

namespace vorn {

constexpr size_t kSha1DigestSize = 20;  // bytes

struct Sha1Context {
  uint32_t state[5];      // chaining words
  uint32_t bit_count[2];  // message length in bits, low word first
  uint8_t block[64];      // bytes waiting to be compressed
  uint32_t used;          // number of bytes waiting in block (0 to 63)
};

void Sha1Init(Sha1Context* context);
void Sha1Update(Sha1Context* context, const void* data, uint32_t length);
// Pads, compresses and writes the digest, big-endian word by word, to
// output[0..19].
void Sha1Final(Sha1Context* context, uint8_t output[kSha1DigestSize]);

// One-shot digest into output[0..19]; returns output.
uint8_t* Sha1Digest(const void* data, size_t length, uint8_t output[kSha1DigestSize]);

// True when the digest of the data equals expected[0..19].
bool Sha1Verify(const void* data, size_t length, const uint8_t expected[kSha1DigestSize]);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_UTIL_SHA1_H_
