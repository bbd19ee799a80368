// Fixed-width little-endian integers in byte strings, for the files whose
// layout is written out byte by byte (the worker's journal, for one).
//
// Put* appends to a string; Decode* reads at a position the caller has
// checked to lie inside the bytes. Example: PutFixed32(&out, 0x11223344)
// appends 44 33 22 11.
//
// Thread-safe (no state).

#ifndef VORN_SHARED_FIXED_CODING_H_
#define VORN_SHARED_FIXED_CODING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

inline void EncodeFixed32(char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
}

inline void PutFixed32(std::string* out, uint32_t value) {
  char bytes[4];
  EncodeFixed32(bytes, value);
  out->append(bytes, 4);
}

inline void PutFixed64(std::string* out, uint64_t value) {
  PutFixed32(out, static_cast<uint32_t>(value));
  PutFixed32(out, static_cast<uint32_t>(value >> 32));
}

// REQUIRES: at + 4 <= bytes.size().
inline uint32_t DecodeFixed32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

// REQUIRES: at + 8 <= bytes.size().
inline uint64_t DecodeFixed64(std::string_view bytes, size_t at) {
  return static_cast<uint64_t>(DecodeFixed32(bytes, at)) |
         (static_cast<uint64_t>(DecodeFixed32(bytes, at + 4)) << 32);
}

}  // namespace vorn

#endif  // VORN_SHARED_FIXED_CODING_H_
