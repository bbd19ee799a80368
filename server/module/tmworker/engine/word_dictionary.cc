#include "server/module/tmworker/engine/word_dictionary.h"

#include "shared/binary_io.h"

namespace vorn {

CWordDictionary::CWordDictionary(uint32_t max_id)
    : list_(1, nullptr), max_id_(max_id < kMaxWordId ? max_id : kMaxWordId) {}

uint32_t CWordDictionary::Find(std::u16string_view word) const {
  auto it = ids_.find(word);
  return it == ids_.end() ? 0 : it->second;
}

uint32_t CWordDictionary::Lookup(std::u16string_view word, bool insert) {
  auto it = ids_.find(word);
  if (it != ids_.end()) return it->second;
  if (!insert) return 0;
  const uint32_t id = Size();
  if (id > max_id_) return kDictionaryFull;
  it = ids_.emplace(std::u16string(word), id).first;
  list_.push_back(&it->first);
  return id;
}

void CWordDictionary::Clear() {
  list_.assign(1, nullptr);
  ids_.clear();
}

bool CWordDictionary::Read(BinaryReader* reader) {
  Clear();
  uint32_t count = 0;
  // Every word takes at least its NUL unit, so a count that cannot fit the
  // rest of the image fails before anything is read.
  if (!reader->ReadInt32(&count) || count > max_id_ || count > reader->remaining() / 2) {
    return false;
  }
  ids_.reserve(count);
  list_.reserve(static_cast<size_t>(count) + 1);
  std::u16string word;
  for (uint32_t i = 0; i < count; ++i) {
    word.clear();
    uint16_t unit = 0;
    while (reader->ReadInt16(&unit) && unit != 0) {
      word.push_back(static_cast<char16_t>(unit));
    }
    if (reader->failed()) {
      Clear();
      return false;
    }
    // Positional: entry i is id i even for a repeated word, whose map entry
    // keeps its first id.
    auto it = ids_.try_emplace(word, Size()).first;
    list_.push_back(&it->first);
  }
  return true;
}

bool CWordDictionary::Skip(BinaryReader* reader) {
  uint32_t count = 0;
  if (!reader->ReadInt32(&count) || count > reader->remaining() / 2) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t unit = 0;
    while (reader->ReadInt16(&unit) && unit != 0) {
    }
    if (reader->failed()) return false;
  }
  return true;
}

bool CWordDictionary::Write(BinaryWriter* writer) const {
  if (!writer->WriteInt32(Size() - 1)) return false;
  for (uint32_t id = 1; id < Size(); ++id) {
    for (char16_t unit : *list_[id]) {
      if (!writer->WriteInt16(static_cast<uint16_t>(unit))) return false;
    }
    if (!writer->WriteInt16(0)) return false;
  }
  return true;
}

}  // namespace vorn
