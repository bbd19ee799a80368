// A reader/writer lock with bounded waits: many readers or one writer.
//
// Every translation memory and term base of the worker owns one, the worker's
// set of memories owns one more for its mounted external files, and the
// server's mail store owns one. Every caller passes its own time-out and
// reads a false result as a time-out: it skips what it wanted to do under
// the lock and does not unlock.
//
// Rules of the lock:
//  - Readers never wait for each other; a writer gets the lock only at a
//    moment when no reader holds it, and then keeps every other thread out
//    until it lets go.
//  - No writer preference: while a writer waits, new readers still come in.
//  - Shared holds nest: a thread may take the lock shared again and gives
//    each hold back with its own UnlockShared().
//  - The writer's hold is recursive: the thread that holds the lock
//    exclusively may take it shared or exclusively again and succeeds at
//    once; each extra hold is given back with its own unlock call.
//  - A thread that holds the lock only shared and asks for it exclusively
//    waits for a state its own hold prevents, so LockExclusive() fails when
//    its time-out ends. No caller asks with no limit in that state.
//
// Ownership: the object the lock guards creates it in its constructor and
// closes it in its destructor; the lock is never copied, never shared between
// owners, and never destroyed while held.
//
// Thread-safe: any thread may call any operation.

#ifndef VORN_SHARED_READ_WRITE_LOCK_H_
#define VORN_SHARED_READ_WRITE_LOCK_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/sync.h"

namespace vorn {

// Time-outs in use, in milliseconds; kInfinite (platform/sync.h) waits
// without limit.
// A memory or term base of the worker.
constexpr uint32_t kStoreLockTimeoutMs = 10000;
// Searches over mounted memory files.
constexpr uint32_t kExternalLockTimeoutMs = 5000;
// The server's mail and message store.
constexpr uint32_t kMailStoreLockTimeoutMs = 5000;

class CReadWriteLock {
 public:
  CReadWriteLock() = default;
  CReadWriteLock(const CReadWriteLock&) = delete;
  CReadWriteLock& operator=(const CReadWriteLock&) = delete;
  ~CReadWriteLock() = default;

  // Takes a shared hold, waiting at most `timeout_ms` milliseconds
  // (kInfinite: no limit) while another thread holds the lock exclusively.
  // True on success; false on time-out or after Close(), with nothing
  // changed (the caller must then not call UnlockShared()).
  bool LockShared(uint32_t timeout_ms);

  // A shared hold for background work that takes many short holds in a
  // row: like LockShared(), but it also waits while a writer waits, so
  // that such work never keeps a writer out for longer than one of its
  // holds. REQUIRES: the calling thread holds no hold of this lock (it
  // could wait for a writer that waits for it).
  bool LockSharedBehindWriters(uint32_t timeout_ms);

  // Gives back one shared hold. REQUIRES: the calling thread's LockShared()
  // returned true and this hold was not given back yet.
  void UnlockShared();

  // Takes the lock alone, waiting at most `timeout_ms` milliseconds
  // (kInfinite: no limit) for a moment when no reader and no other writer
  // holds it. True on success; false on time-out or after Close(), with
  // nothing changed.
  bool LockExclusive(uint32_t timeout_ms);

  // Gives back one exclusive hold. REQUIRES: the calling thread holds the
  // lock exclusively. A call from any other thread changes nothing.
  void UnlockExclusive();

  // Makes every later LockShared() and LockExclusive() fail at once. Called
  // by the owner's destructor when nobody holds the lock any more.
  void Close();

  // Number of shared holds now in force, for diagnostics and tests.
  uint32_t SharedHoldCount() const;

  // Threads waiting in LockExclusive(), for diagnostics and tests.
  uint32_t WaitingWriterCount() const;

  // True when some thread holds the lock exclusively, for diagnostics and
  // tests.
  bool IsHeldExclusively() const;

 private:
  // Waits until `ready` holds, at most `timeout_ms`; true when it holds and
  // the lock is not closed. REQUIRES: `lock` holds mutex_.
  template <typename Ready>
  bool WaitFor(std::unique_lock<std::mutex>& lock, uint32_t timeout_ms, Ready ready);

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // signalled when a hold is given back

  // All guarded by mutex_.
  uint32_t readers_ = 0;          // shared holds in force
  uint32_t writer_depth_ = 0;     // exclusive holds of writer_ (0: no writer)
  uint32_t writers_waiting_ = 0;  // threads inside LockExclusive's wait
  std::thread::id writer_;        // the thread that holds the lock exclusively
  bool closed_ = false;
};

// Takes a shared hold for the scope of the guard:
//
//   CSharedLockGuard guard(store->Lock());
//   if (!guard.Lock(kStoreLockTimeoutMs)) return false;  // timed out
//   ... read ...
//
// Not thread-safe: one guard belongs to one thread.
class CSharedLockGuard {
 public:
  explicit CSharedLockGuard(CReadWriteLock& lock) : lock_(lock) {}
  CSharedLockGuard(const CSharedLockGuard&) = delete;
  CSharedLockGuard& operator=(const CSharedLockGuard&) = delete;
  ~CSharedLockGuard() { Unlock(); }

  // True at once when this guard already holds the lock; otherwise takes a
  // shared hold with the time-out and returns whether it got one.
  bool Lock(uint32_t timeout_ms);

  // Gives the hold back early; nothing when the guard holds nothing.
  void Unlock();

  // Takes a hold with LockSharedBehindWriters() instead.
  bool LockBehindWriters(uint32_t timeout_ms);

  bool IsLocked() const { return taken_; }

 private:
  CReadWriteLock& lock_;
  bool taken_ = false;
};

// Takes the lock exclusively for the scope of the guard; the same shape as
// CSharedLockGuard. Not thread-safe: one guard belongs to one thread.
class CExclusiveLockGuard {
 public:
  explicit CExclusiveLockGuard(CReadWriteLock& lock) : lock_(lock) {}
  CExclusiveLockGuard(const CExclusiveLockGuard&) = delete;
  CExclusiveLockGuard& operator=(const CExclusiveLockGuard&) = delete;
  ~CExclusiveLockGuard() { Unlock(); }

  // True at once when this guard already holds the lock; otherwise takes the
  // lock exclusively with the time-out and returns whether it got it.
  bool Lock(uint32_t timeout_ms);

  // Gives the hold back early; nothing when the guard holds nothing.
  void Unlock();

  bool IsLocked() const { return taken_; }

 private:
  CReadWriteLock& lock_;
  bool taken_ = false;
};

}  // namespace vorn

#endif  // VORN_SHARED_READ_WRITE_LOCK_H_
