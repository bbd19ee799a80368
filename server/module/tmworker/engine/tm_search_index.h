// CTMSearchIndex: word postings of one side of a memory, so that a fuzzy
// search meets only the records that can pass its word filter.
//
// For every dictionary id the postings list each record once per class-0
// occurrence of the id on the side, and each record's number of class-0
// ids is kept. For a prepared query, the number of the record's class-0 ids
// found in the query's word table is then the sum over the table's keys,
// and the word filter passes exactly when that sum reaches half (rounded
// down) of the smaller word count and the counts are close enough
// (CTMSearchEngine::PassesWordFilter). So the candidates are exactly the
// records that the filter passes; a differential test holds the two equal.
//
// Validity: the postings describe the memory as it was when they were
// built: its address, record count, last record id, next id, dictionary
// size and last-change stamp. Every change of a memory raises its
// last-change stamp to a stamp of the record clock or changes its count,
// so postings are trusted only when they were built in a later second than
// the last change (a change in that same second could otherwise leave the
// stamp as it was). Postings are built on the second query that finds the
// memory in the same state, so a memory under edit is scanned plainly
// instead of being indexed again and again.
//
// Thread-safe: Candidates may run on several threads at once, each under
// the memory's shared lock; the postings are shared read-only and replaced
// under the index's mutex.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn {

class CTMDatabase;
class CTMSearchEngine;

class CTMSearchIndex {
 public:
  CTMSearchIndex() = default;
  CTMSearchIndex(const CTMSearchIndex&) = delete;
  CTMSearchIndex& operator=(const CTMSearchIndex&) = delete;

  // Fills `candidates` with the indices, ascending, of the records of the
  // side (`reversed`: the target side) whose ids pass the word filter of
  // the prepared `engine`, and returns true; or returns false when no
  // trustworthy postings exist yet (the caller then scans every record).
  // REQUIRES: the memory's shared lock held.
  bool Candidates(const CTMDatabase& memory, bool reversed,
                  const CTMSearchEngine& engine,
                  std::vector<uint32_t>* candidates);

  struct State {
    const CTMDatabase* memory = nullptr;
    bool reversed = false;
    uint32_t count = 0;
    uint32_t last_id = 0;
    uint32_t next_id = 0;
    uint32_t dictionary_size = 0;
    uint32_t last_change = 0;
    bool operator==(const State&) const = default;
  };

 private:
  struct Postings {
    State state;
    std::vector<uint32_t> offsets;  // per dictionary id, size + 1 entries
    std::vector<uint32_t> entries;  // record indices
    std::vector<uint16_t> plain_counts;  // class-0 ids per record
    uint16_t max_plain_count = 0;
  };

  std::shared_ptr<const Postings> Get(const CTMDatabase& memory,
                                      bool reversed);
  static std::shared_ptr<const Postings> Build(const CTMDatabase& memory,
                                               const State& state);

  std::mutex mutex_;  // guards the two members below
  std::shared_ptr<const Postings> postings_;
  State seen_;  // the state the last miss found
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_SEARCH_INDEX_H_
