// The memory search requests: query_tm (fuzzy matches of one sentence),
// search_phrase (sentence pairs that contain a phrase) and get_sentences
// (for each sentence of a list, its best confirmed translation).
//
// Each runs as a job on a translation-memory job thread. The requester is
// the request's parameter word (the job's key). The memory is the one of
// the requested pair or, failing that, of the reversed pair, whose sides
// are then swapped; the memory files mounted for the pair are searched
// after it (external_memory_search.h), and only when the memory exists.
//
// Replies:
//   query_tm, search_phrase (0x80000003):
//     u16 n, n owner ids (u32, ascending; 0 for mounted-file rows),
//     u32 stamp, u8 has-rows, and when has-rows is 1 the record list
//     (list_rows.h) of the rows.
//     Example, nothing changed since the client's stamp S:
//       00 00  S(4 bytes)  00
//   get_sentences (0x80000002): the record list, one row per sentence that
//     has a confirmed match above 5000, RecordId = the sentence's id. One
//     request searches for at most kGetSentencesBudgetMs over all its
//     sentences: those not reached by then get no row, as if nothing
//     matched, so that one long list cannot hold a job thread, and the
//     users queued behind it, for minutes. A stop of the job threads ends
//     it between two sentences with the error reply.
//
// Every failure of the request itself (no parameters, a bad pair, no
// memory, an empty query, a bad sentence list) is answered with the error
// reply; a lock time-out answers query_tm and search_phrase with the
// client's own stamp and no rows.
//
// Thread-safe: the handlers keep no state; the caches, the mounted files
// and the stores guard themselves. The caches and the mounted files are
// those of the memory set (the job context's); the Answer functions take
// them as arguments, `files` null when no memory files can be mounted.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_SEARCH_REQUESTS_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_SEARCH_REQUESTS_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/module/tmworker/engine/tm_memory_search.h"
#include "server/module/tmworker/link/job_context.h"

namespace vorn {

class CExternalTMSet;
class CTMDatabaseSet;
class CTMQueryCacheSet;

// The payload of each reply for `payload` from `user`; false means the
// error reply. These do the whole work of the handlers below.
bool AnswerQueryTM(CTMDatabaseSet& memories, CTMQueryCacheSet& caches, CExternalTMSet* files,
                   uint32_t user, std::string_view payload, std::string* reply,
                   ScanMode mode = ScanMode::kFast);
bool AnswerSearchPhrase(CTMDatabaseSet& memories, CTMQueryCacheSet& caches, CExternalTMSet* files,
                        std::string_view payload, std::string* reply);
// The search time of one get_sentences, in milliseconds, over all its
// sentences (measured with GetTickCount between them).
constexpr uint32_t kGetSentencesBudgetMs = 3000;

// `stop`: checked between sentences; once set the answer is false.
bool AnswerGetSentences(CTMDatabaseSet& memories, CTMQueryCacheSet& caches, CExternalTMSet* files,
                        std::string_view payload, std::string* reply,
                        ScanMode mode = ScanMode::kFast, const std::atomic<bool>* stop = nullptr,
                        uint32_t budget_ms = kGetSentencesBudgetMs);

// Job handlers of the memory queue (request_routes.h names them): query_tm,
// search_phrase and get_sentences. True once the reply is queued.
bool HandleQueryTM(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleSearchPhrase(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleGetSentences(JobContext& context, int32_t kind, MessageNodePtr& node);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_SEARCH_REQUESTS_H_
