#include "server/module/tmworker/request_routes.h"

#include <string>
#include <utility>

#include "server/module/tmworker/memory/mount_requests.h"
#include "server/module/tmworker/memory/store_list_requests.h"
#include "server/module/tmworker/memory/term_edit_requests.h"
#include "server/module/tmworker/memory/term_export_import.h"
#include "server/module/tmworker/memory/term_requests.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "server/module/tmworker/memory/tm_export_import.h"
#include "server/module/tmworker/memory/tm_record_pages.h"
#include "server/module/tmworker/memory/tm_search_requests.h"
#include "server/module/tmworker/project/project_file_requests.h"
#include "shared/pipe_message.h"

namespace vorn {
namespace {

// The project-file requests, the record commands at once and get_file and
// sync_file as document jobs, share one entry point.
bool HandleFileRequest(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.registry == nullptr || context.service == nullptr) return false;
  AnswerFileRequest(*context.service, *context.registry, std::move(node));
  return true;
}

// Listing, mounting and unmounting memory files.
bool HandleMountedFiles(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.mounted_files == nullptr || context.service == nullptr) {
    return false;
  }
  AnswerMountRequest(*context.service, *context.mounted_files,
                     std::move(node));
  return true;
}

constexpr unsigned kJobChecks = kNeedParam | kNeedPayload;
constexpr RouteRun kAtOnce = RouteRun::kAtOnce;
constexpr RouteRun kMemory = RouteRun::kMemoryJob;
constexpr RouteRun kTerm = RouteRun::kTermJob;
constexpr RouteRun kDocument = RouteRun::kDocumentJob;

constexpr RequestRoute kRoutes[] = {
    // The statistics and the creation of stores.
    {kMsgMtList, 0, kAtOnce, HandleMtList, false},
    {kMsgTmList, 0, kAtOnce, HandleTmList, false},
    {kMsgNewTmDatabase, 0, kAtOnce, HandleNewTmDatabase, false},
    {kMsgNewMtDatabase, 0, kAtOnce, HandleNewMtDatabase, false},
    // Memory jobs.
    {kMsgGetTmRecord, kJobChecks, kMemory, HandleGetTMRecord, false},
    {kMsgStoreTm, kJobChecks, kMemory, HandleStoreTM, false},
    {kMsgUpdateTm, kJobChecks, kMemory, HandleUpdateTM, false},
    {kMsgConfirmTm, kJobChecks, kMemory, HandleConfirmTM, false},
    {kMsgRemoveTm, kJobChecks, kMemory, HandleRemoveTM, false},
    {kMsgSearchPhrase, kJobChecks, kMemory, HandleSearchPhrase, false},
    {kMsgQueryTm, kJobChecks, kMemory, HandleQueryTM, false},
    {kMsgUploadTm, kJobChecks, kMemory, HandleUploadTM, false},
    {kMsgGetSentences, kJobChecks, kMemory, HandleGetSentences, false},
    // Term-base jobs.
    {kMsgGetMtRecord, kJobChecks, kTerm, HandleGetMTRecord, false},
    {kMsgStoreMt, kJobChecks, kTerm, HandleStoreMT, false},
    {kMsgUpdateMt, kJobChecks, kTerm, HandleUpdateMT, false},
    {kMsgConfirmMt, kJobChecks, kTerm, HandleConfirmMT, false},
    {kMsgRemoveMt, kJobChecks, kTerm, HandleRemoveMT, false},
    {kMsgQueryMt, kJobChecks, kTerm, HandleQueryMT, false},
    {kMsgUploadMt, kJobChecks, kTerm, HandleUploadMT, false},
    {kMsgGetTerms, kJobChecks, kTerm, HandleGetTerms, false},
    // Project files: the records at once, the transfers as document jobs.
    {kMsgUploadFile, kNeedParam | kNeedRecordPayload, kAtOnce, HandleFileRequest, false},
    {kMsgUploadCompleted, kNeedParam | kNeedPayload, kAtOnce, HandleFileRequest, false},
    {kMsgGetFileList, 0, kAtOnce, HandleFileRequest, false},
    {kMsgGetFileInfo, kNeedPayload, kAtOnce, HandleFileRequest, false},
    {kMsgUpdateFileInfo, kNeedParam | kNeedRecordPayload, kAtOnce, HandleFileRequest, false},
    {kMsgGetFile, kJobChecks, kDocument, HandleFileRequest, false},
    {kMsgSyncFile, kJobChecks, kDocument, HandleFileRequest, false},
    {kMsgRemoveFile, kNeedParam, kAtOnce, HandleFileRequest, false},
    // The administration window: lists and mounts at once, the exports,
    // imports and clearings as jobs under one key.
    {kMsgFuncGetMtList, 0, kAtOnce, HandleFuncGetMtList, false},
    {kMsgFuncGetTmList, 0, kAtOnce, HandleFuncGetTmList, false},
    {kMsgFuncGetExtTmList, 0, kAtOnce, HandleMountedFiles, false},
    {kMsgFuncAddExtTm, kNeedPayload, kAtOnce, HandleMountedFiles, false},
    {kMsgFuncRemoveExtTm, kNeedPayload, kAtOnce, HandleMountedFiles, false},
    {kMsgFuncExportTermDatabase, kNeedPayload, kTerm, HandleExportTermDatabase, true},
    {kMsgFuncImportTermDatabase, kNeedPayload, kTerm, HandleImportTermDatabase, true},
    {kMsgFuncRemoveTerms, 0, kTerm, HandleRemoveTerms, true},
    {kMsgFuncExportSentences, kNeedPayload, kMemory, HandleExportSentences, true},
    {kMsgFuncImportSentences, kNeedPayload, kMemory, HandleImportSentences, true},
    {kMsgFuncRemoveSentences, 0, kMemory, HandleRemoveSentences, true},
};

constexpr size_t kRouteCount = sizeof(kRoutes) / sizeof(kRoutes[0]);

// Kinds counted per queue, once, in table order.
struct RouteKinds {
  std::array<int32_t, kRouteCount> kind{};
  RouteKinds() {
    std::array<int32_t, kJobQueueCount> next{};
    for (size_t i = 0; i < kRouteCount; ++i) {
      if (kRoutes[i].run == RouteRun::kAtOnce) continue;
      kind[i] = ++next[static_cast<int>(RouteQueue(kRoutes[i]))];
    }
  }
};

const RouteKinds& Kinds() {
  static const RouteKinds kinds;
  return kinds;
}

}  // namespace

const RequestRoute* FindRequestRoute(uint32_t type) {
  for (const RequestRoute& route : kRoutes) {
    if (route.type == type) return &route;
  }
  return nullptr;
}

bool PassesRouteChecks(const MessageNode& node, unsigned checks) {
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

JobQueueId RouteQueue(const RequestRoute& route) {
  switch (route.run) {
    case RouteRun::kTermJob:
      return JobQueueId::kTerm;
    case RouteRun::kDocumentJob:
      return JobQueueId::kDocument;
    case RouteRun::kMemoryJob:
    case RouteRun::kAtOnce:
      break;
  }
  return JobQueueId::kMemory;
}

int32_t RouteJobKind(const RequestRoute& route) {
  return Kinds().kind[static_cast<size_t>(&route - kRoutes)];
}

std::array<JobHandlerTable, kJobQueueCount> RouteJobHandlers() {
  std::array<JobHandlerTable, kJobQueueCount> tables;
  for (const RequestRoute& route : kRoutes) {
    if (route.run == RouteRun::kAtOnce) continue;
    JobHandlerTable& table = tables[static_cast<int>(RouteQueue(route))];
    const size_t kind = static_cast<size_t>(RouteJobKind(route));
    if (table.size() <= kind) table.resize(kind + 1, nullptr);
    table[kind] = route.handler;
  }
  return tables;
}

}  // namespace vorn
