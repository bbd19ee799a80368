/*
 * Implements the event and the semaphore as a state variable guarded by a mutex, with a condition
 * variable for the waiters. Both Wait methods go through WaitFor, which rechecks the state under
 * the lock after a wake-up, so a spurious wake-up does not end a wait. The adaptive mutex and the
 * spinning helper stand apart from these.
 */
#include "platform/sync.h"

#include <chrono>
#include <thread>

namespace vorn {

namespace {

// Waits on `cv` until `ready()` or the time-out; returns ready().
template <typename Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeout_ms,
             Pred ready) {
  // As a plain number kInfinite would be a limit of 4294967295 ms, about 49.7 days, so it takes
  // its own branch.
  if (timeout_ms == kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

}  // namespace

void CManualResetEvent::Set() {
  std::lock_guard<std::mutex> lock(mu_);
  set_ = true;
  cv_.notify_all();
}

void CManualResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  // A waiter that was woken but has not yet retaken the mutex finds false here and goes on
  // waiting.
  set_ = false;
}

bool CManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(mu_);
  return set_;
}

bool CManualResetEvent::Wait(uint32_t timeout_ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  ++waiters_;
  const bool set = WaitFor(cv_, lock, timeout_ms, [this] { return set_; });
  --waiters_;
  return set;
}

int CManualResetEvent::WaiterCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiters_;
}

bool CCountingSemaphore::Release(int32_t count, int32_t* previous) {
  std::lock_guard<std::mutex> lock(mu_);
  // Subtracting cannot overflow, as count_ + count could. With maximum_ 5 and count_ 3, a count of
  // 2 passes and 3 is refused.
  if (count <= 0 || count > maximum_ - count_) return false;
  if (previous != nullptr) *previous = count_;
  count_ += count;
  if (count == 1) {
    cv_.notify_one();
  } else {
    cv_.notify_all();
  }
  return true;
}

bool CCountingSemaphore::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!WaitFor(cv_, lock, timeout_ms, [this] { return count_ > 0; })) {
    return false;
  }
  --count_;
  return true;
}

int32_t CCountingSemaphore::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

CAdaptiveMutex::CAdaptiveMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

CAdaptiveMutex::~CAdaptiveMutex() { pthread_mutex_destroy(&mutex_); }

bool TryLockBriefly(std::unique_lock<std::mutex>* lock) {
  // About as long as one non-blocking write to a local socket takes.
  constexpr int kSpins = 256;
  for (int i = 0; i < kSpins; ++i) {
    // Throws std::system_error if *lock has no mutex or already owns it.
    if (lock->try_lock()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return false;
}

}  // namespace vorn
