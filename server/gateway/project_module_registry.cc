/*
 * Keeps one link per group id and routes the synchronous commands to it. A command enters through
 * the free functions at the end, which forward to g_project_modules. Posting goes through
 * GetOrStart and so may start a worker, while the status, stop and release calls only look a link
 * up. A caller posts, waits on its event, takes the result and then releases the waiter. The map
 * lock covers just the map and the server pointer, so a slow start or stop does not block lookups.
 */
#include "server/gateway/project_module_registry.h"

#include <memory>

#include "server/gateway/project_server.h"

namespace vorn {

CProjectModuleRegistry g_project_modules;

void CProjectModuleRegistry::SetServer(CProjectServerInterface* server) {
  // Taking the start lock first lets a first start in progress finish, AddModule included, before
  // the map is emptied; otherwise that start could enter its link after the clearing.
  std::lock_guard<std::mutex> start(start_mu_);
  std::lock_guard<std::mutex> lock(map_mu_);
  server_ = server;
  links_.clear();
}

CProjectServerInterface* CProjectModuleRegistry::server() {
  std::lock_guard<std::mutex> lock(map_mu_);
  return server_;
}

CProjectModuleInterface* CProjectModuleRegistry::Find(int32_t project_id) {
  std::lock_guard<std::mutex> lock(map_mu_);
  auto it = links_.find(project_id);
  return it == links_.end() ? nullptr : it->second;
}

CProjectModuleInterface* CProjectModuleRegistry::GetOrStart(int32_t project_id) {
  if (project_id == 0) return nullptr;
  CProjectModuleInterface* link = Find(project_id);
  if (link != nullptr && link->IsRunning()) return link;
  // An existing link serialises its own restarts; the start lock is only
  // for making new links, so a group whose old worker is still ending
  // holds up no other group.
  if (link != nullptr) return link->EnsureStarted() ? link : nullptr;
  std::lock_guard<std::mutex> start(start_mu_);
  // Looked up again because another thread may have made the link between the first lookup and
  // this lock; without it, two first requests would start two workers.
  link = Find(project_id);
  if (link != nullptr) return link->EnsureStarted() ? link : nullptr;
  CProjectServerInterface* host = server();
  if (host == nullptr) return nullptr;
  auto created = std::make_unique<CProjectModuleInterface>(host, project_id);
  // A link whose start fails is deleted on return and does not enter the map, so the next request
  // tries again with a new one.
  if (!created->Start()) return nullptr;
  // The raw pointer is taken before the move below hands ownership to the server; the map and the
  // caller only borrow it.
  link = created.get();
  {
    std::lock_guard<std::mutex> lock(map_mu_);
    links_[project_id] = link;
  }
  host->AddModule(std::move(created));
  return link;
}

bool CProjectModuleRegistry::IsRunning(int32_t project_id) {
  CProjectModuleInterface* link = Find(project_id);
  return link != nullptr && link->IsRunning();
}

bool CProjectModuleRegistry::IsIdle(int32_t project_id) {
  CProjectModuleInterface* link = Find(project_id);
  return link != nullptr && link->IsIdle();
}

bool CProjectModuleRegistry::StopIfIdle(int32_t project_id) {
  CProjectModuleInterface* link = Find(project_id);
  if (link == nullptr) return false;
  // Taken after the lookup, so a group without a link returns at once instead of waiting for
  // another group's first start.
  std::lock_guard<std::mutex> start(start_mu_);
  return link->StopIfIdle();
}

void CProjectModuleRegistry::StopWhenIdle(int32_t project_id) {
  CProjectModuleInterface* link = Find(project_id);
  if (link == nullptr) return;
  std::lock_guard<std::mutex> start(start_mu_);
  link->StopWhenIdle();
}

SyncWaiter* CProjectModuleRegistry::PostSyncRequest(CManualResetEvent* event, int32_t project_id,
                                                    std::string_view command, int32_t param,
                                                    const char* payload) {
  CProjectModuleInterface* link = GetOrStart(project_id);
  if (link == nullptr) return nullptr;
  return link->PostSyncRequest(event, command, param, payload);
}

bool CProjectModuleRegistry::ReleaseSyncRequest(int32_t project_id, SyncWaiter* waiter) {
  if (waiter == nullptr) return false;
  // Links live as long as the server: the waiter list outlives a worker
  // that ended, so releasing never needs to start one.
  CProjectModuleInterface* link = Find(project_id);
  return link != nullptr && link->ReleaseSyncRequest(waiter);
}

bool IsProjectRunning(int32_t project_id) { return g_project_modules.IsRunning(project_id); }

bool IsProjectIdle(int32_t project_id) { return g_project_modules.IsIdle(project_id); }

bool StopProjectIfIdle(int32_t project_id) { return g_project_modules.StopIfIdle(project_id); }

void StopProjectWhenIdle(int32_t project_id) { g_project_modules.StopWhenIdle(project_id); }

SyncWaiter* PostProjectSyncRequest(CManualResetEvent* event, int32_t project_id,
                                   const char* command, int32_t param, const char* payload) {
  // A null command must stop here, since building a string_view from a null pointer is undefined.
  if (command == nullptr) return nullptr;
  return g_project_modules.PostSyncRequest(event, project_id, command, param, payload);
}

uint32_t TakeProjectSyncResult(SyncWaiter* waiter, uint32_t* param, std::string* payload) {
  if (waiter == nullptr) return 0;
  return waiter->TakeResult(param, payload);
}

bool ReleaseProjectSyncRequest(int32_t project_id, SyncWaiter* waiter) {
  return g_project_modules.ReleaseSyncRequest(project_id, waiter);
}

}  // namespace vorn
