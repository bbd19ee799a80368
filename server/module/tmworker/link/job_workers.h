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
// A handler answers as job_context.h says; a job whose kind has no entry in
// its queue's table gets the error reply too.
//
// Threads: PostJob on the dispatcher thread; Start and Stop on the main
// thread. A worker that sees Stop first empties its queue, so it finishes
// every job already posted; long requests end early, since they see the
// context's `stopping` flag between their parts. No queue lock is held
// while a handler runs.

#ifndef VORN_SERVER_MODULE_TMWORKER_LINK_JOB_WORKERS_H_
#define VORN_SERVER_MODULE_TMWORKER_LINK_JOB_WORKERS_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "server/module/tmworker/link/job_context.h"
#include "server/module/tmworker/link/job_queue.h"
#include "server/module/tmworker/link/module_service_interface.h"

namespace vorn {

class CJobWorkers {
 public:
  static constexpr int kMemoryThreads = 2;

  // Every queue starts without handlers: its owner hands the tables over
  // with SetHandlers (the worker's module builds them from its route table).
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
  bool PostJob(JobQueueId queue, int32_t kind, uint32_t key, MessageNodePtr& node);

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
  std::array<CJobQueue, kJobQueueCount> queues_;
  std::array<JobHandlerTable, kJobQueueCount> handlers_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_LINK_JOB_WORKERS_H_
