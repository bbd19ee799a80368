// The transfer form of project documents: a zlib stream (RFC 1950) at
// zlib's default level, produced and consumed in 16384-byte pieces. get_file
// and sync_file answer a compressed document body; sync_file receives one;
// the server inflates an uploaded document with the same code before it
// writes the worker's document file, each side with its own output cap.
//
// Statuses are zlib's: 0 (Z_OK) for success, -3 (Z_DATA_ERROR) for damaged,
// cut-short, unfinished or oversized data, -4 (Z_MEM_ERROR) when memory runs
// out. Thread-safe (no shared state).

#ifndef VORN_SHARED_DOCUMENT_COMPRESSION_H_
#define VORN_SHARED_DOCUMENT_COMPRESSION_H_

#include <cstddef>
#include <string>

namespace vorn {

// Piece size of the zlib loops (bytes).
constexpr size_t kCompressionPieceBytes = 16384;

// The largest document body that UncompressBuffer produces (bytes). A few
// hundred bytes of hostile input can announce gigabytes; beyond this the
// data counts as damaged.
constexpr size_t kMaxInflatedDocumentBytes = 64u * 1024 * 1024;

// Replaces `*out` with the compressed form of the `size` bytes at `data`.
// Returns 0, or a negative zlib status (then `*out` is unspecified).
int CompressBuffer(const void* data, size_t size, std::string* out);

// Replaces `*out` with the inflated bytes. 0 only when the stream ended
// properly; empty input, a stream that is cut short, needs a preset
// dictionary or would inflate beyond `max_output` bytes gives -3.
int UncompressBuffer(const void* data, size_t size, std::string* out,
                     size_t max_output = kMaxInflatedDocumentBytes);

}  // namespace vorn

#endif  // VORN_SHARED_DOCUMENT_COMPRESSION_H_
