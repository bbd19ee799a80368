// Big-endian 32-bit words, the byte order of SHA-1 and DES blocks. (Files
// and the worker link are little-endian and use shared/binary_io.h.)
//
// Example: StoreBe32(p, 0x01020304) writes 01 02 03 04.

#ifndef VORN_SERVER_WEB_UTIL_BIG_ENDIAN_H_
#define VORN_SERVER_WEB_UTIL_BIG_ENDIAN_H_

#include <cstdint>

namespace vorn {

inline uint32_t LoadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace vorn

#endif  // VORN_SERVER_WEB_UTIL_BIG_ENDIAN_H_
