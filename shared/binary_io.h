// The length-prefixed binary encoding: every binary structure that the
// system stores or sends (the project registry and document files, the
// string lists of the group database, the worker's binary replies, the
// FileInfo records) is built from the elements below, and both programs
// produce and accept exactly these bytes.
//
// Elements (all integers little-endian, no padding, no tags):
//
//   length prefix   every length and element count, shortest form on write:
//                     0 .. 0x7F        1 byte   v
//                     0x80 .. 0x7FFF   2 bytes  (v >> 8) | 0x80, v & 0xFF
//                     0x8000 ..        6 bytes  80 00, then v as 4 bytes LE
//                   A reader also accepts the longer forms: 80 05 reads as 5,
//                   and 80 00 05 00 00 00 reads as 5.
//                   Examples: 127 = 7F; 128 = 80 80; 200 = 80 C8;
//                   0x1234 = 92 34; 0x7FFF = FF FF; 0x8000 = 80 00 00 80 00 00;
//                   70000 = 80 00 70 11 01 00; 0xFFFFFFFF = 80 00 FF FF FF FF.
//   int8/16/32      1, 2, 4 bytes, no prefix; signed values as their
//                   two's-complement bits.
//   UTF-16 string   prefix n (code units), then 2n bytes; any unit value,
//                   0 included, is carried as it is. "" is the byte 00.
//   8-bit string    prefix n (bytes), then the n bytes; no terminator.
//   counted list    prefix n (elements), then the elements back to back.
//                   In use: UTF-16 strings, pairs of u32 (8 bytes: first,
//                   second), raw 16-byte blocks, FileInfo records.
//   record          its fields back to back in its documented order.
//
// Example: the string list ["ab", ""] is 02 02 61 00 62 00 00.
//
// The FileInfo record and its list are read and written here too; their
// layout is described in shared/file_info.h, which also holds their code.

#ifndef VORN_SHARED_BINARY_IO_H_
#define VORN_SHARED_BINARY_IO_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

class CFile;
class CSafeFileWriter;
struct FileInfo;

// One element of a pair list.
using U32Pair = std::pair<uint32_t, uint32_t>;
using PairList = std::vector<U32Pair>;

// An opaque 16-byte block, carried as raw bytes.
using Block16 = std::array<uint8_t, 16>;
using BlockList = std::vector<Block16>;

using StringList = std::vector<std::u16string>;

// Reads the encoding from a byte buffer that the caller keeps alive (a
// request payload or a mapped file); nothing is copied up front, only
// strings and list elements are copied out.
//
// Every read is bounds-checked: a read of n bytes at position p succeeds
// only when p + n <= size, and otherwise sets the error flag and copies
// nothing. The flag is sticky: once set, every later read fails whatever
// bytes remain, so a caller may read a whole structure and check once,
// though it should stop at the first failure.
//
// No memory is ever reserved from a length or count before the bytes it
// announces have been checked against what is left, so a damaged or
// hostile count costs nothing.
//
// Not thread-safe; one reader per thread.
class BinaryReader {
 public:
  BinaryReader(const void* data, size_t size);
  explicit BinaryReader(std::string_view bytes) : BinaryReader(bytes.data(), bytes.size()) {}
  // The reader keeps no copy, so a temporary buffer would dangle.
  explicit BinaryReader(std::string&&) = delete;

  bool failed() const { return failed_; }
  size_t position() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - pos_; }

  // Copies n raw bytes to `dest`; returns n, or 0 (and sets the error flag)
  // when fewer than n bytes remain or the flag is already set. n = 0
  // returns 0 without failing.
  size_t ReadBytes(size_t n, void* dest);

  // The bytes from `from`, an earlier position, to the current one: what
  // the reader has passed since (empty when `from` is not earlier).
  std::string_view Passed(size_t from) const {
    return from >= pos_
               ? std::string_view()
               : std::string_view(reinterpret_cast<const char*>(data_) + from, pos_ - from);
  }

  // Advances over n bytes; false (and the error flag) when fewer remain.
  bool Skip(size_t n);
  // As Skip, and `*view` gets the n bytes where they lie, for a reader
  // that decodes them without a copy first.
  bool ReadView(size_t n, std::string_view* view);

  // Fixed-width integers. On failure the value is 0.
  bool ReadByte(uint8_t* value);
  bool ReadInt16(uint16_t* value);
  bool ReadInt32(uint32_t* value);
  bool ReadInt32(int32_t* value);

  // A length prefix in any of its forms. On failure the value is 0; a
  // prefix cut short by the end of the buffer fails.
  bool ReadLength(uint32_t* value);

  // A UTF-16 string. The target is emptied first and stays empty on
  // failure (a length announcing more units than remain).
  bool ReadWString(std::u16string* value);

  // An 8-bit string; same rules as ReadWString.
  bool ReadString(std::string* value);

  // Counted lists. The target is emptied, the count read, then elements
  // are appended one by one; an element that fails is removed again and
  // the read stops with failure, keeping the elements before it. A count
  // of 0 gives an empty list.
  bool ReadStringList(StringList* list);
  bool ReadPairList(PairList* list);
  bool ReadBlockList(BlockList* list);

  // One FileInfo in wire order; stops at the first field that fails (the
  // fields read so far keep their new values). Defined in file_info.cc.
  bool ReadFileInfo(FileInfo* info);

  // A counted list of FileInfo. The count is read first; only then is the
  // list emptied, and records are appended one by one; at the first
  // failing record the read stops with failure, keeping the records
  // before it. Defined in file_info.cc.
  bool ReadFileInfoList(std::vector<FileInfo>* list);

 private:
  // The bounds rule of every read: true and the bytes' start when n bytes
  // remain, else sets the error flag.
  const uint8_t* Take(size_t n);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Writes the encoding by appending to a byte string that the caller owns;
// the finished string becomes a reply payload or a file's contents.
//
// Writers emit exactly the bytes of each element, in the shortest prefix
// form. A write fails only when memory runs out (or, for the file writer
// below, when the file does); the failure is sticky like the reader's, and
// every composite write stops at its first failing element. The caller
// abandons what it was building.
//
// Not thread-safe; one writer per thread.
class BinaryWriter {
 public:
  // Appends to `*out`, which must outlive the writer.
  explicit BinaryWriter(std::string* out);
  BinaryWriter(const BinaryWriter&) = delete;
  BinaryWriter& operator=(const BinaryWriter&) = delete;
  virtual ~BinaryWriter() = default;

  bool failed() const { return failed_; }

  bool WriteBytes(const void* data, size_t size);
  bool WriteByte(uint8_t value);
  bool WriteInt16(uint16_t value);
  bool WriteInt32(uint32_t value);

  // A length prefix in its shortest form.
  bool WriteVarInt(uint32_t value);

  // The one- or two-byte prefix form, for fields whose format allows no
  // more. A value of 0x8000 or more would not read back, so it fails and
  // writes nothing.
  bool WriteShortVarInt(uint32_t value);

  // Strings longer than 0xFFFFFFFF units or bytes fail, writing nothing.
  bool WriteWString(std::u16string_view value);
  bool WriteString(std::string_view value);

  bool WriteStringList(const StringList& list);
  bool WritePairList(const PairList& list);
  bool WriteBlockList(const BlockList& list);

  // Defined in file_info.cc.
  bool WriteFileInfo(const FileInfo& info);
  bool WriteFileInfoList(const std::vector<FileInfo>& list);

 protected:
  // Appends the bytes to the output; false once the writer has failed.
  // BinaryFileWriter hands its output to the file in large pieces.
  bool Put(const void* data, size_t size);
  virtual bool AfterPut() { return true; }
  void SetFailed() { failed_ = true; }

  std::string* out_;

 private:
  bool failed_ = false;
};

// A BinaryWriter whose bytes go to a file. Pieces are gathered in memory
// and handed to the file in chunks of about kChunkBytes, so a failure of
// the file may show only at a later write or at Flush(). Nothing is
// written to the file after the first failure.
//
// The caller must call Flush() when done and check its result before it
// commits the file; the destructor drops what Flush() did not write.
//
// The file (or sink) must outlive the writer. Not thread-safe.
class BinaryFileWriter : public BinaryWriter {
 public:
  // Receives each chunk; returns false when it was not written whole.
  using Sink = std::function<bool(const void* data, size_t size)>;

  static constexpr size_t kChunkBytes = 64 * 1024;

  explicit BinaryFileWriter(Sink sink);
  explicit BinaryFileWriter(CSafeFileWriter* file);
  explicit BinaryFileWriter(CFile* file);

  // Hands every gathered byte to the file. True when every write so far
  // succeeded.
  bool Flush();

 protected:
  bool AfterPut() override;

 private:
  std::string buffer_;
  Sink sink_;
};

}  // namespace vorn

#endif  // VORN_SHARED_BINARY_IO_H_
