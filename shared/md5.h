// MD5 message digest (RFC 1321).
//
// Used for password digests (MD5 of the UTF-8 password, unsalted, as the
// account records have always stored them) and for checking uploaded data
// against the key the client announced. MD5 is broken for collision
// resistance; do not pick it for any new security use.
//
// Thread-safety: all state lives in the caller's Md5Context, so any number of
// threads may digest at once.

#ifndef VORN_SHARED_MD5_H_
#define VORN_SHARED_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

constexpr size_t kMd5DigestSize = 16;  // bytes

struct Md5Context {
  uint32_t bit_count[2];           // message length in bits, low word first
  uint32_t state[4];               // chaining words A, B, C, D
  uint8_t buffer[64];              // bytes of the block not yet compressed
  uint8_t digest[kMd5DigestSize];  // filled by Md5Final
};

void Md5Init(Md5Context* context);
// Appends `length` bytes; each full 64-byte block is compressed at once.
void Md5Update(Md5Context* context, const void* data, uint32_t length);
// Pads, compresses and stores the digest (little-endian words) in
// context->digest.
void Md5Final(Md5Context* context);

// One-shot digest of `length` bytes into output[0..15].
void Md5Digest(const void* data, size_t length, uint8_t output[kMd5DigestSize]);

// The form in which an upload announces its data: each digest byte as
// lower-case hexadecimal without a leading zero (one or two digits a byte),
// one after the other. Example: "abc" gives "90150983cd24fb0d6963f7d28e17f72".
std::string Md5KeyText(const void* data, size_t length);

}  // namespace vorn

#endif  // VORN_SHARED_MD5_H_
