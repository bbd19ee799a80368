/*
 * Turns integers, strings and counted lists into length-prefixed little-endian bytes and back. On
 * the reading side, data is consumed only through Take, which checks the bounds, moves the
 * position and sets the sticky error flag; composite reads start with ReadLength and then take
 * their payload. On the writing side, output goes through Put, which appends to a string and then
 * calls the virtual AfterPut. The file writer overrides that hook to pass its gathered buffer to a
 * sink, so the encoding methods are the same for memory and files, but a final Flush is needed to
 * deliver the last partial chunk.
 */
#include "shared/binary_io.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/files.h"

namespace vorn {

namespace {

// Cap for reserve(): a count is trusted only as far as the bytes left can
// hold elements of at least `min_bytes` each.
size_t VerifiedCapacity(uint32_t count, size_t remaining, size_t min_bytes) {
  // With 40 bytes left and 8-byte elements, a count of 4294967295 reserves only 5 places. The
  // count itself is not reduced, so the element loop still runs into the end of the data and fails
  // there.
  return std::min<size_t>(count, remaining / min_bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// BinaryReader

BinaryReader::BinaryReader(const void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

const uint8_t* BinaryReader::Take(size_t n) {
  // The comparison subtracts because pos_ never exceeds size_, while pos_ + n could wrap for a
  // huge n. A failed take leaves the position where it was.
  if (failed_ || n > size_ - pos_) {
    failed_ = true;
    return nullptr;
  }
  const uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

size_t BinaryReader::ReadBytes(size_t n, void* dest) {
  // Zero bytes return before Take, so this result is 0 even on a failed reader; only failed()
  // tells the two cases apart.
  if (n == 0) return 0;
  const uint8_t* p = Take(n);
  if (p == nullptr) return 0;
  std::memcpy(dest, p, n);
  return n;
}

bool BinaryReader::Skip(size_t n) { return Take(n) != nullptr; }

bool BinaryReader::ReadView(size_t n, std::string_view* view) {
  const uint8_t* p = Take(n);
  *view = p != nullptr ? std::string_view(reinterpret_cast<const char*>(p), n) : std::string_view();
  return p != nullptr;
}

bool BinaryReader::ReadByte(uint8_t* value) {
  const uint8_t* p = Take(1);
  *value = p ? p[0] : 0;
  return p != nullptr;
}

bool BinaryReader::ReadInt16(uint16_t* value) {
  const uint8_t* p = Take(2);
  *value = p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
  return p != nullptr;
}

bool BinaryReader::ReadInt32(uint32_t* value) {
  // Each byte is widened to unsigned before its shift, since p[3] << 24 on a promoted int could
  // reach the sign bit. Assembling by bytes also makes the result independent of host byte order
  // and alignment.
  const uint8_t* p = Take(4);
  *value = p ? static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                   (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24)
             : 0;
  return p != nullptr;
}

bool BinaryReader::ReadInt32(int32_t* value) {
  uint32_t bits;
  // The pointer type selects the unsigned overload, which sets bits to 0 on failure, so the
  // conversion below never reads an uninitialized value.
  bool ok = ReadInt32(&bits);
  *value = static_cast<int32_t>(bits);
  return ok;
}

bool BinaryReader::ReadLength(uint32_t* value) {
  *value = 0;
  uint8_t b0;
  if (!ReadByte(&b0)) return false;
  if (b0 < 0x80) {
    *value = b0;
    return true;
  }
  uint8_t b1;
  if (!ReadByte(&b1)) return false;
  // The first byte gives the high seven bits: 81 05 becomes (1 << 8) | 5 = 261. A result of 0 is
  // the escape that announces a four-byte value.
  uint32_t v = (static_cast<uint32_t>(b0 & 0x7F) << 8) | b1;
  if (v != 0) {
    *value = v;
    return true;
  }
  return ReadInt32(value);
}

bool BinaryReader::ReadWString(std::u16string* value) {
  value->clear();
  uint32_t n;
  if (!ReadLength(&n)) return false;
  // Checked before anything is allocated; 64-bit so that 2n cannot wrap.
  uint64_t bytes = uint64_t{n} * 2;
  // For n = 0x80000000 the size is 0x100000000, which a 32-bit size_t would cut to 0 and Take
  // would accept. The flag is set here because Take is not reached.
  if (bytes > remaining()) {
    failed_ = true;
    return false;
  }
  const uint8_t* p = Take(static_cast<size_t>(bytes));
  if (p == nullptr) return false;
  value->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    (*value)[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  }
  return true;
}

bool BinaryReader::ReadString(std::string* value) {
  value->clear();
  uint32_t n;
  if (!ReadLength(&n)) return false;
  const uint8_t* p = Take(n);
  if (p == nullptr) return false;
  value->assign(reinterpret_cast<const char*>(p), n);
  return true;
}

bool BinaryReader::ReadStringList(StringList* list) {
  list->clear();
  uint32_t count;
  if (!ReadLength(&count)) return false;
  // The minimum is 1 because an empty string still occupies its one prefix byte.
  list->reserve(VerifiedCapacity(count, remaining(), 1));
  for (uint32_t i = 0; i < count; ++i) {
    // The string is decoded in place inside the list, so a failure has to remove the empty entry
    // added here.
    list->emplace_back();
    if (!ReadWString(&list->back())) {
      list->pop_back();
      return false;
    }
  }
  return true;
}

bool BinaryReader::ReadPairList(PairList* list) {
  list->clear();
  uint32_t count;
  if (!ReadLength(&count)) return false;
  list->reserve(VerifiedCapacity(count, remaining(), 8));
  for (uint32_t i = 0; i < count; ++i) {
    U32Pair pair;
    // The pair is filled outside the list, so a half-read one is never appended.
    if (!ReadInt32(&pair.first) || !ReadInt32(&pair.second)) return false;
    list->push_back(pair);
  }
  return true;
}

bool BinaryReader::ReadBlockList(BlockList* list) {
  list->clear();
  uint32_t count;
  if (!ReadLength(&count)) return false;
  list->reserve(VerifiedCapacity(count, remaining(), sizeof(Block16)));
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = Take(sizeof(Block16));
    if (p == nullptr) return false;
    list->emplace_back();
    std::memcpy(list->back().data(), p, sizeof(Block16));
  }
  return true;
}

// ---------------------------------------------------------------------------
// BinaryWriter

BinaryWriter::BinaryWriter(std::string* out) : out_(out) {}

bool BinaryWriter::Put(const void* data, size_t size) {
  if (failed_) return false;
  try {
    // A throwing append leaves the string unchanged, so the output still ends at the last complete
    // piece; the exception becomes the sticky flag.
    out_->append(static_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  } catch (const std::length_error&) {
    failed_ = true;
  }
  if (failed_) return false;
  return AfterPut();
}

bool BinaryWriter::WriteBytes(const void* data, size_t size) {
  // An empty piece bypasses Put, so a null pointer from an empty view is not passed to append, but
  // an earlier failure is still reported.
  if (size == 0) return !failed_;
  return Put(data, size);
}

bool BinaryWriter::WriteByte(uint8_t value) { return Put(&value, 1); }

bool BinaryWriter::WriteInt16(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return Put(bytes, sizeof(bytes));
}

bool BinaryWriter::WriteInt32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return Put(bytes, sizeof(bytes));
}

bool BinaryWriter::WriteVarInt(uint32_t value) {
  if (value < 0x8000) return WriteShortVarInt(value);
  // The leading 80 00 cannot be mistaken for a short form, because the two-byte branch starts at
  // 0x80 and so never writes a zero value. 0x9000 becomes 80 00 00 90 00 00.
  const uint8_t bytes[6] = {0x80,
                            0x00,
                            static_cast<uint8_t>(value),
                            static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 24)};
  return Put(bytes, sizeof(bytes));
}

bool BinaryWriter::WriteShortVarInt(uint32_t value) {
  if (value < 0x80) return WriteByte(static_cast<uint8_t>(value));
  if (value >= 0x8000) {
    SetFailed();
    return false;
  }
  const uint8_t bytes[2] = {static_cast<uint8_t>((value >> 8) | 0x80), static_cast<uint8_t>(value)};
  return Put(bytes, sizeof(bytes));
}

bool BinaryWriter::WriteWString(std::u16string_view value) {
  // Without this check the cast below would drop high bits: a size of 0x100000001 would be
  // announced as 1.
  if (value.size() > UINT32_MAX) {
    SetFailed();
    return false;
  }
  if (!WriteVarInt(static_cast<uint32_t>(value.size()))) return false;
  // Converted in slices so a long string needs no second full-size copy.
  uint8_t bytes[1024];
  size_t done = 0;
  while (done < value.size()) {
    // A slice holds at most 512 units, so 1300 units go out as 512, 512 and 276.
    size_t n = std::min(value.size() - done, sizeof(bytes) / 2);
    for (size_t i = 0; i < n; ++i) {
      char16_t unit = value[done + i];
      bytes[2 * i] = static_cast<uint8_t>(unit);
      bytes[2 * i + 1] = static_cast<uint8_t>(unit >> 8);
    }
    if (!Put(bytes, 2 * n)) return false;
    done += n;
  }
  return true;
}

bool BinaryWriter::WriteString(std::string_view value) {
  if (value.size() > UINT32_MAX) {
    SetFailed();
    return false;
  }
  if (!WriteVarInt(static_cast<uint32_t>(value.size()))) return false;
  return WriteBytes(value.data(), value.size());
}

bool BinaryWriter::WriteStringList(const StringList& list) {
  if (list.size() > UINT32_MAX) {
    SetFailed();
    return false;
  }
  if (!WriteVarInt(static_cast<uint32_t>(list.size()))) return false;
  for (const std::u16string& s : list) {
    if (!WriteWString(s)) return false;
  }
  return true;
}

bool BinaryWriter::WritePairList(const PairList& list) {
  if (list.size() > UINT32_MAX) {
    SetFailed();
    return false;
  }
  if (!WriteVarInt(static_cast<uint32_t>(list.size()))) return false;
  for (const U32Pair& pair : list) {
    if (!WriteInt32(pair.first) || !WriteInt32(pair.second)) return false;
  }
  return true;
}

bool BinaryWriter::WriteBlockList(const BlockList& list) {
  if (list.size() > UINT32_MAX) {
    SetFailed();
    return false;
  }
  if (!WriteVarInt(static_cast<uint32_t>(list.size()))) return false;
  for (const Block16& block : list) {
    if (!Put(block.data(), block.size())) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// BinaryFileWriter

BinaryFileWriter::BinaryFileWriter(Sink sink) : BinaryWriter(&buffer_), sink_(std::move(sink)) {}

// The lambda holds only the raw pointer and takes no ownership of the file.
BinaryFileWriter::BinaryFileWriter(CSafeFileWriter* file)
    : BinaryFileWriter(
          Sink([file](const void* data, size_t size) { return file->Append(data, size); })) {}

BinaryFileWriter::BinaryFileWriter(CFile* file)
    : BinaryFileWriter(
          Sink([file](const void* data, size_t size) { return file->Write(data, size); })) {}

bool BinaryFileWriter::AfterPut() {
  // The size is tested after the append, so a chunk can exceed the limit: one 200000-byte write
  // reaches the sink whole.
  if (buffer_.size() < kChunkBytes) return true;
  return Flush();
}

bool BinaryFileWriter::Flush() {
  if (failed()) return false;
  if (buffer_.empty()) return true;
  // An empty sink counts as a failed write. The buffer is cleared either way, so a rejected chunk
  // is not offered again.
  bool ok = sink_ && sink_(buffer_.data(), buffer_.size());
  buffer_.clear();
  if (!ok) SetFailed();
  return ok;
}

}  // namespace vorn
