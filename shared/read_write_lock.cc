/*
 * Keeps a reader/writer lock as a few counters under one mutex, with a single condition variable
 * for readers and writers alike. The lock calls wait in WaitFor until their own condition holds,
 * the time-out ends or the lock is closed; the unlock calls lower the counters and wake the
 * waiters once the last hold of their kind is gone. The guards at the end pair a successful lock
 * with one unlock through taken_.
 */
#include "shared/read_write_lock.h"

#include <chrono>

namespace vorn {

template <typename Ready>
bool CReadWriteLock::WaitFor(std::unique_lock<std::mutex>& lock, uint32_t timeout_ms, Ready ready) {
  if (timeout_ms == kInfinite) {
    changed_.wait(lock, [&] { return closed_ || ready(); });
  } else {
    // A deadline rather than a duration: spurious and foreign wake-ups must
    // not stretch the caller's time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before any sleep, so a time-out of 0 still takes a free lock.
    changed_.wait_until(lock, deadline, [&] { return closed_ || ready(); });
  }
  return !closed_ && ready();
}

bool CReadWriteLock::LockShared(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  const std::thread::id self = std::this_thread::get_id();
  // The writer itself may read what it already holds alone.
  if (writer_depth_ == 0 || writer_ != self) {
    if (!WaitFor(lock, timeout_ms, [&] { return writer_depth_ == 0; })) {
      return false;
    }
  }
  // A shared hold taken by the writer counts like any other: if it outlasts the exclusive hold, it
  // keeps other writers out until given back.
  ++readers_;
  return true;
}

bool CReadWriteLock::LockSharedBehindWriters(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  if (!WaitFor(lock, timeout_ms, [&] { return writer_depth_ == 0 && writers_waiting_ == 0; })) {
    return false;
  }
  ++readers_;
  return true;
}

void CReadWriteLock::UnlockShared() {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (readers_ == 0) return;  // an unbalanced call must not wrap the count
    --readers_;
    last = (readers_ == 0);
  }
  // Waking just one thread could pick a waiter whose condition is still false, and the writer that
  // could go would sleep on.
  if (last) changed_.notify_all();
}

bool CReadWriteLock::LockExclusive(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  const std::thread::id self = std::this_thread::get_id();
  if (writer_depth_ > 0 && writer_ == self) {
    // While this thread holds the lock alone, any shared holds in force are
    // its own, so a nested exclusive hold is safe.
    ++writer_depth_;
    return true;
  }
  ++writers_waiting_;
  const bool taken = WaitFor(lock, timeout_ms, [&] { return writer_depth_ == 0 && readers_ == 0; });
  // The mutex is held from here until writer_depth_ becomes 1, so a reader that waits behind
  // writers sees no gap between the two.
  --writers_waiting_;
  if (!taken) {
    // Readers that wait behind writers may go now.
    if (writers_waiting_ == 0) {
      lock.unlock();
      changed_.notify_all();
    }
    return false;
  }
  writer_ = self;
  writer_depth_ = 1;
  return true;
}

void CReadWriteLock::UnlockExclusive() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writer_depth_ == 0 || writer_ != std::this_thread::get_id()) return;
    // Two nested LockExclusive() calls need two unlocks: the first goes from 2 to 1 and wakes
    // nobody.
    if (--writer_depth_ > 0) return;
    writer_ = std::thread::id();
  }
  changed_.notify_all();
}

void CReadWriteLock::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Holds in force stay valid and can still be given back; threads already waiting wake up and
    // fail.
    closed_ = true;
  }
  changed_.notify_all();
}

uint32_t CReadWriteLock::SharedHoldCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readers_;
}

uint32_t CReadWriteLock::WaitingWriterCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writers_waiting_;
}

bool CReadWriteLock::IsHeldExclusively() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writer_depth_ > 0;
}

bool CSharedLockGuard::Lock(uint32_t timeout_ms) {
  if (taken_) return true;
  taken_ = lock_.LockShared(timeout_ms);
  return taken_;
}

bool CSharedLockGuard::LockBehindWriters(uint32_t timeout_ms) {
  if (taken_) return true;
  // Both kinds of shared hold raise the same counter, so Unlock() need not know which one was
  // taken.
  taken_ = lock_.LockSharedBehindWriters(timeout_ms);
  return taken_;
}

void CSharedLockGuard::Unlock() {
  if (!taken_) return;
  taken_ = false;
  lock_.UnlockShared();
}

bool CExclusiveLockGuard::Lock(uint32_t timeout_ms) {
  if (taken_) return true;
  taken_ = lock_.LockExclusive(timeout_ms);
  return taken_;
}

void CExclusiveLockGuard::Unlock() {
  if (!taken_) return;
  taken_ = false;
  lock_.UnlockExclusive();
}

}  // namespace vorn
