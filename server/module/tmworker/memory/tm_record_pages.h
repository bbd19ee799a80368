// get_tm_record: one page of a translation memory's records for the
// portal's table, in the DataTables form that the server builds from it.
//
// Parameters (URL-form payload): "sl", "tl" (1 to 8, different); "role"
// (0: the requester's own records only; otherwise every owner's); "type"
// (0: unconfirmed records, else confirmed); "user" (0: any owner, else
// only this owner's; with "role" 0 any other user than the requester lets
// nothing qualify); "iDisplayStart", "iDisplayLength" (10 to 100);
// "sSearch" (a phrase the records must contain on the "sl" side); "sEcho"
// (returned unchanged).
//
// Reply 0x80000001: the record list (list_rows.h) of the page, the total
// number of qualifying records (u32 LE) and "sEcho" as an 8-bit string.
// Example, no parameters at all: 00  00 00 00 00  00.
//
// Without a phrase the page is the window start..end of the qualifying
// records and the total counts them all. With a phrase the walk stops at
// the `end`-th matching record and the total is the number of matches up
// to there: a table that starts at 0 shows at most one page of matches. The
// rows are those of the window start..end among them, so a huge start
// costs no more than the walk and answers an empty page.
//
// Requests that cannot be served (no parameters, a bad pair, no memory, a
// lock time-out) get an empty page, not the error reply. A memory of the
// reversed pair serves with its sides swapped: Source is always in the
// language of "sl".
//
// Thread-safe: runs on either memory job thread under the memory's shared
// lock.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_RECORD_PAGES_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_RECORD_PAGES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/module/tmworker/link/job_context.h"
#include "shared/list_rows.h"

namespace vorn {

class CTMDatabase;
class CTMDatabaseSet;

// Counts, up to `page_end`, the records that contain `phrase` (UTF-8) on
// the side of the request's source, pass the owner filters (0: none) and
// whose confirmed state agrees with `type`, and returns that count; the
// rows are those of the matches from `page_start` on. Takes the memory's
// shared lock itself; 0 when it cannot be had.
size_t CollectTMPage(std::string_view phrase, std::vector<RecordPageRow>* rows, CTMDatabase& memory,
                     bool reversed, uint32_t owner_filter, uint32_t user_filter, int32_t type,
                     uint32_t page_start, uint32_t page_end);

// The reply payload of get_tm_record for `payload` from `user`. False only
// when the reply cannot be written.
bool AnswerGetTMRecord(CTMDatabaseSet& memories, uint32_t user, std::string_view payload,
                       std::string* reply);

// Job handler of the memory queue (request_routes.h names it).
bool HandleGetTMRecord(JobContext& context, int32_t kind, MessageNodePtr& node);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_TM_RECORD_PAGES_H_
