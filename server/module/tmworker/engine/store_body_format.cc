#include "server/module/tmworker/engine/store_body_format.h"

namespace vorn {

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

bool ReadU32Array(BinaryReader& in, size_t count,
                  std::vector<uint32_t>* values) {
  values->clear();
  if (in.failed() || in.remaining() / 4 < count) {
    in.Skip(in.remaining() + 1);  // sets the sticky error flag
    return false;
  }
  values->resize(count);
  for (size_t i = 0; i < count; ++i) {
    if (!in.ReadInt32(&(*values)[i])) return false;
  }
  return true;
}

}  // namespace vorn
