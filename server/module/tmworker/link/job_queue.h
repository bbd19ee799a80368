// A fair queue of long requests, and the jobs it holds.
//
// Each key (the requesting user's id; one fixed key for every command of the
// administration window) has its own first-in first-out list, and the keys
// that have jobs waiting take turns, one job each. So one user's long upload
// cannot hold back the searches of everybody else, while each user's own
// requests still start in the order they arrived.
//
// Example: A1..A5 queued, then B1, while the worker is busy: the jobs start
// in the order A1 B1 A2 A3 A4 A5.
//
// Thread-safe: Push is called on the dispatcher thread, Pop, FreeJob and
// WaitForWork on the job threads. The queue's mutex guards every field and
// is never held while a job runs.

#ifndef VORN_SERVER_MODULE_TMWORKER_LINK_JOB_QUEUE_H_
#define VORN_SERVER_MODULE_TMWORKER_LINK_JOB_QUEUE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "server/module/tmworker/link/module_service_interface.h"

namespace vorn {

// One queued request. The job hands its node to the handler, which turns
// it into the reply.
struct Job {
  Job* next = nullptr;  // link of the free list
  MessageNodePtr node;  // the request
  int32_t kind = 0;     // selects the handler
  uint32_t key = 0;     // the fairness key
};

class CJobQueue {
 public:
  // Wake-ups counted at most; more pushes than this while every worker is
  // busy lose nothing, because a woken worker empties the whole queue.
  static constexpr int kMaxPendingWakeups = 1000;

  CJobQueue() = default;
  CJobQueue(const CJobQueue&) = delete;
  CJobQueue& operator=(const CJobQueue&) = delete;

  // Jobs still waiting are dropped without running: their requests get no
  // reply, which is fine because the link has ended by then.
  ~CJobQueue();

  // A job from the free list, or a new one; null when memory is exhausted.
  Job* AllocJob();

  // Gives a finished job back for reuse.
  void FreeJob(Job* job);

  // Appends the job to its key's list (job->key) and wakes one worker.
  void Push(Job* job);

  // The next job by the turn order, or null when none waits.
  Job* Pop();

  // Blocks until a wake-up is counted (true, one wake-up consumed) or
  // `stop` is set (false). A set stop wins over a pending wake-up.
  bool WaitForWork(const std::atomic<bool>& stop);

  // Wakes every waiting worker so that it looks at its stop flag.
  void WakeAll();

  // Number of jobs waiting, for tests.
  size_t WaitingCount();

 private:
  std::mutex mutex_;
  std::condition_variable wakeup_;
  Job* free_list_ = nullptr;
  std::map<uint32_t, std::deque<Job*>> lists_by_key_;
  // Keys with jobs waiting, each at most once, in the order of their next turn.
  std::deque<uint32_t> key_ring_;
  int pending_wakeups_ = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_LINK_JOB_QUEUE_H_
