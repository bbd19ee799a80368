/*
 * Compresses a whole buffer in one call, between a fixed header and a trailer written by hand.
 * Input goes in by pieces and output grows by steps, and the checksum runs over the same pieces as
 * the compressor.
 */
#include "server/web/gzip.h"

#include <zlib.h>

#include "shared/binary_io.h"

namespace vorn {

namespace {

constexpr size_t kStepBytes = 16384;                // output produced per deflate call
constexpr size_t kMaxInputPiece = size_t{1} << 30;  // zlib counts input in 32 bits
constexpr int kRawDeflateWindowBits = -15;          // negative: no zlib wrapper
constexpr int kMemoryLevel = 8;

const unsigned char kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

}  // namespace

int GzipCompress(std::string* out, const char* data, size_t length, int level) {
  out->assign(reinterpret_cast<const char*>(kGzipHeader), sizeof(kGzipHeader));
  z_stream stream{};
  int rc = deflateInit2(&stream, level, Z_DEFLATED, kRawDeflateWindowBits, kMemoryLevel,
                        Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    out->clear();
    return rc;
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t offset = 0;
  for (;;) {
    // The next piece waits until zlib has used up the last, so each byte enters the checksum once.
    if (stream.avail_in == 0 && offset < length) {
      size_t piece = length - offset < kMaxInputPiece ? length - offset : kMaxInputPiece;
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + offset));
      stream.avail_in = static_cast<uInt>(piece);
      crc = crc32(crc, stream.next_in, stream.avail_in);
      offset += piece;
    }
    // Once offset reaches length every further call asks to finish; empty input does so at once.
    int flush = offset == length ? Z_FINISH : Z_NO_FLUSH;
    size_t before = out->size();
    out->resize(before + kStepBytes);
    // Taken anew each round, since resize may move the buffer.
    stream.next_out = reinterpret_cast<Bytef*>(&(*out)[before]);
    stream.avail_out = static_cast<uInt>(kStepBytes);
    rc = deflate(&stream, flush);
    // Cuts the unused tail: with 16000 bytes left over, 384 of the 16384 stay.
    out->resize(before + kStepBytes - stream.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      deflateEnd(&stream);
      out->clear();
      return rc;
    }
  }
  deflateEnd(&stream);
  BinaryWriter trailer(out);
  trailer.WriteInt32(static_cast<uint32_t>(crc));
  trailer.WriteInt32(static_cast<uint32_t>(length & 0xFFFFFFFFu));
  return Z_OK;
}

}  // namespace vorn
