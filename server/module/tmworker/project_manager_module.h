// The worker's module: owns the group's stores, its job threads and its
// group database, and decides for every request whether it is answered at
// once on the main thread or posted as a job to a fair queue.
//
// Answered at once: the statistics ("mt_list", "tm_list"), creating a store
// ("new_tm_database", "new_mt_database"), the administration window's lists
// and mounts, and the project-file record commands. Posted as jobs: the
// record, search and edit commands, the document transfers and the
// window's exports, imports and clearings. The route table
// (request_routes.h) says which, and names each request's handler.
// Every request gets exactly one reply: its answer or the error reply
// (type 3, parameter 0, no payload). A request that fails a check of the
// route table never reaches a handler.
//
// Life: the entry constructs the module, starts the job threads (before
// any socket exists) and runs the link. OnStart loads the group database
// and the project registry and starts the autosave before the first request
// is read. At the end of the link, whatever ended it (quit, save-and-quit,
// the server gone, a termination signal), OnStop stops the autosave and
// the job threads and saves everything changed. A save-and-quit whose save
// fails does not end the link: the changes stay in memory, the autosave
// tries again, and the reason goes to stderr, which the server logs.
// Every answered edit is in the group's journal first, so a stop whose
// save fails (and a crash) loses none of them: the next start applies it.
// A worker that could not lock its group (RefuseUnlockedGroup) loads and
// saves nothing and refuses every request for as long as it runs.
// A failed flush of the journal ends the link too (edit_journal.h): from
// then on every request gets the error reply, and the server starts the
// worker again from its files at the next request.
//
// Threads: constructed, run and destroyed on the main thread, where
// OnMessage and the other hooks run too. The sets are thread-safe; the job
// threads and the autosave thread use them as their headers say.

#ifndef VORN_SERVER_MODULE_TMWORKER_PROJECT_MANAGER_MODULE_H_
#define VORN_SERVER_MODULE_TMWORKER_PROJECT_MANAGER_MODULE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "server/module/tmworker/engine/external_memory_set.h"
#include "server/module/tmworker/engine/index_warm_up.h"
#include "server/module/tmworker/engine/query_cache_set.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/link/job_workers.h"
#include "server/module/tmworker/link/module_service_interface.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "server/module/tmworker/memory/group_database.h"
#include "server/module/tmworker/project/project_file_registry.h"

namespace vorn {

class CProjectManagerModule : public CModuleServiceInterface {
 public:
  // `program_folder` ends in '/'; the group's files live in its
  // "database/" and "files/" folders. `group` is the group number (> 0).
  // `server_pid` as for CModuleServiceInterface (-1: the parent process).
  CProjectManagerModule(std::string module_name, std::string program_folder, int32_t group,
                        int server_pid = -1, JournalOptions journal_options = {});
  ~CProjectManagerModule() override;

  // Starts the job threads, before the link exists. False when they cannot
  // be started; the caller then ends the process without running the link.
  bool StartJobThreads();
  // Stops the job threads; used when the link could not be established
  // (OnStop does it on the normal way out). Safe to call twice.
  void StopJobThreads();

  int32_t group() const { return group_; }
  CTermDatabaseSet& terms() { return terms_; }
  CTMDatabaseSet& memories() { return memories_; }
  CTMQueryCacheSet& query_caches() { return query_caches_; }
  CExternalTMSet& mounted_files() { return mounted_files_; }
  CJobWorkers& job_workers() { return job_workers_; }
  CGroupDatabase& group_database() { return group_database_; }
  CProjectFileRegistry& registry() { return registry_; }

  // True when the save at the end of the link (OnStop) did not write
  // everything: the changes since the last good save are only in the
  // journal, and the entry ends the process with a failure status so that
  // the server can tell. Read after Run returned.
  bool final_save_failed() const { return final_save_failed_; }

  // The group's lock could not be taken (`reason` names the lock file and
  // the error): another worker may be serving the group, so this one reads
  // and writes none of its files (loading writes too: the journal, the
  // index file) and saves nothing. Every request is refused: an edit with
  // the answer of a store that failed and a line on stderr saying why,
  // anything else with the error reply. REQUIRES: before Run.
  void RefuseUnlockedGroup(std::string reason) { unlocked_reason_ = std::move(reason); }

 protected:
  bool OnMessage(MessageNodePtr node) override;
  bool OnSave() override;
  void OnStart() override;
  void OnStop() override;

 private:
  // Answers the request in `node` (moving it into the reply) or leaves it
  // for the error reply.
  void Dispatch(MessageNodePtr& node);
  // The refusal of a request to a group this worker has not locked.
  void RefuseUnlocked(MessageNodePtr& node);

  const int32_t group_;
  // Declared before the job workers and the group database, which use them,
  // so that they are destroyed after both.
  CTermDatabaseSet terms_;
  CTMDatabaseSet memories_;
  // The search caches and the mounted memory files of memories_; the
  // files are mounted by OnStart.
  CTMQueryCacheSet query_caches_;
  CExternalTMSet mounted_files_;
  CProjectFileRegistry registry_;
  // Every edit goes here before it is answered (edit_journal.h).
  CEditJournal journal_;
  // What the handlers use, those answered at once and the jobs alike.
  JobContext context_;
  CJobWorkers job_workers_;
  CGroupDatabase group_database_;
  // Builds the search postings and pair indexes of the loaded memories in
  // the background; declared last so that its thread ends before anything
  // it reads goes.
  CIndexWarmUp index_warm_up_;
  bool final_save_failed_ = false;  // main thread only
  // Not empty when the group is not locked (RefuseUnlockedGroup); written
  // before Run, read-only after.
  std::string unlocked_reason_;
  // Set by a failed flush of the journal: from then on every request gets
  // the error reply (JobContext::refusing).
  std::atomic<bool> refusing_{false};
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_PROJECT_MANAGER_MODULE_H_
