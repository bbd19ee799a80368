#include "server/web/session/password_check_pool.h"

#include <algorithm>
#include <utility>

namespace vorn {

CPasswordCheckPool::~CPasswordCheckPool() { Stop(); }

void CPasswordCheckPool::Start(ThreadHook on_thread_start, ThreadHook on_thread_end) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_ || !threads_.empty()) return;
    running_ = true;
  }
  on_thread_start_ = std::move(on_thread_start);
  on_thread_end_ = std::move(on_thread_end);
  for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Run(kLanes); });
  for (int i = 0; i < kKnownThreads; ++i) threads_.emplace_back([this] { Run(1); });
}

bool CPasswordCheckPool::Post(uint32_t key, Lane lane, Job job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return false;
    auto found = keys_.find(key);
    if (found != keys_.end()) {
      if (lane == Lane::kSuspect) DemoteLocked(key);
      lane = found->second.lane;
    }
    const bool suspect = lane == Lane::kSuspect;
    const size_t per_key = suspect ? kMaxSuspectWaitingPerKey : kMaxWaitingPerKey;
    const size_t per_lane = suspect ? kMaxSuspectWaiting : kMaxWaiting;
    if (Waiting(lane) >= per_lane) return false;
    if (found != keys_.end() && found->second.jobs.size() >= per_key) return false;
    KeyQueue& queue = keys_[key];
    queue.lane = lane;
    // A new key, or one whose only job runs, joins the end of the turns.
    if (queue.jobs.empty() && !queue.running) Ring(lane).push_back(key);
    queue.jobs.push_back(std::move(job));
    ++Waiting(lane);
  }
  // All: a thread kept for known keys cannot take every job.
  cv_.notify_all();
  return true;
}

void CPasswordCheckPool::Demote(uint32_t key) {
  std::lock_guard<std::mutex> lock(mu_);
  DemoteLocked(key);
}

void CPasswordCheckPool::DemoteLocked(uint32_t key) {
  auto found = keys_.find(key);
  if (found == keys_.end() || found->second.lane == Lane::kSuspect) return;
  KeyQueue& queue = found->second;
  const Lane from = queue.lane;
  queue.lane = Lane::kSuspect;
  Waiting(from) -= queue.jobs.size();
  Waiting(Lane::kSuspect) += queue.jobs.size();
  if (queue.running || queue.jobs.empty()) return;
  std::deque<uint32_t>& ring = Ring(from);
  ring.erase(std::find(ring.begin(), ring.end(), key));
  Ring(Lane::kSuspect).push_back(key);
}

void CPasswordCheckPool::Stop() {
  std::unordered_map<uint32_t, KeyQueue> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    dropped.swap(keys_);
    for (auto& ring : rings_) ring.clear();
    for (size_t& count : waiting_) count = 0;
  }
  cv_.notify_all();
  // Outside the lock: destroying a job may tear its connection down.
  dropped.clear();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

size_t CPasswordCheckPool::waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t total = 0;
  for (size_t count : waiting_) total += count;
  return total;
}

bool CPasswordCheckPool::PickLocked(int lanes, uint32_t* key) {
  // While a known key's check runs, no other starts beside it: it has the
  // cores to itself once the checks running have ended.
  if (known_running_ > 0) lanes = 1;
  for (int lane = 0; lane < lanes; ++lane) {
    std::deque<uint32_t>& ring = rings_[lane];
    if (ring.empty()) continue;
    bool later_waits = false;
    for (int later = lane + 1; later < lanes; ++later) later_waits |= !rings_[later].empty();
    if (later_waits && streaks_[lane] >= kQuietPicksPerSuspect - 1) {
      streaks_[lane] = 0;
      continue;  // this pick goes down the line
    }
    streaks_[lane] = later_waits ? streaks_[lane] + 1 : 0;
    *key = ring.front();
    ring.pop_front();
    return true;
  }
  return false;
}

void CPasswordCheckPool::Run(int lanes) {
  if (on_thread_start_) on_thread_start_();
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    uint32_t key = 0;
    cv_.wait(lock, [&] { return !running_ || PickLocked(lanes, &key); });
    if (!running_) break;
    KeyQueue& queue = keys_[key];
    Job job = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    --Waiting(queue.lane);
    queue.running = true;
    const bool known = queue.lane == Lane::kKnown;
    if (known) ++known_running_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job answers its own errors; one that still throws must not end
      // the thread that the next logins wait for.
    }
    job = nullptr;  // its holds go before the next wait
    lock.lock();
    if (known && --known_running_ == 0) cv_.notify_all();
    if (!running_) break;  // Stop has dropped the queues
    auto found = keys_.find(key);
    if (found == keys_.end()) continue;
    found->second.running = false;
    if (found->second.jobs.empty()) {
      keys_.erase(found);
    } else {
      Ring(found->second.lane).push_back(key);
      cv_.notify_all();
    }
  }
  lock.unlock();
  if (on_thread_end_) on_thread_end_();
}

}  // namespace vorn
