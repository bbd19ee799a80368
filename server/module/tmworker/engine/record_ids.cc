#include "server/module/tmworker/engine/record_ids.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {

namespace {

// Writes the units of one id at `out` and returns the place after them.
inline uint16_t* EncodeWordId(uint32_t id, uint16_t* out) {
  const uint32_t space = (id >> kUnitSpaceShift) & kUnitSpace;
  // Nearly every id takes one unit: tested first, with no count.
  if (const uint32_t unit = OneUnitOf(id); unit != 0) [[likely]] {
    *out++ = static_cast<uint16_t>(space | unit);
    return out;
  }
  if ((id & kLongFormIndexLimit) == 0) {
    const uint32_t index = id & kUnitIdIndex;
    *out++ = static_cast<uint16_t>(space | kUnitClassed | (index & kUnitClassedIndex));
    *out++ =
        static_cast<uint16_t>((id & kWordIdClassMask) >> kWordIdClassShift << kLongUnitClassShift |
                              index >> kUnitClassShift);
  } else {
    *out++ = 0;
    *out++ = static_cast<uint16_t>(id);
    *out++ = static_cast<uint16_t>(id >> 16);
  }
  return out;
}

uint32_t LoadStoredId(const char* stored) {
  uint32_t id;
  std::memcpy(&id, stored, sizeof(id));
  if constexpr (std::endian::native != std::endian::little) id = __builtin_bswap32(id);
  return id;
}

#if defined(__SSE2__)
// Ids taken eight at a time.
constexpr size_t kIdsAtOnce = 8;

// The one unit of each of four ids, in the low half of each 32-bit lane,
// and in `*one` all ones in the lanes whose id takes one unit. Plain and
// classed ids come mixed at random, and a branch per id on its form
// mispredicts often; this computes both forms and picks per lane.
inline __m128i OneUnitsOfFour(__m128i ids, __m128i* one) {
  const __m128i zero = _mm_setzero_si128();
  auto bits = [&ids](uint32_t mask) {
    return _mm_and_si128(ids, _mm_set1_epi32(static_cast<int>(mask)));
  };
  const __m128i plain = _mm_cmpeq_epi32(bits(kWordIdClassMask), zero);
  // Plain: an index of 1 to kUnitPlainIndex. Classed: one of at most
  // kUnitClassedIndex.
  const __m128i plain_fits =
      _mm_andnot_si128(_mm_cmpeq_epi32(bits(kUnitPlainIndex), zero),
                       _mm_cmpeq_epi32(bits(kUnitIdIndex & ~kUnitPlainIndex), zero));
  const __m128i classed_fits = _mm_cmpeq_epi32(bits(kUnitIdIndex & ~kUnitClassedIndex), zero);
  *one = _mm_or_si128(_mm_and_si128(plain, plain_fits), _mm_andnot_si128(plain, classed_fits));
  const __m128i classed_unit =
      _mm_or_si128(_mm_or_si128(_mm_set1_epi32(kUnitClassed), bits(kUnitClassedIndex)),
                   _mm_srli_epi32(bits(kWordIdClassMask), kWordIdClassShift - kUnitClassShift));
  const __m128i unit = _mm_or_si128(_mm_and_si128(plain, bits(kUnitPlainIndex)),
                                    _mm_andnot_si128(plain, classed_unit));
  const __m128i space = _mm_and_si128(_mm_srli_epi32(ids, kUnitSpaceShift),
                                      _mm_set1_epi32(static_cast<int>(kUnitSpace)));
  return _mm_or_si128(unit, space);
}

// Writes the units of eight ids at `out` when each takes one; false (and
// nothing written) otherwise.
inline bool EncodeEightOneUnitIds(const char* stored, uint16_t* out) {
  __m128i one_low;
  __m128i one_high;
  const __m128i low =
      OneUnitsOfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stored)), &one_low);
  const __m128i high =
      OneUnitsOfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stored + 16)), &one_high);
  if (_mm_movemask_epi8(_mm_and_si128(one_low, one_high)) != 0xFFFF) return false;
  // Units up to 0xFFFF packed by the signed saturating pack: moved into its
  // range and back.
  const __m128i bias = _mm_set1_epi32(0x8000);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(low, bias), _mm_sub_epi32(high, bias));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_add_epi16(packed, _mm_set1_epi16(static_cast<int16_t>(0x8000))));
  return true;
}
#endif

}  // namespace

size_t EncodeWordIds(std::span<const uint32_t> ids, uint16_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    return EncodeStoredWordIds(reinterpret_cast<const char*>(ids.data()), ids.size(), out);
  }
  uint16_t* const start = out;
  for (const uint32_t id : ids) out = EncodeWordId(id, out);
  return static_cast<size_t>(out - start);
}

size_t EncodeStoredWordIds(const char* stored, size_t count, uint16_t* out) {
  uint16_t* const start = out;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + kIdsAtOnce <= count; i += kIdsAtOnce) {
    if (EncodeEightOneUnitIds(stored + 4 * i, out)) {
      out += kIdsAtOnce;
      continue;
    }
    for (size_t k = i; k < i + kIdsAtOnce; ++k)
      out = EncodeWordId(LoadStoredId(stored + 4 * k), out);
  }
#endif
  for (; i < count; ++i) out = EncodeWordId(LoadStoredId(stored + 4 * i), out);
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
