#include "server/module/tmworker/engine/record_ids.h"

#include <algorithm>

namespace vorn {

size_t EncodeWordIds(std::span<const uint32_t> ids, uint16_t* out) {
  uint16_t* const start = out;
  for (const uint32_t id : ids) {
    const uint32_t space = (id >> kUnitSpaceShift) & kUnitSpace;
    // Nearly every id takes one unit: tested first, with no count.
    if (const uint32_t unit = OneUnitOf(id); unit != 0) [[likely]] {
      *out++ = static_cast<uint16_t>(space | unit);
      continue;
    }
    if ((id & kLongFormIndexLimit) == 0) {
      const uint32_t index = id & kUnitIdIndex;
      *out++ = static_cast<uint16_t>(space | kUnitClassed | (index & kUnitClassedIndex));
      *out++ = static_cast<uint16_t>((id & kWordIdClassMask) >> kWordIdClassShift
                                                                    << kLongUnitClassShift |
                                     index >> kUnitClassShift);
    } else {
      *out++ = 0;
      *out++ = static_cast<uint16_t>(id);
      *out++ = static_cast<uint16_t>(id >> 16);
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
  units_ = units;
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
  units_ = other.units_;
  size_ = other.size_;
  source_units_ = other.source_units_;
  other.Set(nullptr, 0, 0, false);
}

void CRecordIds::Free() {
  if (owned()) delete[] units();
  Set(nullptr, 0, 0, false);
}

}  // namespace vorn
