// UnindexedWalk (tm_search_index_walk.h): the walk for the searches that
// come before the postings exist.

#include <algorithm>
#include <limits>
#include <queue>
#include <span>
#include <vector>

#include "server/module/tmworker/engine/parallel_ranges.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_search_engine.h"
#include "server/module/tmworker/engine/tm_search_index_walk.h"

namespace vorn {

namespace search_index {

// Finds candidates by reading the records themselves in two passes, the cheap one first. Each
// range of records is bounded from word counts alone, against a bit set of the query's class-0
// words, and the survivors are ordered by that bound. Their ids are then compared exactly, best
// bound first, and the visitor's answers raise the threshold until no remaining record can meet
// it. The word bits and the known_ total must be complete before the ranges start, since every
// range reads them.
void UnindexedWalk::Run(const CTMSearchIndex::CandidateVisitor& visit) {
  query_words_ = engine_.query_word_count();
  uint32_t largest = 0;
  for (const auto& [word, times] : engine_.plain_positions()) {
    // Occurrences, not distinct words: a query holding one word twice and another once gives 3.
    // The sum is added to known_ without a reset, so it relies on known_ starting at zero.
    known_ += times;
    largest = std::max(largest, word & kWordIdIndexMask);
  }
  word_bits_.assign(largest / 64 + 1, 0);
  for (const auto& [word, times] : engine_.plain_positions()) {
    const uint32_t index = word & kWordIdIndexMask;
    word_bits_[index / 64] |= uint64_t{1} << (index % 64);
  }
  const size_t count = memory_.RecordCount();
  std::vector<Range> ranges(RecordPassRanges(count));
  // Each part writes to its own Range alone, so the parts need no lock; the results are joined
  // afterwards in part order.
  ForRanges(count, ranges.size(), [&](size_t part, size_t begin, size_t end) {
    BoundRecords(begin, end, &ranges[part]);
  });
  scratch_.survivors.clear();
  scratch_.cheap.clear();
  // Survivors and cheap stay parallel: entry k of one is the position whose bound is entry k of
  // the other.
  for (const Range& range : ranges) {
    scratch_.survivors.insert(scratch_.survivors.end(), range.positions.begin(),
                              range.positions.end());
    scratch_.cheap.insert(scratch_.cheap.end(), range.bounds.begin(), range.bounds.end());
  }
  counts_.met = static_cast<uint32_t>(scratch_.survivors.size());
  counts_.left = scratch_.OrderByCheapBound(min_score_);
  CheckInOrder(visit);
}

// The least number of matchable class-0 ids with which a record of length
// m and p class-0 ids passes the filter's counts and can reach the
// threshold (kNoRecord: none), as FindNeeds of the walk over postings.
uint32_t UnindexedWalk::Need(uint32_t m, uint32_t p, std::vector<uint32_t>* needs) const {
  // Only small shapes are remembered; a larger m or p is worked out at each call rather than
  // indexed past the table.
  const bool tabled = m < kTabledShape && p < kTabledShape;
  if (tabled && (*needs)[m * kTabledShape + p] != kUnknown) {
    return (*needs)[m * kTabledShape + p];
  }
  uint32_t need = kNoRecord;
  const uint32_t filter_hits = NeededHits(p, query_words_);
  const uint32_t most = std::min(p, known_);
  if (filter_hits != kNeverPasses && engine_.ScoreBound(m, p, most) >= min_score_) {
    // The filter counts repeats that the query cannot match, so passing it proves just one
    // matchable id, not filter_hits of them. The search upwards ends because the bound at most was
    // found sufficient above.
    uint32_t h = filter_hits > 0 ? 1 : 0;
    while (engine_.ScoreBound(m, p, h) < min_score_) ++h;
    if (h <= most) need = h;
  }
  if (tabled) (*needs)[m * kTabledShape + p] = need;
  return need;
}

void UnindexedWalk::BoundRecords(size_t begin, size_t end, Range* range) const {
  range->needs.assign(kTabledShape * kTabledShape, kUnknown);
  const uint64_t* bits = word_bits_.data();
  const uint32_t bit_words = static_cast<uint32_t>(word_bits_.size());
  for (size_t i = begin; i < end; ++i) {
    // The ids lie in each record's own block: ask for them ahead.
    if (i + kPrefetchAhead < end) {
      __builtin_prefetch(memory_.Record(i + kPrefetchAhead).ids.units());
    }
    const std::span<const uint16_t> units = memory_.Record(i).ids.SideUnits(reversed_);
    uint32_t m = 0;
    uint32_t plain = 0;
    uint32_t hits = 0;
    ForEachWordId(units.data(), units.size(), [&](uint32_t id) {
      ++m;
      if ((id & kWordIdClassMask) != 0) return;
      ++plain;
      const uint32_t word = id & kWordIdIndexMask;
      // A record's word may lie beyond the query's largest: with largest 130 there are 3 bit
      // words, and word 200 falls in the fourth, so it counts as no hit without being read.
      hits += word / 64 < bit_words ? static_cast<uint32_t>(bits[word / 64] >> (word % 64)) & 1 : 0;
    });
    const uint32_t need = Need(m, plain, &range->needs);
    // Hits count every repeat, so they are capped by what the query holds: for a query of two
    // different words, a record holding one of them three times has 3 hits but h is 2.
    const uint32_t h = std::min({hits, plain, known_});
    if (need == kNoRecord || h < need) continue;
    const uint32_t bound = engine_.ScoreBound(m, plain, h);
    if (bound < min_score_) continue;
    range->positions.push_back(static_cast<uint32_t>(i));
    range->bounds.push_back(bound);
  }
}

// The ordered records checked exactly and handed over highest exact bound
// first, as CTMSearchIndex::Walk::CheckInOrder does without the edits.
void UnindexedWalk::CheckInOrder(const CTMSearchIndex::CandidateVisitor& visit) {
  // Puts the highest bound on top and, among equals, the lowest index.
  auto later = [](const Candidate& x, const Candidate& y) {
    if (x.bound != y.bound) return x.bound < y.bound;
    return x.index > y.index;
  };
  std::priority_queue<Candidate, std::vector<Candidate>, decltype(later)> checked(later);
  CTMSearchIndex::Wanted wanted{min_score_};
  auto give = [&](const Candidate& candidate) {
    // The threshold may have risen while the candidate waited in the queue, so it is tested again
    // before the visitor sees it.
    if (!wanted.Admits(candidate.bound, candidate.index)) return;
    ++counts_.visited;
    wanted = CTMSearchIndex::Wanted::Max(wanted, visit(candidate));
  };
  const std::vector<uint32_t>& ordered = scratch_.ordered;
  const std::vector<uint32_t>& bucket_start = scratch_.bucket_start;
  const uint32_t span_size = kPerfectScore - min_score_ + 1;
  for (uint32_t b = 0; b < span_size; ++b) {
    const uint32_t bound = kPerfectScore - b;
    if (bound < wanted.bound) break;
    // Records not yet checked have cheap bounds no higher than this bucket's, so a checked one at
    // or above it can go now. With buckets 95 and 90, an exact 92 from the first is handed over
    // before the second is read, while an exact 88 waits.
    while (!checked.empty() && checked.top().bound >= bound) {
      const Candidate next = checked.top();
      checked.pop();
      give(next);
    }
    for (uint32_t k = bucket_start[b]; k < bucket_start[b + 1]; ++k) {
      // Only the hand-overs above can have raised the threshold; this loop leaves it unchanged, so
      // the test skips the whole bucket or none of it.
      if (bound < wanted.bound) break;
      const uint32_t index = ordered[k];
      if (!wanted.Admits(bound, index)) continue;
      ++counts_.checked;
      const uint32_t exact = engine_.ExactBound(memory_.Record(index).ids.SideUnits(reversed_),
                                                &scratch_.ids, min_score_);
      if (wanted.Admits(exact, index)) checked.push(Candidate{index, exact});
    }
  }
  // What is left had exact bounds below the last bucket reached. The top is the highest, so once
  // it falls short the rest do too.
  while (!checked.empty() && checked.top().bound >= wanted.bound) {
    const Candidate next = checked.top();
    checked.pop();
    give(next);
  }
}

}  // namespace search_index

}  // namespace vorn
