// The postings' sections of the index file (index_file.h has the file):
// CTMSearchIndex::WritePostings and ReadPostings write and read the arrays
// of tm_search_index_postings.h in the order the public header lists, and
// ReadPostings checks every size, offset and position before a search may
// read them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>

#include "server/module/tmworker/engine/index_file.h"
#include "server/module/tmworker/engine/postings_file_packing.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_search_index.h"
#include "server/module/tmworker/engine/tm_search_index_postings.h"

namespace vorn {

using namespace search_index;

namespace {

// Pieces the packed entries are handed to the file in.
constexpr size_t kPackedPieceBytes = 256 * 1024;

// The entries as the file holds them (postings_file_packing.h): where each
// group of words begins, then the packed words and their slack. Packed
// twice, once to learn the groups' sizes, so that the file's writer takes
// them in pieces rather than as one copy as large as a third of the
// entries.
bool WritePackedEntries(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& entries,
                        CIndexFileWriter* out) {
  const std::vector<uint64_t> starts = PackedGroupStarts(offsets, entries);
  if (!out->WriteArray(std::span<const uint64_t>(starts)) ||
      !out->WriteU64(starts.back() + kFilePackedSlack)) {
    return false;
  }
  std::vector<uint8_t> piece;
  for (size_t group = 0; group + 1 < starts.size(); ++group) {
    PackGroup(offsets, entries, group, &piece);
    if (piece.size() >= kPackedPieceBytes || group + 2 == starts.size()) {
      if (!out->WriteBytesOf(std::span<const uint8_t>(piece))) return false;
      piece.clear();
    }
  }
  piece.assign(kFilePackedSlack, 0);
  return out->WriteBytesOf(std::span<const uint8_t>(piece));
}

}  // namespace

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
      !WritePackedEntries(p.offsets, p.entries, out) || !array(p.summaries) || !array(p.shapes) ||
      !array(p.shape_of) || !array(p.shape_of16) || !array(p.shape_offsets) ||
      !array(p.shape_members) || !array(p.frequent_words) || !array(p.frequent_most)) {
    return false;
  }
  // Every set whole, as the file has always held them: a set kept as
  // positions is laid out again, one at a time.
  auto level_set = [&](size_t slot, uint32_t level) {
    const std::vector<uint32_t>* positions = p.LevelPositions(slot, level);
    if (positions == nullptr) return array(p.LevelSet(slot, level));
    return array(SetOfPositions(p.count, *positions));
  };
  for (size_t slot = 0; slot < p.frequent_words.size(); ++slot) {
    if (!level_set(slot, 0) || !level_set(slot, 1)) return false;
  }
  for (size_t slot = 0; slot < p.frequent_words.size(); ++slot) {
    if (!level_set(slot, 2) || !level_set(slot, 3)) return false;
  }
  return array(p.frequent_entries) && array(p.frequent_last_class) && array(p.beyond_offsets) &&
         array(p.beyond_positions) && array(p.beyond_counts);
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

// A frequent word keeps all its entries or none but their count, and the records
// holding one beyond its bit sets' levels lie below the record count,
// ascending: what the walk reads of them.
bool FrequentWordsFit(const CTMSearchIndex::Postings& p) {
  const size_t frequent = p.frequent_words.size();
  if (p.frequent_entries.size() != frequent || p.frequent_last_class.size() != frequent ||
      p.beyond_offsets.size() != frequent + 1 ||
      !ValidOffsets(p.beyond_offsets, p.beyond_positions.size()) ||
      p.beyond_counts.size() != p.beyond_positions.size()) {
    return false;
  }
  for (size_t k = 0; k < frequent; ++k) {
    const uint32_t word = p.frequent_words[k];
    const uint32_t listed = p.offsets[word + 1] - p.offsets[word];
    if (p.frequent_entries[k] <= p.count / kFrequentShare ||
        (listed != 0 && listed != p.frequent_entries[k])) {
      return false;
    }
    for (uint32_t b = p.beyond_offsets[k]; b < p.beyond_offsets[k + 1]; ++b) {
      if (p.beyond_positions[b] >= p.count || p.beyond_counts[b] <= kPresenceLevels ||
          (b > p.beyond_offsets[k] && p.beyond_positions[b] <= p.beyond_positions[b - 1])) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<CTMSearchIndex::Postings> CTMSearchIndex::ReadPostings(const CTMDatabase& memory,
                                                                       bool reversed,
                                                                       CIndexFileReader* in) {
  const uint32_t count = static_cast<uint32_t>(memory.RecordCount());
  std::vector<uint32_t> ids(count);
  for (uint32_t i = 0; i < count; ++i) ids[i] = memory.Record(i).id;
  return ReadPostingsAhead(
      count, reversed ? memory.target_dictionary().Size() : memory.source_dictionary().Size(),
      std::move(ids), reversed, in);
}

std::shared_ptr<CTMSearchIndex::Postings> CTMSearchIndex::ReadPostingsAhead(
    uint32_t count, uint32_t words, std::vector<uint32_t> ids, bool reversed, CIndexFileReader* in,
    bool beside_requests) {
  auto postings = std::make_shared<Postings>();
  Postings& p = *postings;
  const uint64_t bit_words = (uint64_t{count} + 63) / 64;
  const uint64_t any = std::numeric_limits<uint64_t>::max();
  // Where each group of words begins in the packed entries, and where the
  // last ends (read once the dictionary size is).
  auto group_starts_of = [&p] {
    return (uint64_t{p.dictionary_size} + kFileGroupWords - 1) / kFileGroupWords + 1;
  };
  std::vector<uint64_t> group_starts;
  std::string_view packed;
  if (!in->ReadU32(&p.dictionary_size) || !in->ReadU32(&p.count) || p.count != count ||
      p.dictionary_size > words || !in->ReadArray(&p.offsets, uint64_t{p.dictionary_size} + 1) ||
      !in->ReadArray(&group_starts, group_starts_of()) || !in->ReadBytes(&packed, any) ||
      !in->ReadArray(&p.summaries, count) || !in->ReadArray(&p.shapes, count) ||
      !in->ReadArray(&p.shape_of, count) || !in->ReadArray(&p.shape_of16, count) ||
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
  // offsets into the entries, positions below the record count and each
  // word's entries ascending (as the walk's searches for a class want;
  // checked as they are unpacked), shapes below the shape count, frequent
  // words below the dictionary size.
  if (p.offsets.size() != size_t{p.dictionary_size} + 1 ||
      !ValidOffsets(p.offsets, p.offsets.back()) ||
      !UnpackEntries(packed, group_starts, p.offsets, count, &p.entries,
                     beside_requests ? 1 : std::numeric_limits<size_t>::max()) ||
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
  // Each set above level 0 with few records in it is kept as their
  // positions as soon as it is read, so that the next set reuses its room.
  p.presence.resize(2 * p.frequent_words.size());
  p.presence_positions.resize(kPresenceLevels * p.frequent_words.size());
  for (size_t k = 0; k < p.presence.size(); ++k) {
    if (!in->ReadArray(&p.presence[k], bit_words)) return nullptr;
    const bool twice = k % 2 == 1;
    if (p.presence[k].size() != bit_words && !(twice && p.presence[k].empty())) return refuse();
    if (twice) KeepFewAsPositions(count, &p.presence[k], &p.presence_positions[2 * k - 1]);
  }
  // The higher counts: each set whole, or empty when no record holds the
  // word that often.
  p.presence_more.resize(2 * p.frequent_words.size());
  for (size_t k = 0; k < p.presence_more.size(); ++k) {
    std::vector<uint64_t>& bits = p.presence_more[k];
    if (!in->ReadArray(&bits, bit_words)) return nullptr;
    if (bits.size() != bit_words && !bits.empty()) return refuse();
    KeepFewAsPositions(count, &bits, &p.presence_positions[kPresenceLevels * (k / 2) + 2 + k % 2]);
  }
  if (!in->ReadArray(&p.frequent_entries, p.frequent_words.size()) ||
      !in->ReadArray(&p.frequent_last_class, p.frequent_words.size()) ||
      !in->ReadArray(&p.beyond_offsets, uint64_t{p.frequent_words.size()} + 1) ||
      !in->ReadArray(&p.beyond_positions, any) || !in->ReadArray(&p.beyond_counts, any)) {
    return nullptr;
  }
  if (!FrequentWordsFit(p)) return refuse();
  // The file holds the records in this order (its ids are checked by the
  // caller against the memory's).
  if (!ids.empty() && ids.size() != count) return refuse();
  p.ids = std::move(ids);
  DropNumberedIds(&p);
  p.reversed = reversed;
  GiveWay();
  FillRepeats(&p);
  GiveWay();
  FillClassStarts(&p);
  // Here, beside the group file's load, rather than in the first query.
  GiveWay();
  PrepareWalks(count);
  return postings;
}

bool CTMSearchIndex::SkipPostings(CIndexFileReader* in) {
  // The element types are the arrays' own, so that this follows them.
  using P = Postings;
  auto skip = [in]<typename Array>(std::type_identity<Array>, uint64_t* count = nullptr) {
    return in->SkipArray<typename Array::value_type>(count);
  };
  auto of = []<typename Array>(const Array P::*) { return std::type_identity<Array>(); };
  uint32_t ignored = 0;
  uint64_t frequent = 0;
  if (!in->ReadU32(&ignored) || !in->ReadU32(&ignored) || !skip(of(&P::offsets)) ||
      !in->SkipArray<uint64_t>() || !in->SkipArray<uint8_t>() || !skip(of(&P::summaries)) ||
      !skip(of(&P::shapes)) || !skip(of(&P::shape_of)) || !skip(of(&P::shape_of16)) ||
      !skip(of(&P::shape_offsets)) || !skip(of(&P::shape_members)) ||
      !skip(of(&P::frequent_words), &frequent) || !skip(of(&P::frequent_most))) {
    return false;
  }
  // Two sets of each kind a frequent word; a count beyond the bytes fails
  // at the first set it lacks.
  for (uint64_t k = 0; k < 2 * frequent; ++k) {
    if (!in->SkipArray<decltype(P::presence)::value_type::value_type>()) return false;
  }
  for (uint64_t k = 0; k < 2 * frequent; ++k) {
    if (!in->SkipArray<decltype(P::presence_more)::value_type::value_type>()) return false;
  }
  return skip(of(&P::frequent_entries)) && skip(of(&P::frequent_last_class)) &&
         skip(of(&P::beyond_offsets)) && skip(of(&P::beyond_positions)) &&
         skip(of(&P::beyond_counts));
}

namespace {

// REQUIRES: a hold of the memory's lock.
AdoptedState StateOf(const CTMDatabase& memory) {
  return AdoptedState{&memory, memory.layout_generation(), memory.changed_record_ids().size(),
                      memory.next_id()};
}

void StampPostings(const AdoptedState& state, CTMSearchIndex::Postings* postings) {
  postings->memory = state.memory;
  postings->generation = state.generation;
  postings->journal_size = state.journal_size;
  postings->next_id = state.next_id;
}

}  // namespace

void CTMSearchIndex::AdoptPostings(const CTMDatabase& memory, std::shared_ptr<Postings> postings) {
  StampPostings(StateOf(memory), postings.get());
  std::shared_ptr<const Delta> delta = MakeDelta(memory, *postings);
  std::lock_guard<std::mutex> lock(mutex_);
  postings_ = std::move(postings);
  delta_ = std::move(delta);
  promise_.Withdraw();
}

void CTMSearchIndex::PromisePostings(const CTMDatabase& memory,
                                     std::shared_future<std::shared_ptr<Postings>> postings) {
  const AdoptedState state = StateOf(memory);
  std::lock_guard<std::mutex> lock(mutex_);
  promise_.Promise(std::move(postings), state);
  searched_unread_.store(false);
}

CTMSearchIndex::Promise::Handle CTMSearchIndex::PromiseFor(const CTMDatabase& memory) {
  if (!promise_.pending()) return nullptr;
  const AdoptedState now = StateOf(memory);
  std::lock_guard<std::mutex> lock(mutex_);
  return promise_.For(now);
}

void CTMSearchIndex::KeepPromise(const CTMDatabase& memory, bool wait) {
  const Promise::Handle promised = PromiseFor(memory);
  if (promised == nullptr) return;
  if (!wait && promised->read.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;  // a read not begun says deferred
  }
  // Every thread that wants the side waits for the same read; the first
  // to find the promise still there afterwards hands the postings over.
  std::shared_ptr<Postings> postings;
  {
    const CTMDatabase::AwaitingRead awaiting(memory);
    postings = promised->read.get();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  switch (promise_.Take(promised, postings)) {
    case Promise::Taken::kKept:
      StampPostings(promised->state, postings.get());
      // Under mutex_, before any other thread can see the postings.
      delta_ = MakeDelta(memory, *postings);
      postings_ = std::move(postings);
      return;
    case Promise::Taken::kFailedRead:
      std::fprintf(stderr,
                   "tmworker: the postings of a memory's side could not be read from the index "
                   "file; they are built again\n");
      return;
    case Promise::Taken::kTakenElsewhere:
      return;
  }
}

}  // namespace vorn
