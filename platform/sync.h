// Kernel-style synchronisation objects with time-outs in milliseconds, built
// on the standard library: a manual-reset event and a bounded counting
// semaphore. Both are thread-safe; every operation may be called from any
// thread. Neither is copyable or movable.

#ifndef VORN_PLATFORM_SYNC_H_
#define VORN_PLATFORM_SYNC_H_

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vorn {

// Time-out meaning "no limit" for Wait.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Stays signalled from Set until Reset; a Wait on a signalled event returns
// at once and leaves it signalled.
class CManualResetEvent {
 public:
  explicit CManualResetEvent(bool initially_set = false) : set_(initially_set) {}
  CManualResetEvent(const CManualResetEvent&) = delete;
  CManualResetEvent& operator=(const CManualResetEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // True when the event is (or becomes) signalled within `timeout_ms`
  // (kInfinite: no limit; 0: just looks).
  bool Wait(uint32_t timeout_ms) const;

  // Threads now inside Wait, for tests.
  int WaiterCount() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_;                 // GUARDED_BY(mu_)
  mutable int waiters_ = 0;  // GUARDED_BY(mu_)
};

// A count between 0 and a maximum. Wait takes one unit, Release gives units
// back; a release that would pass the maximum changes nothing and fails.
class CCountingSemaphore {
 public:
  CCountingSemaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}
  CCountingSemaphore(const CCountingSemaphore&) = delete;
  CCountingSemaphore& operator=(const CCountingSemaphore&) = delete;

  // Adds `count` (> 0) units. `previous`, when not null, gets the count
  // before the release. False, with nothing changed, when the new count
  // would exceed the maximum or `count` is not positive.
  bool Release(int32_t count = 1, int32_t* previous = nullptr);

  // Takes one unit, waiting up to `timeout_ms` (kInfinite: no limit;
  // 0: only if one is there). True when a unit was taken.
  bool Wait(uint32_t timeout_ms);

  int32_t Count() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int32_t count_;  // GUARDED_BY(mu_)
  const int32_t maximum_;
};

// A mutex that spins briefly before it sleeps, for sections of a system
// call or less that several threads meet on: a waiter that sleeps and is
// woken costs more than the section itself. Lockable (std::lock_guard,
// std::unique_lock).
class CAdaptiveMutex {
 public:
  CAdaptiveMutex();
  ~CAdaptiveMutex();
  CAdaptiveMutex(const CAdaptiveMutex&) = delete;
  CAdaptiveMutex& operator=(const CAdaptiveMutex&) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// Sleeps for `ms` milliseconds.
void SleepMs(uint32_t ms);

// Tries to take `mutex` for a short while (a few microseconds of spinning,
// no sleep): for a lock whose usual holder keeps it for one short step
// but whose rare holder may keep it long, when the caller has something
// better to do than wait for the latter.
bool TryLockBriefly(std::unique_lock<std::mutex>* lock);

}  // namespace vorn

#endif  // VORN_PLATFORM_SYNC_H_
