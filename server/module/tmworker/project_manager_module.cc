#include "server/module/tmworker/project_manager_module.h"

#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/module/tmworker/memory/edit_answer.h"
#include "server/module/tmworker/memory/edit_replay.h"
#include "server/module/tmworker/memory/mount_requests.h"
#include "server/module/tmworker/request_routes.h"

namespace vorn {

CProjectManagerModule::CProjectManagerModule(std::string module_name, std::string program_folder,
                                             int32_t group, int server_pid,
                                             JournalOptions journal_options)
    : CModuleServiceInterface(std::move(module_name), std::move(program_folder), server_pid),
      group_(group),
      terms_(group),
      memories_(group),
      mounted_files_(&memories_),
      registry_(this->program_folder(), static_cast<uint32_t>(group)),
      journal_(journal_options),
      context_{this,    &terms_,   &memories_,       &registry_, &query_caches_, &mounted_files_,
               nullptr, &journal_, &group_database_, &refusing_},
      job_workers_(context_),
      group_database_(&terms_, &memories_, this->program_folder() + "database/", group, &journal_) {
  std::array<JobHandlerTable, kJobQueueCount> tables = RouteJobHandlers();
  for (int queue = 0; queue < kJobQueueCount; ++queue) {
    job_workers_.SetHandlers(static_cast<JobQueueId>(queue), std::move(tables[queue]));
  }
}

CProjectManagerModule::~CProjectManagerModule() {
  // The threads use the stores and the service: end them first.
  index_warm_up_.Stop();
  group_database_.StopAutosave();
  job_workers_.Stop();
  journal_.StopSyncThread();
}

bool CProjectManagerModule::StartJobThreads() { return job_workers_.Start(); }

void CProjectManagerModule::StopJobThreads() { job_workers_.Stop(); }

void CProjectManagerModule::OnStart() {
  if (!unlocked_reason_.empty()) return;
  // With the index file beside the group file, the indexes of its records
  // load with it instead of being built after the start.
  group_database_.KeepIndexFile(&query_caches_);
  group_database_.Load();
  // After a failed flush the stores in memory may hold edits the journal
  // refused, and the disk may have dropped what was answered: the worker
  // takes nothing more and ends, and the server starts it again from the
  // files at the next request, so the group takes edits again once the
  // disk is good.
  const std::string journal_path = group_database_.journal_path();
  journal_.SetFlushFailedHook([this, journal_path] {
    std::fprintf(stderr,
                 "tmworker: a flush of the journal %s failed: this worker ends after the "
                 "requests in flight, and the next request starts it again from the files\n",
                 journal_path.c_str());
    refusing_.store(true);
    RequestStop();
  });
  if (!journal_.StartSyncThread()) {
    // Each entry is still in the page cache before its answer; only the
    // flushes against a power loss wait for the stop.
    std::fprintf(stderr, "tmworker: the journal flush thread did not start\n");
  }
  // Without this, the first search and the first store of each memory
  // build its indexes while the user waits (about a second each on a
  // million records).
  // Once built, the indexes are kept for the next start.
  CGroupDatabase* group = &group_database_;
  if (!index_warm_up_.Start(&memories_, &query_caches_, [group](const std::atomic<bool>& stop) {
        group->WriteIndexFileAsLoaded(stop);
      })) {
    std::fprintf(stderr, "tmworker: the index warm-up thread did not start\n");
  }
  // Mounts the memory files the group file lists; from now on every mount
  // and unmount hands the new list to the memory set for the next save,
  // and to the journal. The first call, at attach, only drops the files
  // that could not be mounted again: that is not an edit.
  CTMDatabaseSet* memories = &memories_;
  CEditJournal* journal = &journal_;
  auto attached = std::make_shared<bool>(false);
  AttachMountedFiles(mounted_files_, memories_.mounted_paths(),
                     [memories, journal, attached](const std::vector<std::u16string>& paths) {
                       const std::string payload = EncodeMountedPaths(paths);
                       // Taken before the list changes, so that no save falls between.
                       CJournaledEdit journaled(*attached ? journal : nullptr, kJournalMountedPaths,
                                                0, payload);
                       memories->SetMountedPaths(paths);
                       std::string reason;
                       if (!journaled.AppendNow(&reason)) {
                         std::fprintf(stderr,
                                      "tmworker: the list of mounted files is not in the "
                                      "journal (%s); it is saved with the group\n",
                                      reason.c_str());
                       }
                       *attached = true;
                     });
  registry_.Load();
  CProjectFileRegistry* registry = &registry_;
  group_database_.SetTickHook([registry] { registry->SaveDueFiles(); });
  if (!group_database_.StartAutosave()) {
    // The stop still saves everything; only the periodic saves are lost.
    std::fprintf(stderr, "tmworker: the autosave thread did not start\n");
  }
}

bool CProjectManagerModule::OnSave() {
  // Nothing was loaded, so nothing is kept: the save-and-quit may end it.
  if (!unlocked_reason_.empty()) return true;
  std::string reason;
  const bool group_saved = group_database_.Save(&reason);
  if (!group_saved) {
    std::fprintf(
        stderr,
        "tmworker: saving %s failed: %s; keeping the changes in memory and in the journal\n",
        group_database_.path().c_str(), reason.c_str());
  }
  const bool files_saved = registry_.SaveAll();
  if (!files_saved) {
    std::fprintf(stderr,
                 "tmworker: saving the project files of group %d failed; keeping them in memory\n",
                 static_cast<int>(group_));
  }
  return group_saved && files_saved;
}

void CProjectManagerModule::OnStop() {
  // Counts as failed until both saves are known to have succeeded, so an
  // exception on the way out is a failure too.
  if (!unlocked_reason_.empty()) {
    job_workers_.Stop();
    return;
  }
  final_save_failed_ = true;
  index_warm_up_.Stop();
  group_database_.StopAutosave();
  job_workers_.Stop();
  std::string reason;
  const bool group_saved = group_database_.Save(&reason, /*last=*/true);
  // Flushes what is unflushed and answers the edits still waiting for a
  // flush, while their answers can still reach the server.
  journal_.StopSyncThread();
  // The next start then finds the indexes of what was just saved.
  group_database_.WaitForIndexFile();
  if (!group_saved) {
    std::fprintf(stderr,
                 "tmworker: saving %s failed: %s; the edits since the last "
                 "save are safe in the journal %s, which the next start "
                 "applies\n",
                 group_database_.path().c_str(), reason.c_str(),
                 group_database_.journal_path().c_str());
  }
  const bool files_saved = registry_.SaveAll();
  if (!files_saved) {
    std::fprintf(stderr, "tmworker: saving the project files of group %d failed\n",
                 static_cast<int>(group_));
  }
  final_save_failed_ = !group_saved || !files_saved;
}

bool CProjectManagerModule::OnMessage(MessageNodePtr node) {
  try {
    Dispatch(node);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tmworker: request type 0x%x failed: %s\n",
                 node != nullptr ? node->type : 0u, e.what());
  } catch (...) {
    std::fprintf(stderr, "tmworker: request failed\n");
  }
  // Whatever did not answer the request leaves the node here.
  if (node != nullptr) SendErrorReply(std::move(node));
  return true;
}

void CProjectManagerModule::Dispatch(MessageNodePtr& node) {
  const RequestRoute* route = FindRequestRoute(node->type);
  if (route == nullptr || !PassesRouteChecks(*node, route->checks)) return;
  if (!unlocked_reason_.empty()) {
    RefuseUnlocked(node);
    return;
  }
  // Once a flush failed the stores may show edits that were refused: no
  // request is answered from them until the worker has started again.
  if (refusing_.load() || journal_.flush_lost()) return;
  if (route->run == RouteRun::kAtOnce) {
    route->handler(context_, 0, node);
    return;
  }
  const uint32_t key = route->admin ? kAdministrationJobKey : node->param;
  job_workers_.PostJob(RouteQueue(*route), RouteJobKind(*route), key, node);
}

void CProjectManagerModule::RefuseUnlocked(MessageNodePtr& node) {
  std::fprintf(stderr,
               "tmworker: request type 0x%x of user %u refused: group %d is not served: %s\n",
               node->type, node->param, static_cast<int>(group_), unlocked_reason_.c_str());
  // The answer of a failed store for the edits that have one, so that a
  // client says the store failed; the error reply for the rest.
  SendEditAnswer(context_, JournalFailureAnswer(node->type), node);
}

}  // namespace vorn
