#include "server/web/session/password_check_pool.h"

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
  for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Run(); });
}

bool CPasswordCheckPool::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_ || jobs_.size() >= kMaxWaiting) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void CPasswordCheckPool::Stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  // Outside the lock: destroying a job may tear its connection down.
  dropped.clear();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

size_t CPasswordCheckPool::waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return jobs_.size();
}

void CPasswordCheckPool::Run() {
  if (on_thread_start_) on_thread_start_();
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !running_ || !jobs_.empty(); });
    if (!running_) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job answers its own errors; one that still throws must not end
      // the thread that the next logins wait for.
    }
    job = nullptr;  // its holds go before the next wait
    lock.lock();
  }
  lock.unlock();
  if (on_thread_end_) on_thread_end_();
}

}  // namespace vorn
