#include "server/module/tmworker/engine/tm_search_index_walk.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <queue>
#include <span>

#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_search_engine.h"

namespace vorn {

using namespace search_index;

void VisitScratch::Prepare(size_t count) {
  if (marks.size() < count) marks.resize(count);  // filled, so in place
  // Sized, but its pages are left to the walks that write them: a query
  // meets a few thousand records, one of common words a few hundred
  // thousand, and a whole array in place would stay resident at 4 bytes a
  // record.
  if (met.size() < count + 1) met.resize(count + 1);
  // The records left after the cheap bounds: a few hundred for most
  // queries, tens of thousands for a query of common words.
  const size_t left = std::min<size_t>(count, kPreparedSurvivors);
  for (std::vector<uint32_t>* array : {&survivors, &cheap, &ordered}) {
    if (array->capacity() < left) {
      array->resize(left);
      array->clear();
    }
  }
}

uint32_t VisitScratch::OrderByCheapBound(uint32_t min_score) {
  const uint32_t span_size = kPerfectScore - min_score + 1;
  bucket_start.assign(static_cast<size_t>(span_size) + 1, 0);
  for (uint32_t bound : cheap) {
    if (bound >= min_score) ++bucket_start[kPerfectScore - bound + 1];
  }
  for (size_t b = 1; b < bucket_start.size(); ++b) {
    bucket_start[b] += bucket_start[b - 1];
  }
  ordered.resize(bucket_start.back());
  fill.assign(bucket_start.begin(), bucket_start.end() - 1);
  for (size_t k = 0; k < survivors.size(); ++k) {
    if (cheap[k] >= min_score) {
      ordered[fill[kPerfectScore - cheap[k]]++] = survivors[k];
    }
  }
  return bucket_start.back();
}

CTMSearchIndex::Walk::Walk(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine,
                           uint32_t min_score, const Postings& postings, const Delta& delta,
                           VisitScratch* scratch, WalkCounts* counts)
    : memory_(memory),
      reversed_(reversed),
      engine_(engine),
      min_score_(min_score),
      postings_(postings),
      delta_(delta),
      scratch_(*scratch),
      counts_(*counts),
      narrow_shapes_(!postings.shape_of16.empty()),
      shape_count_(postings.shapes.size()),
      layout_(postings.count),
      wanted_{min_score} {
  for (const auto& [word, times] : engine.plain_positions()) known_ += times;
}

void CTMSearchIndex::Walk::Run(const CandidateVisitor& visit) {
  FindNeeds();
  PickOpeningWords();
  scratch_.Begin(postings_.count);
  if (split_ <= known_) WalkPostings();
  BoundMet();
  AddShapesWithoutSharedWord();
  OrderByBound();
  CheckInOrder(visit);
}

// Per record shape present, the least matchable-word count with which a
// record of that shape passes the filter's counts and can reach the
// threshold (its need); the split is the least need above 0.
void CTMSearchIndex::Walk::FindNeeds() {
  const uint32_t a = engine_.query_word_count();
  std::vector<uint32_t>& needs = scratch_.needs;
  needs.assign(shape_count_, kNoRecord);
  scratch_.filter_hits.resize(shape_count_);
  for (size_t k = 0; k < shape_count_; ++k) {
    const uint32_t shape = postings_.shapes[k];
    const uint32_t m = shape >> 16;
    const uint32_t p = shape & 0xFFFF;
    const uint32_t filter_hits = NeededHits(p, a);
    scratch_.filter_hits[k] = filter_hits;
    if (filter_hits == kNeverPasses) continue;
    const uint32_t most = std::min(p, known_);
    if (engine_.ScoreBound(m, p, most) < min_score_) continue;
    // A filter that wants a shared word wants a word of the word table,
    // which is a class-0 position's word: then h >= 1. The least h from
    // there whose bound reaches the threshold, which `most` does: the bound
    // never falls with more matches, so it is found by halving.
    uint32_t low = filter_hits > 0 ? 1 : 0;
    if (low > most) continue;
    uint32_t high = most;
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      if (engine_.ScoreBound(m, p, middle) >= min_score_) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    needs[k] = low;
  }
  split_ = known_ + 1;  // nothing to walk
  for (uint32_t need : needs) {
    if (need != kNoRecord && need > 0) split_ = std::min(split_, need);
  }
}

// With a split t, records of shapes whose need is at least t hold one of
// the rarest (A - t + 1) word occurrences and are found through those
// words' postings; records of shapes with a smaller need are checked
// directly. Words that are not frequent are walked as well: the fuller
// counts rule out far more records than the extra entries cost. The split
// is the least need above 0 (measured: raising it to walk fewer words left
// so many more records to check that queries got slower); only records
// that could qualify without a shared word are checked directly.
void CTMSearchIndex::Walk::PickOpeningWords() {
  const std::vector<std::pair<uint32_t, uint32_t>>& words = engine_.plain_positions();
  probes_.reserve(words.size());
  for (const auto& [word, times] : words) {
    const uint32_t index = word & kWordIdIndexMask;
    const uint32_t frequency = index < postings_.dictionary_size ? postings_.Frequency(index) : 0;
    probes_.push_back(Probe{frequency, index, times});
  }
  std::sort(probes_.begin(), probes_.end(),
            [](const Probe& x, const Probe& y) { return x.frequency < y.frequency; });
  if (split_ > known_) return;
  const uint32_t frequent = postings_.count / kFrequentShare;
  const uint32_t needed = known_ - split_ + 1;
  uint32_t covered = 0;
  opening_ = 0;
  while (opening_ < probes_.size() && covered < needed) {
    covered += probes_[opening_++].times;
  }
  rare_ = opening_;
  while (rare_ < probes_.size() && probes_[rare_].frequency <= frequent) ++rare_;
}

// Walks the opening words, which meet every record that can be taken from
// the postings, then further (frequent) words while the records left to
// check would cost more than their postings; leaves the records left in
// scratch_.met (met_size_ of them) and per class the occurrences not walked
// in scratch_.not_walked.
void CTMSearchIndex::Walk::WalkPostings() {
  if (scratch_.met.size() < static_cast<size_t>(postings_.count) + 1) {
    scratch_.met.resize(static_cast<size_t>(postings_.count) + 1);
  }
  met_size_ = 0;
  // Records whose walked matches plus every occurrence not walked still
  // fall short of their shape's need cannot qualify; those of shapes below
  // the split are taken by AddShapesWithoutSharedWord.
  std::vector<uint32_t>& walk_needs = scratch_.walk_needs;
  walk_needs.resize(shape_count_);
  for (size_t k = 0; k < shape_count_; ++k) {
    const uint32_t need = scratch_.needs[k];
    walk_needs[k] = need != kNoRecord && need >= split_ ? need : kNoRecord;
  }
  // The filter counts a record's every occurrence of a query word, the
  // walk at most as many as the query holds: beyond the walk's matches it
  // counts at most the record's repeated words.
  std::vector<uint32_t>& repeat_needs = scratch_.repeat_needs;
  repeat_needs.resize(shape_count_ * (kRepeatsUnknown + 1));
  for (size_t k = 0; k < shape_count_; ++k) {
    const uint32_t hits = scratch_.filter_hits[k];
    for (uint32_t repeats = 0; repeats <= kRepeatsUnknown; ++repeats) {
      uint32_t need = walk_needs[k];
      if (need != kNoRecord && repeats < kRepeatsUnknown && hits > repeats) {
        need = std::max(need, hits - repeats);
      }
      repeat_needs[k * (kRepeatsUnknown + 1) + repeats] = need;
    }
  }
  // The passes over the records met read a record's class in its entry,
  // not its shape: a read fewer a record, at the cost of a need that is
  // the least of its class's shapes until BoundMet takes the shape's own.
  std::vector<uint32_t>& class_needs = scratch_.class_needs;
  class_needs.assign(kEntryClasses, kNoRecord);
  for (size_t k = 0; k < shape_count_; ++k) {
    uint32_t& need = class_needs[layout_.ClassOf(postings_.shapes[k])];
    need = std::min(need, walk_needs[k]);
  }
  scratch_.not_walked.assign(kEntryClasses, known_);
  if (WalkDense()) return;
  // A record whose class needs t holds one of the rarest (A - t + 1)
  // occurrences: an opening word past them does not meet it, and is not
  // walked over it either (its occurrences count as not walked there).
  for (size_t k = 0, before = 0; k < opening_; before += probes_[k++].times) {
    WalkWord<true>(probes_[k], static_cast<uint32_t>(before));
  }
  // The other words that are not frequent only count for the records met:
  // a record met by none of the opening words cannot qualify.
  for (size_t k = opening_; k < rare_; ++k) WalkWord<false>(probes_[k]);
  // The further (frequent) words only rule records out, and any of them
  // may be left unwalked (its occurrences then count as matched). A word
  // with bit sets costs a read per record left, far less than what its
  // exact counts spare the checks, so each is walked while records are
  // left. Otherwise a record left to check costs about as much as walking
  // kCheckCost entries, and a word is walked while the records left would
  // cost more than its postings.
  // A record that only the opening words walked over its class met its
  // class's share with its first match: ruling out pays only after
  // further words.
  if (rare_ > opening_) RuleOut();
  for (size_t walked = rare_; walked < probes_.size() && met_size_ > 0; ++walked) {
    const Probe& probe = probes_[walked];
    if (WalkPresence(probe)) continue;
    if (static_cast<uint64_t>(met_size_) * kCheckCost <= probe.frequency) {
      continue;
    }
    WalkWord<false>(probe);
    RuleOut();
  }
}

// A word of `times` occurrences walked over the classes [first, last).
void CTMSearchIndex::Walk::Walked(uint32_t times, uint32_t first, uint32_t last) {
  uint32_t* not_walked = scratch_.not_walked.data();
  for (uint32_t c = first; c < last; ++c) not_walked[c] -= std::min(not_walked[c], times);
}

// Per class, the least mark with which a record met still reaches its
// class's walk need, the occurrences not walked over the class counted as
// matched: MarkedAtMost(mark, not_walked, A) >= need exactly when mark >=
// floor. A full mark stands for any number up to A, and every class's need
// is at most A, so it passes every class that has a need at all.
const uint32_t* CTMSearchIndex::Walk::ClassFloors() {
  const uint32_t* class_needs = scratch_.class_needs.data();
  const uint32_t* not_walked = scratch_.not_walked.data();
  std::vector<uint32_t>& floors = scratch_.class_floors;
  floors.resize(kEntryClasses);
  for (uint32_t c = 0; c < kEntryClasses; ++c) {
    const uint32_t need = class_needs[c];
    floors[c] = need == kNoRecord
                    ? uint32_t{kMarkFull} + 1
                    : std::min<uint32_t>(need - std::min(need, not_walked[c]), kMarkFull);
  }
  return floors.data();
}

// Adds the matches of one word's postings to the marks. kOpen: records not
// met yet are met now, those of the classes that hold one of the
// (A - need + 1) rarest occurrences with the `before` ones before this
// word; the word is not walked over the other classes. Otherwise it is
// walked over every class, for the records met only.
template <bool kOpen>
void CTMSearchIndex::Walk::WalkWord(const Probe& probe, uint32_t before) {
  if (probe.word >= postings_.dictionary_size) return;
  const uint32_t* entries = postings_.entries.data();
  const uint32_t* begin = entries + postings_.offsets[probe.word];
  const uint32_t* end = entries + postings_.offsets[probe.word + 1];
  if (begin == end) {
    const size_t slot = SlotOf(postings_.frequent_words, probe.word);
    if (slot != postings_.frequent_words.size()) {
      WalkFrequent<kOpen>(slot, probe, before);
      return;
    }
  }
  ++counts_.words;
  if constexpr (!kOpen) {
    Walked(probe.times);
    WalkRange<false>(begin, end, probe.times);
    return;
  }
  // The runs of classes that the word opens, each a range of its entries.
  const uint32_t* class_needs = scratch_.class_needs.data();
  auto opens = [&](uint32_t c) {
    return class_needs[c] != kNoRecord && before + class_needs[c] <= known_;
  };
  const uint32_t classes = layout_.shift == 32 ? 1 : kEntryClasses;
  const std::vector<uint32_t>& long_words = postings_.class_start_words;
  const size_t long_word = SlotOf(long_words, probe.word);
  const uint32_t* class_starts =
      long_word != long_words.size()
          ? postings_.class_starts.data() + long_word * (kEntryClasses + 1)
          : nullptr;
  const uint32_t* from = begin;
  for (uint32_t c = 0; c < classes && from != end;) {
    const bool open = opens(c);
    uint32_t d = c + 1;
    while (d < classes && opens(d) == open) ++d;
    const uint32_t* to = d == classes ? end
                         : class_starts != nullptr
                             ? entries + class_starts[d]
                             : std::lower_bound(from, end, d << layout_.shift);
    if (open) {
      Walked(probe.times, c, d);
      WalkRange<true>(from, to, probe.times);
    }
    from = to;
    c = d;
  }
}

// Adds the matches of the entries [entry, end) to the marks. A record
// holds one entry per occurrence, consecutively, and counts at most `times`
// of them. kOpen: records not met yet are met now; otherwise they are left
// alone, as no record first met by a later word can qualify.
template <bool kOpen>
void CTMSearchIndex::Walk::WalkRange(const uint32_t* entry, const uint32_t* end, uint32_t times) {
  counts_.entries += static_cast<uint64_t>(end - entry);
  uint8_t* marks = scratch_.marks.data();
  uint32_t* met = scratch_.met.data();
  // Locals, not members: the byte stores to the marks could alias a
  // member and make the compiler reload it at every entry.
  size_t met_size = met_size_;
  const EntryLayout layout = layout_;
  uint32_t previous = std::numeric_limits<uint32_t>::max();
  uint32_t run = 0;
  auto step = [&](uint32_t entry_value) {
    const uint32_t position = layout.Position(entry_value);
    run = position == previous ? run + 1 : 1;
    previous = position;
    const uint32_t mark = marks[position];
    uint32_t next = mark + (run <= times ? 1 : 0);
    if constexpr (kOpen) {
      met[met_size] = entry_value;
      met_size += mark == 0 ? 1 : 0;
    } else {
      next = mark == 0 ? 0 : next;
    }
    marks[position] = static_cast<uint8_t>(next - (next >> 8));
  };
  if (end - entry > static_cast<std::ptrdiff_t>(kPrefetchAhead)) {
    const uint32_t* ahead_end = end - kPrefetchAhead;
    for (; entry != ahead_end; ++entry) {
      __builtin_prefetch(&marks[layout.Position(entry[kPrefetchAhead])], 1);
      step(*entry);
    }
  }
  for (; entry != end; ++entry) step(*entry);
  counts_.met += static_cast<uint32_t>(met_size - met_size_);
  met_size_ = met_size;
}

// WalkWord for a frequent word, which keeps no entries: its records from
// its bit sets, each one's class from its shape, met in position order or
// shape by shape rather than class by class (the records met go on in any
// order, the checks take them by bound). The same marks, records met and
// occurrences not walked as its entries gave: a record holding the word r
// times matches min(r, times), its bit sets' levels telling r up to
// kPresenceLevels and the records beyond them listed with their own r.
// The word's records are read where they are fewer than those of the
// classes it opens, else the members of those classes' shapes are looked
// up in its set (its entries cost one step per occurrence in those
// classes).
template <bool kOpen>
void CTMSearchIndex::Walk::WalkFrequent(size_t slot, const Probe& probe, uint32_t before) {
  ++counts_.words;
  const uint32_t times = probe.times;
  const uint32_t* class_needs = scratch_.class_needs.data();
  auto opens = [&](uint32_t c) {
    return !kOpen || (class_needs[c] != kNoRecord && before + class_needs[c] <= known_);
  };
  bool open_class[kEntryClasses];
  for (uint32_t c = 0; c < kEntryClasses; ++c) open_class[c] = opens(c);
  std::vector<uint32_t>& tags = scratch_.shape_tags;
  tags.resize(shape_count_);
  const uint32_t* shape_offsets = postings_.shape_offsets.data();
  uint64_t open_members = 0;
  for (size_t k = 0; k < shape_count_; ++k) {
    const uint32_t c = layout_.ClassOf(postings_.shapes[k]);
    tags[k] = static_cast<uint32_t>(uint64_t{c} << layout_.shift) | (open_class[c] ? 1u : 0u);
    open_members += open_class[c] ? shape_offsets[k + 1] - shape_offsets[k] : 0;
  }
  const uint64_t* levels[kPresenceLevels] = {postings_.presence[2 * slot].data()};
  uint32_t level_count = 1;
  while (level_count < kPresenceLevels && level_count < times) {
    const uint64_t* level = LevelBits(slot, level_count);
    if (level == nullptr) break;
    levels[level_count++] = level;
  }
  const uint32_t* tag_of = tags.data();
  uint8_t* marks = scratch_.marks.data();
  uint32_t* met = scratch_.met.data();
  size_t met_size = met_size_;
  uint64_t walked = 0;
  // A record holding the word, `matched` of the query's occurrences.
  auto meet = [&](uint32_t position, uint32_t tag, uint32_t matched) {
    const uint32_t open = tag & 1;
    const uint32_t mark = marks[position];
    uint32_t next = mark + (matched & (0u - open));
    if constexpr (kOpen) {
      met[met_size] = position | (tag & ~1u);
      met_size += open & (mark == 0 ? 1u : 0u);
    } else {
      next = mark == 0 ? 0 : next;
    }
    marks[position] = static_cast<uint8_t>(std::min<uint32_t>(next, kMarkFull));
    walked += open;
  };
  if (open_members < probe.frequency) {
    const uint32_t* members = postings_.shape_members.data();
    for (size_t k = 0; k < shape_count_; ++k) {
      if ((tag_of[k] & 1) == 0) continue;
      for (uint32_t member = shape_offsets[k]; member < shape_offsets[k + 1]; ++member) {
        const uint32_t position = members[member];
        const size_t w = position / 64;
        const uint32_t bit = position % 64;
        if ((levels[0][w] >> bit & 1) == 0) continue;
        uint32_t matched = 1;
        for (uint32_t j = 1; j < level_count; ++j) {
          matched += static_cast<uint32_t>(levels[j][w] >> bit & 1);
        }
        meet(position, tag_of[k], matched);
      }
    }
  } else {
    const size_t words = (static_cast<size_t>(postings_.count) + 63) / 64;
    for (size_t w = 0; w < words; ++w) {
      uint64_t present = levels[0][w];
      if (present == 0) continue;
      const uint64_t twice = level_count > 1 ? levels[1][w] : 0;
      const uint64_t thrice = level_count > 2 ? levels[2][w] : 0;
      const uint64_t more = level_count > 3 ? levels[3][w] : 0;
      do {
        const uint32_t bit = static_cast<uint32_t>(std::countr_zero(present));
        present &= present - 1;
        const uint32_t position = static_cast<uint32_t>(w * 64) + bit;
        meet(position, tag_of[ShapeAt(position)],
             1 + static_cast<uint32_t>((twice >> bit & 1) + (thrice >> bit & 1) +
                                       (more >> bit & 1)));
      } while (present != 0);
    }
  }
  counts_.entries += walked;
  counts_.met += static_cast<uint32_t>(met_size - met_size_);
  met_size_ = met_size;
  // The records holding the word more often than the levels tell, when the
  // query holds it more often too.
  if (level_count == kPresenceLevels && times > kPresenceLevels) {
    for (uint32_t k = postings_.beyond_offsets[slot]; k < postings_.beyond_offsets[slot + 1]; ++k) {
      const uint32_t position = postings_.beyond_positions[k];
      const uint32_t mark = marks[position];
      if ((tag_of[ShapeAt(position)] & 1) == 0 || mark == 0) continue;
      const uint32_t beyond =
          std::min<uint32_t>(postings_.beyond_counts[k], times) - kPresenceLevels;
      marks[position] = static_cast<uint8_t>(std::min<uint32_t>(mark + beyond, kMarkFull));
    }
  }
  if constexpr (!kOpen) {
    Walked(times);
    return;
  }
  // Walked over the runs of classes it opens, as its entries were: each
  // run that begins at or below the class of its last record.
  const uint32_t classes = layout_.shift == 32 ? 1 : kEntryClasses;
  const uint32_t last_class = postings_.frequent_last_class[slot];
  for (uint32_t c = 0; c < classes && c <= last_class;) {
    const bool open = open_class[c];
    uint32_t d = c + 1;
    while (d < classes && open_class[d] == open) ++d;
    if (open) Walked(times, c, d);
    c = d;
  }
}

// Keeps the records met whose walked matches plus the occurrences not
// walked over their class reach their class's walk need. A record ruled out stays out as more words
// are walked (each walked occurrence adds at most what it took from the ones not walked), so the
// records left are kept compact between the walks.
void CTMSearchIndex::Walk::RuleOut() {
  const uint8_t* marks = scratch_.marks.data();
  const uint32_t* floors = ClassFloors();
  uint32_t* met = scratch_.met.data();
  const EntryLayout layout = layout_;
  size_t kept = 0;
  const size_t total = met_size_;
  for (size_t k = 0; k < total; ++k) {
    // The records met lie far apart: ask for the next ones' marks ahead,
    // the loop waits on memory rather than on arithmetic.
    if (k + kPrefetchAhead < total) {
      __builtin_prefetch(&marks[layout.Position(met[k + kPrefetchAhead])]);
    }
    const uint32_t entry = met[k];
    met[kept] = entry;
    kept += marks[layout.Position(entry)] >= floors[layout.Class(entry)] ? 1 : 0;
  }
  met_size_ = kept;
}

// WalkWord<false> and then RuleOut(not_walked) in one pass over the records
// left, from the word's bit sets instead of its postings: the same marks
// for every record left (others are not read again), except that a record
// holding the word more often than the bit sets tell (4 or more times,
// with the query holding it 5 or more) is counted as matching as many of
// the query's as any record could: a bound, as a mark must be. False,
// having done nothing, when the word has no bit sets.
bool CTMSearchIndex::Walk::WalkPresence(const Probe& probe) {
  const std::vector<uint32_t>& words = postings_.frequent_words;
  const size_t slot = SlotOf(words, probe.word);
  if (slot == words.size()) return false;
  ++counts_.words;
  Walked(probe.times);
  // The sets of the levels the query can match, the empty ones left out.
  const uint64_t* levels[kPresenceLevels] = {postings_.presence[2 * slot].data()};
  uint32_t level_count = 1;
  while (level_count < kPresenceLevels && level_count < probe.times) {
    const uint64_t* level = LevelBits(slot, level_count);
    if (level == nullptr) break;
    levels[level_count++] = level;
  }
  // What a record in the last level set adds beyond it, when the query
  // holds the word more often than the sets tell.
  const uint32_t beyond =
      level_count == kPresenceLevels
          ? std::min<uint32_t>(probe.times,
                               std::max<uint32_t>(postings_.frequent_most[slot], kPresenceLevels)) -
                kPresenceLevels
          : 0;
  switch (level_count) {
    case 1:
      PresencePass<1>(levels, beyond);
      break;
    case 2:
      PresencePass<2>(levels, beyond);
      break;
    case 3:
      PresencePass<3>(levels, beyond);
      break;
    default:
      PresencePass<kPresenceLevels>(levels, beyond);
      break;
  }
  return true;
}

// WalkPresence's pass over the records left, reading kLevels bit sets a
// record: with the count fixed the loop over them unrolls (most queries
// hold a frequent word once), and the pass right after the opening words,
// over every record they met, is the walk's longest.
template <uint32_t kLevels>
void CTMSearchIndex::Walk::PresencePass(const uint64_t* const* levels, uint32_t beyond) {
  uint8_t* marks = scratch_.marks.data();
  const uint32_t* floors = ClassFloors();
  uint32_t* met = scratch_.met.data();
  const EntryLayout layout = layout_;
  size_t kept = 0;
  const size_t total = met_size_;
  for (size_t k = 0; k < total; ++k) {
    if (k + kPrefetchAhead < total) {
      const uint32_t ahead = layout.Position(met[k + kPrefetchAhead]);
      __builtin_prefetch(&marks[ahead], 1);
      __builtin_prefetch(&levels[0][ahead / 64]);
    }
    const uint32_t entry = met[k];
    const uint32_t position = layout.Position(entry);
    const size_t word = position / 64;
    const uint32_t bit = position % 64;
    uint32_t next = marks[position];
    uint32_t in_level = 0;
    for (uint32_t j = 0; j < kLevels; ++j) {
      in_level = static_cast<uint32_t>(levels[j][word] >> bit & 1);
      next += in_level;
    }
    if constexpr (kLevels == kPresenceLevels) next += beyond * in_level;
    const uint8_t mark = static_cast<uint8_t>(std::min<uint32_t>(next, kMarkFull));
    marks[position] = mark;
    met[kept] = entry;
    kept += mark >= floors[layout.Class(entry)] ? 1 : 0;
  }
  met_size_ = kept;
}

// The query's classed positions that some stored id could match, as planes
// of bits in scratch_.planes: plane k holds the bits (ClassedBit) of k + 1 or
// more of them. A record matches at most, per bit its summary holds,
// the positions of that bit.
void CTMSearchIndex::Walk::ClassedPlanes() {
  std::vector<uint64_t>& planes = scratch_.planes;
  std::vector<uint64_t>& bits = scratch_.bits;
  std::vector<uint32_t>& ids = scratch_.classed_ids;
  planes.clear();
  bits.clear();
  ids.clear();
  for (uint32_t head : engine_.position_heads()) {
    if ((head & kWordIdClassMask) == 0) continue;
    if ((head & kWordIdIndexMask) != 0) ids.push_back(head);
  }
  ForClassedOccurrences(ids, [&](uint64_t bit) { bits.push_back(bit); });
  std::sort(bits.begin(), bits.end());
  for (size_t i = 0; i < bits.size();) {
    size_t j = i;
    while (j < bits.size() && bits[j] == bits[i]) ++j;
    for (size_t k = 0; k < j - i; ++k) {
      if (planes.size() <= k) planes.push_back(0);
      planes[k] |= bits[i];
    }
    i = j;
  }
}

namespace {

// BoundMet's tables (see PrepareBounds): a slot not worked out yet.
constexpr uint32_t kNoBound = std::numeric_limits<uint32_t>::max();
constexpr uint8_t kNoNeed = std::numeric_limits<uint8_t>::max();
// The most slots of the tables by shape and match count.
constexpr size_t kMaxBoundTable = size_t{1} << 18;
// The slots of the table of bounds by classed count, as bits of an index.
constexpr uint32_t kClassedBoundBits = 12;

}  // namespace

// Empties BoundMet's tables for the query, makes the query's classed planes
// (ClassedPlanes) and returns its classed positions. The bound of a shape
// and a match count is worked out once per query while the table stays
// small (`tabled`; rows of `row` match counts), as many records share
// both. Beside it, per shape and h, the least classed matches with which
// the bound reaches min_score: a record with fewer is dropped without a
// bound of its own, and most records met on text full of classed tokens
// are such. And the bounds of records with fewer classed matches than
// their shape could hold, by shape, h and classed count: on such text most
// records that reach that far are those, the same few counts come back
// over and over, and each bound costs a division; a direct-mapped table,
// each slot its key (from 1; 0 is free) above its bound.
uint32_t CTMSearchIndex::Walk::PrepareBounds(size_t row, bool tabled) {
  if (tabled) {
    scratch_.bounds.assign(shape_count_ * row, kNoBound);
    scratch_.classed_needs.assign(shape_count_ * row, kNoNeed);
  }
  uint32_t classed_positions = 0;
  for (uint32_t head : engine_.position_heads()) {
    if ((head & kWordIdClassMask) != 0) ++classed_positions;
  }
  if (classed_positions != 0) scratch_.classed_bounds.assign(size_t{1} << kClassedBoundBits, 0);
  ClassedPlanes();
  return classed_positions;
}

// Every record met whose cheap bound reaches min_score goes to
// scratch_.survivors, its bound beside it in scratch_.cheap, in the order met:
// the bound from its shape and the matches its walked postings gave (the
// occurrences not walked counted as matched), then from the classed tokens
// its summary allows; never below its exact bound.
void CTMSearchIndex::Walk::BoundMet() {
  std::vector<uint32_t>& survivors = scratch_.survivors;
  std::vector<uint32_t>& cheap = scratch_.cheap;
  const uint32_t* met = scratch_.met.data();
  const size_t total = met_size_;
  cheap.clear();
  const uint32_t known = known_;
  const uint32_t min_score = min_score_;
  const uint32_t* not_walked = scratch_.not_walked.data();
  const uint8_t* marks = scratch_.marks.data();
  const size_t row = static_cast<size_t>(known) + 1;
  const bool tabled = shape_count_ * row <= kMaxBoundTable;
  const uint32_t classed_positions = PrepareBounds(row, tabled);
  std::vector<uint32_t>& bounds = scratch_.bounds;
  std::vector<uint8_t>& classed_needs = scratch_.classed_needs;
  std::vector<uint64_t>& classed_bounds = scratch_.classed_bounds;
  const std::vector<uint64_t>& planes = scratch_.planes;
  const uint64_t* summaries = postings_.summaries.empty() ? nullptr : postings_.summaries.data();
  const bool shapes_in_summaries = summaries != nullptr && narrow_shapes_;
  const uint32_t* repeat_needs = scratch_.repeat_needs.data();
  const bool marks_in_met = marks_in_met_;
  for (size_t k = 0; k < total; ++k) {
    if (k + kBoundAhead < total) {
      const uint32_t ahead = layout_.Position(met[k + kBoundAhead]);
      if (summaries != nullptr) __builtin_prefetch(&summaries[ahead]);
      if (!shapes_in_summaries) PrefetchShape(ahead);
      if (!marks_in_met) __builtin_prefetch(&marks[ahead]);
    }
    const uint32_t entry = met[k];
    const uint32_t position = layout_.Position(entry);
    const uint8_t mark =
        marks_in_met ? static_cast<uint8_t>(entry >> kEntryPositionBits) : marks[position];
    const uint32_t class_not_walked = marks_in_met ? 0 : not_walked[layout_.Class(entry)];
    const uint64_t summary =
        summaries != nullptr ? summaries[position] : uint64_t{kRepeatsUnknown} << kRepeatShift;
    const uint32_t shape_index =
        shapes_in_summaries ? static_cast<uint32_t>(summary >> kShapeShift) : ShapeAt(position);
    const uint32_t shape = postings_.shapes[shape_index];
    const uint32_t m = shape >> 16;
    const uint32_t p = shape & 0xFFFF;
    const uint32_t h = std::min({MarkedAtMost(mark, class_not_walked, known), p, known});
    // The walk ruled records out on their class's need; here on their
    // shape's own (a shape's need is at most min(p, A), so this is the
    // marks against it) and the word filter's hits.
    const uint32_t repeats = static_cast<uint32_t>(summary >> kRepeatShift) & kRepeatsUnknown;
    if (h < repeat_needs[shape_index * (kRepeatsUnknown + 1) + repeats]) continue;
    uint32_t bound;
    const size_t slot_index = shape_index * row + h;
    if (tabled) {
      uint32_t& slot = bounds[slot_index];
      if (slot == kNoBound) slot = engine_.ScoreBound(m, p, h);
      bound = slot;
    } else {
      bound = engine_.ScoreBound(m, p, h);
    }
    // That bound counts every classed token as matched: fewer matches
    // never raise it, so a record it leaves short needs no classed count,
    // and most records met are such.
    if (bound < min_score) continue;
    if (classed_positions != 0 && m > p) {
      uint32_t classed = 0;
      for (uint64_t plane : planes) {
        classed += static_cast<uint32_t>(std::popcount(plane & summary));
      }
      const uint32_t most = std::min(m - p, classed_positions);
      if (classed < most) {
        if (tabled && most < kNoNeed) {
          uint8_t& need = classed_needs[slot_index];
          if (need == kNoNeed) need = static_cast<uint8_t>(LeastClassed(m, p, h, most));
          if (classed < need) continue;
        }
        const uint64_t key = slot_index * (classed_positions + 1) + classed + 1;
        if (key <= std::numeric_limits<uint32_t>::max()) {
          uint64_t& slot = classed_bounds[key * 0x9E3779B97F4A7C15 >> (64 - kClassedBoundBits)];
          if (slot >> 32 != key) slot = key << 32 | engine_.ScoreBound(m, p, h, h + classed);
          bound = static_cast<uint32_t>(slot);
        } else {
          bound = engine_.ScoreBound(m, p, h, h + classed);
        }
        if (bound < min_score) continue;
      }
    }
    survivors.push_back(position);
    cheap.push_back(bound);
  }
}

// The least classed matches c <= most with which a record of shape (m, p)
// and h plain matches bounds at min_score or more: with `most` the bound
// is the tabled one, which reached it, and fewer never bound higher.
uint32_t CTMSearchIndex::Walk::LeastClassed(uint32_t m, uint32_t p, uint32_t h,
                                            uint32_t most) const {
  uint32_t low = 0;
  uint32_t high = most;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (engine_.ScoreBound(m, p, h, h + middle) >= min_score_) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

// Records of shapes that could qualify with fewer shared words than the
// split were not looked for in the postings: every one of them is taken,
// with its shape's bound.
void CTMSearchIndex::Walk::AddShapesWithoutSharedWord() {
  for (size_t k = 0; k < shape_count_; ++k) {
    const uint32_t need = scratch_.needs[k];
    if (need == kNoRecord || need >= split_) continue;
    const uint32_t shape = postings_.shapes[k];
    const uint32_t m = shape >> 16;
    const uint32_t p = shape & 0xFFFF;
    const uint32_t bound = engine_.ScoreBound(m, p, std::min(p, known_));
    for (uint32_t member = postings_.shape_offsets[k]; member < postings_.shape_offsets[k + 1];
         ++member) {
      scratch_.survivors.push_back(postings_.shape_members[member]);
      scratch_.cheap.push_back(bound);
    }
  }
}

void CTMSearchIndex::Walk::OrderByBound() { counts_.left = scratch_.OrderByCheapBound(min_score_); }

// The record's present position, or false when it is not to be taken from
// the postings (changed since, or gone). The shift the last lookup found
// (records removed before that position) is tried first, as neighbouring
// records mostly share it.
bool CTMSearchIndex::Walk::Resolve(uint32_t position, uint32_t* index) {
  if (in_place_) {
    *index = position;
    return true;
  }
  const std::vector<uint32_t>& skipped = delta_.skipped;
  const size_t count = memory_.RecordCount();
  const uint32_t id = postings_.IdAt(position);
  if (!skipped.empty() && std::binary_search(skipped.begin(), skipped.end(), id)) {
    return false;
  }
  size_t at = position - std::min<size_t>(shift_, position);
  if (at >= count || memory_.Record(at).id != id) {
    const int64_t found = memory_.FindRecordById(id);
    if (found < 0) return false;
    at = static_cast<size_t>(found);
    shift_ = position - at;
  }
  *index = static_cast<uint32_t>(at);
  return true;
}

// Checks the ordered records exactly (the bound with the longest common
// subsequence, and the word filter) and the records the edits left to
// check directly, and hands them to the visitor highest exact bound first.
// A checked record waits in a queue until no unchecked one can bound
// higher; the checks stop once the next cheap bound falls below what the
// visitor wants.
void CTMSearchIndex::Walk::CheckInOrder(const CandidateVisitor& visit) {
  // The records the checks ask for at once (see below): each check takes
  // a hundred nanoseconds or more, so that a batch of 16 arrives in time,
  // while further ahead what was asked for may be gone from the core's
  // cache before its check.
  constexpr size_t kCheckBatch = 16;
  // With no record of the postings changed or gone since they were built,
  // every record still lies where the postings saw it: no id to compare.
  const std::vector<uint32_t>& skipped = delta_.skipped;
  in_place_ = (skipped.empty() || skipped.front() > postings_.next_id) &&
              memory_.RecordCount() >= postings_.count;
  auto later = [](const Candidate& x, const Candidate& y) {
    if (x.bound != y.bound) return x.bound < y.bound;
    return x.index > y.index;
  };
  std::priority_queue<Candidate, std::vector<Candidate>, decltype(later)> checked(later);
  WalkCounts& counts = counts_;
  auto give = [&](const Candidate& candidate) {
    if (!wanted_.Admits(candidate.bound, candidate.index)) return;
    ++counts.visited;
    wanted_ = Wanted::Max(wanted_, visit(candidate));
  };
  for (uint32_t index : delta_.checked) {
    const uint32_t bound = ExactBound(memory_.Record(index));
    if (bound >= min_score_) checked.push(Candidate{index, bound});
  }
  // Locals, not the scratch's vectors: the visitor and the checks are
  // calls the compiler cannot see into, after which it would read the
  // vectors' bounds again.
  const uint32_t* ordered = scratch_.ordered.data();
  const uint32_t* bucket_start = scratch_.bucket_start.data();
  const uint32_t span_size = kPerfectScore - min_score_ + 1;
  const size_t ordered_size = scratch_.ordered.size();
  const size_t count = memory_.RecordCount();
  size_t asked_until = 0;
  for (uint32_t b = 0; b < span_size; ++b) {
    const uint32_t bound = kPerfectScore - b;
    if (bound < wanted_.bound) break;
    while (!checked.empty() && checked.top().bound >= bound) {
      const Candidate next = checked.top();
      checked.pop();
      give(next);
    }
    const uint32_t bucket_end = bucket_start[b + 1];
    for (uint32_t k = bucket_start[b]; k < bucket_end; ++k) {
      if (bound < wanted_.bound) break;
      // Ask for the records ahead across the buckets (most hold a few), a
      // batch at a time: a request whose address is not in the
      // translation buffers holds up the instructions behind it while the
      // page tables are read (the checks' samples sat on the requests), so
      // requests spread over the checks wait one after the other, while a
      // batch of them in a short loop waits for its page tables at once.
      // First the records' fields that a check reads (records do not start
      // at cache lines, so those often lie in the line after the record's
      // start, or across two), a batch ahead of the ids; then, once those
      // have arrived, both ends of the records' ids. Positions are the
      // records' own while the memory is in place.
      if (in_place_ && k >= asked_until) {
        // The first batch asks for the records it checks itself too.
        const bool first = asked_until == 0;
        const size_t records_end = std::min(ordered_size, size_t{k} + 3 * kCheckBatch);
        for (size_t j = first ? k : k + 2 * kCheckBatch; j < records_end; ++j) {
          const TMRecord& ahead = memory_.Record(ordered[j]);
          __builtin_prefetch(&ahead.ids);
          __builtin_prefetch(reinterpret_cast<const char*>(&ahead.ids + 1) - 1);
        }
        const size_t ids_end = std::min(ordered_size, size_t{k} + 2 * kCheckBatch);
        for (size_t j = first ? k : k + kCheckBatch; j < ids_end; ++j) {
          const std::span<const uint16_t> units =
              memory_.Record(ordered[j]).ids.SideUnits(reversed_);
          if (!units.empty()) {
            __builtin_prefetch(units.data());
            __builtin_prefetch(units.data() + units.size() - 1);
          }
        }
        asked_until = k + kCheckBatch;
      }
      const uint32_t position = ordered[k];
      uint32_t index = 0;
      if (!Resolve(position, &index) || index >= count) continue;
      // A record that could at best tie the least wanted at a later
      // position is not read at all.
      if (!wanted_.Admits(bound, index)) continue;
      // Not listed as changed: its ids are those the postings read.
      ++counts.checked;
      const uint32_t exact = ExactBound(memory_.Record(index));
      if (wanted_.Admits(exact, index)) checked.push(Candidate{index, exact});
    }
  }
  while (!checked.empty() && checked.top().bound >= wanted_.bound) {
    const Candidate next = checked.top();
    checked.pop();
    give(next);
  }
}

// WalkDense (in its own unit) opens the records of the words without bit
// sets.
template void CTMSearchIndex::Walk::WalkWord<true>(const Probe& probe, uint32_t before);

}  // namespace vorn
