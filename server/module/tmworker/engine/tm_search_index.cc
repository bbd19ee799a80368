#include "server/module/tmworker/engine/tm_search_index.h"

#include <algorithm>
#include <span>

#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_search_engine.h"

namespace vorn {
namespace {

// A hit count that no record reaches: the filter fails whatever it holds.
constexpr uint32_t kNeverPasses = 0x10000;

CTMSearchIndex::State StateOf(const CTMDatabase& memory, bool reversed) {
  CTMSearchIndex::State state;
  state.memory = &memory;
  state.reversed = reversed;
  state.count = static_cast<uint32_t>(memory.RecordCount());
  state.last_id = state.count == 0 ? 0 : memory.Record(state.count - 1).id;
  state.next_id = memory.next_id();
  state.dictionary_size = reversed ? memory.target_dictionary().Size()
                                   : memory.source_dictionary().Size();
  state.last_change = memory.last_change_stamp();
  return state;
}

std::span<const uint32_t> Side(const TMRecord& record, bool reversed) {
  return reversed ? record.TargetIds() : record.SourceIds();
}

// The least number of shared words with which a record of `n` class-0 ids
// passes the filter of a query of `a` plain words.
uint32_t NeededHits(uint32_t n, uint32_t a) {
  const uint32_t half = std::max(n, a) / 2;
  if (n < half || a < half) return kNeverPasses;
  if ((n > a ? n - a : a - n) > half) return kNeverPasses;
  return std::min(n, a) / 2;
}

}  // namespace

std::shared_ptr<const CTMSearchIndex::Postings> CTMSearchIndex::Build(
    const CTMDatabase& memory, const State& state) {
  auto postings = std::make_shared<Postings>();
  postings->state = state;
  postings->offsets.assign(static_cast<size_t>(state.dictionary_size) + 1, 0);
  postings->plain_counts.assign(state.count, 0);
  for (uint32_t i = 0; i < state.count; ++i) {
    uint32_t plain = 0;
    for (uint32_t id : Side(memory.Record(i), state.reversed)) {
      if ((id & kWordIdClassMask) != 0) continue;
      const uint32_t word = id & kWordIdIndexMask;
      if (word < state.dictionary_size) ++postings->offsets[word + 1];
      ++plain;
    }
    postings->plain_counts[i] = static_cast<uint16_t>(std::min<uint32_t>(plain, 0xFFFF));
    postings->max_plain_count =
        std::max(postings->max_plain_count, postings->plain_counts[i]);
  }
  for (size_t w = 1; w < postings->offsets.size(); ++w) {
    postings->offsets[w] += postings->offsets[w - 1];
  }
  postings->entries.resize(postings->offsets.back());
  std::vector<uint32_t> fill(postings->offsets.begin(),
                             postings->offsets.end() - 1);
  for (uint32_t i = 0; i < state.count; ++i) {
    for (uint32_t id : Side(memory.Record(i), state.reversed)) {
      if ((id & kWordIdClassMask) != 0) continue;
      const uint32_t word = id & kWordIdIndexMask;
      if (word < state.dictionary_size) postings->entries[fill[word]++] = i;
    }
  }
  return postings;
}

std::shared_ptr<const CTMSearchIndex::Postings> CTMSearchIndex::Get(
    const CTMDatabase& memory, bool reversed) {
  const State state = StateOf(memory, reversed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (postings_ != nullptr && postings_->state == state) return postings_;
    if (!(seen_ == state)) {
      seen_ = state;
      return nullptr;
    }
  }
  // A change in this very second could leave the stamp as it is.
  if (NextRecordStamp() <= state.last_change) return nullptr;
  std::shared_ptr<const Postings> built = Build(memory, state);
  std::lock_guard<std::mutex> lock(mutex_);
  postings_ = built;
  return built;
}

bool CTMSearchIndex::Candidates(const CTMDatabase& memory, bool reversed,
                                const CTMSearchEngine& engine,
                                std::vector<uint32_t>* candidates) {
  candidates->clear();
  std::shared_ptr<const Postings> postings = Get(memory, reversed);
  if (postings == nullptr) return false;
  const uint32_t count = postings->state.count;
  thread_local std::vector<uint16_t> hits;
  hits.assign(count, 0);
  for (const auto& [word, value] : engine.word_table()) {
    if (word >= postings->state.dictionary_size) continue;
    const uint32_t* entry = postings->entries.data() + postings->offsets[word];
    const uint32_t* end = postings->entries.data() + postings->offsets[word + 1];
    for (; entry != end; ++entry) ++hits[*entry];
  }
  const uint32_t a = engine.query_word_count();
  std::vector<uint32_t> needed(static_cast<size_t>(postings->max_plain_count) + 1);
  for (uint32_t n = 0; n < needed.size(); ++n) needed[n] = NeededHits(n, a);
  const uint16_t* plain = postings->plain_counts.data();
  for (uint32_t i = 0; i < count; ++i) {
    if (hits[i] >= needed[plain[i]]) candidates->push_back(i);
  }
  return true;
}

}  // namespace vorn
