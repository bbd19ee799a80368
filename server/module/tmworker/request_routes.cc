/*
 * Maps a request type to its row and derives from the rows what the job queues need.
 * FindRequestRoute gives the row, PassesRouteChecks applies its bit mask, and RouteQueue with
 * RouteJobKind says in which queue and under which number a job runs. RouteJobHandlers stores the
 * handlers at the places RouteJobKind names, so a kind and the table it indexes come from the same
 * count. The rows are constant and the kinds are counted once, at first use.
 */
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
  // Tested before the move, so when this returns false the node is still whole and still the
  // caller's.
  if (context.registry == nullptr || context.service == nullptr) return false;
  AnswerFileRequest(*context.service, *context.registry, std::move(node));
  return true;
}

// Listing, mounting and unmounting memory files.
bool HandleMountedFiles(JobContext& context, int32_t, MessageNodePtr& node) {
  if (context.mounted_files == nullptr || context.service == nullptr) {
    return false;
  }
  AnswerMountRequest(*context.service, *context.mounted_files, std::move(node));
  return true;
}

// Both bits, 1 | 2 = 3. The administration rows do not use this: they let a parameter of 0
// through, and the two clearings need no payload either.
constexpr unsigned kJobChecks = kNeedParam | kNeedPayload;
constexpr RouteRun kAtOnce = RouteRun::kAtOnce;
constexpr RouteRun kMemory = RouteRun::kMemoryJob;
constexpr RouteRun kTerm = RouteRun::kTermJob;
constexpr RouteRun kDocument = RouteRun::kDocumentJob;

// The order counts. A job's kind is its place among the rows of its queue, so a row put in the
// middle renumbers those after it. The administration rows go on where the ordinary ones stop: the
// nine memory rows are kinds 1 to 9 and exporting sentences is 10. A type listed twice would be
// answered by its first row.
constexpr RequestRoute kRoutes[] = {
    // The statistics and the creation of stores.
    {.type = kMsgMtList, .run = kAtOnce, .handler = HandleMtList},
    {.type = kMsgTmList, .run = kAtOnce, .handler = HandleTmList},
    {.type = kMsgNewTmDatabase, .run = kAtOnce, .handler = HandleNewTmDatabase},
    {.type = kMsgNewMtDatabase, .run = kAtOnce, .handler = HandleNewMtDatabase},
    // Memory jobs.
    {.type = kMsgGetTmRecord, .checks = kJobChecks, .run = kMemory, .handler = HandleGetTMRecord},
    {.type = kMsgStoreTm, .checks = kJobChecks, .run = kMemory, .handler = HandleStoreTM},
    {.type = kMsgUpdateTm, .checks = kJobChecks, .run = kMemory, .handler = HandleUpdateTM},
    {.type = kMsgConfirmTm, .checks = kJobChecks, .run = kMemory, .handler = HandleConfirmTM},
    {.type = kMsgRemoveTm, .checks = kJobChecks, .run = kMemory, .handler = HandleRemoveTM},
    {.type = kMsgSearchPhrase, .checks = kJobChecks, .run = kMemory, .handler = HandleSearchPhrase},
    {.type = kMsgQueryTm, .checks = kJobChecks, .run = kMemory, .handler = HandleQueryTM},
    {.type = kMsgUploadTm, .checks = kJobChecks, .run = kMemory, .handler = HandleUploadTM},
    {.type = kMsgGetSentences, .checks = kJobChecks, .run = kMemory, .handler = HandleGetSentences},
    // Term-base jobs.
    {.type = kMsgGetMtRecord, .checks = kJobChecks, .run = kTerm, .handler = HandleGetMTRecord},
    {.type = kMsgStoreMt, .checks = kJobChecks, .run = kTerm, .handler = HandleStoreMT},
    {.type = kMsgUpdateMt, .checks = kJobChecks, .run = kTerm, .handler = HandleUpdateMT},
    {.type = kMsgConfirmMt, .checks = kJobChecks, .run = kTerm, .handler = HandleConfirmMT},
    {.type = kMsgRemoveMt, .checks = kJobChecks, .run = kTerm, .handler = HandleRemoveMT},
    {.type = kMsgQueryMt, .checks = kJobChecks, .run = kTerm, .handler = HandleQueryMT},
    {.type = kMsgUploadMt, .checks = kJobChecks, .run = kTerm, .handler = HandleUploadMT},
    {.type = kMsgGetTerms, .checks = kJobChecks, .run = kTerm, .handler = HandleGetTerms},
    // Project files: the records at once, the transfers as document jobs.
    {.type = kMsgUploadFile,
     .checks = kNeedParam | kNeedRecordPayload,
     .run = kAtOnce,
     .handler = HandleFileRequest},
    {.type = kMsgUploadCompleted,
     .checks = kNeedParam | kNeedPayload,
     .run = kAtOnce,
     .handler = HandleFileRequest},
    {.type = kMsgGetFileList, .run = kAtOnce, .handler = HandleFileRequest},
    {.type = kMsgGetFileInfo, .checks = kNeedPayload, .run = kAtOnce, .handler = HandleFileRequest},
    {.type = kMsgUpdateFileInfo,
     .checks = kNeedParam | kNeedRecordPayload,
     .run = kAtOnce,
     .handler = HandleFileRequest},
    {.type = kMsgGetFile, .checks = kJobChecks, .run = kDocument, .handler = HandleFileRequest},
    {.type = kMsgSyncFile, .checks = kJobChecks, .run = kDocument, .handler = HandleFileRequest},
    {.type = kMsgRemoveFile, .checks = kNeedParam, .run = kAtOnce, .handler = HandleFileRequest},
    // The administration window: lists and mounts at once, the exports,
    // imports and clearings as jobs under one key.
    {.type = kMsgFuncGetMtList, .run = kAtOnce, .handler = HandleFuncGetMtList},
    {.type = kMsgFuncGetTmList, .run = kAtOnce, .handler = HandleFuncGetTmList},
    {.type = kMsgFuncGetExtTmList, .run = kAtOnce, .handler = HandleMountedFiles},
    {.type = kMsgFuncAddExtTm,
     .checks = kNeedPayload,
     .run = kAtOnce,
     .handler = HandleMountedFiles},
    {.type = kMsgFuncRemoveExtTm,
     .checks = kNeedPayload,
     .run = kAtOnce,
     .handler = HandleMountedFiles},
    {.type = kMsgFuncExportTermDatabase,
     .checks = kNeedPayload,
     .run = kTerm,
     .handler = HandleExportTermDatabase,
     .admin = true},
    {.type = kMsgFuncImportTermDatabase,
     .checks = kNeedPayload,
     .run = kTerm,
     .handler = HandleImportTermDatabase,
     .admin = true},
    {.type = kMsgFuncRemoveTerms, .run = kTerm, .handler = HandleRemoveTerms, .admin = true},
    {.type = kMsgFuncExportSentences,
     .checks = kNeedPayload,
     .run = kMemory,
     .handler = HandleExportSentences,
     .admin = true},
    {.type = kMsgFuncImportSentences,
     .checks = kNeedPayload,
     .run = kMemory,
     .handler = HandleImportSentences,
     .admin = true},
    {.type = kMsgFuncRemoveSentences,
     .run = kMemory,
     .handler = HandleRemoveSentences,
     .admin = true},
};

constexpr size_t kRouteCount = sizeof(kRoutes) / sizeof(kRoutes[0]);

// Kinds counted per queue, once, in table order.
struct RouteKinds {
  std::array<int32_t, kRouteCount> kind{};
  RouteKinds() {
    std::array<int32_t, kJobQueueCount> next{};
    for (size_t i = 0; i < kRouteCount; ++i) {
      if (kRoutes[i].run == RouteRun::kAtOnce) continue;
      // Counted up before it is stored, so a queue's first job is 1. HandleStoreMT's row is the
      // second of the term queue and gets 2, whatever the memory rows before it counted.
      kind[i] = ++next[static_cast<int>(RouteQueue(kRoutes[i]))];
    }
  }
};

const RouteKinds& Kinds() {
  // Built at the first call, which C++ does once even when threads race for it; the count also
  // does not depend on the order in which static objects of different files are constructed.
  static const RouteKinds kinds;
  return kinds;
}

}  // namespace

// The result points into the table itself, which RouteJobKind depends on.
const RequestRoute* FindRequestRoute(uint32_t type) {
  for (const RequestRoute& route : kRoutes) {
    if (route.type == type) return &route;
  }
  return nullptr;
}

// A bit that is not set skips its check, so a row with checks 0 lets through a request with
// neither parameter nor payload.
bool PassesRouteChecks(const MessageNode& node, unsigned checks) {
  if ((checks & kNeedParam) != 0 && node.param == 0) return false;
  if ((checks & kNeedPayload) != 0 && node.payload.empty()) return false;
  if ((checks & kNeedRecordPayload) != 0) {
    size_t zero = node.payload.find('\0');
    // The first zero byte decides. Two letters and a zero are 3 bytes with the zero at 2, and 2 +
    // 1 >= 3 refuses them; one byte more passes.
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
  // Rows answered at once end here too and would name the memory queue, so callers test route.run
  // first, as both loops in this file do.
  return JobQueueId::kMemory;
}

int32_t RouteJobKind(const RequestRoute& route) {
  // The row number is the distance from the table's start, so `route` must be the row itself, as
  // FindRequestRoute returns it; a copy would give a meaningless index.
  return Kinds().kind[static_cast<size_t>(&route - kRoutes)];
}

std::array<JobHandlerTable, kJobQueueCount> RouteJobHandlers() {
  std::array<JobHandlerTable, kJobQueueCount> tables;
  for (const RequestRoute& route : kRoutes) {
    if (route.run == RouteRun::kAtOnce) continue;
    JobHandlerTable& table = tables[static_cast<int>(RouteQueue(route))];
    const size_t kind = static_cast<size_t>(RouteJobKind(route));
    // Kinds rise by one within a queue, so a table grows slot by slot. The first job makes two
    // slots, and slot 0 stays null because no job has kind 0.
    if (table.size() <= kind) table.resize(kind + 1, nullptr);
    table[kind] = route.handler;
  }
  return tables;
}

}  // namespace vorn
