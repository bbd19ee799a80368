#include "server/module/tmworker/engine/record_ids.h"

#include <algorithm>

namespace vorn {

size_t EncodeWordIds(std::span<const uint32_t> ids, uint16_t* out) {
  uint16_t* const start = out;
  for (const uint32_t id : ids) {
    const uint32_t space = (id >> 16) & 0x8000;
    const uint32_t word_class = (id >> 28) & 7;
    const uint32_t index = id & 0x0FFFFFFF;
    // Nearly every id takes one unit: tested first, with no count.
    if (word_class == 0 ? index - 1 < 0x3FFF : index < 0x800) [[likely]] {
      *out++ = static_cast<uint16_t>(word_class == 0 ? space | index
                                                     : space | 0x4000 | word_class << 11 | index);
      continue;
    }
    switch (UnitsOfWordId(id)) {
      case 2:
        *out++ = static_cast<uint16_t>(space | 0x4000 | (index & 0x7FF));
        *out++ = static_cast<uint16_t>(word_class << 13 | index >> 11);
        break;
      default:
        *out++ = 0;
        *out++ = static_cast<uint16_t>(id);
        *out++ = static_cast<uint16_t>(id >> 16);
        break;
    }
  }
  return static_cast<size_t>(out - start);
}

void CWordIdBuffer::Grow(size_t count) {
  capacity_ = std::max(count, capacity_ * 2);
  ids_ = std::make_unique_for_overwrite<uint32_t[]>(capacity_);
}

bool CRecordIds::operator==(const CRecordIds& other) const {
  // One sequence of ids has one sequence of units.
  return source_units_ == other.source_units_ && unit_count() == other.unit_count() &&
         std::equal(units(), units() + unit_count(), other.units());
}

void CRecordIds::Assign(std::span<const uint32_t> source, std::span<const uint32_t> target) {
  size_t count = 0;
  for (const uint32_t id : source) count += UnitsOfWordId(id);
  const size_t source_units = count;
  for (const uint32_t id : target) count += UnitsOfWordId(id);
  uint16_t* block = count != 0 ? new uint16_t[count] : nullptr;
  if (block != nullptr) {
    EncodeWordIds(source, block);
    EncodeWordIds(target, block + source_units);
  }
  Free();
  Set(block, source_units, count, block != nullptr);
}

void CRecordIds::Borrow(const uint16_t* units, size_t source_units, size_t count) {
  Free();
  Set(units, source_units, count, false);
}

void CRecordIds::Set(const uint16_t* units, size_t source_units, size_t count, bool owned) {
  const auto address = reinterpret_cast<uintptr_t>(units);
  address_[0] = static_cast<uint32_t>(address);
  address_[1] = static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32);
  size_ = static_cast<uint32_t>(count) | (owned ? kOwned : 0);
  source_units_ = static_cast<uint32_t>(source_units);
}

void CRecordIds::CopyFrom(const CRecordIds& other) {
  const size_t count = other.unit_count();
  uint16_t* block = count != 0 ? new uint16_t[count] : nullptr;
  if (block != nullptr) std::copy(other.units(), other.units() + count, block);
  Free();
  Set(block, other.source_units_, count, block != nullptr);
}

void CRecordIds::Take(CRecordIds& other) {
  address_[0] = other.address_[0];
  address_[1] = other.address_[1];
  size_ = other.size_;
  source_units_ = other.source_units_;
  other.Set(nullptr, 0, 0, false);
}

void CRecordIds::Free() {
  if (owned()) delete[] units();
  Set(nullptr, 0, 0, false);
}

}  // namespace vorn
