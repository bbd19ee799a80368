// The term-base reads: get_mt_record (a page of records for the portal's
// table), query_mt (the terms of one segment) and get_terms (the terms of
// a list of texts).
//
// Each runs as a job on the term job thread; the requester is the
// request's parameter word. The term base is the one of exactly the
// requested pair; none of these requests creates one.
//
// Rows: Flags, Stamp, OwnerId, RecordId of the record, Score 0, Source
// rebuilt from the key, Target the translation, Note the note. A record
// whose key rebuilds to an empty text gives no row.
//
// Replies:
//   get_mt_record (0x80000001): record list, count (u32 LE), "sEcho" as an
//     8-bit string. Parameters as get_tm_record (tm_record_pages.h); with
//     "sSearch" the rows are the first `end` records whose key contains the
//     search text's words as a run, and the count is their number. Never
//     the error reply: bad requests get an empty page.
//   query_mt (0x80000003): u16 n, n distinct owner ids (u32, ascending),
//     record list. Parameters "sl", "tl", "src" (required), "words" (extra
//     record ids joined by ","), "type" (1: unconfirmed records too, else
//     confirmed only), "icase" (non-zero: case-insensitive matching).
//   get_terms (0x80000002): record list. Payload: parameter text, a zero
//     byte, a counted list of UTF-16 texts; "type" as for query_mt. All
//     texts share one budget of term-matching steps (kMaxTermMatchSteps):
//     the texts after the one that exhausts it are not searched, so that
//     a long list cannot hold the term job thread many times longer than
//     one hostile text. A stop of the job threads ends the request between
//     two texts with the error reply.
// Rows of query_mt and get_terms come in record (key) order, each record
// once.
//
// Thread-safe: the handlers keep no state and read the term base under its
// shared lock (kStoreLockTimeoutMs).

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_TERM_REQUESTS_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_TERM_REQUESTS_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/module/tmworker/engine/term_matcher.h"
#include "server/module/tmworker/link/job_context.h"
#include "shared/list_rows.h"

namespace vorn {

class CTermDatabase;
class CTermDatabaseSet;

// The "sSearch" selection of get_mt_record: the rows of the first `end`
// records whose confirmed state is the wanted one (`confirmed`), whose
// owner equals each filter that is not 0, and whose key holds the key of
// `search` (UTF-8) as a contiguous run. Takes the shared lock itself;
// returns the number of rows.
int CollectTermPage(CTermDatabase& terms, std::vector<RecordPageRow>* rows, std::string_view search,
                    uint32_t owner_filter, bool confirmed, uint32_t end, uint32_t user_filter);

// Reply payloads for `payload` from `user`. AnswerGetMTRecord fails only
// when the reply cannot be written; the others fail for every request
// that gets the error reply.
bool AnswerGetMTRecord(CTermDatabaseSet& terms, uint32_t user, std::string_view payload,
                       std::string* reply);
bool AnswerQueryMT(CTermDatabaseSet& terms, std::string_view payload, std::string* reply);
// `stop`: checked between texts; once set the answer is false.
bool AnswerGetTerms(CTermDatabaseSet& terms, std::string_view payload, std::string* reply,
                    const std::atomic<bool>* stop = nullptr,
                    uint64_t step_budget = kMaxTermMatchSteps);

// Job handlers of the term queue (request_routes.h names them).
bool HandleGetMTRecord(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleQueryMT(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleGetTerms(JobContext& context, int32_t kind, MessageNodePtr& node);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_TERM_REQUESTS_H_
