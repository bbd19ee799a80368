// What a request handler receives, and the shape every handler has.
//
// The bottom of the worker: request files include this header (never the
// job threads or the route table), so a handler knows the stores it may use
// and nothing about who calls it. The route table (request_routes.h) names
// each request's handler and where it runs: at once on the dispatcher
// thread, or as a job of one of the three fair queues.
//
// A handler answers the request itself by moving the node into a reply and
// returns true; when it returns false, leaves the node in place or throws,
// the caller sends the error reply.

#ifndef VORN_SERVER_MODULE_TMWORKER_LINK_JOB_CONTEXT_H_
#define VORN_SERVER_MODULE_TMWORKER_LINK_JOB_CONTEXT_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/module/tmworker/link/module_service_interface.h"

namespace vorn {

class CEditJournal;
class CExternalTMSet;
class CGroupChangeSaver;
class CProjectFileRegistry;
class CTermDatabaseSet;
class CTMDatabaseSet;
class CTMQueryCacheSet;

// What a handler may use. The pointers outlive every handler call.
struct JobContext {
  CModuleServiceInterface* service = nullptr;
  CTermDatabaseSet* terms = nullptr;
  CTMDatabaseSet* memories = nullptr;
  CProjectFileRegistry* registry = nullptr;  // null: no project files
  // The search caches and the mounted memory files of `memories`.
  CTMQueryCacheSet* query_caches = nullptr;
  CExternalTMSet* mounted_files = nullptr;  // null: no mounted files
  // Set once the job threads are being stopped; a long request looks at it
  // between its parts and gives up with the error reply. Null: never.
  const std::atomic<bool>* stopping = nullptr;
  // Where the edits go before they are answered (edit_journal.h). Null:
  // edits are not journaled.
  CEditJournal* journal = nullptr;
  // Saves the group file right after the edits the journal does not hold
  // (the window's imports, its exports that remove). Null: they wait for
  // the next save.
  CGroupChangeSaver* group_database = nullptr;
  // Set once the stores may show edits that were refused (a failed flush
  // of the journal): every job not yet begun gets the error reply. Null:
  // never.
  const std::atomic<bool>* refusing = nullptr;
};

// Answers `node` with `payload` as a message of `type`; true, as a handler
// that has answered returns.
inline bool ReplyText(JobContext& context, MessageNodePtr& node, uint32_t type,
                      const std::string& payload) {
  context.service->SendStringReply(std::move(node), type, payload);
  return true;
}

// `kind` is the job's number in its queue's table (0 for a request answered
// at once); no handler needs it to know what it answers.
using JobHandler = bool (*)(JobContext& context, int32_t kind, MessageNodePtr& node);
// Indexed by kind; a null entry, or a kind beyond the end, has no handler.
using JobHandlerTable = std::vector<JobHandler>;

enum class JobQueueId { kMemory = 0, kTerm = 1, kDocument = 2 };
constexpr int kJobQueueCount = 3;

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_LINK_JOB_CONTEXT_H_
