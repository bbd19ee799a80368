#include "server/module/tmworker/job_handlers.h"

#include "server/module/tmworker/project_file_requests.h"

namespace vorn {
namespace {

// get_file and sync_file: the project-file requests answer them.
bool RunDocumentJob(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.registry == nullptr || context.service == nullptr) return false;
  AnswerFileRequest(*context.service, *context.registry, std::move(node));
  return true;
}

}  // namespace

JobHandlerTable MemoryJobHandlers() {
  JobHandlerTable table(kJobRemoveSentences + 1, nullptr);
  return table;
}

JobHandlerTable TermJobHandlers() {
  JobHandlerTable table(kJobRemoveTerms + 1, nullptr);
  return table;
}

JobHandlerTable DocumentJobHandlers() {
  JobHandlerTable table(kJobSyncFile + 1, nullptr);
  table[kJobGetFile] = RunDocumentJob;
  table[kJobSyncFile] = RunDocumentJob;
  return table;
}

}  // namespace vorn
