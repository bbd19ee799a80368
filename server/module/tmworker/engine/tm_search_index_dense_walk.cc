// CTMSearchIndex::Walk::WalkDense and its steps: the walk for queries
// whose opening words are frequent (tm_search_index_walk.h has the phases).

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "server/module/tmworker/engine/tm_search_index_walk.h"

namespace vorn {

using namespace search_index;

// WalkDense is weighed only when the opening words' postings hold more
// entries than count / kDenseShare: below that, its fixed cost (a pass over
// the bit sets of every frequent query word) was measured to lose.
constexpr uint64_t kDenseShare = 4;
// Bit planes of WalkDense's sums. A sum of all ones stands for that many
// or more (a full mark): the sums saturate rather than keep a plane of
// their own for the overflow.
constexpr size_t kCountPlanes = 4;
// The least sum that the planes hold as "that many or more".
constexpr uint32_t kPlaneLimit = (1u << kCountPlanes) - 1;
// WalkDense takes at most count / kListedShare records from their shapes'
// lists.
constexpr uint32_t kListedShare = 8;
// What meeting a record costs WalkDense (reading its sum and mark, then its
// shape), in postings entries walked.
constexpr uint64_t kRecordCost = 2;

namespace {

// WalkDense's sum at `bit` of the kCountPlanes planes of one word of 64
// positions (they lie side by side, so a record's sum is read from one
// cache line): kMarkFull when it is kPlaneLimit. Spelt out, as the loop
// over the planes was left rolled, with a shift by a variable at every
// step.
static_assert(kCountPlanes == 4);
inline uint32_t PlaneSum(const uint64_t* plane, uint32_t bit) {
  const uint32_t sum = static_cast<uint32_t>(plane[0] >> bit & 1) |
                       static_cast<uint32_t>(plane[1] >> bit & 1) << 1 |
                       static_cast<uint32_t>(plane[2] >> bit & 1) << 2 |
                       static_cast<uint32_t>(plane[3] >> bit & 1) << 3;
  return sum | ((0u - (sum == kPlaneLimit ? 1u : 0u)) & kMarkFull);
}

// The sum of the record at `position`.
inline uint32_t SumAt(const uint64_t* planes, uint32_t position) {
  return PlaneSum(planes + position / 64 * kCountPlanes, position % 64);
}

// A record's entry in the records met: its position, and its mark above it
// when the positions leave the room (Walk::marks_in_met_).
inline uint32_t MetEntry(uint32_t position, uint32_t mark, bool marks_in_met) {
  return position | (marks_in_met ? mark << kEntryPositionBits : 0);
}

// Adds the bit sets `sets[0 .. count)` at word `w` into the planes `sum`
// (all zero on entry), what carries past the last plane into `*beyond`.
// After n sets a sum is at most n, so adding set n (from 0) carries no
// further than plane bit_width(n + 1) - 1: the first sets ripple through
// fewer planes, most queries summing fewer than eight. The planes are
// named values rather than an array, so that they stay in registers.
template <typename Bits>
inline void AddSets(const uint64_t* const* sets, size_t count, size_t w, Bits* sum, Bits* beyond) {
  auto load = [&](size_t s) {
    Bits bits;
    std::memcpy(&bits, sets[s] + w, sizeof bits);
    return bits;
  };
  Bits s0{}, s1{}, s2{}, s3{}, over{};
  size_t s = 0;
  if (count > 0) s0 = load(s++);
  for (; s < std::min<size_t>(count, 3); ++s) {
    const Bits c = load(s);
    s1 ^= s0 & c;
    s0 ^= c;
  }
  for (; s < std::min<size_t>(count, 7); ++s) {
    Bits c = load(s);
    const Bits c1 = s0 & c;
    s0 ^= c;
    s2 ^= s1 & c1;
    s1 ^= c1;
  }
  for (; s < std::min<size_t>(count, kPlaneLimit); ++s) {
    Bits c = load(s);
    Bits next = s0 & c;
    s0 ^= c;
    c = next;
    next = s1 & c;
    s1 ^= c;
    c = next;
    s3 ^= s2 & c;
    s2 ^= c;
  }
  for (; s < count; ++s) {
    Bits c = load(s);
    Bits next = s0 & c;
    s0 ^= c;
    c = next;
    next = s1 & c;
    s1 ^= c;
    c = next;
    next = s2 & c;
    s2 ^= c;
    c = next;
    next = s3 & c;
    s3 ^= c;
    over |= next;
  }
  sum[0] = s0;
  sum[1] = s1;
  sum[2] = s2;
  sum[3] = s3;
  *beyond = over;
}

}  // namespace

// The walk for queries whose opening words are frequent: their postings
// would meet most records, one scattered update per entry. Instead the
// matches of every frequent query word are summed per position from their
// bit sets, 64 positions at a time (exact up to kPresenceLevels
// occurrences, a bound beyond), and the words without bit sets are walked
// through their postings, each opening records: a record can then qualify
// only when one of those words met it or when the frequent words alone
// reach the split, and the positions of the latter come straight from the
// sums. Every word is walked, so every mark is the record's whole count.
// False, having done nothing, when this would not cost less than walking
// the opening words' postings: their entries against the sums, the records
// taken from the shapes' lists and those the sums meet.
bool CTMSearchIndex::Walk::WalkDense() {
  const uint32_t count = postings_.count;
  if (postings_.frequent_words.empty()) return false;
  uint64_t opening_entries = 0;
  for (size_t k = 0; k < opening_; ++k) opening_entries += probes_[k].frequency;
  if (opening_entries * kDenseShare <= count) return false;
  uint32_t least = 0;
  size_t listed = 0;
  ListedLevel(&least, &listed);
  if (least < 2 || listed * kRecordCost >= opening_entries) return false;
  std::vector<size_t>& rare = scratch_.rare_probes;
  GatherLevelSets(&rare);
  const size_t word_count = (static_cast<size_t>(count) + 63) / 64;
  // What the sums cost, in postings entries (a set's 64 positions at once
  // cost about a quarter of an entry).
  const uint64_t summing = scratch_.level_sets.size() * word_count / 4;
  if (summing + listed * kRecordCost >= opening_entries) return false;
  // The records whose frequent words reach `least` (bit-sliced sum >=
  // least, or overflowed): when they are so many that meeting them costs
  // more than the opening postings, those are walked after all.
  const uint64_t reached = AddCounts(word_count, least);
  if (summing + (listed + reached) * kRecordCost >= opening_entries) return false;
  counts_.words += static_cast<uint32_t>(probes_.size() - rare.size());
  const DenseNeed need_at = DenseNeeds();
  for (size_t k : rare) WalkWord<true>(probes_[k]);
  // Every word is walked from here on (the frequent ones in the sums).
  scratch_.not_walked.assign(kEntryClasses, 0);
  const size_t rare_met = met_size_;
  size_t listed_met = 0;
  const size_t listed_end = MeetListed(least, need_at, &listed_met);
  size_t kept = AddSumsToRareMet(rare_met);
  uint32_t* met = scratch_.met.data();
  kept = static_cast<size_t>(std::copy(met + rare_met, met + listed_end, met + kept) - met);
  size_t reached_met = 0;
  if (narrow_shapes_) {
    kept = MeetReached(postings_.shape_of16.data(), need_at, kept, &reached_met);
  } else {
    kept = MeetReached(postings_.shape_of.data(), need_at, kept, &reached_met);
  }
  counts_.met += static_cast<uint32_t>(listed_met + reached_met);
  met_size_ = kept;
  marks_in_met_ = layout_.shift == kEntryPositionBits;
  return true;
}

// The records that only the frequent words meet are taken where those
// reach `*least` matches; the members of the few shapes that need fewer
// are taken from their shapes' lists (`*listed` records), so that a split
// of 1 (a word or two shared suffice for some rare shape) does not make
// every record holding a common word one to look at.
void CTMSearchIndex::Walk::ListedLevel(uint32_t* least, size_t* listed) {
  const uint32_t* walk_needs = scratch_.walk_needs.data();
  std::vector<uint32_t>& by_need = scratch_.fill;
  by_need.assign(kPlaneLimit + 1, 0);
  for (size_t k = 0; k < shape_count_; ++k) {
    if (walk_needs[k] >= kPlaneLimit) continue;
    by_need[walk_needs[k]] += postings_.shape_offsets[k + 1] - postings_.shape_offsets[k];
  }
  uint32_t level = split_;
  size_t taken = 0;
  while (level < kPlaneLimit && taken + by_need[level] <= postings_.count / kListedShare) {
    taken += by_need[level++];
  }
  *least = level;
  *listed = taken;
}

// The bit sets of the frequent query words into scratch_.level_sets, each
// set once per occurrence of the query it can count; the other words (by
// their index in probes_) into `rare`.
void CTMSearchIndex::Walk::GatherLevelSets(std::vector<size_t>* rare) {
  const std::vector<uint32_t>& words = postings_.frequent_words;
  std::vector<const uint64_t*>& sets = scratch_.level_sets;
  sets.clear();
  rare->clear();
  for (size_t k = 0; k < probes_.size(); ++k) {
    const Probe& probe = probes_[k];
    const size_t slot = SlotOf(words, probe.word);
    if (slot == words.size()) {
      rare->push_back(k);
      continue;
    }
    uint32_t added = 0;
    while (added < kPresenceLevels && added < probe.times) {
      const uint64_t* level = LevelBits(slot, added);
      if (level == nullptr) break;
      sets.push_back(level);
      ++added;
    }
    // Beyond the last set: a record in it counts as matching every
    // occurrence left (at most what any record holds).
    if (added == kPresenceLevels) {
      const uint32_t most = std::max<uint32_t>(postings_.frequent_most[slot], kPresenceLevels);
      for (uint32_t more = kPresenceLevels; more < std::min(probe.times, most); ++more) {
        sets.push_back(sets.back());
      }
    }
  }
}

// Per shape and repeats, the least mark with which a record met here goes
// on to bounding: bounding's first test (the matches, at most p and A,
// against the need with the repeats), made here, where the records are met
// in order, rather than on the summaries bounding reads at random. On text
// full of placeholders the repeats rule out about as many records as
// bounding keeps. When no shape's need moves with the repeats, the table
// holds a need per shape and no repeats are read.
DenseNeed CTMSearchIndex::Walk::DenseNeeds() {
  const uint32_t* repeat_needs = scratch_.repeat_needs.data();
  std::vector<uint32_t>& dense_needs = scratch_.dense_needs;
  dense_needs.resize(shape_count_ * (kRepeatsUnknown + 1));
  bool repeats_matter = false;
  for (size_t k = 0; k < shape_count_; ++k) {
    const uint32_t most = std::min(postings_.shapes[k] & 0xFFFF, known_);
    for (uint32_t repeats = 0; repeats <= kRepeatsUnknown; ++repeats) {
      const size_t at = k * (kRepeatsUnknown + 1) + repeats;
      dense_needs[at] = repeat_needs[at] <= most ? repeat_needs[at] : kNoRecord;
      repeats_matter = repeats_matter || dense_needs[at] != dense_needs[at - repeats];
    }
  }
  const uint8_t* repeats =
      repeats_matter && !postings_.repeats.empty() ? postings_.repeats.data() : nullptr;
  if (repeats == nullptr) {
    // In place: shape k's need moves down from k * 4 + 3, never onto a
    // later shape's.
    for (size_t k = 0; k < shape_count_; ++k) {
      dense_needs[k] = dense_needs[k * (kRepeatsUnknown + 1) + kRepeatsUnknown];
    }
  }
  return DenseNeed{dense_needs.data(), repeats};
}

// The members of the shapes needing less than `least` that no rare word
// met and the sums do not reach: their shape is known here, so each is
// kept or dropped at once, written after the rare words' records. Returns
// the end of what it wrote; `*listed_met` counts the records met first.
size_t CTMSearchIndex::Walk::MeetListed(uint32_t least, DenseNeed need_at, size_t* listed_met) {
  const uint32_t* walk_needs = scratch_.walk_needs.data();
  const uint64_t* planes = scratch_.count_planes.data();
  uint8_t* marks = scratch_.marks.data();
  uint32_t* met = scratch_.met.data();
  const uint32_t* shape_offsets = postings_.shape_offsets.data();
  const uint32_t* shape_members = postings_.shape_members.data();
  const bool marks_in_met = layout_.shift == kEntryPositionBits;
  const size_t shape_count = shape_count_;
  const uint32_t members_end = shape_offsets[shape_count];
  size_t met_first = 0;
  size_t listed_end = met_size_;
  for (size_t k = 0; k < shape_count; ++k) {
    const uint32_t need = walk_needs[k];
    if (need >= least) continue;
    for (uint32_t member = shape_offsets[k]; member < shape_offsets[k + 1]; ++member) {
      if (member + kPrefetchAhead < members_end) {
        const uint32_t ahead = shape_members[member + kPrefetchAhead];
        __builtin_prefetch(&marks[ahead], 1);
        __builtin_prefetch(&planes[ahead / 64 * kCountPlanes]);
      }
      const uint32_t position = shape_members[member];
      const uint32_t sum = SumAt(planes, position);
      const uint8_t old_mark = marks[position];
      const uint32_t fresh = old_mark == 0 && sum < least ? 1 : 0;
      marks[position] = static_cast<uint8_t>(old_mark | (sum & (0u - fresh)));
      met_first += fresh;
      met[listed_end] = MetEntry(position, sum, marks_in_met);
      listed_end += fresh & (sum >= need_at(static_cast<uint32_t>(k), position) ? 1u : 0u);
    }
  }
  *listed_met = met_first;
  return listed_end;
}

// Each rare word's record (the first `rare_met` of the records met): its
// whole count is what the rare words marked plus the sum, held against its
// class's need (BoundMet takes its shape's). Returns how many are kept, at
// the front.
size_t CTMSearchIndex::Walk::AddSumsToRareMet(size_t rare_met) {
  const uint32_t* floors = ClassFloors();
  const uint64_t* planes = scratch_.count_planes.data();
  uint8_t* marks = scratch_.marks.data();
  uint32_t* met = scratch_.met.data();
  const EntryLayout layout = layout_;
  const bool marks_in_met = layout.shift == kEntryPositionBits;
  size_t kept = 0;
  for (size_t k = 0; k < rare_met; ++k) {
    if (k + kPrefetchAhead < rare_met) {
      const uint32_t ahead = layout.Position(met[k + kPrefetchAhead]);
      __builtin_prefetch(&marks[ahead], 1);
      __builtin_prefetch(&planes[ahead / 64 * kCountPlanes]);
    }
    const uint32_t entry = met[k];
    const uint32_t position = layout.Position(entry);
    const uint32_t next = marks[position] + SumAt(planes, position);
    const uint8_t mark = static_cast<uint8_t>(std::min<uint32_t>(next, kMarkFull));
    marks[position] = mark;
    met[kept] = MetEntry(position, mark, marks_in_met);
    kept += mark >= floors[layout.Class(entry)] ? 1 : 0;
  }
  return kept;
}

// The records the sums reach and no rare word met, in position order,
// written from `kept` on: their sums come from the planes' words already
// loaded, their marks and shapes are read in order, and none is listed
// first to be read again. Returns the records met's new end;
// `*reached_met` counts the records met first.
template <typename ShapeIndex>
size_t CTMSearchIndex::Walk::MeetReached(const ShapeIndex* shape_of, DenseNeed need_at, size_t kept,
                                         size_t* reached_met) {
  const uint32_t count = postings_.count;
  const size_t word_count = (static_cast<size_t>(count) + 63) / 64;
  const uint64_t* planes = scratch_.count_planes.data();
  const uint64_t* reaching = scratch_.reaching.data();
  uint8_t* marks = scratch_.marks.data();
  uint32_t* met = scratch_.met.data();
  const bool marks_in_met = layout_.shift == kEntryPositionBits;
  const uint32_t known = known_;
  size_t met_first = 0;
  for (size_t w = 0; w < word_count; ++w) {
    if (w + kReachAhead < word_count && reaching[w + kReachAhead] != 0) {
      const size_t ahead = (w + kReachAhead) * 64;
      __builtin_prefetch(&shape_of[ahead]);
      __builtin_prefetch(&shape_of[std::min<size_t>(ahead + 63, count - 1)]);
      __builtin_prefetch(&marks[ahead], 1);
    }
    uint64_t reach = reaching[w];
    if (reach == 0) continue;
    const uint64_t* plane = planes + w * kCountPlanes;
    do {
      const uint32_t bit = static_cast<uint32_t>(std::countr_zero(reach));
      const uint32_t position = static_cast<uint32_t>(w * 64) + bit;
      reach &= reach - 1;
      if (position >= count) break;
      // By arithmetic: whether a rare word met the record already is
      // a guess missed about as often as not.
      const uint32_t mark = PlaneSum(plane, bit);
      const uint8_t old_mark = marks[position];
      const uint32_t fresh = old_mark == 0 ? 1 : 0;
      marks[position] = static_cast<uint8_t>(old_mark | (mark & (0u - fresh)));
      met_first += fresh;
      met[kept] = MetEntry(position, mark, marks_in_met);
      kept += fresh & (MarkedAtMost(static_cast<uint8_t>(mark), 0, known) >=
                               need_at(shape_of[position], position)
                           ? 1u
                           : 0u);
    } while (reach != 0);
  }
  *reached_met = met_first;
  return kept;
}

// Sums scratch_.level_sets per position into scratch_.count_planes, 64
// positions at a time: kCountPlanes planes of the sum's bits, saturated at
// kPlaneLimit, the planes of each 64 positions side by side. Marks in
// scratch_.reaching the positions whose sum reaches `least` (or the limit)
// and returns how many they are.
uint64_t CTMSearchIndex::Walk::AddCounts(size_t word_count, uint32_t least) {
  std::vector<uint64_t>& planes = scratch_.count_planes;
  planes.resize(kCountPlanes * word_count);
  scratch_.reaching.resize(word_count);
  const std::vector<const uint64_t*>& sets = scratch_.level_sets;
  const size_t set_count = sets.size();
  const uint64_t* const* set_data = sets.data();
  uint64_t* plane = planes.data();
  uint64_t* reaching = scratch_.reaching.data();
  // Per plane, all ones where `least` has that bit.
  uint64_t least_bits[kCountPlanes];
  for (size_t p = 0; p < kCountPlanes; ++p) {
    least_bits[p] = (least >> p & 1) != 0 ? ~uint64_t{0} : 0;
  }
  const uint64_t below_limit = least < kPlaneLimit ? ~uint64_t{0} : 0;
  // One step over the words [w, w + sizeof(Bits) / 8): the same code for a
  // single word and for a vector of them.
  auto step = [&]<typename Bits>(size_t w, Bits* counted) {
    Bits sum[kCountPlanes] = {};
    Bits beyond{};
    AddSets(set_data, set_count, w, sum, &beyond);
    // Beyond the planes, or all ones: kPlaneLimit or more.
    Bits full = ~Bits{};
    for (size_t p = 0; p < kCountPlanes; ++p) full &= sum[p];
    full |= beyond;
    for (size_t p = 0; p < kCountPlanes; ++p) sum[p] |= full;
    if constexpr (sizeof(Bits) == sizeof(uint64_t)) {
      std::memcpy(plane + w * kCountPlanes, sum, sizeof sum);
    } else {
      for (size_t lane = 0; lane < sizeof(Bits) / sizeof(uint64_t); ++lane) {
        for (size_t p = 0; p < kCountPlanes; ++p) {
          plane[(w + lane) * kCountPlanes + p] = sum[p][lane];
        }
      }
    }
    // The sum compared with `least` plane by plane from the top: `equal`
    // keeps the positions whose higher bits equal least's.
    Bits greater{};
    Bits equal = ~greater;
    for (size_t p = kCountPlanes; p-- > 0;) {
      greater |= equal & sum[p] & ~least_bits[p];
      equal &= ~(sum[p] ^ least_bits[p]);
    }
    Bits reach = ((greater | equal) & below_limit) | full;
    std::memcpy(reaching + w, &reach, sizeof reach);
    // The bits counted per 64-bit lane without a popcount instruction,
    // which the x86-64 baseline lacks.
    reach -= reach >> 1 & 0x5555555555555555;
    reach = (reach & 0x3333333333333333) + (reach >> 2 & 0x3333333333333333);
    reach = (reach + (reach >> 4)) & 0x0F0F0F0F0F0F0F0F;
    reach += reach >> 8;
    reach += reach >> 16;
    reach += reach >> 32;
    *counted += reach & 0x7F;
  };
  // Two words at a time through GCC's vector extension, one SSE2 register
  // each at the x86-64 baseline: wider vectors than the registers were
  // kept on the stack, the planes loaded and stored again for every set.
  using Lanes = uint64_t __attribute__((vector_size(16)));
  constexpr size_t kLaneWords = sizeof(Lanes) / sizeof(uint64_t);
  Lanes counted_lanes = {};
  size_t w = 0;
  for (; w + kLaneWords <= word_count; w += kLaneWords) step(w, &counted_lanes);
  uint64_t counted = 0;
  for (; w < word_count; ++w) step(w, &counted);
  for (size_t lane = 0; lane < kLaneWords; ++lane) counted += counted_lanes[lane];
  return counted;
}

}  // namespace vorn
