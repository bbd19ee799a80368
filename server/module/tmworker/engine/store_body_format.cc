/*
 * Reads and writes the pieces of a store body: a header of four 32-bit words, zero-terminated
 * UTF-16 texts and arrays of 32-bit values. The readers return false on short input.
 */
#include "server/module/tmworker/engine/store_body_format.h"

#include <bit>

namespace vorn {

void WriteStoreBodyHeader(BinaryWriter& out, uint32_t tag, uint32_t flags, uint32_t header_word) {
  out.WriteInt32(tag);
  out.WriteInt32(kStoreBodyVersion);
  out.WriteInt32(flags);
  out.WriteInt32(header_word);
}

// A wrong tag or version ends the chain, so the outputs are not touched before both match.
bool ReadStoreBodyHeader(BinaryReader& in, uint32_t tag, uint32_t* flags, uint32_t* header_word) {
  uint32_t read_tag = 0;
  uint32_t version = 0;
  return in.ReadInt32(&read_tag) && read_tag == tag && in.ReadInt32(&version) &&
         version == kStoreBodyVersion && in.ReadInt32(flags) && in.ReadInt32(header_word);
}

std::u16string CutAtNul(const std::u16string& text) {
  size_t nul = text.find(u'\0');
  return nul == std::u16string::npos ? text : text.substr(0, nul);
}

// A NUL inside the text would end it early in ReadTerminatedText, leaving the rest to be read as
// the next field; CutAtNul yields a text without one.
bool WriteTerminatedText(BinaryWriter& out, const std::u16string& text) {
  for (char16_t unit : text) {
    if (!out.WriteInt16(static_cast<uint16_t>(unit))) return false;
  }
  return out.WriteInt16(0);
}

bool ReadTerminatedText(BinaryReader& in, std::u16string* text) {
  text->clear();
  uint16_t unit = 0;
  while (in.ReadInt16(&unit)) {
    if (unit == 0) return true;
    text->push_back(static_cast<char16_t>(unit));
  }
  text->clear();
  return false;
}

bool ReadU32Array(BinaryReader& in, size_t count, std::vector<uint32_t>* values) {
  values->clear();
  // Dividing avoids the overflow count * 4 could have, and checking before the resize keeps a
  // corrupt count from allocating: with 10 bytes left, a count of 3 fails, since 10 / 4 is 2.
  if (in.failed() || in.remaining() / 4 < count) {
    in.Skip(in.remaining() + 1);  // sets the sticky error flag
    return false;
  }
  values->resize(count);
  if (count == 0) return true;
  // The stored ids are little-endian: taken over in one piece, then put
  // into the host's order where that differs.
  if (in.ReadBytes(count * 4, values->data()) != count * 4) return false;
  if constexpr (std::endian::native != std::endian::little) {
    for (uint32_t& value : *values) {
      value = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
    }
  }
  return true;
}

}  // namespace vorn
