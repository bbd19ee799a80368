// The layout of CTMSearchIndex's postings (tm_search_index.h says what
// they are for and how a search walks them): what each array holds, how an
// entry and a record's summary pack their bits, and the helpers that read
// them. Private to the search index's own units: the builder
// (tm_search_index_builder.cc), the index file's sections
// (tm_search_index_file.cc) and the walk (tm_search_index_walk.h). The
// helpers that a walk calls per entry or per record are defined here,
// inline, so that each unit's loops compile as they did in one file.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_POSTINGS_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_POSTINGS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_search_index.h"

namespace vorn {

namespace search_index {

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

// Words of more occurrences than this share of the records are frequent:
// kept as bit sets as well, and walked only when the rarer ones cannot
// rule enough records out.
constexpr uint32_t kFrequentShare = 20;
// A frequent word of more occurrences than this share of the records
// keeps no entries, only its bit sets (see Postings::frequent_entries): the
// commonest words, which hold most of the frequent words' entries, and
// which open a walk that the dense walk refuses in few queries. A word
// between the two shares that opens such a walk is often walked over few
// of its records' classes, which its entries reach directly and its bit
// sets only by reading every record holding it.
constexpr uint32_t kSetsOnlyShare = 8;
// A frequent word's bit sets tell whether a record holds it 1, 2, 3 or 4
// or more times.
constexpr uint32_t kPresenceLevels = 4;
// A set above level 0 with at most one record in this many is kept as its
// positions (Postings::presence_positions): then at most half the bytes
// of the whole set, and laid out for a query in a few microseconds.
constexpr uint32_t kFewPresentShare = 64;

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

// Where `word` lies in the ascending `words`; words.size() when not there.
inline size_t SlotOf(const std::vector<uint32_t>& words, uint32_t word) {
  const auto found = std::lower_bound(words.begin(), words.end(), word);
  return found != words.end() && *found == word ? static_cast<size_t>(found - words.begin())
                                                : words.size();
}

// Words with fewer entries are searched for their class runs.
constexpr uint32_t kClassStartEntries = 2048;

inline std::span<const uint32_t> Side(const TMRecord& record, bool reversed,
                                      CWordIdBuffer* buffer) {
  return record.SideIds(reversed, buffer);
}

}  // namespace search_index

struct CTMSearchIndex::Postings {
  const CTMDatabase* memory = nullptr;
  bool reversed = false;
  uint64_t generation = 0;
  size_t journal_size = 0;  // changed ids the postings already reflect
  uint32_t count = 0;
  uint32_t next_id = 0;  // records with a larger id were appended since
  uint32_t dictionary_size = 0;
  // Per dictionary id where its entries begin, size + 1 of them; those of
  // a word of more than count / kSetsOnlyShare occurrences are empty (see
  // frequent_entries).
  std::vector<uint32_t> offsets;
  // One per occurrence of a word (the commonest ones' records are in their
  // bit sets alone): the record's position and, when the positions fit
  // below kEntryPositionBits, above them its class (its class-0 count and,
  // for short records, a step of its classed tokens; EntryLayout::ClassOf),
  // so that the walk tells what a record of that class needs without
  // reading its shape. A word's entries ascend: class by class, positions
  // ascending within a class.
  std::vector<uint32_t> entries;
  // The record id of each position, or empty when they are 1..count (as a
  // load numbers the records): 4 bytes a record that the walk reads only
  // for the records it checks after edits.
  std::vector<uint32_t> ids;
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
  // The frequent words (more than count / kFrequentShare occurrences) as bit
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
  // The sets above level 0 that few records are in (at most one in
  // kFewPresentShare), kept as those records' positions, ascending, with
  // their bit set left empty: presence_positions[kPresenceLevels * k + j]
  // for level j of frequent word k, empty for a set kept whole or absent
  // (and the whole array may be empty). Such sets (records holding a
  // common word twice, three or four times) were most of the bit sets'
  // bytes while holding few bits; a walk lays out the ones a query reads
  // (Walk::LevelBits).
  std::vector<std::vector<uint32_t>> presence_positions;
  // Per frequent word, its occurrences: what its entries number, kept
  // here for the words of more than count / kSetsOnlyShare occurrences,
  // which keep none (it orders the query's words and weighs their walks).
  // Those entries would repeat the records of the word's bit sets, and on
  // text where a few words are in most records they were two fifths of
  // all entries; the walk that opens with such a word reads its bit sets
  // and each record's class instead (Walk::WalkFrequent).
  std::vector<uint32_t> frequent_entries;
  // Per frequent word, the highest class of the records holding it: its
  // entries ended there, and a walk opening with it counts it as walked
  // over the classes up to there.
  std::vector<uint8_t> frequent_last_class;
  // The records holding frequent word k more than kPresenceLevels times,
  // which its bit sets do not count exactly: beyond_positions[
  // beyond_offsets[k] .. beyond_offsets[k + 1]), ascending, each with how
  // many times it holds the word in beyond_counts (capped at 255, which
  // a mark never exceeds).
  std::vector<uint32_t> beyond_offsets;
  std::vector<uint32_t> beyond_positions;
  std::vector<uint8_t> beyond_counts;

  // Level `level` of frequent word `slot` as a whole bit set; empty when
  // kept as positions or absent.
  const std::vector<uint64_t>& LevelSet(size_t slot, uint32_t level) const {
    return level < 2 ? presence[2 * slot + level] : presence_more[2 * slot + level - 2];
  }
  // The same level's positions, or null when it is not kept as positions.
  const std::vector<uint32_t>* LevelPositions(size_t slot, uint32_t level) const {
    if (presence_positions.empty()) return nullptr;
    const std::vector<uint32_t>& positions =
        presence_positions[search_index::kPresenceLevels * slot + level];
    return positions.empty() ? nullptr : &positions;
  }

  // The occurrences of dictionary id `word` on the side.
  // REQUIRES: word < dictionary_size.
  uint32_t Frequency(uint32_t word) const {
    const uint32_t listed = offsets[word + 1] - offsets[word];
    if (listed != 0 || frequent_words.empty()) return listed;
    const size_t slot = search_index::SlotOf(frequent_words, word);
    return slot == frequent_words.size() ? 0 : frequent_entries[slot];
  }

  uint32_t IdAt(uint32_t position) const { return ids.empty() ? position + 1 : ids[position]; }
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

namespace search_index {

// Makes Postings::repeats from the summaries.
void FillRepeats(CTMSearchIndex::Postings* postings);
// Empties Postings::ids when they are 1..count.
void DropNumberedIds(CTMSearchIndex::Postings* postings);
// Moves a presence set of `count` positions with few records in it
// (kFewPresentShare) into `positions` and empties it; leaves other sets
// (and `positions`) as they are.
void KeepFewAsPositions(uint32_t count, std::vector<uint64_t>* bits,
                        std::vector<uint32_t>* positions);
// The bit set of `count` positions holding `positions`.
std::vector<uint64_t> SetOfPositions(uint32_t count, const std::vector<uint32_t>& positions);
// Makes Postings::class_start_words and class_starts from the entries.
// REQUIRES: each word's entries ascending.
void FillClassStarts(CTMSearchIndex::Postings* postings);

}  // namespace search_index

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_POSTINGS_H_
