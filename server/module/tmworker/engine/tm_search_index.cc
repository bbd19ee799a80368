#include "server/module/tmworker/engine/tm_search_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <queue>
#include <span>
#include <type_traits>

#include "server/module/tmworker/engine/index_file.h"
#include "server/module/tmworker/engine/parallel_ranges.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_search_engine.h"
#include "shared/read_write_lock.h"

namespace vorn {

struct CTMSearchIndex::Postings {
  const CTMDatabase* memory = nullptr;
  bool reversed = false;
  uint64_t generation = 0;
  size_t journal_size = 0;  // changed ids the postings already reflect
  uint32_t count = 0;
  uint32_t next_id = 0;  // records with a larger id were appended since
  uint32_t dictionary_size = 0;
  std::vector<uint32_t> offsets;  // per dictionary id, size + 1 entries
  // One per occurrence: the record's position and, when the positions fit
  // below kEntryPositionBits, above them its class (its class-0 count and,
  // for short records, a step of its classed tokens; EntryLayout::ClassOf),
  // so that the walk tells what a record of that class needs without
  // reading its shape. A word's entries ascend: class by class, positions
  // ascending within a class.
  std::vector<uint32_t> entries;
  std::vector<uint32_t> ids;  // record id per position
  // Per position, in the low kClassedBits bits, a bit (ClassedBit) for each
  // occurrence of each classed id on the side: a query's classed token can
  // only be matched by a record whose bits hold the bit of that
  // occurrence, which bounds the record's classed matches before its ids
  // are read. Above them, from kRepeatShift, the record's class-0
  // occurrences beyond the first of their word (kRepeatsUnknown standing
  // for that many or more): the word filter counts every occurrence of a
  // query word, however often the query holds it, and the walk's matches
  // at most as many as the query holds, so these bound what the filter
  // counts beyond them. From kShapeShift on, with at most kSummaryShapes
  // shapes, a copy of the record's shape_of16: bounding a record met reads
  // all three, and its pass over the scattered records met is bound by
  // the lines it waits for, one a record rather than two. Empty when no
  // record of the side holds a classed id: then no record has more ids
  // than class-0 ones, none is asked for, and every record's repeats are
  // taken as unknown.
  std::vector<uint64_t> summaries;
  // The summaries' repeats again, four records a byte (RepeatsAt), made
  // from them wherever the postings come from and empty when they are: the
  // dense walk holds the records it meets in order against them, which
  // from the summaries would cost a line a record where this costs a line
  // every 256.
  std::vector<uint8_t> repeats;
  // The words of at least kClassStartEntries entries, ascending, and for
  // each where its entries of each class start (kEntryClasses + 1 offsets
  // into entries, the last its end), made from the entries wherever the
  // postings come from: an opening word walked over some classes finds
  // their runs here, where a binary search of a long list would read
  // memory far apart at every step. At most about an eighth of those
  // words' entries.
  std::vector<uint32_t> class_start_words;
  std::vector<uint32_t> class_starts;
  std::vector<uint32_t> shapes;  // distinct (length << 16 | plain)
  // Per position, its index in shapes: in shape_of16 when there are at
  // most kSummaryShapes shapes (shape_of is then empty), else in shape_of.
  // The passes over the records met read it at random, and the smaller it
  // is the more of it stays in the core's cache.
  std::vector<uint32_t> shape_of;
  std::vector<uint16_t> shape_of16;
  // The positions of each shape, ascending: shape k's are
  // shape_members[shape_offsets[k] .. shape_offsets[k + 1]).
  std::vector<uint32_t> shape_offsets;
  std::vector<uint32_t> shape_members;
  // The records met are checked on the memory's own ids: a copy of them
  // here would cost as many reads per record (its offset, then its ids)
  // and about 50 bytes a record.
  //
  // The frequent words (more than count / kFrequentShare entries) as bit
  // sets over the positions: a word walked only to rule records out then
  // costs a read per record still left instead of a pass over its
  // postings, which for such words are many times longer. Word k of
  // frequent_words (ascending) has presence[2k] (records holding it) and,
  // when some record holds it twice or more, presence[2k + 1] (those
  // records; frequent_most[k] says how many times at most, capped at 255).
  std::vector<uint32_t> frequent_words;
  std::vector<uint8_t> frequent_most;
  std::vector<std::vector<uint64_t>> presence;
  // Word k of frequent_words held 3 or more times: presence_more[2k] (those
  // records) and presence_more[2k + 1] (those holding it 4 or more times),
  // each empty when no record does, so that the bit sets give exact counts
  // for a query holding the word up to kPresenceLevels times (the common
  // ones are what queries repeat most).
  std::vector<std::vector<uint64_t>> presence_more;
};

// What the edits since the postings were built ask of a search.
struct CTMSearchIndex::Delta {
  size_t journal_size = 0;
  uint32_t count = 0;
  uint32_t next_id = 0;
  std::vector<uint32_t> skipped;  // ids, ascending: not to be taken from
                                  // the postings
  std::vector<uint32_t> checked;  // positions, ascending: to be checked
                                  // directly
};

namespace {

// A postings entry: the record's position in the low kEntryPositionBits
// bits, its class (see EntryLayout::ClassOf) above them; a memory with more
// records than those bits hold keeps the positions alone, every record then
// of class 0.
constexpr uint32_t kEntryPositionBits = 24;
constexpr uint32_t kEntryClasses = 256;
// Records with fewer class-0 ids than this are classed by their classed
// tokens as well, in kClassedLevels steps.
constexpr uint32_t kClassedSplit = 24;
constexpr uint32_t kClassedLevels = 8;
static_assert(kClassedSplit * kClassedLevels < kEntryClasses);

struct EntryLayout {
  explicit EntryLayout(uint32_t count)
      : shift(count <= (uint32_t{1} << kEntryPositionBits) ? kEntryPositionBits : 32),
        mask(static_cast<uint32_t>((uint64_t{1} << shift) - 1)) {}
  uint32_t Position(uint32_t entry) const { return entry & mask; }
  uint32_t Class(uint32_t entry) const { return static_cast<uint32_t>(uint64_t{entry} >> shift); }
  // The class of a record of `shape` (length << 16 | class-0 count): the
  // walk holds a record met against the least need of its class's shapes
  // until it reads the shape itself, and the need of a short record rises
  // with the classed tokens beside its words (text full of placeholders
  // meets many records that only those rule out). So below kClassedSplit
  // class-0 ids the class is the count and a step of the classed tokens,
  // above it the count alone (capped).
  uint32_t ClassOf(uint32_t shape) const {
    if (shift == 32) return 0;
    static constexpr uint8_t kLevel[] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 6, 6, 6, 6, 7};
    static_assert(kLevel[std::size(kLevel) - 1] == kClassedLevels - 1);
    const uint32_t plain = shape & 0xFFFF;
    const uint32_t classed = (shape >> 16) - plain;
    if (plain < kClassedSplit) {
      return plain * kClassedLevels + kLevel[std::min<size_t>(classed, std::size(kLevel) - 1)];
    }
    return std::min(kClassedSplit * kClassedLevels + (plain - kClassedSplit), kEntryClasses - 1);
  }
  uint32_t Entry(uint32_t position, uint32_t shape) const {
    return position | static_cast<uint32_t>(uint64_t{ClassOf(shape)} << shift);
  }

  uint32_t shift;
  uint32_t mask;
};

// A hit count that no record reaches: the filter fails whatever it holds.
constexpr uint32_t kNeverPasses = 0x10000;
// A record's summary (Postings::summaries) holds a bit for each occurrence
// of each classed id: the k-th of an id (from 0) sets ClassedBit(id, k),
// and from the kClassedOccurrences-th on they share that one's bit.
// Occurrences rather than presence, so that a query holding "%s" three
// times is not bounded as matching all three in a record that holds it
// once: text full of such tokens meets many records that only their counts
// rule out.
constexpr uint32_t kClassedOccurrences = 6;
constexpr uint32_t kClassedBits = 48;
// A summary's repeated class-0 occurrences, above its classed bits.
constexpr uint32_t kRepeatShift = kClassedBits;
constexpr uint32_t kRepeatsUnknown = 3;
// The most shapes whose index fits above the repeats of a summary (and in
// shape_of16).
constexpr uint32_t kShapeShift = 50;
constexpr size_t kSummaryShapes = size_t{1} << (64 - kShapeShift);

// The repeats of the summary at `position` from Postings::repeats.
inline uint32_t RepeatsAt(const uint8_t* repeats, uint32_t position) {
  return repeats[position / 4] >> (position % 4 * 2) & kRepeatsUnknown;
}

// Makes Postings::repeats from the summaries.
void FillRepeats(CTMSearchIndex::Postings* postings) {
  CTMSearchIndex::Postings& p = *postings;
  p.repeats.clear();
  if (p.summaries.empty()) return;
  p.repeats.assign((p.summaries.size() + 3) / 4, 0);
  for (size_t i = 0; i < p.summaries.size(); ++i) {
    const uint32_t repeats =
        static_cast<uint32_t>(p.summaries[i] >> kRepeatShift) & kRepeatsUnknown;
    p.repeats[i / 4] |= static_cast<uint8_t>(repeats << (i % 4 * 2));
  }
}

// Where `word` lies in the ascending `words`; words.size() when not there.
size_t SlotOf(const std::vector<uint32_t>& words, uint32_t word) {
  const auto found = std::lower_bound(words.begin(), words.end(), word);
  return found != words.end() && *found == word ? static_cast<size_t>(found - words.begin())
                                                : words.size();
}

// Words with fewer entries are searched for their class runs.
constexpr uint32_t kClassStartEntries = 2048;

// Makes Postings::class_start_words and class_starts from the entries.
// REQUIRES: each word's entries ascending.
void FillClassStarts(CTMSearchIndex::Postings* postings) {
  CTMSearchIndex::Postings& p = *postings;
  p.class_start_words.clear();
  p.class_starts.clear();
  const EntryLayout layout(p.count);
  if (layout.shift == 32) return;
  for (uint32_t word = 0; word + 1 < p.offsets.size(); ++word) {
    const uint32_t begin = p.offsets[word];
    const uint32_t end = p.offsets[word + 1];
    if (end - begin < kClassStartEntries) continue;
    p.class_start_words.push_back(word);
    // From each class present to the next by a search, not entry by entry:
    // a start makes these for every long list of both sides.
    const uint32_t* entries = p.entries.data();
    uint32_t next_class = 0;
    for (uint32_t k = begin; k < end;) {
      const uint32_t entry_class = layout.Class(entries[k]);
      for (; next_class <= entry_class; ++next_class) p.class_starts.push_back(k);
      if (entry_class + 1 == kEntryClasses) break;
      k = static_cast<uint32_t>(
          std::lower_bound(entries + k, entries + end, (entry_class + 1) << layout.shift) -
          entries);
    }
    for (; next_class <= kEntryClasses; ++next_class) p.class_starts.push_back(end);
  }
}

// REQUIRES: no space bit in `id` (ForClassedOccurrences drops it).
inline uint64_t ClassedBit(uint32_t id, uint32_t occurrence) {
  const uint32_t k = std::min(occurrence, kClassedOccurrences - 1);
  const uint32_t hash = (id + k * 0x5BD1E995u) * 0x9E3779B1u;
  return uint64_t{1} << ((uint64_t{hash} * kClassedBits) >> 32);
}

// Calls add(ClassedBit(id, k)) for each occurrence k of each id in `ids`
// (classed ids as stored, any order; whether a space follows is no part of
// the id here); reorders `ids` and drops their space bits.
template <typename Add>
void ForClassedOccurrences(std::vector<uint32_t>& ids, Add add) {
  for (uint32_t& id : ids) id &= ~kWordIdSpaceFollows;
  std::sort(ids.begin(), ids.end());
  uint32_t occurrence = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    occurrence = i > 0 && ids[i] == ids[i - 1] ? occurrence + 1 : 0;
    add(ClassedBit(ids[i], occurrence));
  }
}

// Records checked directly beyond which the postings are rebuilt.
constexpr size_t kMinDeltaBeforeRebuild = 2048;

// Records a build ahead reads in one hold of the memory's lock: a few
// milliseconds, the longest an edit waits for it.
constexpr uint32_t kBuildStepRecords = 32768;
// Builds ahead started before one reads everything in one hold (each
// earlier one spoilt by an edit in place or a removal).
constexpr int kBuildAttempts = 3;

std::span<const uint32_t> Side(const TMRecord& record, bool reversed) {
  return reversed ? record.TargetIds() : record.SourceIds();
}

// The least number of shared words with which a record of `n` class-0 ids
// passes the filter of a query of `a` plain words (kNeverPasses: none).
uint32_t NeededHits(uint32_t n, uint32_t a) {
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

// Postings of words in more than this share of the records are walked only
// when the rarer ones cannot rule enough records out.
constexpr uint32_t kFrequentShare = 20;
// A frequent word's bit sets tell whether a record holds it 1, 2, 3 or 4
// or more times.
constexpr uint32_t kPresenceLevels = 4;
// How many records ahead a loop over scattered records asks for their
// entries.
constexpr size_t kPrefetchAhead = 16;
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

thread_local CTMSearchIndex::WalkCounts walk_counts;

}  // namespace

const CTMSearchIndex::WalkCounts& CTMSearchIndex::last_counts() { return walk_counts; }

uint32_t CTMSearchIndex::build_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return builds_;
}

// Builds the postings of one side in two steps: Read copies what the
// postings keep of each record (its id, shape, classed summary and ids) a
// range of positions at a time, so that a build ahead can give the
// memory's lock back between ranges; Finish lays out the shapes and the
// word postings from that copy alone, without the memory.
//
// The records read in different holds are those of one moment only while
// no record changed in place or went (those shift or alter what was read)
// and the layout stayed: Read checks that, and records appended meanwhile
// lie after the positions read, where the postings' delta finds them.
class CTMSearchIndex::Builder {
 public:
  // REQUIRES: a hold of the memory's lock.
  Builder(const CTMDatabase& memory, bool reversed);

  // Reads up to `limit` more records. False when the memory changed so
  // that the positions read so far may not be its records any more: the
  // build must start again. REQUIRES: a hold of the memory's lock.
  bool Read(const CTMDatabase& memory, uint32_t limit);

  bool done() const { return read_ == postings_->count; }

  // REQUIRES: done().
  std::shared_ptr<const Postings> Finish();

 private:
  std::shared_ptr<Postings> postings_;
  std::vector<uint32_t> shapes_;  // per position, (length << 16 | plain)
  // Every position's ids on the side as read, one after the other, for
  // Finish to lay the postings out from without a hold of the memory.
  std::vector<uint64_t> side_offsets_;  // per position, size + 1 entries
  std::vector<uint32_t> side_ids_;
  std::vector<uint32_t> classed_ids_;  // Read's scratch: a record's classed ids
  std::vector<uint32_t> plain_words_;  // and its class-0 words
  uint32_t read_ = 0;
};

CTMSearchIndex::Builder::Builder(const CTMDatabase& memory, bool reversed)
    : postings_(std::make_shared<Postings>()) {
  Postings& postings = *postings_;
  const uint32_t count = static_cast<uint32_t>(memory.RecordCount());
  const uint32_t dictionary_size =
      reversed ? memory.target_dictionary().Size() : memory.source_dictionary().Size();
  postings.memory = &memory;
  postings.reversed = reversed;
  postings.generation = memory.layout_generation();
  postings.journal_size = memory.changed_record_ids().size();
  postings.count = count;
  postings.next_id = memory.next_id();
  postings.dictionary_size = dictionary_size;
  postings.offsets.assign(static_cast<size_t>(dictionary_size) + 1, 0);
  postings.ids.resize(count);
  postings.summaries.resize(count);
  side_offsets_.resize(static_cast<size_t>(count) + 1);
  side_offsets_[0] = 0;
  shapes_.resize(count);
}

bool CTMSearchIndex::Builder::Read(const CTMDatabase& memory, uint32_t limit) {
  Postings& postings = *postings_;
  if (memory.layout_generation() != postings.generation ||
      memory.changed_record_ids().size() != postings.journal_size ||
      memory.RecordCount() < postings.count) {
    return false;
  }
  const uint32_t end = read_ + std::min<uint32_t>(limit, postings.count - read_);
  const uint32_t dictionary_size = postings.dictionary_size;
  for (uint32_t i = read_; i < end; ++i) {
    const TMRecord& record = memory.Record(i);
    std::span<const uint32_t> side = Side(record, postings.reversed);
    uint32_t plain = 0;
    classed_ids_.clear();
    plain_words_.clear();
    for (uint32_t id : side) {
      if ((id & kWordIdClassMask) != 0) {
        classed_ids_.push_back(id);
        continue;
      }
      const uint32_t word = id & kWordIdIndexMask;
      if (word < dictionary_size) ++postings.offsets[word + 1];
      plain_words_.push_back(word);
      ++plain;
    }
    postings.ids[i] = record.id;
    uint64_t classed = 0;
    ForClassedOccurrences(classed_ids_, [&](uint64_t bit) { classed |= bit; });
    std::sort(plain_words_.begin(), plain_words_.end());
    uint32_t repeats = 0;
    for (size_t k = 1; k < plain_words_.size(); ++k) {
      repeats += plain_words_[k] == plain_words_[k - 1] ? 1 : 0;
    }
    postings.summaries[i] = classed | uint64_t{std::min(repeats, kRepeatsUnknown)} << kRepeatShift;
    shapes_[i] = static_cast<uint32_t>(side.size()) << 16 | plain;
    side_offsets_[i + 1] = side_offsets_[i] + side.size();
    side_ids_.insert(side_ids_.end(), side.begin(), side.end());
  }
  read_ = end;
  return true;
}

std::shared_ptr<const CTMSearchIndex::Postings> CTMSearchIndex::Builder::Finish() {
  Postings& postings = *postings_;
  const uint32_t count = postings.count;
  std::vector<uint32_t>& shapes = shapes_;
  postings.shape_of = shapes;
  std::sort(shapes.begin(), shapes.end());
  shapes.erase(std::unique(shapes.begin(), shapes.end()), shapes.end());
  for (uint32_t& shape : postings.shape_of) {
    shape = static_cast<uint32_t>(std::lower_bound(shapes.begin(), shapes.end(), shape) -
                                  shapes.begin());
  }
  postings.shape_offsets.assign(shapes.size() + 1, 0);
  for (uint32_t shape : postings.shape_of) ++postings.shape_offsets[shape + 1];
  for (size_t k = 1; k < postings.shape_offsets.size(); ++k) {
    postings.shape_offsets[k] += postings.shape_offsets[k - 1];
  }
  postings.shape_members.resize(count);
  {
    std::vector<uint32_t> next(postings.shape_offsets.begin(), postings.shape_offsets.end() - 1);
    for (uint32_t i = 0; i < count; ++i) {
      postings.shape_members[next[postings.shape_of[i]]++] = i;
    }
  }
  if (shapes.size() <= kSummaryShapes) {
    postings.shape_of16.assign(postings.shape_of.begin(), postings.shape_of.end());
    std::vector<uint32_t>().swap(postings.shape_of);
  }
  // Exactly the distinct shapes: the array they were sorted in has an
  // entry per record, and its spare room would stay with the postings.
  postings.shapes.assign(shapes.begin(), shapes.end());
  std::vector<uint32_t>().swap(shapes);
  // Without a classed id the summaries would only count repeats: not
  // worth 8 bytes a record, and bounding then takes every record's as
  // unknown.
  constexpr uint64_t kClassedMask = (uint64_t{1} << kClassedBits) - 1;
  if (std::all_of(postings.summaries.begin(), postings.summaries.end(),
                  [](uint64_t bits) { return (bits & kClassedMask) == 0; })) {
    std::vector<uint64_t>().swap(postings.summaries);
  } else if (!postings.shape_of16.empty()) {
    for (uint32_t i = 0; i < count; ++i) {
      postings.summaries[i] |= uint64_t{postings.shape_of16[i]} << kShapeShift;
    }
  }
  for (size_t w = 1; w < postings.offsets.size(); ++w) {
    postings.offsets[w] += postings.offsets[w - 1];
  }
  postings.entries.resize(postings.offsets.back());
  std::vector<uint32_t> fill(postings.offsets.begin(), postings.offsets.end() - 1);
  const uint32_t dictionary_size = postings.dictionary_size;
  const EntryLayout layout(count);
  // Each word's entries class by class (ascending entries), so that a walk
  // finds the entries of a run of classes by a binary search of the word's.
  std::vector<uint32_t> record_entries(count);
  std::vector<uint32_t> order(count);
  {
    const bool narrow = !postings.shape_of16.empty();
    std::vector<uint32_t> class_start(kEntryClasses + 1, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t shape_index = narrow ? postings.shape_of16[i] : postings.shape_of[i];
      record_entries[i] = layout.Entry(i, postings.shapes[shape_index]);
      ++class_start[layout.Class(record_entries[i]) + 1];
    }
    for (uint32_t c = 1; c <= kEntryClasses; ++c) class_start[c] += class_start[c - 1];
    for (uint32_t i = 0; i < count; ++i) order[class_start[layout.Class(record_entries[i])]++] = i;
  }
  for (uint32_t i : order) {
    const uint32_t entry = record_entries[i];
    for (uint64_t k = side_offsets_[i]; k < side_offsets_[i + 1]; ++k) {
      const uint32_t id = side_ids_[k];
      if ((id & kWordIdClassMask) != 0) continue;
      const uint32_t word = id & kWordIdIndexMask;
      if (word < dictionary_size) postings.entries[fill[word]++] = entry;
    }
  }
  std::vector<uint64_t>().swap(side_offsets_);
  std::vector<uint32_t>().swap(side_ids_);
  const uint32_t frequent = count / kFrequentShare;
  const size_t bit_words = (static_cast<size_t>(count) + 63) / 64;
  for (uint32_t word = 0; word < dictionary_size; ++word) {
    const uint32_t begin = postings.offsets[word];
    const uint32_t end = postings.offsets[word + 1];
    if (end - begin <= frequent) continue;
    // levels[j]: the records holding the word j + 1 or more times.
    std::vector<uint64_t> levels[kPresenceLevels];
    levels[0].assign(bit_words, 0);
    uint32_t most = 0;
    for (uint32_t k = begin; k < end;) {
      const uint32_t entry = postings.entries[k];
      const uint32_t position = layout.Position(entry);
      uint32_t run = 1;
      while (k + run < end && postings.entries[k + run] == entry) ++run;
      for (uint32_t j = 0; j < std::min(run, kPresenceLevels); ++j) {
        if (levels[j].empty()) levels[j].assign(bit_words, 0);
        levels[j][position / 64] |= uint64_t{1} << (position % 64);
      }
      most = std::max(most, run);
      k += run;
    }
    postings.frequent_words.push_back(word);
    postings.frequent_most.push_back(static_cast<uint8_t>(std::min<uint32_t>(most, 255)));
    postings.presence.push_back(std::move(levels[0]));
    postings.presence.push_back(std::move(levels[1]));
    postings.presence_more.push_back(std::move(levels[2]));
    postings.presence_more.push_back(std::move(levels[3]));
  }
  FillRepeats(&postings);
  FillClassStarts(&postings);
  return std::move(postings_);
}

std::shared_ptr<const CTMSearchIndex::Postings> CTMSearchIndex::Build(const CTMDatabase& memory,
                                                                      bool reversed) {
  Builder builder(memory, reversed);
  builder.Read(memory, std::numeric_limits<uint32_t>::max());
  return builder.Finish();
}

std::shared_ptr<const CTMSearchIndex::Delta> CTMSearchIndex::MakeDelta(const CTMDatabase& memory,
                                                                       const Postings& postings) {
  auto delta = std::make_shared<Delta>();
  const std::vector<uint32_t>& journal = memory.changed_record_ids();
  delta->journal_size = journal.size();
  delta->count = static_cast<uint32_t>(memory.RecordCount());
  delta->next_id = memory.next_id();
  delta->skipped.assign(journal.begin() + static_cast<std::ptrdiff_t>(postings.journal_size),
                        journal.end());
  std::sort(delta->skipped.begin(), delta->skipped.end());
  delta->skipped.erase(std::unique(delta->skipped.begin(), delta->skipped.end()),
                       delta->skipped.end());
  for (uint32_t id : delta->skipped) {
    if (id > postings.next_id) break;  // appended since: checked below
    const int64_t index = memory.FindRecordById(id);
    if (index >= 0) delta->checked.push_back(static_cast<uint32_t>(index));
  }
  // Records appended since the build lie at the end, after every record
  // the postings knew.
  size_t first = memory.RecordCount();
  while (first > 0 && memory.Record(first - 1).id > postings.next_id) --first;
  for (size_t i = first; i < memory.RecordCount(); ++i) {
    delta->checked.push_back(static_cast<uint32_t>(i));
  }
  return delta;
}

std::shared_ptr<const CTMSearchIndex::Postings> CTMSearchIndex::Get(
    const CTMDatabase& memory, bool reversed, std::shared_ptr<const Delta>* delta) {
  const size_t journal_size = memory.changed_record_ids().size();
  const uint32_t count = static_cast<uint32_t>(memory.RecordCount());
  const uint32_t next_id = memory.next_id();
  auto usable = [&](const std::shared_ptr<const Postings>& postings) {
    return postings != nullptr && postings->memory == &memory && postings->reversed == reversed &&
           postings->generation == memory.layout_generation() &&
           postings->journal_size <= journal_size;
  };
  auto current = [&](const std::shared_ptr<const Delta>& d) {
    return d != nullptr && d->journal_size == journal_size && d->count == count &&
           d->next_id == next_id;
  };
  std::shared_ptr<const Postings> postings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    postings = postings_;
    if (usable(postings) && current(delta_)) {
      *delta = delta_;
      return postings;
    }
  }
  if (usable(postings)) {
    std::shared_ptr<const Delta> fresh = MakeDelta(memory, *postings);
    if (fresh->checked.size() + fresh->skipped.size() / 4 <=
        std::max<size_t>(kMinDeltaBeforeRebuild, count / 64)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (postings_ == postings) delta_ = fresh;
      *delta = fresh;
      return postings;
    }
  }
  // Build afresh, unless another thread builds or a build ahead is on its
  // way: then the search goes on with what it has (the postings it holds
  // with their longer delta, or none: every record checked unindexed)
  // rather than wait, since the builder may be waiting for a writer that
  // waits for this search's hold.
  std::unique_lock<std::mutex> build_lock(build_mutex_, std::try_to_lock);
  if (!build_lock.owns_lock() || build_expected_.load()) {
    if (!usable(postings)) return nullptr;
    *delta = MakeDelta(memory, *postings);
    return postings;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (usable(postings_) && postings_->journal_size == journal_size && postings_->count == count &&
        postings_->next_id == next_id && current(delta_)) {
      *delta = delta_;
      return postings_;
    }
  }
  postings = Build(memory, reversed);
  Publish(memory, postings, delta);
  return postings;
}

void CTMSearchIndex::Publish(const CTMDatabase& memory, std::shared_ptr<const Postings> postings,
                             std::shared_ptr<const Delta>* delta) {
  std::shared_ptr<const Delta> empty = MakeDelta(memory, *postings);
  std::lock_guard<std::mutex> lock(mutex_);
  postings_ = std::move(postings);
  delta_ = empty;
  ++builds_;
  *delta = std::move(empty);
}

void CTMSearchIndex::ExpectBuild() { build_expected_.store(true); }

void CTMSearchIndex::CancelExpectedBuild() { build_expected_.store(false); }

bool CTMSearchIndex::BuildAhead(CTMDatabase& memory, bool reversed, const std::atomic<bool>& stop,
                                bool exact) {
  std::lock_guard<std::mutex> build_lock(build_mutex_);
  bool built = false;
  bool given_up = false;
  for (int attempt = 0; attempt < kBuildAttempts && !built && !given_up; ++attempt) {
    // The last attempt reads every record in one hold: edits cannot spoil
    // it, they only wait longer.
    const uint32_t step =
        attempt + 1 == kBuildAttempts ? std::numeric_limits<uint32_t>::max() : kBuildStepRecords;
    std::unique_ptr<Builder> builder;
    bool intact = true;
    while (intact && !built && !given_up) {
      if (stop.load()) {
        given_up = true;
        break;
      }
      CSharedLockGuard guard(memory.lock());
      if (!guard.LockBehindWriters(kStoreLockTimeoutMs)) {
        given_up = true;
        break;
      }
      if (builder == nullptr) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (postings_ != nullptr && postings_->memory == &memory &&
              postings_->reversed == reversed &&
              postings_->generation == memory.layout_generation() &&
              (!exact || (postings_->journal_size == memory.changed_record_ids().size() &&
                          postings_->count == memory.RecordCount() &&
                          postings_->next_id == memory.next_id()))) {
            built = true;  // a search built them meanwhile
            break;
          }
        }
        builder = std::make_unique<Builder>(memory, reversed);
      }
      intact = builder->Read(memory, step);
      if (!intact || !builder->done()) continue;
      guard.Unlock();
      // The layout of the postings needs no hold; handing them over does,
      // and only when the memory still has the layout they were read in.
      std::shared_ptr<const Postings> postings = builder->Finish();
      if (!guard.LockBehindWriters(kStoreLockTimeoutMs)) {
        given_up = true;
        break;
      }
      if (memory.layout_generation() != postings->generation) {
        intact = false;
        break;
      }
      std::shared_ptr<const Delta> delta;
      Publish(memory, std::move(postings), &delta);
      built = true;
    }
  }
  build_expected_.store(false);
  return built;
}

bool CTMSearchIndex::HasPostingsAt(const CTMDatabase& memory, bool reversed,
                                   const MemoryIndexState& state) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return postings_ != nullptr && postings_->memory == &memory && postings_->reversed == reversed &&
         postings_->generation == state.generation &&
         postings_->journal_size == state.journal_size && postings_->count == state.count &&
         postings_->next_id == state.next_id;
}

bool CTMSearchIndex::WritePostings(const CTMDatabase& memory, bool reversed,
                                   const MemoryIndexState& state, CIndexFileWriter* out) const {
  std::shared_ptr<const Postings> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held = postings_;
  }
  if (held == nullptr || held->memory != &memory || held->reversed != reversed ||
      held->generation != state.generation || held->journal_size != state.journal_size ||
      held->count != state.count || held->next_id != state.next_id) {
    return false;
  }
  const Postings& p = *held;
  auto array = [out](const auto& values) {
    return out->WriteArray(std::span<const typename std::decay_t<decltype(values)>::value_type>(
        values.data(), values.size()));
  };
  if (!out->WriteU32(p.dictionary_size) || !out->WriteU32(p.count) || !array(p.offsets) ||
      !array(p.entries) || !array(p.summaries) || !array(p.shapes) || !array(p.shape_of) ||
      !array(p.shape_of16) || !array(p.shape_offsets) || !array(p.shape_members) ||
      !array(p.frequent_words) || !array(p.frequent_most)) {
    return false;
  }
  for (const std::vector<uint64_t>& bits : p.presence) {
    if (!array(bits)) return false;
  }
  for (const std::vector<uint64_t>& bits : p.presence_more) {
    if (!array(bits)) return false;
  }
  return true;
}

namespace {

// Offsets into an array of `total` elements: from 0, never down, to total.
bool ValidOffsets(const std::vector<uint32_t>& offsets, uint64_t total) {
  if (offsets.empty() || offsets.front() != 0 || offsets.back() != total) return false;
  return std::is_sorted(offsets.begin(), offsets.end());
}

template <typename T>
bool AllBelow(const std::vector<T>& values, uint64_t limit) {
  return std::all_of(values.begin(), values.end(), [limit](T v) { return v < limit; });
}

// Every entry's position below `count`, the records of the memory, and
// each word's entries ascending, as the walk's searches for a class want.
// REQUIRES: ValidOffsets(offsets, entries.size()).
bool ValidEntries(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& entries,
                  uint32_t count) {
  const EntryLayout layout(count);
  for (size_t w = 0; w + 1 < offsets.size(); ++w) {
    for (uint32_t k = offsets[w]; k < offsets[w + 1]; ++k) {
      if (layout.Position(entries[k]) >= count) return false;
      if (k > offsets[w] && entries[k] < entries[k - 1]) return false;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<CTMSearchIndex::Postings> CTMSearchIndex::ReadPostings(const CTMDatabase& memory,
                                                                       bool reversed,
                                                                       CIndexFileReader* in) {
  auto postings = std::make_shared<Postings>();
  Postings& p = *postings;
  const uint32_t count = static_cast<uint32_t>(memory.RecordCount());
  const uint32_t words =
      reversed ? memory.target_dictionary().Size() : memory.source_dictionary().Size();
  const uint64_t bit_words = (uint64_t{count} + 63) / 64;
  const uint64_t any = std::numeric_limits<uint64_t>::max();
  if (!in->ReadU32(&p.dictionary_size) || !in->ReadU32(&p.count) || p.count != count ||
      p.dictionary_size > words || !in->ReadArray(&p.offsets, uint64_t{p.dictionary_size} + 1) ||
      !in->ReadArray(&p.entries, any) || !in->ReadArray(&p.summaries, count) ||
      !in->ReadArray(&p.shapes, count) || !in->ReadArray(&p.shape_of, count) ||
      !in->ReadArray(&p.shape_of16, count) ||
      !in->ReadArray(&p.shape_offsets, uint64_t{count} + 1) ||
      !in->ReadArray(&p.shape_members, count) ||
      !in->ReadArray(&p.frequent_words, p.dictionary_size) ||
      !in->ReadArray(&p.frequent_most, p.frequent_words.size())) {
    return nullptr;
  }
  auto refuse = [in]() -> std::shared_ptr<Postings> {
    in->Fail();
    return nullptr;
  };
  // Every index a search takes from the postings is checked here: word
  // offsets into the entries, positions below the record count, shapes
  // below the shape count, frequent words below the dictionary size.
  if (p.offsets.size() != size_t{p.dictionary_size} + 1 ||
      !ValidOffsets(p.offsets, p.entries.size()) || !ValidEntries(p.offsets, p.entries, count) ||
      (p.summaries.size() != 0 && p.summaries.size() != count) || (count > 0 && p.shapes.empty()) ||
      !std::is_sorted(p.shapes.begin(), p.shapes.end()) ||
      std::adjacent_find(p.shapes.begin(), p.shapes.end()) != p.shapes.end()) {
    return refuse();
  }
  for (uint32_t shape : p.shapes) {
    if ((shape & 0xFFFF) > (shape >> 16)) return refuse();  // plain ids within the length
  }
  const bool narrow = p.shapes.size() <= kSummaryShapes;
  const size_t wide_size = narrow ? p.shape_of.size() : p.shape_of16.size();
  if ((narrow ? p.shape_of16.size() : p.shape_of.size()) != count || wide_size != 0 ||
      !AllBelow(p.shape_of, p.shapes.size()) || !AllBelow(p.shape_of16, p.shapes.size()) ||
      p.shape_offsets.size() != p.shapes.size() + 1 || !ValidOffsets(p.shape_offsets, count) ||
      p.shape_members.size() != count || !AllBelow(p.shape_members, count) ||
      !AllBelow(p.frequent_words, p.dictionary_size) ||
      !std::is_sorted(p.frequent_words.begin(), p.frequent_words.end()) ||
      std::adjacent_find(p.frequent_words.begin(), p.frequent_words.end()) !=
          p.frequent_words.end() ||
      p.frequent_most.size() != p.frequent_words.size()) {
    return refuse();
  }
  // The copies of the shapes in the summaries are what bounding reads.
  if (narrow && !p.summaries.empty()) {
    for (uint32_t i = 0; i < count; ++i) {
      if (p.summaries[i] >> kShapeShift != p.shape_of16[i]) return refuse();
    }
  }
  p.presence.resize(2 * p.frequent_words.size());
  for (size_t k = 0; k < p.presence.size(); ++k) {
    if (!in->ReadArray(&p.presence[k], bit_words)) return nullptr;
    const bool twice = k % 2 == 1;
    if (p.presence[k].size() != bit_words && !(twice && p.presence[k].empty())) return refuse();
  }
  // The higher counts: each set whole, or empty when no record holds the
  // word that often.
  p.presence_more.resize(2 * p.frequent_words.size());
  for (std::vector<uint64_t>& bits : p.presence_more) {
    if (!in->ReadArray(&bits, bit_words)) return nullptr;
    if (bits.size() != bit_words && !bits.empty()) return refuse();
  }
  // The file holds the records in this order (its ids are checked by the
  // caller): their ids are the memory's.
  p.ids.resize(count);
  for (uint32_t i = 0; i < count; ++i) p.ids[i] = memory.Record(i).id;
  p.reversed = reversed;
  FillRepeats(&p);
  FillClassStarts(&p);
  return postings;
}

void CTMSearchIndex::AdoptPostings(const CTMDatabase& memory, std::shared_ptr<Postings> postings) {
  postings->memory = &memory;
  postings->generation = memory.layout_generation();
  postings->journal_size = memory.changed_record_ids().size();
  postings->next_id = memory.next_id();
  std::shared_ptr<const Delta> delta = MakeDelta(memory, *postings);
  std::lock_guard<std::mutex> lock(mutex_);
  postings_ = std::move(postings);
  delta_ = std::move(delta);
}

// One VisitCandidates call, phase by phase: FindNeeds (what each record
// shape must share with the query), PickOpeningWords (which words' postings
// every qualifying record must appear in), WalkPostings (the records met
// and their match counts), BoundMet and AddShapesWithoutSharedWord (a
// cheap bound per record), OrderByBound, and CheckInOrder (the exact
// checks, highest cheap bound first, as long as the visitor still wants
// such bounds). Each phase leaves what the next reads in the members or in
// the thread's scratch, so that one phase can change without the others.
class CTMSearchIndex::Walk {
 public:
  Walk(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine, uint32_t min_score,
       const Postings& postings, const Delta& delta);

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
  void RuleOut();
  bool WalkPresence(const Probe& probe);
  void Walked(uint32_t times, uint32_t first = 0, uint32_t last = kEntryClasses);
  const uint32_t* ClassFloors();
  template <uint32_t kLevels>
  void PresencePass(const uint64_t* const* levels, uint32_t beyond);
  bool WalkDense();
  uint64_t AddCounts(size_t word_count, uint32_t least);
  void BoundMet();
  uint32_t LeastClassed(uint32_t m, uint32_t p, uint32_t h, uint32_t most) const;
  void ClassedPlanes();
  void AddShapesWithoutSharedWord();
  void OrderByBound();
  void CheckInOrder(const CandidateVisitor& visit);
  bool Resolve(uint32_t position, uint32_t* index);

  uint32_t ExactBound(std::span<const uint32_t> ids) const {
    return engine_.ExactBound(ids.data(), ids.size(), min_score_);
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
  const bool narrow_shapes_;
  const size_t shape_count_;
  const EntryLayout layout_;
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

namespace {

// Per-thread scratch of the walk, kept between queries so that a query
// allocates nothing once the thread has seen a large one.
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
  // its class (see CTMSearchIndex::Walk::marks_in_met_).
  std::vector<uint32_t> met;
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
  std::vector<uint64_t> reaching;  // per 64 positions, those the sums meet

  void Begin(size_t count) {
    if (marks.size() < count) marks.resize(count);
    std::fill(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(count), uint8_t{0});
    survivors.clear();
  }
};

thread_local VisitScratch scratch;

// A counting sort of scratch.survivors on their cheap bound (scratch.cheap),
// from kPerfectScore down to min_score, into scratch.ordered: bound
// kPerfectScore - b holds ordered[bucket_start[b] .. bucket_start[b + 1]).
// The checks then go highest bound first, so that once the visitor wants
// only high bounds (its 100th best) the rest are not checked at all.
void OrderByCheapBound(uint32_t min_score) {
  std::vector<uint32_t>& bucket_start = scratch.bucket_start;
  std::vector<uint32_t>& ordered = scratch.ordered;
  const std::vector<uint32_t>& cheap = scratch.cheap;
  const std::vector<uint32_t>& survivors = scratch.survivors;
  const uint32_t span_size = kPerfectScore - min_score + 1;
  bucket_start.assign(static_cast<size_t>(span_size) + 1, 0);
  for (uint32_t bound : cheap) {
    if (bound >= min_score) ++bucket_start[kPerfectScore - bound + 1];
  }
  for (size_t b = 1; b < bucket_start.size(); ++b) {
    bucket_start[b] += bucket_start[b - 1];
  }
  ordered.resize(bucket_start.back());
  walk_counts.left = bucket_start.back();
  std::vector<uint32_t>& fill = scratch.fill;
  fill.assign(bucket_start.begin(), bucket_start.end() - 1);
  for (size_t k = 0; k < survivors.size(); ++k) {
    if (cheap[k] >= min_score) {
      ordered[fill[kPerfectScore - cheap[k]]++] = survivors[k];
    }
  }
}

// VisitCandidates with no postings: every record of the side is read once
// and bounded from its shape and its class-0 ids that are query words (all
// of them counted, however often the query holds them: never below the
// exact bound), then checked exactly highest bound first, as the walk over
// the postings does. The same records reach the visitor, at the cost of
// reading every record (in a few ranges at once): for the requests that
// come while the postings are built.
class UnindexedWalk {
 public:
  UnindexedWalk(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine,
                uint32_t min_score)
      : memory_(memory), reversed_(reversed), engine_(engine), min_score_(min_score) {}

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
  uint32_t known_ = 0;
  uint32_t query_words_ = 0;
  std::vector<uint64_t> word_bits_;  // per dictionary index: a query word
};

void UnindexedWalk::Run(const CTMSearchIndex::CandidateVisitor& visit) {
  query_words_ = engine_.query_word_count();
  uint32_t largest = 0;
  for (const auto& [word, times] : engine_.plain_positions()) {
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
  ForRanges(count, ranges.size(), [&](size_t part, size_t begin, size_t end) {
    BoundRecords(begin, end, &ranges[part]);
  });
  scratch.survivors.clear();
  scratch.cheap.clear();
  for (const Range& range : ranges) {
    scratch.survivors.insert(scratch.survivors.end(), range.positions.begin(),
                             range.positions.end());
    scratch.cheap.insert(scratch.cheap.end(), range.bounds.begin(), range.bounds.end());
  }
  walk_counts.met = static_cast<uint32_t>(scratch.survivors.size());
  OrderByCheapBound(min_score_);
  CheckInOrder(visit);
}

// The least number of matchable class-0 ids with which a record of length
// m and p class-0 ids passes the filter's counts and can reach the
// threshold (kNoRecord: none), as FindNeeds of the walk over postings.
uint32_t UnindexedWalk::Need(uint32_t m, uint32_t p, std::vector<uint32_t>* needs) const {
  const bool tabled = m < kTabledShape && p < kTabledShape;
  if (tabled && (*needs)[m * kTabledShape + p] != kUnknown) {
    return (*needs)[m * kTabledShape + p];
  }
  uint32_t need = kNoRecord;
  const uint32_t filter_hits = NeededHits(p, query_words_);
  const uint32_t most = std::min(p, known_);
  if (filter_hits != kNeverPasses && engine_.ScoreBound(m, p, most) >= min_score_) {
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
      __builtin_prefetch(memory_.Record(i + kPrefetchAhead).ids.data());
    }
    std::span<const uint32_t> side = Side(memory_.Record(i), reversed_);
    uint32_t plain = 0;
    uint32_t hits = 0;
    for (uint32_t id : side) {
      if ((id & kWordIdClassMask) != 0) continue;
      ++plain;
      const uint32_t word = id & kWordIdIndexMask;
      hits += word / 64 < bit_words ? static_cast<uint32_t>(bits[word / 64] >> (word % 64)) & 1 : 0;
    }
    const uint32_t m = static_cast<uint32_t>(side.size());
    const uint32_t need = Need(m, plain, &range->needs);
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
  auto later = [](const Candidate& x, const Candidate& y) {
    if (x.bound != y.bound) return x.bound < y.bound;
    return x.index > y.index;
  };
  std::priority_queue<Candidate, std::vector<Candidate>, decltype(later)> checked(later);
  CTMSearchIndex::Wanted wanted{min_score_};
  auto give = [&](const Candidate& candidate) {
    if (!wanted.Admits(candidate.bound, candidate.index)) return;
    ++walk_counts.visited;
    wanted = CTMSearchIndex::Wanted::Max(wanted, visit(candidate));
  };
  const std::vector<uint32_t>& ordered = scratch.ordered;
  const std::vector<uint32_t>& bucket_start = scratch.bucket_start;
  const uint32_t span_size = kPerfectScore - min_score_ + 1;
  for (uint32_t b = 0; b < span_size; ++b) {
    const uint32_t bound = kPerfectScore - b;
    if (bound < wanted.bound) break;
    while (!checked.empty() && checked.top().bound >= bound) {
      const Candidate next = checked.top();
      checked.pop();
      give(next);
    }
    for (uint32_t k = bucket_start[b]; k < bucket_start[b + 1]; ++k) {
      if (bound < wanted.bound) break;
      const uint32_t index = ordered[k];
      if (!wanted.Admits(bound, index)) continue;
      ++walk_counts.checked;
      std::span<const uint32_t> ids = Side(memory_.Record(index), reversed_);
      const uint32_t exact = engine_.ExactBound(ids.data(), ids.size(), min_score_);
      if (wanted.Admits(exact, index)) checked.push(Candidate{index, exact});
    }
  }
  while (!checked.empty() && checked.top().bound >= wanted.bound) {
    const Candidate next = checked.top();
    checked.pop();
    give(next);
  }
}

}  // namespace

CTMSearchIndex::Walk::Walk(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine,
                           uint32_t min_score, const Postings& postings, const Delta& delta)
    : memory_(memory),
      reversed_(reversed),
      engine_(engine),
      min_score_(min_score),
      postings_(postings),
      delta_(delta),
      narrow_shapes_(!postings.shape_of16.empty()),
      shape_count_(postings.shapes.size()),
      layout_(postings.count),
      wanted_{min_score} {
  for (const auto& [word, times] : engine.plain_positions()) known_ += times;
}

void CTMSearchIndex::Walk::Run(const CandidateVisitor& visit) {
  FindNeeds();
  PickOpeningWords();
  scratch.Begin(postings_.count);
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
  std::vector<uint32_t>& needs = scratch.needs;
  needs.assign(shape_count_, kNoRecord);
  scratch.filter_hits.resize(shape_count_);
  for (size_t k = 0; k < shape_count_; ++k) {
    const uint32_t shape = postings_.shapes[k];
    const uint32_t m = shape >> 16;
    const uint32_t p = shape & 0xFFFF;
    const uint32_t filter_hits = NeededHits(p, a);
    scratch.filter_hits[k] = filter_hits;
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
    const uint32_t frequency = index < postings_.dictionary_size
                                   ? postings_.offsets[index + 1] - postings_.offsets[index]
                                   : 0;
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
// scratch.met (met_size_ of them) and per class the occurrences not walked
// in scratch.not_walked.
void CTMSearchIndex::Walk::WalkPostings() {
  if (scratch.met.size() < static_cast<size_t>(postings_.count) + 1) {
    scratch.met.resize(static_cast<size_t>(postings_.count) + 1);
  }
  met_size_ = 0;
  // Records whose walked matches plus every occurrence not walked still
  // fall short of their shape's need cannot qualify; those of shapes below
  // the split are taken by AddShapesWithoutSharedWord.
  std::vector<uint32_t>& walk_needs = scratch.walk_needs;
  walk_needs.resize(shape_count_);
  for (size_t k = 0; k < shape_count_; ++k) {
    const uint32_t need = scratch.needs[k];
    walk_needs[k] = need != kNoRecord && need >= split_ ? need : kNoRecord;
  }
  // The filter counts a record's every occurrence of a query word, the
  // walk at most as many as the query holds: beyond the walk's matches it
  // counts at most the record's repeated words.
  std::vector<uint32_t>& repeat_needs = scratch.repeat_needs;
  repeat_needs.resize(shape_count_ * (kRepeatsUnknown + 1));
  for (size_t k = 0; k < shape_count_; ++k) {
    const uint32_t hits = scratch.filter_hits[k];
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
  std::vector<uint32_t>& class_needs = scratch.class_needs;
  class_needs.assign(kEntryClasses, kNoRecord);
  for (size_t k = 0; k < shape_count_; ++k) {
    uint32_t& need = class_needs[layout_.ClassOf(postings_.shapes[k])];
    need = std::min(need, walk_needs[k]);
  }
  scratch.not_walked.assign(kEntryClasses, known_);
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
  uint32_t* not_walked = scratch.not_walked.data();
  for (uint32_t c = first; c < last; ++c) not_walked[c] -= std::min(not_walked[c], times);
}

// Per class, the least mark with which a record met still reaches its
// class's walk need, the occurrences not walked over the class counted as
// matched: MarkedAtMost(mark, not_walked, A) >= need exactly when mark >=
// floor. A full mark stands for any number up to A, and every class's need
// is at most A, so it passes every class that has a need at all.
const uint32_t* CTMSearchIndex::Walk::ClassFloors() {
  const uint32_t* class_needs = scratch.class_needs.data();
  const uint32_t* not_walked = scratch.not_walked.data();
  std::vector<uint32_t>& floors = scratch.class_floors;
  floors.resize(kEntryClasses);
  for (uint32_t c = 0; c < kEntryClasses; ++c) {
    const uint32_t need = class_needs[c];
    floors[c] = need == kNoRecord
                    ? uint32_t{kMarkFull} + 1
                    : std::min<uint32_t>(need - std::min(need, not_walked[c]), kMarkFull);
  }
  return floors.data();
}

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

// WalkDense's sum at `bit` of the kCountPlanes planes of one word of 64
// positions (they lie side by side, so a record's sum is read from one
// cache line): kMarkFull when it is kPlaneLimit. Spelt out, as the loop
// over the planes was left rolled, with a shift by a variable at every
// step.
static_assert(kCountPlanes == 4);
namespace {
inline uint32_t PlaneSum(const uint64_t* plane, uint32_t bit) {
  const uint32_t sum = static_cast<uint32_t>(plane[0] >> bit & 1) |
                       static_cast<uint32_t>(plane[1] >> bit & 1) << 1 |
                       static_cast<uint32_t>(plane[2] >> bit & 1) << 2 |
                       static_cast<uint32_t>(plane[3] >> bit & 1) << 3;
  return sum | ((0u - (sum == kPlaneLimit ? 1u : 0u)) & kMarkFull);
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
  // The records that only the frequent words meet are taken where those
  // reach `least` matches; the members of the few shapes that need fewer
  // are taken from their shapes' lists, so that a split of 1 (a word or
  // two shared suffice for some rare shape) does not make every record
  // holding a common word one to look at.
  const uint32_t* walk_needs = scratch.walk_needs.data();
  std::vector<uint32_t>& by_need = scratch.fill;
  by_need.assign(kPlaneLimit + 1, 0);
  for (size_t k = 0; k < shape_count_; ++k) {
    if (walk_needs[k] >= kPlaneLimit) continue;
    by_need[walk_needs[k]] += postings_.shape_offsets[k + 1] - postings_.shape_offsets[k];
  }
  uint32_t least = split_;
  size_t listed = 0;
  while (least < kPlaneLimit && listed + by_need[least] <= count / kListedShare) {
    listed += by_need[least++];
  }
  if (least < 2 || listed * kRecordCost >= opening_entries) return false;
  const std::vector<uint32_t>& words = postings_.frequent_words;
  std::vector<const uint64_t*>& sets = scratch.level_sets;
  sets.clear();
  std::vector<size_t> rare;
  for (size_t k = 0; k < probes_.size(); ++k) {
    const Probe& probe = probes_[k];
    const size_t slot = SlotOf(words, probe.word);
    if (slot == words.size()) {
      rare.push_back(k);
      continue;
    }
    const std::vector<uint64_t>* levels[kPresenceLevels] = {
        &postings_.presence[2 * slot], &postings_.presence[2 * slot + 1],
        &postings_.presence_more[2 * slot], &postings_.presence_more[2 * slot + 1]};
    uint32_t added = 0;
    for (const std::vector<uint64_t>* level : levels) {
      if (added >= probe.times || level->empty()) break;
      sets.push_back(level->data());
      ++added;
    }
    // Beyond the last set: a record in it counts as matching every
    // occurrence left (at most what any record holds).
    if (added == kPresenceLevels) {
      const uint32_t most = std::max<uint32_t>(postings_.frequent_most[slot], kPresenceLevels);
      for (uint32_t more = kPresenceLevels; more < std::min(probe.times, most); ++more) {
        sets.push_back(levels[kPresenceLevels - 1]->data());
      }
    }
  }
  const size_t word_count = (static_cast<size_t>(count) + 63) / 64;
  // What the sums cost, in postings entries (a set's 64 positions at once
  // cost about a quarter of an entry).
  const uint64_t summing = sets.size() * word_count / 4;
  if (summing + listed * kRecordCost >= opening_entries) return false;
  // The records whose frequent words reach `least` (bit-sliced sum >=
  // least, or overflowed): when they are so many that meeting them costs
  // more than the opening postings, those are walked after all.
  const uint64_t reached = AddCounts(word_count, least);
  const uint64_t* planes = scratch.count_planes.data();
  const std::vector<uint64_t>& reaching = scratch.reaching;
  if (summing + (listed + reached) * kRecordCost >= opening_entries) return false;
  walk_counts.words += static_cast<uint32_t>(probes_.size() - rare.size());
  // Per shape and repeats, the least mark with which a record met here
  // goes on to bounding: bounding's first test (the matches, at most p and
  // A, against the need with the repeats), made here, where the records
  // are met in order, rather than on the summaries bounding reads at
  // random. On text full of placeholders the repeats rule out about as
  // many records as bounding keeps. When no shape's need moves with the
  // repeats, the table holds a need per shape and no repeats are read.
  const uint32_t* repeat_needs = scratch.repeat_needs.data();
  std::vector<uint32_t>& dense_needs = scratch.dense_needs;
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
  auto need_at = [needs = dense_needs.data(), repeats](uint32_t shape_index, uint32_t position) {
    if (repeats == nullptr) return needs[shape_index];
    return needs[shape_index * (kRepeatsUnknown + 1) + RepeatsAt(repeats, position)];
  };
  for (size_t k : rare) WalkWord<true>(probes_[k]);
  // Every word is walked from here on (the frequent ones in the sums).
  scratch.not_walked.assign(kEntryClasses, 0);
  uint8_t* marks = scratch.marks.data();
  uint32_t* met = scratch.met.data();
  const size_t rare_met = met_size_;
  const bool marks_in_met = layout_.shift == kEntryPositionBits;
  // A record's entry in met: its position, and its mark above it.
  auto met_entry = [marks_in_met](uint32_t position, uint32_t mark) {
    return position | (marks_in_met ? mark << kEntryPositionBits : 0);
  };
  auto sum_at = [&](uint32_t position) {
    return PlaneSum(planes + position / 64 * kCountPlanes, position % 64);
  };
  // The members of the shapes needing less than `least` that no rare word
  // met and the sums do not reach: their shape is known here, so each is
  // kept or dropped at once, written after the rare words' records.
  const uint32_t known = known_;
  size_t listed_met = 0;
  size_t listed_end = rare_met;
  const uint32_t members_end = postings_.shape_offsets[shape_count_];
  for (size_t k = 0; k < shape_count_; ++k) {
    const uint32_t need = walk_needs[k];
    if (need >= least) continue;
    for (uint32_t member = postings_.shape_offsets[k]; member < postings_.shape_offsets[k + 1];
         ++member) {
      if (member + kPrefetchAhead < members_end) {
        const uint32_t ahead = postings_.shape_members[member + kPrefetchAhead];
        __builtin_prefetch(&marks[ahead], 1);
        __builtin_prefetch(&planes[ahead / 64 * kCountPlanes]);
      }
      const uint32_t position = postings_.shape_members[member];
      const uint32_t sum = sum_at(position);
      const uint8_t old_mark = marks[position];
      const uint32_t fresh = old_mark == 0 && sum < least ? 1 : 0;
      marks[position] = static_cast<uint8_t>(old_mark | (sum & (0u - fresh)));
      listed_met += fresh;
      met[listed_end] = met_entry(position, sum);
      listed_end += fresh & (sum >= need_at(static_cast<uint32_t>(k), position) ? 1u : 0u);
    }
  }
  // Each rare word's record: its whole count is what the rare words marked
  // plus the sum, held against its class's need (BoundMet takes its
  // shape's).
  const uint32_t* floors = ClassFloors();
  size_t kept = 0;
  for (size_t k = 0; k < rare_met; ++k) {
    if (k + kPrefetchAhead < rare_met) {
      const uint32_t ahead = layout_.Position(met[k + kPrefetchAhead]);
      __builtin_prefetch(&marks[ahead], 1);
      __builtin_prefetch(&planes[ahead / 64 * kCountPlanes]);
    }
    const uint32_t entry = met[k];
    const uint32_t position = layout_.Position(entry);
    const uint32_t next = marks[position] + sum_at(position);
    const uint8_t mark = static_cast<uint8_t>(std::min<uint32_t>(next, kMarkFull));
    marks[position] = mark;
    met[kept] = met_entry(position, mark);
    kept += mark >= floors[layout_.Class(entry)] ? 1 : 0;
  }
  kept = static_cast<size_t>(std::copy(met + rare_met, met + listed_end, met + kept) - met);
  // The records the sums reach and no rare word met, in position order:
  // their sums come from the planes' words already loaded, their marks and
  // shapes are read in order, and none is listed first to be read again.
  size_t reached_met = 0;
  auto meet_reached = [&](const auto* shape_of) {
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
        reached_met += fresh;
        met[kept] = met_entry(position, mark);
        kept += fresh & (MarkedAtMost(static_cast<uint8_t>(mark), 0, known) >=
                                 need_at(shape_of[position], position)
                             ? 1u
                             : 0u);
      } while (reach != 0);
    }
  };
  if (narrow_shapes_) {
    meet_reached(postings_.shape_of16.data());
  } else {
    meet_reached(postings_.shape_of.data());
  }
  walk_counts.met += static_cast<uint32_t>(listed_met + reached_met);
  met_size_ = kept;
  marks_in_met_ = marks_in_met;
  return true;
}

// Sums scratch.level_sets per position into scratch.count_planes, 64
// positions at a time: kCountPlanes planes of the sum's bits, saturated at
// kPlaneLimit, the planes of each 64 positions side by side. Marks in
// scratch.reaching the positions whose sum reaches `least` (or the limit)
// and returns how many they are.
uint64_t CTMSearchIndex::Walk::AddCounts(size_t word_count, uint32_t least) {
  std::vector<uint64_t>& planes = scratch.count_planes;
  planes.resize(kCountPlanes * word_count);
  scratch.reaching.resize(word_count);
  const std::vector<const uint64_t*>& sets = scratch.level_sets;
  const size_t set_count = sets.size();
  const uint64_t* const* set_data = sets.data();
  uint64_t* plane = planes.data();
  uint64_t* reaching = scratch.reaching.data();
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
    for (size_t s = 0; s < set_count; ++s) {
      Bits carry;
      std::memcpy(&carry, set_data[s] + w, sizeof carry);
      for (size_t p = 0; p < kCountPlanes; ++p) {
        const Bits bits = sum[p];
        sum[p] = bits ^ carry;
        carry &= bits;
      }
      beyond |= carry;
    }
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
  // Four words at a time through GCC's vector extension: at the x86-64
  // baseline each operation is two SSE2 instructions, and the four words'
  // sums run side by side instead of one after another.
  using Lanes = uint64_t __attribute__((vector_size(32)));
  constexpr size_t kLaneWords = sizeof(Lanes) / sizeof(uint64_t);
  Lanes counted_lanes = {};
  size_t w = 0;
  for (; w + kLaneWords <= word_count; w += kLaneWords) step(w, &counted_lanes);
  uint64_t counted = 0;
  for (; w < word_count; ++w) step(w, &counted);
  for (size_t lane = 0; lane < kLaneWords; ++lane) counted += counted_lanes[lane];
  return counted;
}

// Adds the matches of one word's postings to the marks. kOpen: records not
// met yet are met now, those of the classes that hold one of the
// (A - need + 1) rarest occurrences with the `before` ones before this
// word; the word is not walked over the other classes. Otherwise it is
// walked over every class, for the records met only.
template <bool kOpen>
void CTMSearchIndex::Walk::WalkWord(const Probe& probe, uint32_t before) {
  if (probe.word >= postings_.dictionary_size) return;
  ++walk_counts.words;
  const uint32_t* entries = postings_.entries.data();
  const uint32_t* begin = entries + postings_.offsets[probe.word];
  const uint32_t* end = entries + postings_.offsets[probe.word + 1];
  if constexpr (!kOpen) {
    Walked(probe.times);
    WalkRange<false>(begin, end, probe.times);
    return;
  }
  // The runs of classes that the word opens, each a range of its entries.
  const uint32_t* class_needs = scratch.class_needs.data();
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
  walk_counts.entries += static_cast<uint64_t>(end - entry);
  uint8_t* marks = scratch.marks.data();
  uint32_t* met = scratch.met.data();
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
  walk_counts.met += static_cast<uint32_t>(met_size - met_size_);
  met_size_ = met_size;
}

// Keeps the records met whose walked matches plus the occurrences not
// walked over their class reach their class's walk need. A record ruled out stays out as more words
// are walked (each walked occurrence adds at most what it took from the ones not walked), so the
// records left are kept compact between the walks.
void CTMSearchIndex::Walk::RuleOut() {
  const uint8_t* marks = scratch.marks.data();
  const uint32_t* floors = ClassFloors();
  uint32_t* met = scratch.met.data();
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
  ++walk_counts.words;
  Walked(probe.times);
  // The sets of the levels the query can match, the empty ones left out.
  const uint64_t* levels[kPresenceLevels] = {postings_.presence[2 * slot].data()};
  uint32_t level_count = 1;
  const std::vector<uint64_t>* higher[kPresenceLevels - 1] = {
      &postings_.presence[2 * slot + 1], &postings_.presence_more[2 * slot],
      &postings_.presence_more[2 * slot + 1]};
  for (const std::vector<uint64_t>* level : higher) {
    if (level_count >= probe.times || level->empty()) break;
    levels[level_count++] = level->data();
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
  uint8_t* marks = scratch.marks.data();
  const uint32_t* floors = ClassFloors();
  uint32_t* met = scratch.met.data();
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
// of bits in scratch.planes: plane k holds the bits (ClassedBit) of k + 1 or
// more of them. A record matches at most, per bit its summary holds,
// the positions of that bit.
void CTMSearchIndex::Walk::ClassedPlanes() {
  std::vector<uint64_t>& planes = scratch.planes;
  std::vector<uint64_t>& bits = scratch.bits;
  std::vector<uint32_t>& ids = scratch.classed_ids;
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

// Every record met whose cheap bound reaches min_score goes to
// scratch.survivors, its bound beside it in scratch.cheap, in the order met:
// the bound from its shape and the matches its walked postings gave (the
// occurrences not walked counted as matched), then from the classed tokens
// its summary allows; never below its exact bound.
void CTMSearchIndex::Walk::BoundMet() {
  std::vector<uint32_t>& survivors = scratch.survivors;
  std::vector<uint32_t>& cheap = scratch.cheap;
  const uint32_t* met = scratch.met.data();
  const size_t total = met_size_;
  cheap.clear();
  const uint32_t known = known_;
  const uint32_t min_score = min_score_;
  const uint32_t* not_walked = scratch.not_walked.data();
  const uint8_t* marks = scratch.marks.data();
  // The bound of a shape and a match count, each worked out once per query
  // (kNoBound: not yet) while the table stays small; many records share
  // both.
  constexpr uint32_t kNoBound = std::numeric_limits<uint32_t>::max();
  constexpr size_t kMaxBoundTable = size_t{1} << 18;
  const size_t row = static_cast<size_t>(known) + 1;
  const bool tabled = shape_count_ * row <= kMaxBoundTable;
  std::vector<uint32_t>& bounds = scratch.bounds;
  if (tabled) bounds.assign(shape_count_ * row, kNoBound);
  // Per shape and h, the least classed matches with which the bound
  // reaches min_score (kNoNeed: not yet): a record with fewer is dropped
  // without a bound of its own, and most records met on text full of
  // classed tokens are such.
  constexpr uint8_t kNoNeed = std::numeric_limits<uint8_t>::max();
  std::vector<uint8_t>& classed_needs = scratch.classed_needs;
  if (tabled) classed_needs.assign(shape_count_ * row, kNoNeed);
  uint32_t classed_positions = 0;
  for (uint32_t head : engine_.position_heads()) {
    if ((head & kWordIdClassMask) != 0) ++classed_positions;
  }
  // The bounds of records with fewer classed matches than their shape
  // could hold, by shape, h and classed count: on text full of classed
  // tokens most records that reach that far are such, the same few counts
  // come back over and over, and each bound costs a division. A
  // direct-mapped table, each slot its key (from 1; 0 is free) above its
  // bound.
  constexpr uint32_t kClassedBoundBits = 12;
  std::vector<uint64_t>& classed_bounds = scratch.classed_bounds;
  if (classed_positions != 0) classed_bounds.assign(size_t{1} << kClassedBoundBits, 0);
  ClassedPlanes();
  const std::vector<uint64_t>& planes = scratch.planes;
  const uint64_t* summaries = postings_.summaries.empty() ? nullptr : postings_.summaries.data();
  const bool shapes_in_summaries = summaries != nullptr && narrow_shapes_;
  const uint32_t* repeat_needs = scratch.repeat_needs.data();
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
    const uint32_t need = scratch.needs[k];
    if (need == kNoRecord || need >= split_) continue;
    const uint32_t shape = postings_.shapes[k];
    const uint32_t m = shape >> 16;
    const uint32_t p = shape & 0xFFFF;
    const uint32_t bound = engine_.ScoreBound(m, p, std::min(p, known_));
    for (uint32_t member = postings_.shape_offsets[k]; member < postings_.shape_offsets[k + 1];
         ++member) {
      scratch.survivors.push_back(postings_.shape_members[member]);
      scratch.cheap.push_back(bound);
    }
  }
}

void CTMSearchIndex::Walk::OrderByBound() { OrderByCheapBound(min_score_); }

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
  const uint32_t id = postings_.ids[position];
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
  auto give = [&](const Candidate& candidate) {
    if (!wanted_.Admits(candidate.bound, candidate.index)) return;
    ++walk_counts.visited;
    wanted_ = Wanted::Max(wanted_, visit(candidate));
  };
  for (uint32_t index : delta_.checked) {
    const uint32_t bound = ExactBound(Side(memory_.Record(index), reversed_));
    if (bound >= min_score_) checked.push(Candidate{index, bound});
  }
  const std::vector<uint32_t>& ordered = scratch.ordered;
  const std::vector<uint32_t>& bucket_start = scratch.bucket_start;
  const uint32_t span_size = kPerfectScore - min_score_ + 1;
  const size_t ordered_size = ordered.size();
  const size_t count = memory_.RecordCount();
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
      // Ask for the records ahead across the buckets (most hold a few):
      // first the fields of a record that a check reads (records do not
      // start at cache lines, so those often lie in the line after the
      // record's start, or across two), then, once they have arrived,
      // both ends of its ids. Positions are the records' own while the
      // memory is in place.
      if (in_place_ && k + kPrefetchAhead < ordered_size) {
        const TMRecord& ahead = memory_.Record(ordered[k + kPrefetchAhead]);
        __builtin_prefetch(&ahead.source_count);
        __builtin_prefetch(reinterpret_cast<const char*>(&ahead.ids + 1) - 1);
      }
      if (in_place_ && k + kPrefetchAhead / 2 < ordered_size) {
        const std::span<const uint32_t> ids =
            Side(memory_.Record(ordered[k + kPrefetchAhead / 2]), reversed_);
        if (!ids.empty()) {
          __builtin_prefetch(ids.data());
          __builtin_prefetch(ids.data() + ids.size() - 1);
        }
      }
      const uint32_t position = ordered[k];
      uint32_t index = 0;
      if (!Resolve(position, &index) || index >= count) continue;
      // A record that could at best tie the least wanted at a later
      // position is not read at all.
      if (!wanted_.Admits(bound, index)) continue;
      // Not listed as changed: its ids are those the postings read.
      ++walk_counts.checked;
      const uint32_t exact = ExactBound(Side(memory_.Record(index), reversed_));
      if (wanted_.Admits(exact, index)) checked.push(Candidate{index, exact});
    }
  }
  while (!checked.empty() && checked.top().bound >= wanted_.bound) {
    const Candidate next = checked.top();
    checked.pop();
    give(next);
  }
}

bool CTMSearchIndex::VisitCandidates(const CTMDatabase& memory, bool reversed,
                                     const CTMSearchEngine& engine, uint32_t min_score,
                                     const CandidateVisitor& visit) {
  if (!engine.HasScoreBounds() || min_score == 0 || engine.position_count() == 0) {
    return false;
  }
  walk_counts = WalkCounts{};
  std::shared_ptr<const Delta> delta;
  std::shared_ptr<const Postings> postings = Get(memory, reversed, &delta);
  if (postings == nullptr) {
    UnindexedWalk(memory, reversed, engine, min_score).Run(visit);
  } else {
    Walk(memory, reversed, engine, min_score, *postings, *delta).Run(visit);
  }
  return true;
}

bool CTMSearchIndex::Candidates(const CTMDatabase& memory, bool reversed,
                                const CTMSearchEngine& engine, uint32_t min_score,
                                std::vector<Candidate>* candidates) {
  candidates->clear();
  if (!VisitCandidates(memory, reversed, engine, min_score, [&](const Candidate& candidate) {
        candidates->push_back(candidate);
        return Wanted{min_score};
      })) {
    return false;
  }
  std::sort(candidates->begin(), candidates->end(), [](const Candidate& x, const Candidate& y) {
    if (x.bound != y.bound) return x.bound > y.bound;
    return x.index < y.index;
  });
  return true;
}

bool CTMSearchIndex::Candidates(const CTMDatabase& memory, bool reversed,
                                const CTMSearchEngine& engine, std::vector<uint32_t>* candidates) {
  candidates->clear();
  std::vector<Candidate> bounded;
  if (!Candidates(memory, reversed, engine, kMinFuzzyScore, &bounded)) {
    return false;
  }
  for (const Candidate& candidate : bounded) {
    candidates->push_back(candidate.index);
  }
  std::sort(candidates->begin(), candidates->end());
  return true;
}

}  // namespace vorn
