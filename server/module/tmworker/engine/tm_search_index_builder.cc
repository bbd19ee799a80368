#include "server/module/tmworker/engine/tm_search_index_builder.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <span>

#include "server/module/tmworker/engine/index_file.h"
#include "server/module/tmworker/engine/tm_database.h"

namespace vorn {

using namespace search_index;

namespace search_index {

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

void DropNumberedIds(CTMSearchIndex::Postings* postings) {
  std::vector<uint32_t>& ids = postings->ids;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != i + 1) return;
  }
  std::vector<uint32_t>().swap(ids);
}

void KeepFewAsPositions(uint32_t count, std::vector<uint64_t>* bits,
                        std::vector<uint32_t>* positions) {
  // Counted only as far as "not few": the sets of the commonest words are
  // dense, and a start reads hundreds of them.
  const size_t few = count / kFewPresentShare;
  size_t present = 0;
  for (uint64_t word : *bits) {
    present += static_cast<size_t>(std::popcount(word));
    if (present > few) return;
  }
  // An empty set stays as it is: it tells that no record is in it.
  if (present == 0) return;
  positions->clear();
  positions->reserve(present);
  for (size_t k = 0; k < bits->size(); ++k) {
    for (uint64_t word = (*bits)[k]; word != 0; word &= word - 1) {
      positions->push_back(static_cast<uint32_t>(k * 64 + std::countr_zero(word)));
    }
  }
  std::vector<uint64_t>().swap(*bits);
}

std::vector<uint64_t> SetOfPositions(uint32_t count, const std::vector<uint32_t>& positions) {
  std::vector<uint64_t> bits((static_cast<size_t>(count) + 63) / 64, 0);
  for (uint32_t position : positions) bits[position / 64] |= uint64_t{1} << (position % 64);
  return bits;
}

void FillClassStarts(CTMSearchIndex::Postings* postings) {
  CTMSearchIndex::Postings& p = *postings;
  p.class_start_words.clear();
  p.class_starts.clear();
  const EntryLayout layout(p.count);
  if (layout.shift == 32) return;
  // Counted first: grown by doubling, the arrays would keep up to as much
  // room again unused for as long as the postings live.
  size_t long_words = 0;
  for (size_t word = 0; word + 1 < p.offsets.size(); ++word) {
    long_words += p.offsets[word + 1] - p.offsets[word] >= kClassStartEntries ? 1 : 0;
  }
  p.class_start_words.reserve(long_words);
  p.class_starts.reserve(long_words * (kEntryClasses + 1));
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

}  // namespace search_index

CTMSearchIndex::Builder::Builder(const CTMDatabase& memory, bool reversed,
                                 const MemoryIndexState* as_of)
    : postings_(std::make_shared<Postings>()) {
  Postings& postings = *postings_;
  const uint32_t count =
      as_of != nullptr ? as_of->count : static_cast<uint32_t>(memory.RecordCount());
  const uint32_t dictionary_size =
      as_of != nullptr
          ? (reversed ? as_of->target_words : as_of->source_words)
          : (reversed ? memory.target_dictionary().Size() : memory.source_dictionary().Size());
  postings.memory = &memory;
  postings.reversed = reversed;
  postings.generation = memory.layout_generation();
  postings.journal_size = memory.changed_record_ids().size();
  postings.count = count;
  postings.next_id = as_of != nullptr ? as_of->next_id : memory.next_id();
  postings.dictionary_size = dictionary_size;
  postings.offsets.assign(static_cast<size_t>(dictionary_size) + 1, 0);
  repeated_.assign(static_cast<size_t>(dictionary_size) * (kPresenceLevels - 1), 0);
  postings.ids.resize(count);
  postings.summaries.resize(count);
  side_offsets_.resize(static_cast<size_t>(count) + 1);
  side_offsets_[0] = 0;
  shapes_.resize(count);
  // Exactly the room the reads will fill: growing by doubling would hold
  // the old copy and the new at once, at the build's peak.
  size_t units = 0;
  for (uint32_t i = 0; i < count; ++i) units += memory.Record(i).ids.SideUnits(reversed).size();
  side_units_.reserve(units);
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
    std::span<const uint32_t> side = Side(record, postings.reversed, &ids_);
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
    for (size_t k = 0; k < plain_words_.size();) {
      const uint32_t word = plain_words_[k];
      size_t run = 1;
      while (k + run < plain_words_.size() && plain_words_[k + run] == word) ++run;
      if (word < dictionary_size) {
        for (size_t j = 1; j < std::min<size_t>(run, kPresenceLevels); ++j) {
          ++repeated_[size_t{word} * (kPresenceLevels - 1) + j - 1];
        }
      }
      repeats += static_cast<uint32_t>(run - 1);
      k += run;
    }
    postings.summaries[i] = classed | uint64_t{std::min(repeats, kRepeatsUnknown)} << kRepeatShift;
    shapes_[i] = static_cast<uint32_t>(side.size()) << 16 | plain;
    const std::span<const uint16_t> units = record.ids.SideUnits(postings.reversed);
    side_offsets_[i + 1] = side_offsets_[i] + units.size();
    side_units_.insert(side_units_.end(), units.begin(), units.end());
  }
  read_ = end;
  return true;
}

std::shared_ptr<const CTMSearchIndex::Postings> CTMSearchIndex::Builder::Finish() {
  LayOutShapes();
  PackSummaries();
  LayOutEntries();
  DropNumberedIds(postings_.get());
  FillRepeats(postings_.get());
  FillClassStarts(postings_.get());
  return std::move(postings_);
}

// The distinct shapes, each position's index among them, and each shape's
// positions.
void CTMSearchIndex::Builder::LayOutShapes() {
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
}

// Drops the summaries or copies each record's shape into its own.
void CTMSearchIndex::Builder::PackSummaries() {
  Postings& postings = *postings_;
  // Without a classed id the summaries would only count repeats: not
  // worth 8 bytes a record, and bounding then takes every record's as
  // unknown.
  constexpr uint64_t kClassedMask = (uint64_t{1} << kClassedBits) - 1;
  if (std::all_of(postings.summaries.begin(), postings.summaries.end(),
                  [](uint64_t bits) { return (bits & kClassedMask) == 0; })) {
    std::vector<uint64_t>().swap(postings.summaries);
  } else if (!postings.shape_of16.empty()) {
    for (uint32_t i = 0; i < postings.count; ++i) {
      postings.summaries[i] |= uint64_t{postings.shape_of16[i]} << kShapeShift;
    }
  }
}

namespace {

// A frequent word's bit sets and counts beyond them as LayOutEntries
// meets its occurrences, a record's all at once.
struct FrequentCounts {
  std::vector<uint64_t> levels[kPresenceLevels];  // level j: j + 1 or more times
  // A level above 0 with few records in it (kFewPresentShare), as their
  // positions in the order met; its bit set then stays empty. Each array
  // is made at its final size before the first record, so that none is
  // given up among the sets kept, in room the heap would keep.
  std::vector<uint32_t> few[kPresenceLevels];
  std::vector<uint64_t> beyond;  // position << 32 | times, for more than the levels
  uint32_t last = std::numeric_limits<uint32_t>::max();  // the record met last
  uint32_t run = 0;                                      // its occurrences so far
  uint32_t most = 0;
  uint32_t last_class = 0;

  // `present[j - 1]`: the records holding the word j + 1 or more times.
  void Size(const uint32_t* present, uint32_t count, size_t bit_words) {
    levels[0].assign(bit_words, 0);
    for (uint32_t j = 1; j < kPresenceLevels; ++j) {
      const uint32_t records = present[j - 1];
      if (records == 0) continue;
      if (records <= count / kFewPresentShare) {
        few[j].reserve(records);
      } else {
        levels[j].assign(bit_words, 0);
      }
    }
  }

  void Add(uint32_t position, uint32_t entry_class) {
    last_class = std::max(last_class, entry_class);
    run = position == last ? run + 1 : 1;
    last = position;
    most = std::max(most, run);
    if (run <= kPresenceLevels) {
      std::vector<uint64_t>& level = levels[run - 1];
      if (level.empty()) {
        few[run - 1].push_back(position);
      } else {
        level[position / 64] |= uint64_t{1} << (position % 64);
      }
    } else if (run == kPresenceLevels + 1) {
      beyond.push_back(uint64_t{position} << 32 | run);
    } else {
      ++beyond.back();
    }
  }
};

// The frequent words' counts into the postings, each word's given up as it
// goes.
void KeepPresence(std::vector<FrequentCounts>* frequent, CTMSearchIndex::Postings* kept) {
  CTMSearchIndex::Postings& postings = *kept;
  postings.beyond_offsets.assign(1, 0);
  for (FrequentCounts& counts : *frequent) {
    for (std::vector<uint32_t>& positions : counts.few) {
      // The records were met class by class.
      std::sort(positions.begin(), positions.end());
      postings.presence_positions.push_back(std::move(positions));
    }
    postings.frequent_most.push_back(static_cast<uint8_t>(std::min<uint32_t>(counts.most, 255)));
    postings.frequent_last_class.push_back(static_cast<uint8_t>(counts.last_class));
    postings.presence.push_back(std::move(counts.levels[0]));
    postings.presence.push_back(std::move(counts.levels[1]));
    postings.presence_more.push_back(std::move(counts.levels[2]));
    postings.presence_more.push_back(std::move(counts.levels[3]));
    std::sort(counts.beyond.begin(), counts.beyond.end());
    for (uint64_t record : counts.beyond) {
      postings.beyond_positions.push_back(static_cast<uint32_t>(record >> 32));
      postings.beyond_counts.push_back(
          static_cast<uint8_t>(std::min<uint64_t>(record & 0xFFFFFFFF, 255)));
    }
    postings.beyond_offsets.push_back(static_cast<uint32_t>(postings.beyond_positions.size()));
    std::vector<uint64_t>().swap(counts.beyond);
  }
}

}  // namespace

// The word postings from the ids Read copied, which are then let go: the
// frequent words' as bit sets, the others' as entries, and those of the
// frequent words in at most a share kSetsOnlyShare of the records as both.
void CTMSearchIndex::Builder::LayOutEntries() {
  Postings& postings = *postings_;
  const uint32_t count = postings.count;
  const uint32_t dictionary_size = postings.dictionary_size;
  const size_t bit_words = (static_cast<size_t>(count) + 63) / 64;
  // offsets[w + 1] holds word w's occurrences until they are summed.
  constexpr uint32_t kNotFrequent = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> slot_of(dictionary_size, kNotFrequent);
  std::vector<bool> listed;  // per frequent word: its entries are kept too
  for (uint32_t word = 0; word < dictionary_size; ++word) {
    uint32_t& occurrences = postings.offsets[word + 1];
    if (occurrences <= count / kFrequentShare) continue;
    slot_of[word] = static_cast<uint32_t>(postings.frequent_words.size());
    postings.frequent_words.push_back(word);
    postings.frequent_entries.push_back(occurrences);
    listed.push_back(occurrences <= count / kSetsOnlyShare);
    if (!listed.back()) occurrences = 0;
  }
  for (size_t w = 1; w < postings.offsets.size(); ++w) {
    postings.offsets[w] += postings.offsets[w - 1];
  }
  postings.entries.resize(postings.offsets.back());
  std::vector<uint32_t> fill(postings.offsets.begin(), postings.offsets.end() - 1);
  std::vector<FrequentCounts> frequent(postings.frequent_words.size());
  for (size_t slot = 0; slot < frequent.size(); ++slot) {
    frequent[slot].Size(&repeated_[size_t{postings.frequent_words[slot]} * (kPresenceLevels - 1)],
                        count, bit_words);
  }
  std::vector<uint32_t>().swap(repeated_);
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
    const uint64_t begin = side_offsets_[i];
    ForEachWordId(side_units_.data() + begin, side_offsets_[i + 1] - begin, [&](uint32_t id) {
      if ((id & kWordIdClassMask) != 0) return;
      const uint32_t word = id & kWordIdIndexMask;
      if (word >= dictionary_size) return;
      const uint32_t slot = slot_of[word];
      if (slot != kNotFrequent) {
        frequent[slot].Add(i, layout.Class(entry));
        if (!listed[slot]) return;
      }
      postings.entries[fill[word]++] = entry;
    });
  }
  std::vector<uint64_t>().swap(side_offsets_);
  std::vector<uint16_t>().swap(side_units_);
  KeepPresence(&frequent, postings_.get());
}

std::shared_ptr<const CTMSearchIndex::Postings> CTMSearchIndex::Build(const CTMDatabase& memory,
                                                                      bool reversed) {
  Builder builder(memory, reversed);
  builder.Read(memory, std::numeric_limits<uint32_t>::max());
  return builder.Finish();
}

}  // namespace vorn
