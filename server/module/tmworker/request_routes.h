// The worker's route table: every request type it answers, the checks the
// request must pass, its handler, and where that handler runs (at once on
// the dispatcher thread, or as a job of a fair queue).
//
// This is the one place that knows every request. Adding one means a row
// here and the request's own file with its handler (job_context.h gives
// the handler's shape); the job kinds and the queues' handler tables are
// derived from the rows, so nothing else is numbered by hand.
//
// A type that has no row, or a request that fails its row's checks, gets
// the error reply without reaching a handler.

#ifndef VORN_SERVER_MODULE_TMWORKER_REQUEST_ROUTES_H_
#define VORN_SERVER_MODULE_TMWORKER_REQUEST_ROUTES_H_

#include <array>
#include <cstdint>

#include "server/module/tmworker/link/job_context.h"

namespace vorn {

// Checks a request must pass before anything handles it (bit masks).
constexpr unsigned kNeedParam = 1;          // parameter word not 0
constexpr unsigned kNeedPayload = 2;        // payload not empty
constexpr unsigned kNeedRecordPayload = 4;  // a zero byte with bytes after it

// Where a request's handler runs.
enum class RouteRun { kAtOnce, kMemoryJob, kTermJob, kDocumentJob };

struct RequestRoute {
  uint32_t type = 0;
  unsigned checks = 0;
  RouteRun run = RouteRun::kAtOnce;
  JobHandler handler = nullptr;
  // The administration window's jobs share one fairness key, so they start
  // in the order they were posted; every other job is keyed by its user.
  bool admin = false;
};

// The fairness key of the administration window's jobs.
constexpr uint32_t kAdministrationJobKey = 1;

// The row of `type`, or null.
const RequestRoute* FindRequestRoute(uint32_t type);

// True when `node` passes the checks of `checks`.
bool PassesRouteChecks(const MessageNode& node, unsigned checks);

// The queue a job route posts to. REQUIRES: route.run != kAtOnce.
JobQueueId RouteQueue(const RequestRoute& route);

// The job's kind: its row among the rows of its queue, counted from 1 in
// table order. 0 for a request answered at once.
int32_t RouteJobKind(const RequestRoute& route);

// Each queue's handler table, indexed by RouteJobKind.
std::array<JobHandlerTable, kJobQueueCount> RouteJobHandlers();

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_REQUEST_ROUTES_H_
