// The job threads of the worker and the three fair queues they take from.
//
// Long requests (record, search and edit commands, document transfers and
// the administration window's exports and imports) run here, not on the
// dispatcher thread:
//   translation memories  one queue, two threads
//   term bases            one queue, one thread
//   project documents     one queue, one thread
// Two jobs of the memory queue, even of one key, may run at once; the
// stores' reader/writer locks keep them consistent, and the order within a
// key is an order of starting, not of finishing.
//
// A handler answers the request itself by moving the node into a reply and
// returns true; when it returns false, leaves the node in place, has no
// entry for the job's kind or throws, the worker sends the error reply.
//
// Threads: PostJob on the dispatcher thread; Start and Stop on the main
// thread. A worker sees Stop only while it waits, so it finishes every job
// already in its queue first; long requests end early, since they see the
// context's `stopping` flag between their parts. No queue lock is held
// while a handler runs.

#ifndef VORN_SERVER_MODULE_TMWORKER_JOB_WORKERS_H_
#define VORN_SERVER_MODULE_TMWORKER_JOB_WORKERS_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "server/module/tmworker/job_queue.h"
#include "server/module/tmworker/module_service_interface.h"

namespace vorn {

class CExternalTMSet;
class CProjectFileRegistry;
class CTermDatabaseSet;
class CTMDatabaseSet;
class CTMQueryCacheSet;

// What a job handler may use. The pointers outlive the job threads.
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
};


using JobHandler = bool (*)(JobContext& context, int32_t kind,
                            MessageNodePtr& node);
// Indexed by kind; a null entry, or a kind beyond the end, has no handler.
using JobHandlerTable = std::vector<JobHandler>;

enum class JobQueueId { kMemory = 0, kTerm = 1, kDocument = 2 };

class CJobWorkers {
 public:
  static constexpr int kMemoryThreads = 2;

  // The handler tables default to those of job_handlers.h.
  explicit CJobWorkers(const JobContext& context);
  ~CJobWorkers();  // stops the threads
  CJobWorkers(const CJobWorkers&) = delete;
  CJobWorkers& operator=(const CJobWorkers&) = delete;

  // Replaces a queue's handler table. REQUIRES: before Start.
  void SetHandlers(JobQueueId queue, JobHandlerTable handlers);
  // Starts the memory threads, then the term-base thread, then the
  // document thread. False when a thread cannot be started; whatever was
  // started is stopped again.
  bool Start();

  // Stops every thread; each finishes the jobs already in its queue first.
  // Idempotent.
  void Stop();

  // Queues the request. On success the node belongs to the job; false
  // (no job could be allocated) leaves it with the caller, which sends the
  // error reply.
  bool PostJob(JobQueueId queue, int32_t kind, uint32_t key,
               MessageNodePtr& node);

  CJobQueue& queue(JobQueueId id) { return queues_[static_cast<int>(id)]; }

 private:
  struct Worker {
    JobQueueId queue;
    std::thread thread;
    std::atomic<bool> stop{false};
  };

  void RunWorker(Worker* worker);
  void RunJob(JobQueueId queue, Job* job);

  std::atomic<bool> stopping_{false};
  JobContext context_;  // its `stopping` names stopping_
  std::array<CJobQueue, 3> queues_;
  std::array<JobHandlerTable, 3> handlers_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_JOB_WORKERS_H_
