// The word ids of a memory's records as the worker holds them: 16-bit
// units, most ids in one. A memory of a million records holds tens of
// millions of ids, a third of the worker's memory at 4 bytes each; nearly
// all of them are frequent words with small dictionary ids. The form is the
// worker's own and never leaves the process: the group file and the index
// file keep the 32-bit WordId (word_dictionary.h), and a record's ids read
// back exactly as they were given, whatever their bits.
//
// Units (each a uint16, bit 15 the WordId's space bit where a unit says so):
//
//   form     units  first unit                 then               WordId
//   plain    1      s 0 iiiiiiiiiiiiii (i != 0)                   index i < 2^14, class 0
//   classed  1      s 1 ccc iiiiiiiiiii (c != 0)                  index i < 2^11, class c
//   long     2      s 1 000 iiiiiiiiiii        ccc hhhhhhhhhhhhh  index h << 11 | i, class c
//   full     3      0 0 00000000000000         low 16, high 16    any 32 bits
//
// The encoder takes the first form that holds the id (long only for ids
// whose bits 24-27 are 0, as every id the tokenizer makes), so each
// sequence of ids has exactly one sequence of units: two sequences of ids
// are equal exactly when their units are.
//
// Example: 0x80000007 (word 7, class 0, a space follows) is the one unit
// 0x8007; 0x10000003 (word 3, class 1) is 0x4803; 0x00012345 is 0x4345
// 0x0024.
//
// Thread-safety: none of its own; CTMDatabase's lock guards the records. A
// CWordIdBuffer belongs to one caller at a time.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_RECORD_IDS_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_RECORD_IDS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "server/module/tmworker/engine/word_dictionary.h"

namespace vorn {

// The most units one id takes (the full form).
constexpr size_t kMaxUnitsPerId = 3;

// The bits of a first unit (the table above). The space bit is the
// WordId's (word_dictionary.h) moved down by kUnitSpaceShift.
constexpr uint32_t kUnitSpaceShift = 16;
constexpr uint32_t kUnitSpace = kWordIdSpaceFollows >> kUnitSpaceShift;
constexpr uint32_t kUnitClassed = 0x4000;
constexpr uint32_t kUnitPlainIndex = 0x3FFF;    // plain: the whole index
constexpr uint32_t kUnitClassBits = 0x3800;     // classed: the class ...
constexpr uint32_t kUnitClassShift = 11;        // ... at bit 11
constexpr uint32_t kUnitClassedIndex = 0x07FF;  // classed and long: the index's low bits
// The long form's second unit: the class at bit 13, the index's high bits
// below it.
constexpr uint32_t kLongUnitClassShift = 13;
constexpr uint32_t kLongUnitHighIndex = 0x1FFF;
// The WordId's bits the forms carry below its class (kWordIdClassMask):
// 28 bits of index, where the dictionary's ids use 24 (kWordIdIndexMask)
// and the long form holds no more.
constexpr uint32_t kUnitIdIndex = 0x0FFFFFFF;
constexpr uint32_t kLongFormIndexLimit = kUnitIdIndex & ~kWordIdIndexMask;  // bits 24-27

// The one unit of `id` with its space bit aside, or 0 when the id takes
// more than one (0 is never a one-unit form).
constexpr uint32_t OneUnitOf(uint32_t id) {
  const uint32_t word_class = (id & kWordIdClassMask) >> kWordIdClassShift;
  const uint32_t index = id & kUnitIdIndex;
  if (word_class == 0) return index - 1 < kUnitPlainIndex ? index : 0;
  return index <= kUnitClassedIndex ? kUnitClassed | word_class << kUnitClassShift | index : 0;
}

// The id of the long form's two units, its space bit aside.
constexpr uint32_t LongFormId(uint32_t first, uint32_t second) {
  return (first & kUnitClassedIndex) | (second & kLongUnitHighIndex) << kUnitClassShift |
         (second >> kLongUnitClassShift) << kWordIdClassShift;
}

// The id of the full form's two units after its first (0).
constexpr uint32_t FullFormId(uint32_t low, uint32_t high) { return low | high << 16; }

// How many units `id` takes.
inline size_t UnitsOfWordId(uint32_t id) {
  if (OneUnitOf(id) != 0) return 1;
  return (id & kLongFormIndexLimit) == 0 ? 2 : 3;
}

// Writes the units of `ids` at `out` (room for UnitsOfWordId of each) and
// returns how many it wrote.
size_t EncodeWordIds(std::span<const uint32_t> ids, uint16_t* out);
// The same for `count` ids stored little-endian at `stored` (no alignment
// asked), as a group file holds them.
size_t EncodeStoredWordIds(const char* stored, size_t count, uint16_t* out);

// Calls visit(id) for the ids of `count` units, in order: for a reader
// that needs each id once, which then need not be stored.
template <typename Visit>
inline void ForEachWordId(const uint16_t* units, size_t count, Visit&& visit) {
  size_t i = 0;
  while (i < count) {
    const uint32_t unit = units[i++];
    uint32_t space = (unit & kUnitSpace) << kUnitSpaceShift;
    const bool classed = (unit & kUnitClassed) != 0;
    // Plain and classed ids, the forms nearly every id takes, mixed at
    // random: chosen without a branch.
    uint32_t id = classed ? (unit & kUnitClassedIndex) |
                                (unit & kUnitClassBits) << (kWordIdClassShift - kUnitClassShift)
                          : unit & kUnitPlainIndex;
    if ((unit & (classed ? kUnitClassBits : kUnitPlainIndex)) == 0) [[unlikely]] {
      if (classed) {
        id = LongFormId(unit, units[i++]);
      } else {
        id = FullFormId(units[i], units[i + 1]);
        i += 2;
        space = 0;  // the full id holds its own
      }
    }
    // One call, so that the compiler puts the reader's body in the loop.
    visit(id | space);
  }
}

// Writes the ids of `count` units at `out` (room for `count` ids) and
// returns how many it wrote.
inline size_t DecodeWordIds(const uint16_t* units, size_t count, uint32_t* out) {
  size_t n = 0;
  ForEachWordId(units, count, [&](uint32_t id) { out[n++] = id; });
  return n;
}

// Room for the ids a caller decodes, kept from one record to the next so
// that a walk over many records allocates once.
class CWordIdBuffer {
 public:
  // The ids of `count` units; valid until the next call.
  std::span<const uint32_t> Decode(const uint16_t* units, size_t count) {
    if (count > capacity_) Grow(count);
    return {ids_.get(), DecodeWordIds(units, count, ids_.get())};
  }

 private:
  void Grow(size_t count);
  std::unique_ptr<uint32_t[]> ids_;
  size_t capacity_ = 0;
};

// The word ids of one record, source then target, as units: a block of
// their own once the record changed, or a place in the one block a load
// fills for all records (CTMDatabase::Read), so that a million records
// cost no million allocations.
class CRecordIds {
 public:
  CRecordIds() = default;
  CRecordIds(const CRecordIds& other) { CopyFrom(other); }
  CRecordIds(CRecordIds&& other) noexcept { Take(other); }
  CRecordIds& operator=(const CRecordIds& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  CRecordIds& operator=(CRecordIds&& other) noexcept {
    if (this != &other) {
      Free();
      Take(other);
    }
    return *this;
  }
  ~CRecordIds() { Free(); }

  const uint16_t* units() const { return units_; }
  size_t unit_count() const { return size_ & kSizeMask; }
  size_t source_units() const { return source_units_; }
  bool has_source() const { return source_units_ != 0; }
  bool has_target() const { return unit_count() > source_units_; }
  // A side's units, for the readers that ask for them ahead.
  std::span<const uint16_t> SideUnits(bool target) const {
    return target ? std::span<const uint16_t>(units() + source_units_, unit_count() - source_units_)
                  : std::span<const uint16_t>(units(), source_units_);
  }
  // Both sides' ids equal, side by side.
  bool operator==(const CRecordIds& other) const;
  // True when the units lie in a block of their own.
  bool owned() const { return (size_ & kOwned) != 0; }

  std::span<const uint32_t> Source(CWordIdBuffer* buffer) const {
    return buffer->Decode(units(), source_units_);
  }
  std::span<const uint32_t> Target(CWordIdBuffer* buffer) const {
    return buffer->Decode(units() + source_units_, unit_count() - source_units_);
  }

  // `source` then `target` into a block of their own.
  void Assign(std::span<const uint32_t> source, std::span<const uint32_t> target);
  // Points at `count` units that a block shared by the memory holds, the
  // first `source_units` of them the source's.
  void Borrow(const uint16_t* units, size_t source_units, size_t count);

 private:
  static constexpr uint32_t kOwned = 0x80000000u;
  static constexpr uint32_t kSizeMask = ~kOwned;
  void Set(const uint16_t* units, size_t source_units, size_t count, bool owned);
  void CopyFrom(const CRecordIds& other);
  void Take(CRecordIds& other);
  void Free();

  const uint16_t* units_ = nullptr;
  uint32_t size_ = 0;  // units; bit 31: the block is owned
  uint32_t source_units_ = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_RECORD_IDS_H_
