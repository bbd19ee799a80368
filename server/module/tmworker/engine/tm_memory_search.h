// The searches over one translation memory behind query_tm, search_phrase
// and get_sentences, with their result caches.
//
// A memory of the pair (a, b) also serves requests for (b, a): `reversed`
// then says that the request's source side is the memory's target side, and
// the query is read with that side's dictionary and normaliser and compared
// with that side's word ids. Rows always carry the text in the language of
// the request's source as Source.
//
// Cache protocol of the fuzzy and phrase searches: an entry holds the
// matches that were answered, a check time and the last scanned id. Every
// record whose stamp is below the check time and whose id is not above the
// last scanned id has been judged for the text; on a repeated query only
// records changed or added since are scored again. The check time comes
// from the worker's record clock (record_stamp.h), so a change made after a
// query always carries a stamp at or above it. A client that sends the
// returned stamp back as `last_updated` gets no rows as long as the memory's
// last-change stamp is below it; otherwise it always gets rows.
//
// What an entry's matches stand for: a fuzzy entry with fewer than 100
// holds every match among the judged records, one with 100 only the best
// 100, so when one of those goes (changed or removed) every record is
// judged afresh; a phrase entry holds every match among the judged records
// up to its last scanned id (lowered to the 100th match when more were
// found). So a cached answer is always the answer a fresh search gives.

// Scan modes: kReference walks every record, and scores each one that
// passes the word filter with the full edit distance. kFast takes the
// records that pass the filter and whose score bound reaches the threshold
// from the side's word postings (CTMSearchIndex, when one is given), best
// bound first; once 100 matches are held, a record whose bound is below
// the least of them is neither checked nor scored (get_sentences: below
// the best so far), and a distance is given up as soon as its score can
// no longer reach the threshold. Both give the same rows; tests compare them.
//
// Thread-safety: any thread; each search takes the memory's shared lock
// (kStoreLockTimeoutMs) for the check, the scan and the row building, and
// copies its cache entry out before and back after.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_MEMORY_SEARCH_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_MEMORY_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/module/tmworker/engine/query_cache.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_search_engine.h"
#include "server/module/tmworker/engine/tm_search_index.h"
#include "shared/list_rows.h"

namespace vorn {

// Rows a search answers at most.
constexpr size_t kMaxSearchRows = 100;

// Flags of a row: the requester owns the record; a row from a mounted file.
constexpr uint32_t kRowOwnedByRequester = 0x10000000;
constexpr uint32_t kRowFromMountedFile = 0x00C00000;

struct SearchOutcome {
  uint32_t Stamp = 0;    // PackedTime for the client's next `last_updated`
  bool HasRows = false;  // false: unchanged since the client's stamp, or the
                         // memory's lock could not be had
};

enum class ScanMode { kReference, kFast };

// One record position with its score.
struct ScoredRecord {
  uint32_t index = 0;
  uint32_t score = 0;
};

// Scores the records of the prepared side that were not judged before
// (stamp below `check_time` and id not above `last_scanned_id`) and
// appends those scoring at least kMinFuzzyScore to `kept`, in record order.
// Records with an empty side are passed over. REQUIRES: shared lock held.
void ScanFuzzy(const CTMDatabase& memory, bool reversed, const CTMSearchEngine& engine,
               uint32_t check_time, uint32_t last_scanned_id, ScanMode mode, CTMSearchIndex* index,
               std::vector<ScoredRecord>* kept);

// The fuzzy search over the memory: rows of the best matches (at most
// kMaxSearchRows), in ascending order of score, unconfirmed before
// confirmed at equal score, the requester's own records flagged with
// kRowOwnedByRequester. `text` is the UTF-8 query, already trimmed.
SearchOutcome QueryMemory(CTMDatabase& memory, bool reversed, CTMQueryCache& cache, uint32_t user,
                          std::string_view text, uint32_t last_updated,
                          std::vector<RecordPageRow>* rows, ScanMode mode = ScanMode::kFast,
                          CTMSearchIndex* index = nullptr);

// The phrase search over the memory: rows of the first kMaxSearchRows
// records, in record order, that contain the phrase; Score 0.
SearchOutcome SearchPhraseInMemory(CTMDatabase& memory, bool reversed, CTMQueryCache& cache,
                                   std::string_view phrase, uint32_t last_updated,
                                   std::vector<RecordPageRow>* rows);

// For each sentence, its best confirmed match above kMinFuzzyScore (5000
// itself is not enough): one row per such sentence, in list order, with
// RecordId = the sentence's id. False when the lock could not be had.
bool GetSentencesFromMemory(CTMDatabase& memory, bool reversed,
                            const std::vector<Sentence>& sentences,
                            std::vector<RecordPageRow>* rows, ScanMode mode = ScanMode::kFast,
                            CTMSearchIndex* index = nullptr);

// Sorts search rows by Score ascending, unconfirmed before confirmed at
// equal score, then by RecordId.
void SortRowsByScore(std::vector<RecordPageRow>* rows);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_MEMORY_SEARCH_H_
