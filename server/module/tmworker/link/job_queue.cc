/*
 * Hands out jobs in turns between keys and recycles the job objects. A job goes from AllocJob
 * through Push and Pop to FreeJob, and the queue owns it only while it sits in a key's list or in
 * the free list. Wake-ups are counted apart from the jobs, so a wake-up does not promise that Pop
 * finds one.
 */
#include "server/module/tmworker/link/job_queue.h"

#include <algorithm>
#include <new>

namespace vorn {

// A popped job not yet given back is in neither list and is not deleted here, so the job threads
// must have ended first.
CJobQueue::~CJobQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, list] : lists_by_key_) {
    for (Job* job : list) delete job;
  }
  lists_by_key_.clear();
  key_ring_.clear();
  while (free_list_ != nullptr) {
    Job* job = free_list_;
    free_list_ = job->next;
    delete job;
  }
}

Job* CJobQueue::AllocJob() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_list_ != nullptr) {
      Job* job = free_list_;
      free_list_ = job->next;
      job->next = nullptr;
      job->node.reset();
      job->kind = 0;
      job->key = 0;
      return job;
    }
  }
  return new (std::nothrow) Job();
}

void CJobQueue::FreeJob(Job* job) {
  if (job == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Releases a request left unanswered now, not when the job is reused.
  job->node.reset();
  job->next = free_list_;
  free_list_ = job;
}

void CJobQueue::Push(Job* job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lists_by_key_[job->key].push_back(job);
    // A second entry would give the key two turns per round.
    if (std::find(key_ring_.begin(), key_ring_.end(), job->key) == key_ring_.end()) {
      key_ring_.push_back(job->key);
    }
    if (pending_wakeups_ < kMaxPendingWakeups) ++pending_wakeups_;
  }
  wakeup_.notify_one();
}

Job* CJobQueue::Pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!key_ring_.empty()) {
    uint32_t key = key_ring_.front();
    key_ring_.pop_front();
    auto it = lists_by_key_.find(key);
    if (it == lists_by_key_.end() || it->second.empty()) continue;
    Job* job = it->second.front();
    it->second.pop_front();
    // Going to the back is what makes the turns: with A1, A2 and B1 waiting, taking A1 turns the
    // ring A B into B A, so B1 is next.
    if (!it->second.empty()) key_ring_.push_back(key);
    return job;
  }
  return nullptr;
}

bool CJobQueue::WaitForWork(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count keeps a Push made while no worker waits from being lost. After one worker has
  // emptied the queue, leftover counts only cause rounds in which Pop returns null.
  wakeup_.wait(lock, [&] { return stop.load() || pending_wakeups_ > 0; });
  if (stop.load()) return false;
  --pending_wakeups_;
  return true;
}

void CJobQueue::WakeAll() {
  // Taking the mutex orders the caller's stop flag before the waiters'
  // predicate check, so no waiter can miss it.
  { std::lock_guard<std::mutex> lock(mutex_); }
  // Workers sharing the queue have separate stop flags, so all must wake; those not stopped wait
  // again.
  wakeup_.notify_all();
}

size_t CJobQueue::WaitingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto& [key, list] : lists_by_key_) count += list.size();
  return count;
}

}  // namespace vorn
