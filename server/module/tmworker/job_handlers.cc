/*
 * Builds the dispatch tables through which a job thread turns a job's kind into a function call.
 * Each builder returns a fresh vector filled with null and then sets entries by kind, so the order
 * of the assignments does not matter. Kinds count separately per queue: 6 is a phrase search in
 * the memory table but a term query in the term table, so a table works only with its own queue.
 */
#include "server/module/tmworker/job_handlers.h"

#include "server/module/tmworker/project/project_file_requests.h"
#include "server/module/tmworker/memory/term_edit_requests.h"
#include "server/module/tmworker/memory/term_export_import.h"
#include "server/module/tmworker/memory/term_requests.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "server/module/tmworker/memory/tm_export_import.h"
#include "server/module/tmworker/memory/tm_record_pages.h"
#include "server/module/tmworker/memory/tm_search_requests.h"

namespace vorn {
namespace {

// get_file and sync_file: the project-file requests answer them.
bool RunDocumentJob(JobContext& context, int32_t, MessageNodePtr& node) {
  // Returning with the node untouched is what gets the request its error reply: the job thread
  // looks at whether the node is still there, not at the returned value.
  if (context.registry == nullptr || context.service == nullptr) return false;
  AnswerFileRequest(*context.service, *context.registry, std::move(node));
  return true;
}

}  // namespace

JobHandlerTable MemoryJobHandlers() {
  // The highest kind sets the size: 12 gives 13 entries, 0 to 12, with entry 0 left null. A kind
  // numbered above it needs a larger size here, since operator[] does not grow the vector.
  JobHandlerTable table(kJobRemoveSentences + 1, nullptr);
  table[kJobGetTmRecord] = HandleGetTMRecord;
  table[kJobSearchPhrase] = HandleSearchPhrase;
  table[kJobQueryTm] = HandleQueryTM;
  table[kJobGetSentences] = HandleGetSentences;
  table[kJobStoreTm] = HandleStoreTM;
  table[kJobUpdateTm] = HandleUpdateTM;
  table[kJobConfirmTm] = HandleConfirmTM;
  table[kJobRemoveTm] = HandleRemoveTM;
  table[kJobUploadTm] = HandleUploadTM;
  table[kJobExportSentences] = HandleExportSentences;
  table[kJobImportSentences] = HandleImportSentences;
  table[kJobRemoveSentences] = HandleRemoveSentences;
  return table;
}

JobHandlerTable TermJobHandlers() {
  JobHandlerTable table(kJobRemoveTerms + 1, nullptr);
  table[kJobGetMtRecord] = HandleGetMTRecord;
  table[kJobQueryMt] = HandleQueryMT;
  table[kJobGetTerms] = HandleGetTerms;
  table[kJobStoreMt] = HandleStoreMT;
  table[kJobUpdateMt] = HandleUpdateMT;
  table[kJobConfirmMt] = HandleConfirmMT;
  table[kJobRemoveMt] = HandleRemoveMT;
  table[kJobUploadMt] = HandleUploadMT;
  table[kJobExportTermDatabase] = HandleExportTermDatabase;
  table[kJobImportTermDatabase] = HandleImportTermDatabase;
  table[kJobRemoveTerms] = HandleRemoveTerms;
  return table;
}

JobHandlerTable DocumentJobHandlers() {
  JobHandlerTable table(kJobSyncFile + 1, nullptr);
  // Both kinds share one function that ignores its kind argument, so only the node tells the two
  // requests apart.
  table[kJobGetFile] = RunDocumentJob;
  table[kJobSyncFile] = RunDocumentJob;
  return table;
}

}  // namespace vorn
