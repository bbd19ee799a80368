// The handler tables of the three job queues: one entry per job kind.
//
// The kinds are the dispatcher's (job_workers.h runs them):
//   memory queue    1 get_tm_record  2 store_tm  3 update_tm  4 confirm_tm
//                   5 remove_tm  6 search_phrase  7 query_tm  8 upload_tm
//                   9 get_sentences  10 func_export_sentences
//                   11 func_import_sentences  12 func_remove_sentences
//   term queue      1 get_mt_record  2 store_mt  3 update_mt  4 confirm_mt
//                   5 remove_mt  6 query_mt  7 upload_mt  8 get_terms
//                   9 func_export_term_database  10 func_import_term_database
//                   11 func_remove_terms
//   document queue  1 get_file  2 sync_file
// A kind whose entry is null is answered with the error reply; a new
// request handler is added by naming its function in the table's entry.

#ifndef VORN_SERVER_MODULE_TMWORKER_JOB_HANDLERS_H_
#define VORN_SERVER_MODULE_TMWORKER_JOB_HANDLERS_H_

#include "server/module/tmworker/link/job_workers.h"

namespace vorn {

// Job kinds of the memory queue.
constexpr int32_t kJobGetTmRecord = 1;
constexpr int32_t kJobStoreTm = 2;
constexpr int32_t kJobUpdateTm = 3;
constexpr int32_t kJobConfirmTm = 4;
constexpr int32_t kJobRemoveTm = 5;
constexpr int32_t kJobSearchPhrase = 6;
constexpr int32_t kJobQueryTm = 7;
constexpr int32_t kJobUploadTm = 8;
constexpr int32_t kJobGetSentences = 9;
constexpr int32_t kJobExportSentences = 10;
constexpr int32_t kJobImportSentences = 11;
constexpr int32_t kJobRemoveSentences = 12;

// Job kinds of the term queue.
constexpr int32_t kJobGetMtRecord = 1;
constexpr int32_t kJobStoreMt = 2;
constexpr int32_t kJobUpdateMt = 3;
constexpr int32_t kJobConfirmMt = 4;
constexpr int32_t kJobRemoveMt = 5;
constexpr int32_t kJobQueryMt = 6;
constexpr int32_t kJobUploadMt = 7;
constexpr int32_t kJobGetTerms = 8;
constexpr int32_t kJobExportTermDatabase = 9;
constexpr int32_t kJobImportTermDatabase = 10;
constexpr int32_t kJobRemoveTerms = 11;

// Job kinds of the document queue.
constexpr int32_t kJobGetFile = 1;
constexpr int32_t kJobSyncFile = 2;

// The administration window's jobs all share this fairness key, so they
// start in the order they were posted.
constexpr uint32_t kAdministrationJobKey = 1;

JobHandlerTable MemoryJobHandlers();
JobHandlerTable TermJobHandlers();
JobHandlerTable DocumentJobHandlers();

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_JOB_HANDLERS_H_
