// One gzip member (RFC 1952) around a raw deflate stream, framed by hand:
//
//   header   10 bytes  1F 8B 08 00  00 00 00 00  00 00
//                      (magic, deflate, no flags, no time, no extra flags, OS 0)
//   body     raw deflate of the data (window 2^15, memory level 8)
//   trailer   8 bytes  CRC-32 of the data, then its length mod 2^32,
//                      both little-endian
//
// Example: the empty input gives 1F 8B 08 00 00 00 00 00 00 00 03 00
// followed by eight zero bytes. Thread-safe.

#ifndef VORN_SERVER_WEB_GZIP_H_
#define VORN_SERVER_WEB_GZIP_H_

#include <cstddef>
#include <string>

namespace vorn {

// Replaces *out with the gzip member of data[0, length) compressed at
// `level` (0 to 9). Returns 0, or the compression library's error code (and
// *out is then empty).
int GzipCompress(std::string* out, const char* data, size_t length, int level);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_GZIP_H_
