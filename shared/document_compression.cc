/*
 * Runs zlib's deflate and inflate over a whole buffer, appending the result to a string one
 * fixed-size piece at a time. Both directions share one loop shape: refill the input when zlib has
 * used it up, offer an empty piece, append what was produced, and stop at the end of the stream or
 * on an error. Each exit from the loop passes through the matching End call, which frees zlib's
 * state.
 */
#include "shared/document_compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace vorn {

namespace {

// zlib counts input in uInt; larger inputs are fed in slices of this size.
constexpr size_t kMaxInputSlice = 1u << 30;

}  // namespace

int CompressBuffer(const void* data, size_t size, std::string* out) {
  out->clear();
  z_stream stream{};
  int status = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
  if (status != Z_OK) return status;
  const Bytef* next = static_cast<const Bytef*>(data);
  size_t left = size;
  unsigned char piece[kCompressionPieceBytes];
  try {
    for (;;) {
      if (stream.avail_in == 0 && left > 0) {
        const size_t slice = std::min(left, kMaxInputSlice);
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = static_cast<uInt>(slice);
        next += slice;
        left -= slice;
      }
      // The refill above has already lowered left, so Z_FINISH accompanies the last slice and
      // every call after it. Empty input finishes at once and still yields a complete stream.
      const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
      stream.next_out = piece;
      stream.avail_out = sizeof(piece);
      status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) break;
      out->append(reinterpret_cast<const char*>(piece), sizeof(piece) - stream.avail_out);
      if (status == Z_STREAM_END) {
        status = Z_OK;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // Growing the string can throw; catching it here lets deflateEnd below still run.
    status = Z_MEM_ERROR;
  }
  deflateEnd(&stream);
  return status;
}

int UncompressBuffer(const void* data, size_t size, std::string* out, size_t max_output) {
  out->clear();
  if (size == 0) return Z_DATA_ERROR;
  z_stream stream{};
  int status = inflateInit(&stream);
  if (status != Z_OK) return status;
  const Bytef* next = static_cast<const Bytef*>(data);
  size_t left = size;
  unsigned char piece[kCompressionPieceBytes];
  try {
    for (;;) {
      if (stream.avail_in == 0 && left > 0) {
        const size_t slice = std::min(left, kMaxInputSlice);
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = static_cast<uInt>(slice);
        next += slice;
        left -= slice;
      }
      stream.next_out = piece;
      stream.avail_out = sizeof(piece);
      status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
        status = Z_DATA_ERROR;
        break;
      }
      if (status == Z_DATA_ERROR || status == Z_MEM_ERROR) break;
      const size_t produced = sizeof(piece) - stream.avail_out;
      // Compares with the room left, before appending. With max_output 20000, a first piece of
      // 16384 leaves 3616, so a second piece of 4000 is refused. The inner min keeps the unsigned
      // subtraction from wrapping.
      if (produced > max_output - std::min(max_output, out->size())) {
        status = Z_DATA_ERROR;
        break;
      }
      out->append(reinterpret_cast<const char*>(piece), produced);
      if (status == Z_STREAM_END) {
        status = Z_OK;
        break;
      }
      // A piece that was not filled means zlib has consumed all it was
      // given; with no more input the stream is cut short.
      if (stream.avail_out != 0 && stream.avail_in == 0 && left == 0) {
        status = Z_DATA_ERROR;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    status = Z_MEM_ERROR;
  }
  inflateEnd(&stream);
  return status;
}

}  // namespace vorn
