// The walk of one VisitCandidates call: CTMSearchIndex::Walk over the
// postings (tm_search_index_postings.h), phase by phase, and
// UnindexedWalk when there are none yet; the scratch both keep between
// queries. Private to the search index's units: tm_search_index_walk.cc
// holds the phases, tm_search_index_dense_walk.cc the dense walk and
// tm_search_index_unindexed_walk.cc the walk without postings. The helpers
// their loops call per entry or per record are defined inline here or in
// the postings' header, so that no hot loop calls across units.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_WALK_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_WALK_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "server/module/tmworker/engine/tm_search_engine.h"
#include "server/module/tmworker/engine/tm_search_index.h"
#include "server/module/tmworker/engine/tm_search_index_postings.h"

namespace vorn {

namespace search_index {

// A hit count that no record reaches: the filter fails whatever it holds.
constexpr uint32_t kNeverPasses = 0x10000;

// The least number of shared words with which a record of `n` class-0 ids
// passes the filter of a query of `a` plain words (kNeverPasses: none).
inline uint32_t NeededHits(uint32_t n, uint32_t a) {
  const uint32_t half = std::max(n, a) / 2;
  if (n < half || a < half) return kNeverPasses;
  if ((n > a ? n - a : a - n) > half) return kNeverPasses;
  return std::min(n, a) / 2;
}

// A mark (see VisitScratch) that stands for this many matches or more.
constexpr uint8_t kMarkFull = 0xFF;

// The matches a mark stands for at most, with `not_walked` occurrences not
// walked: a full mark may stand for any number.
inline uint32_t MarkedAtMost(uint8_t mark, uint32_t not_walked, uint32_t known) {
  return mark == kMarkFull ? known : mark + not_walked;
}

// How many records ahead a loop over scattered records asks for their
// entries. The passes over the records met take a few nanoseconds a
// record, less than a line takes to come from the shared cache while the
// marks, the records met and the bit sets crowd the core's own: asked for
// 64 ahead rather than 16, heavy-head's median query ran 4-13% faster in
// most alternated sets.
constexpr size_t kPrefetchAhead = 64;
// How many words of 64 positions ahead the dense walk asks for the shapes
// and marks of the records its sums reach: those lie in position order
// but sparse, a few in each line, which the processor does not foresee.
constexpr size_t kReachAhead = 8;
// The same for bounding the records met, whose summaries lie in an array
// of 8 bytes a record that the pass waits on more than on anything else:
// asked for further ahead, the slowest queries bound 5-7% faster.
constexpr size_t kBoundAhead = 64;
// What checking one record directly costs, in postings entries walked.
constexpr uint64_t kCheckCost = 100;

// The allocator of a scratch array whose new elements are left as they
// are, for arrays that a walk writes before it reads: a thread's first
// query would otherwise fill megabytes of fresh pages that it mostly never
// uses, and pay their faults too.
template <class T>
struct CUnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = CUnfilledAllocator<U>;
  };
  CUnfilledAllocator() = default;
  template <class U>
  CUnfilledAllocator(const CUnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
};

// The records left after the cheap bounds that a prepared scratch has room
// for (VisitScratch::Prepare).
constexpr size_t kPreparedSurvivors = size_t{1} << 14;

// The scratch of a walk, which the caller keeps between queries so that a
// query allocates nothing once it has seen a large one.
// The walk's phases hand what they find on to the next ones here.
struct VisitScratch {
  // Per position, the matches its walked postings gave (0: not met yet;
  // kMarkFull: that many or more, so unknown). One byte a record keeps the
  // marks of a million records within the core's own cache, where the
  // walk's scattered updates are several times cheaper than in the shared
  // one; clearing them costs less than a walk of one frequent word.
  std::vector<uint8_t> marks;
  // The entries met (position and class), written past the end at every
  // entry and kept by advancing the end only for a record met first: the
  // walk's loops take no branch that depends on the data, whose outcome
  // the processor could not guess. Sized count + 1 for the write past the
  // end. WalkDense leaves a record's mark above its position instead of
  // its class (see CTMSearchIndex::Walk::marks_in_met_). Never read beyond
  // what was written, so never filled.
  std::vector<uint32_t, CUnfilledAllocator<uint32_t>> met;
  std::vector<uint32_t> needs;        // per shape, its need (or kNoRecord)
  std::vector<uint32_t> filter_hits;  // per shape, the hits the
                                      // word filter wants
  std::vector<uint32_t> walk_needs;   // per shape, the need a record met must
                                      // reach (kNoRecord: not taken so)
  // Per shape and a record's repeats (its summary's), the need a record
  // met must reach with the word filter's hits bounded as well: the walk's
  // matches plus the repeats.
  std::vector<uint32_t> repeat_needs;
  // The same for the records WalkDense meets, kNoRecord where the shape
  // cannot reach it (see there).
  std::vector<uint32_t> dense_needs;
  std::vector<uint32_t> class_needs;  // per entry class, its shapes' least
                                      // walk need
  // Per entry class, the class-0 occurrences not walked over its records,
  // which every bound counts as matched: an opening word past a class's
  // share is not walked over it.
  std::vector<uint32_t> not_walked;
  // Per entry class, the least mark that keeps a record met (see
  // ClassFloors): one comparison a record in the passes that rule out.
  std::vector<uint32_t> class_floors;
  // WalkFrequent: per shape, its class as an entry holds it and, in bit 0,
  // whether the word is walked over that class.
  std::vector<uint32_t> shape_tags;
  std::vector<uint32_t> survivors;       // positions whose cheap bound reaches
                                         // min_score, to order
  std::vector<uint32_t> cheap;           // per survivor, its cheap bound
  std::vector<uint32_t> bounds;          // BoundMet's table per shape and h
  std::vector<uint8_t> classed_needs;    // and, beside it, its classed need
  std::vector<uint64_t> classed_bounds;  // and its bounds by classed count
  std::vector<uint64_t> planes;          // the query's classed bits, see
                                         // ClassedPlanes
  std::vector<uint64_t> bits;
  std::vector<uint32_t> classed_ids;
  std::vector<uint32_t> bucket_start;  // per bound from the top, its first
  std::vector<uint32_t> fill;
  std::vector<uint32_t> ordered;  // survivors by cheap bound, highest first
  // WalkDense: the frequent words' bit sets to add, and per position their
  // matches summed, as bit planes (plane p: bit p of the sum; the last:
  // the sum overflowed them).
  std::vector<const uint64_t*> level_sets;
  std::vector<uint64_t> count_planes;
  std::vector<uint64_t> reaching;   // per 64 positions, those the sums meet
  std::vector<size_t> rare_probes;  // the query words without bit sets
  CWordIdBuffer ids;                // a checked record's side, decoded
  // The bit sets that the postings keep as positions, laid out for this
  // query (LaidOut): each remembers the positions it holds, so that its
  // next use clears those rather than the whole set.
  struct LaidOutSet {
    std::vector<uint64_t> bits;
    std::vector<uint32_t> positions;
  };
  std::vector<LaidOutSet> laid_out;
  size_t laid_out_used = 0;

  // Sizes the arrays a walk over `count` records writes and puts in place
  // the pages that every walk writes: a scratch's first query would
  // otherwise fault them in as it goes (a few hundred faults at a million
  // records, a few milliseconds on a virtual machine).
  void Prepare(size_t count);

  void Begin(size_t count) {
    if (marks.size() < count) marks.resize(count);
    std::fill(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(count), uint8_t{0});
    survivors.clear();
    laid_out_used = 0;
  }

  // `positions` as a bit set over `count` positions, valid until the next
  // Begin.
  const uint64_t* LaidOut(size_t count, const std::vector<uint32_t>& positions) {
    if (laid_out_used == laid_out.size()) laid_out.emplace_back();
    LaidOutSet& set = laid_out[laid_out_used++];
    const size_t words = (count + 63) / 64;
    if (set.bits.size() < words) set.bits.resize(words, 0);
    for (uint32_t position : set.positions) set.bits[position / 64] = 0;
    for (uint32_t position : positions) set.bits[position / 64] |= uint64_t{1} << (position % 64);
    set.positions.assign(positions.begin(), positions.end());
    return set.bits.data();
  }

  // A counting sort of the survivors on their cheap bound, from
  // kPerfectScore down to min_score, into `ordered`: bound kPerfectScore - b
  // holds ordered[bucket_start[b] .. bucket_start[b + 1]). The checks then
  // go highest bound first, so that once the visitor wants only high
  // bounds (its 100th best) the rest are not checked at all. Returns how
  // many are ordered.
  uint32_t OrderByCheapBound(uint32_t min_score);
};

// The need a record the dense walk meets must reach: per shape, or per
// shape and the record's repeats when some shape's need moves with them
// (see CTMSearchIndex::Walk::DenseNeeds).
struct DenseNeed {
  const uint32_t* needs;
  const uint8_t* repeats;  // Postings::repeats, or null: per shape alone

  uint32_t operator()(uint32_t shape_index, uint32_t position) const {
    if (repeats == nullptr) return needs[shape_index];
    return needs[shape_index * (kRepeatsUnknown + 1) + RepeatsAt(repeats, position)];
  }
};

// VisitCandidates with no postings: every record of the side is read once
// and bounded from its shape and its class-0 ids that are query words (all
// of them counted, however often the query holds them: never below the
// exact bound), then checked exactly highest bound first, as the walk over
// the postings does. The same records reach the visitor, at the cost of
// reading every record (in a few ranges at once): for the requests that
// come while the postings are built.
// Its scratch and counts as the walk over the postings has them.
class UnindexedWalk {
 public:
  UnindexedWalk(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine,
                uint32_t min_score, VisitScratch* scratch, CTMSearchIndex::WalkCounts* counts)
      : memory_(memory),
        reversed_(reversed),
        engine_(engine),
        min_score_(min_score),
        scratch_(*scratch),
        counts_(*counts) {}

  void Run(const CTMSearchIndex::CandidateVisitor& visit);

 private:
  using Candidate = CTMSearchIndex::Candidate;
  static constexpr uint32_t kNoRecord = std::numeric_limits<uint32_t>::max();
  static constexpr uint32_t kUnknown = kNoRecord - 1;
  // Shapes below this length and class-0 count keep their need in a table.
  static constexpr uint32_t kTabledShape = 128;

  // What one range of records gives: the positions whose bound reaches
  // min_score, their bounds, and the needs worked out on the way (per
  // range, as the ranges run at once).
  struct Range {
    std::vector<uint32_t> needs;
    std::vector<uint32_t> positions;
    std::vector<uint32_t> bounds;
  };

  void BoundRecords(size_t begin, size_t end, Range* range) const;
  uint32_t Need(uint32_t m, uint32_t p, std::vector<uint32_t>* needs) const;
  void CheckInOrder(const CTMSearchIndex::CandidateVisitor& visit);

  const CTMDatabase& memory_;
  const bool reversed_;
  const CTMSearchEngine& engine_;
  const uint32_t min_score_;
  VisitScratch& scratch_;
  CTMSearchIndex::WalkCounts& counts_;
  uint32_t known_ = 0;
  uint32_t query_words_ = 0;
  std::vector<uint64_t> word_bits_;  // per dictionary index: a query word
};

}  // namespace search_index

// One VisitCandidates call over the postings, a method per phase. Run
// takes them in this order:
//   FindNeeds         per record shape, the least matches with which a
//                     record of it can pass (its need); the split, the least
//                     need above 0
//   PickOpeningWords  the query's words rarest first; the opening ones,
//                     whose postings hold every record of a shape needing
//                     the split or more
//   WalkPostings      the records met and their matches (marks), one way of
//                     two:
//     WalkDense       when the opening words are frequent: the frequent
//                     words' bit sets summed (AddCounts), the other words
//                     walked, the records taken where the sums or those
//                     words reach their need (MeetListed, AddSumsToRareMet,
//                     MeetReached); or else
//     WalkWord        the opening words' postings (WalkRange; a frequent
//                     word's bit sets, WalkFrequent), each over the
//                     classes it opens, then the other rare words over the
//                     records met;
//     RuleOut         the records that cannot reach their class's need
//                     (ClassFloors) dropped; then each frequent word while
//                     it pays:
//     WalkPresence    its bit sets read for the records left and those ruled
//                     out in the same pass (PresencePass), or its postings
//                     walked and RuleOut again
//   BoundMet          a cheap bound per record met, from its shape, its
//                     marks, its repeats and the classed tokens its summary
//                     allows (ClassedPlanes, LeastClassed)
//   AddShapesWithoutSharedWord  the records of shapes needing less than the
//                     split, with their shape's bound
//   OrderByBound      those left, highest cheap bound first
//   CheckInOrder      the exact checks in that order while the visitor still
//                     wants such bounds (Resolve finds a record the edits
//                     moved)
// A phase leaves what the next reads in the members below or in the
// scratch handed in, so that one phase can change without the others; the
// counts handed in are what CTMSearchIndex::last_counts reports.
// One object per call, used on one thread.
class CTMSearchIndex::Walk {
 public:
  Walk(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine, uint32_t min_score,
       const Postings& postings, const Delta& delta, search_index::VisitScratch* scratch,
       WalkCounts* counts);

  void Run(const CandidateVisitor& visit);

 private:
  // A query word whose postings may be walked: its number of entries, its
  // dictionary index and how many of the query's class-0 positions hold
  // it.
  struct Probe {
    uint32_t frequency;
    uint32_t word;
    uint32_t times;
  };

  // A need no record reaches: its shape is never taken.
  static constexpr uint32_t kNoRecord = std::numeric_limits<uint32_t>::max();

  void FindNeeds();
  void PickOpeningWords();
  void WalkPostings();
  template <bool kOpen>
  void WalkWord(const Probe& probe, uint32_t before = 0);
  template <bool kOpen>
  void WalkRange(const uint32_t* entry, const uint32_t* end, uint32_t times);
  template <bool kOpen>
  void WalkFrequent(size_t slot, const Probe& probe, uint32_t before);
  void RuleOut();
  bool WalkPresence(const Probe& probe);
  // Level `level` of frequent word `slot` as a bit set (laid out in the
  // scratch when the postings keep it as positions), or null when no record
  // holds the word that often.
  const uint64_t* LevelBits(size_t slot, uint32_t level) {
    const std::vector<uint64_t>& bits = postings_.LevelSet(slot, level);
    if (!bits.empty()) return bits.data();
    const std::vector<uint32_t>* positions = postings_.LevelPositions(slot, level);
    return positions == nullptr ? nullptr : scratch_.LaidOut(postings_.count, *positions);
  }
  void Walked(uint32_t times, uint32_t first = 0, uint32_t last = search_index::kEntryClasses);
  const uint32_t* ClassFloors();
  template <uint32_t kLevels>
  void PresencePass(const uint64_t* const* levels, uint32_t beyond);
  // WalkDense and its steps, in the order it takes them
  // (tm_search_index_dense_walk.cc).
  bool WalkDense();
  void ListedLevel(uint32_t* least, size_t* listed);
  void GatherLevelSets(std::vector<size_t>* rare);
  uint64_t AddCounts(size_t word_count, uint32_t least);
  search_index::DenseNeed DenseNeeds();
  size_t MeetListed(uint32_t least, search_index::DenseNeed need_at, size_t* listed_met);
  size_t AddSumsToRareMet(size_t rare_met);
  template <typename ShapeIndex>
  size_t MeetReached(const ShapeIndex* shape_of, search_index::DenseNeed need_at, size_t kept,
                     size_t* reached_met);
  void BoundMet();
  uint32_t PrepareBounds(size_t row, bool tabled);
  uint32_t LeastClassed(uint32_t m, uint32_t p, uint32_t h, uint32_t most) const;
  void ClassedPlanes();
  void AddShapesWithoutSharedWord();
  void OrderByBound();
  void CheckInOrder(const CandidateVisitor& visit);
  bool Resolve(uint32_t position, uint32_t* index);

  uint32_t ExactBound(const TMRecord& record) const {
    return engine_.ExactBound(record.ids.SideUnits(reversed_), &scratch_.ids, min_score_);
  }
  uint32_t ShapeAt(uint32_t position) const {
    return narrow_shapes_ ? postings_.shape_of16[position] : postings_.shape_of[position];
  }
  void PrefetchShape(uint32_t position) const {
    if (narrow_shapes_) {
      __builtin_prefetch(&postings_.shape_of16[position]);
    } else {
      __builtin_prefetch(&postings_.shape_of[position]);
    }
  }

  const CTMDatabase& memory_;
  const bool reversed_;
  const CTMSearchEngine& engine_;
  const uint32_t min_score_;
  const Postings& postings_;
  const Delta& delta_;
  search_index::VisitScratch& scratch_;
  WalkCounts& counts_;
  const bool narrow_shapes_;
  const size_t shape_count_;
  const search_index::EntryLayout layout_;
  uint32_t known_ = 0;  // A: class-0 positions with a known word
  // The least need above 0; records of shapes needing less are not taken
  // from the postings but from their shape's list.
  uint32_t split_ = 0;
  // The query's known words, rarest first, and how many of them open the
  // walk (their postings hold every record of a shape needing split_).
  std::vector<Probe> probes_;
  size_t opening_ = 0;
  // The words after the opening ones up to this one are not frequent and
  // are walked in full; the frequent ones after them only as they pay.
  size_t rare_ = 0;
  // Records left after the walk; the walk's own count of them.
  size_t met_size_ = 0;
  // WalkDense left each record met with its mark above its position, in
  // place of its class (every class's occurrences not walked are 0 then):
  // bounding a record then reads its summary alone, not its mark as well,
  // from a line of its own. Not when positions take the whole entry.
  bool marks_in_met_ = false;
  // Resolve's records removed before the last position it resolved.
  size_t shift_ = 0;
  bool in_place_ = false;
  // What the visitor wants so far.
  Wanted wanted_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_WALK_H_
