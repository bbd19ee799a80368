// The searches over the mounted memory files behind query_tm,
// search_phrase and get_sentences. Each runs after the search over the
// group's own memory of the pair and adds its rows to that search's rows.
//
// Files are searched for the requested pair or, failing that, for the
// reversed pair (the query is then read with the files' target word lists
// and compared with their target ids). Rows from files carry Flags
// 0x00C00000, Stamp, OwnerId and RecordId 0, and Source in the language of
// the request's source. The query is normalised as the memories normalise
// sentences of the side it is compared with.
//
// Each search holds a CExternalTMSet::CSearchHold for its whole run; when
// that cannot be had within 5000 ms the search goes on without files.
// Fuzzy and phrase hits are cached per requested pair and query text, by
// mount serial (see external_memory_set.h).
//
// Thread-safe: any memory job thread.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_SEARCH_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/module/tmworker/engine/external_memory_set.h"
#include "shared/list_rows.h"

namespace vorn {

// Flags of every row taken from a mounted file.
constexpr uint32_t kMountedFileRowFlags = 0x00C00000;
// Rows a search over the files gives at most.
constexpr size_t kMaxExternalRows = 100;

// Fuzzy matches (score at least 5000) of the UTF-8 `text` for the pair
// (source, target) (0-based): at most kMaxExternalRows rows, best first.
// Returns the number of rows written to `*rows` (emptied first).
size_t QueryExternalTMs(CExternalTMSet& files, uint16_t source, uint16_t target,
                        std::string_view text, std::vector<RecordPageRow>* rows);

// Records that contain the UTF-8 `phrase`, file by file in record order,
// at most kMaxExternalRows; Score 0.
size_t SearchPhraseInExternalTMs(CExternalTMSet& files, uint16_t source, uint16_t target,
                                 std::string_view phrase, std::vector<RecordPageRow>* rows);

// Improves and completes the rows of get_sentences: a sentence whose row
// scores below 10000 takes a file's better match (any record, confirmed or
// not, scoring above the row's score, or above 5000 when it has no row).
// When files exist for the pair, the rows end up sorted by RecordId.
void GetSentencesFromExternalTMs(CExternalTMSet& files, uint16_t source, uint16_t target,
                                 const std::vector<Sentence>& sentences,
                                 std::vector<RecordPageRow>* rows);

// query_tm: joins the file rows to the memory's rows (already sorted by
// score ascending) and keeps the kMaxExternalRows best, ascending by score,
// unconfirmed before confirmed at equal score.
void MergeExternalFuzzyRows(std::vector<RecordPageRow> external, std::vector<RecordPageRow>* rows);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_SEARCH_H_
