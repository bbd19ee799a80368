// The short memory and term-base requests, answered at once on the
// dispatcher thread:
//   mt_list / tm_list           the statistics of the stores a user sees,
//                               as a JSON array (languages numbered 1 to 8)
//   new_mt_database /           create the store of a language pair
//   new_tm_database             (parameter: source << 16 | target, 1 to 8);
//                               {"ret":1} created, 0 exists, -1 refused
//   func_get_mt_list /          the administration window's rows of every
//   func_get_tm_list            store (TM_INFO_RECORD list, own type)
// Each answers as job_context.h says; the lists and creation use only the
// sets' own locks.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_STORE_LIST_REQUESTS_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_STORE_LIST_REQUESTS_H_

#include <cstdint>

#include "server/module/tmworker/link/job_context.h"

namespace vorn {

// How long the inline statistics wait for each store's shared hold; a store
// that is busy for longer (a long import) counts as empty, so that reading
// requests never stalls behind it.
constexpr uint32_t kInlineStatisticsLockMs = 200;

bool HandleMtList(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleTmList(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleNewMtDatabase(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleNewTmDatabase(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleFuncGetMtList(JobContext& context, int32_t kind, MessageNodePtr& node);
bool HandleFuncGetTmList(JobContext& context, int32_t kind, MessageNodePtr& node);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_STORE_LIST_REQUESTS_H_
