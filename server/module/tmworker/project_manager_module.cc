#include "server/module/tmworker/project_manager_module.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "server/module/tmworker/job_handlers.h"
#include "server/module/tmworker/mount_requests.h"
#include "server/module/tmworker/project_file_requests.h"
#include "shared/binary_io.h"
#include "shared/json.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"

namespace vorn {
namespace {

// Checks a request must pass before anything handles it.
constexpr unsigned kNeedParam = 1;         // parameter word not 0
constexpr unsigned kNeedPayload = 2;       // payload not empty
constexpr unsigned kNeedRecordPayload = 4;  // a zero byte with bytes after it

enum class Action {
  kMtList,
  kTmList,
  kNewTmDatabase,
  kNewMtDatabase,
  kPostMemoryJob,
  kPostTermJob,
  kPostDocumentJob,
  kFileRecord,
  kFuncGetMtList,
  kFuncGetTmList,
  kMountedFiles,  // listing, mounting and unmounting memory files
};

struct Route {
  uint32_t type;
  unsigned checks;
  Action action;
  int32_t kind;  // job kind for the posting actions
  bool admin;    // administration jobs share one fairness key
};

// The dispatch table. A type that is not here gets the error reply.
constexpr Route kRoutes[] = {
    {kMsgMtList, 0, Action::kMtList, 0, false},
    {kMsgTmList, 0, Action::kTmList, 0, false},
    {kMsgNewTmDatabase, 0, Action::kNewTmDatabase, 0, false},
    {kMsgNewMtDatabase, 0, Action::kNewMtDatabase, 0, false},
    {kMsgGetTmRecord, kNeedParam | kNeedPayload, Action::kPostMemoryJob, kJobGetTmRecord, false},
    {kMsgStoreTm, kNeedParam | kNeedPayload, Action::kPostMemoryJob, kJobStoreTm, false},
    {kMsgUpdateTm, kNeedParam | kNeedPayload, Action::kPostMemoryJob, kJobUpdateTm, false},
    {kMsgConfirmTm, kNeedParam | kNeedPayload, Action::kPostMemoryJob, kJobConfirmTm, false},
    {kMsgRemoveTm, kNeedParam | kNeedPayload, Action::kPostMemoryJob, kJobRemoveTm, false},
    {kMsgSearchPhrase, kNeedParam | kNeedPayload, Action::kPostMemoryJob, kJobSearchPhrase, false},
    {kMsgQueryTm, kNeedParam | kNeedPayload, Action::kPostMemoryJob, kJobQueryTm, false},
    {kMsgUploadTm, kNeedParam | kNeedPayload, Action::kPostMemoryJob, kJobUploadTm, false},
    {kMsgGetSentences, kNeedParam | kNeedPayload, Action::kPostMemoryJob, kJobGetSentences, false},
    {kMsgGetMtRecord, kNeedParam | kNeedPayload, Action::kPostTermJob, kJobGetMtRecord, false},
    {kMsgStoreMt, kNeedParam | kNeedPayload, Action::kPostTermJob, kJobStoreMt, false},
    {kMsgUpdateMt, kNeedParam | kNeedPayload, Action::kPostTermJob, kJobUpdateMt, false},
    {kMsgConfirmMt, kNeedParam | kNeedPayload, Action::kPostTermJob, kJobConfirmMt, false},
    {kMsgRemoveMt, kNeedParam | kNeedPayload, Action::kPostTermJob, kJobRemoveMt, false},
    {kMsgQueryMt, kNeedParam | kNeedPayload, Action::kPostTermJob, kJobQueryMt, false},
    {kMsgUploadMt, kNeedParam | kNeedPayload, Action::kPostTermJob, kJobUploadMt, false},
    {kMsgGetTerms, kNeedParam | kNeedPayload, Action::kPostTermJob, kJobGetTerms, false},
    {kMsgUploadFile, kNeedParam | kNeedRecordPayload, Action::kFileRecord, 0, false},
    {kMsgUploadCompleted, kNeedParam | kNeedPayload, Action::kFileRecord, 0, false},
    {kMsgGetFileList, 0, Action::kFileRecord, 0, false},
    {kMsgGetFileInfo, kNeedPayload, Action::kFileRecord, 0, false},
    {kMsgUpdateFileInfo, kNeedParam | kNeedRecordPayload, Action::kFileRecord, 0, false},
    {kMsgGetFile, kNeedParam | kNeedPayload, Action::kPostDocumentJob, kJobGetFile, false},
    {kMsgSyncFile, kNeedParam | kNeedPayload, Action::kPostDocumentJob, kJobSyncFile, false},
    {kMsgRemoveFile, kNeedParam, Action::kFileRecord, 0, false},
    {kMsgFuncGetMtList, 0, Action::kFuncGetMtList, 0, false},
    {kMsgFuncGetTmList, 0, Action::kFuncGetTmList, 0, false},
    {kMsgFuncGetExtTmList, 0, Action::kMountedFiles, 0, false},
    {kMsgFuncAddExtTm, kNeedPayload, Action::kMountedFiles, 0, false},
    {kMsgFuncRemoveExtTm, kNeedPayload, Action::kMountedFiles, 0, false},
    {kMsgFuncExportTermDatabase, kNeedPayload, Action::kPostTermJob, kJobExportTermDatabase, true},
    {kMsgFuncImportTermDatabase, kNeedPayload, Action::kPostTermJob, kJobImportTermDatabase, true},
    {kMsgFuncRemoveTerms, 0, Action::kPostTermJob, kJobRemoveTerms, true},
    {kMsgFuncExportSentences, kNeedPayload, Action::kPostMemoryJob, kJobExportSentences, true},
    {kMsgFuncImportSentences, kNeedPayload, Action::kPostMemoryJob, kJobImportSentences, true},
    {kMsgFuncRemoveSentences, 0, Action::kPostMemoryJob, kJobRemoveSentences, true},
};

const Route* FindRoute(uint32_t type) {
  for (const Route& route : kRoutes) {
    if (route.type == type) return &route;
  }
  return nullptr;
}

bool PassesChecks(const MessageNode& node, unsigned checks) {
  if ((checks & kNeedParam) != 0 && node.param == 0) return false;
  if ((checks & kNeedPayload) != 0 && node.payload.empty()) return false;
  if ((checks & kNeedRecordPayload) != 0) {
    size_t zero = node.payload.find('\0');
    if (zero == std::string::npos || zero + 1 >= node.payload.size()) {
      return false;
    }
  }
  return true;
}

// Languages of a create request come numbered 1 to 8.
constexpr uint32_t kFirstLanguage = 1;
constexpr uint32_t kLastLanguage = 8;

}  // namespace

CProjectManagerModule::CProjectManagerModule(std::string module_name,
                                             std::string program_folder,
                                             int32_t group, int server_pid)
    : CModuleServiceInterface(std::move(module_name),
                              std::move(program_folder), server_pid),
      group_(group),
      terms_(group),
      memories_(group),
      mounted_files_(&memories_),
      registry_(this->program_folder(), static_cast<uint32_t>(group)),
      job_workers_(JobContext{this, &terms_, &memories_, &registry_,
                              &query_caches_, &mounted_files_}),
      group_database_(&terms_, &memories_,
                      this->program_folder() + "database/", group) {}

CProjectManagerModule::~CProjectManagerModule() {
  // The threads use the stores and the service: end them first.
  group_database_.StopAutosave();
  job_workers_.Stop();
}

bool CProjectManagerModule::StartJobThreads() { return job_workers_.Start(); }

void CProjectManagerModule::StopJobThreads() { job_workers_.Stop(); }

void CProjectManagerModule::OnStart() {
  group_database_.Load();
  // Mounts the memory files the group file lists; from now on every mount
  // and unmount hands the new list to the memory set for the next save.
  CTMDatabaseSet* memories = &memories_;
  AttachMountedFiles(mounted_files_, memories_.mounted_paths(),
                     [memories](const std::vector<std::u16string>& paths) {
                       memories->SetMountedPaths(paths);
                     });
  registry_.Load();
  CProjectFileRegistry* registry = &registry_;
  group_database_.SetTickHook([registry] { registry->SaveDueFiles(); });
  if (!group_database_.StartAutosave()) {
    // The stop still saves everything; only the periodic saves are lost.
    std::fprintf(stderr, "tmworker: the autosave thread did not start\n");
  }
}

void CProjectManagerModule::OnSave() {
  if (!group_database_.Save()) {
    std::fprintf(stderr, "tmworker: saving %s failed\n",
                 group_database_.path().c_str());
  }
  registry_.SaveAll();
}

void CProjectManagerModule::OnStop() {
  // Counts as failed until both saves are known to have succeeded, so an
  // exception on the way out is a failure too.
  final_save_failed_ = true;
  group_database_.StopAutosave();
  job_workers_.Stop();
  const bool group_saved = group_database_.Save();
  if (!group_saved) {
    std::fprintf(stderr, "tmworker: saving %s failed\n",
                 group_database_.path().c_str());
  }
  const bool files_saved = registry_.SaveAll();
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
  const Route* route = FindRoute(node->type);
  if (route == nullptr || !PassesChecks(*node, route->checks)) return;
  const uint32_t key = route->admin ? kAdministrationJobKey : node->param;
  switch (route->action) {
    case Action::kMtList:
      AnswerStatistics(node, false);
      return;
    case Action::kTmList:
      AnswerStatistics(node, true);
      return;
    case Action::kNewTmDatabase:
      AnswerCreate(node, true);
      return;
    case Action::kNewMtDatabase:
      AnswerCreate(node, false);
      return;
    case Action::kPostMemoryJob:
      job_workers_.PostJob(JobQueueId::kMemory, route->kind, key, node);
      return;
    case Action::kPostTermJob:
      job_workers_.PostJob(JobQueueId::kTerm, route->kind, key, node);
      return;
    case Action::kPostDocumentJob:
      job_workers_.PostJob(JobQueueId::kDocument, route->kind, key, node);
      return;
    case Action::kFileRecord:
      AnswerFileRequest(*this, registry_, std::move(node));
      return;
    case Action::kFuncGetMtList:
      AnswerStoreRows(node, false);
      return;
    case Action::kFuncGetTmList:
      AnswerStoreRows(node, true);
      return;
    case Action::kMountedFiles:
      AnswerMountRequest(*this, mounted_files_, std::move(node));
      return;
  }
}

void CProjectManagerModule::AnswerStatistics(MessageNodePtr& node,
                                             bool memories) {
  std::vector<StoreStatistics> rows;
  if (memories) {
    memories_.GetStatistics(node->param, &rows, kInlineStatisticsLockMs);
  } else {
    terms_.GetStatistics(node->param, &rows, kInlineStatisticsLockMs);
  }
  JsonArray array;
  for (const StoreStatistics& row : rows) {
    JsonObject object;
    object["src"] = JsonValue(static_cast<int32_t>(row.source_language() + 1));
    object["tar"] = JsonValue(static_cast<int32_t>(row.target_language() + 1));
    object["reviewed"] = JsonValue(static_cast<int32_t>(row.confirmed));
    object["not_reviewed"] = JsonValue(static_cast<int32_t>(row.unconfirmed));
    array.emplace_back(std::move(object));
  }
  std::string text;
  WriteJsonArrayCompact(&text, array);
  SendStringReply(std::move(node), kMsgJsonReply, text);
}

void CProjectManagerModule::AnswerCreate(MessageNodePtr& node, bool memories) {
  const uint32_t source = node->param >> 16;
  const uint32_t target = node->param & 0xFFFF;
  int result = -1;
  if (source >= kFirstLanguage && source <= kLastLanguage &&
      target >= kFirstLanguage && target <= kLastLanguage && source != target) {
    const uint16_t s = static_cast<uint16_t>(source - 1);
    const uint16_t t = static_cast<uint16_t>(target - 1);
    bool created = false;
    if (memories) {
      if (memories_.Find(s, t) != nullptr) {
        result = 0;
      } else {
        result = memories_.Create(s, t, &created) != nullptr ? 1 : -1;
      }
    } else {
      if (terms_.Find(s, t) != nullptr) {
        result = 0;
      } else {
        result = terms_.Create(s, t, &created) != nullptr ? 1 : -1;
      }
    }
  }
  SendStringReply(std::move(node), kMsgJsonReply,
                  "{\"ret\":" + std::to_string(result) + "}");
}

void CProjectManagerModule::AnswerStoreRows(MessageNodePtr& node,
                                            bool memories) {
  std::vector<StoreStatistics> statistics;
  if (memories) {
    memories_.GetStatistics(0, &statistics, kInlineStatisticsLockMs);
  } else {
    terms_.GetStatistics(0, &statistics, kInlineStatisticsLockMs);
  }
  if (statistics.empty()) return;
  std::vector<TM_INFO_RECORD> rows;
  for (const StoreStatistics& entry : statistics) {
    TM_INFO_RECORD row;
    row.LanguagePair = static_cast<int32_t>(entry.pair_key);
    row.CountA = static_cast<int32_t>(entry.confirmed);
    row.CountB = static_cast<int32_t>(entry.unconfirmed);
    rows.push_back(std::move(row));
  }
  std::string payload;
  BinaryWriter writer(&payload);
  if (!WriteTMInfoList(rows, &writer)) return;
  const uint32_t type = node->type;
  SendReply(std::move(node), type, 0, payload.data(),
            static_cast<ptrdiff_t>(payload.size()));
}

}  // namespace vorn
