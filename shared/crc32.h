// The CRC-32 of zlib (the polynomial of gzip and PNG) over a byte string,
// for files that check each record they hold (the worker's journal).
// Example: Crc32("123456789") is 0xCBF43926.
//
// Thread-safe (no state).

#ifndef VORN_SHARED_CRC32_H_
#define VORN_SHARED_CRC32_H_

#include <cstdint>
#include <string_view>

namespace vorn {

uint32_t Crc32(std::string_view bytes);

}  // namespace vorn

#endif  // VORN_SHARED_CRC32_H_
