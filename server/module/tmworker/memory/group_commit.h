// CGroupCommit: the edits that wait for their journal entry's flush share
// the flushes, as LevelDB's writers share a log sync. One fdatasync covers
// every entry appended before it began, so the waiters form a queue and
// the one at its front leads: it runs one flush for everything appended so
// far, then answers every waiter that flush covers, in queue order, and
// wakes the new front, which leads the next flush for those that came
// meanwhile. Followers only wait. The whole policy is Commit().
//
// A waiter is a thread that blocks (Wait) or a callback (WhenFlushed), so
// that a job thread need not be held while its edit's flush runs. A
// callback cannot lead: when one reaches the front, the leader thread
// (Start) leads in its place.
//
// When a flush fails, every waiter it did not cover is refused, and so is
// every later one: what the disk holds past the last good flush is
// unknown. The failure hook then runs once per failed flush, on the
// leader's thread and outside mu_, after the waiters were answered.
//
// The flush function knows the file; this unit knows only byte offsets
// into it. Reset starts over for the next file.
//
// REQUIRES of every waiter: its end lies in the current file, appended
// before it waits (so the next flush covers it). The journal's gate
// guarantees it: an edit appends and waits holding the gate shared, and a
// new file is started only under the gate held exclusively. Without it a
// flush could never cover the waiter, and the front would lead flush after
// flush. Commit checks it after each flush: an assertion in a debug build;
// otherwise every waiter the flush should have covered and did not is
// refused with the reason, which goes to the standard error too.
//
// Locks: mu_ guards the queue and every member marked GUARDED_BY(mu_). It
// is never held while the flush runs or an answer is called, so it nests
// inside every lock of the caller (the journal takes it holding its gate
// or its sync mutex) and the flush function may take the caller's locks.
//
// Thread-safe.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_GROUP_COMMIT_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_GROUP_COMMIT_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vorn {

class CGroupCommit {
 public:
  // Flushes every byte appended so far. True with *durable the bytes now
  // known on the disk; false with *reason when the flush failed.
  using FlushFunction = std::function<bool(int64_t* durable, std::string* reason)>;
  // The answer of a waiter: flushed, or refused with the reason.
  using Done = std::function<void(bool flushed, const std::string& reason)>;

  CGroupCommit(FlushFunction flush, std::function<void()> failed);
  ~CGroupCommit();  // stops the leader thread
  CGroupCommit(const CGroupCommit&) = delete;
  CGroupCommit& operator=(const CGroupCommit&) = delete;

  // Returns once a flush covers the first `end` bytes, leading a flush
  // when this thread is at the front. False, with *reason, when the flush
  // failed or `end` lies beyond the file (see REQUIRES above).
  bool Wait(int64_t end, std::string* reason);
  // The same without holding up this thread: done() runs on the leader
  // thread once a flush covers `end`, or here at once when `end` is
  // covered already or the leader thread does not run (after a Wait).
  void WhenFlushed(int64_t end, Done done);

  // A new file whose first `durable` bytes are on the disk: every waiter
  // is answered as flushed (the caller put what they wait for on the disk
  // another way), and later offsets count in the new file.
  void Reset(int64_t durable);

  // True once a flush failed.
  bool lost();

  // The thread that leads for callbacks. Stop answers every callback still
  // waiting first; idempotent.
  bool Start();
  void Stop();

 private:
  struct Waiter {
    int64_t end = 0;
    Done done;  // empty for a thread in Wait
    bool answered = false;
    bool flushed = false;
    std::string reason;
    std::condition_variable wake;  // a thread's turn to lead, or its answer
  };

  // The policy: `self` (null for the leader thread, which leads only for
  // callbacks at the front) waits in the queue until it is answered, or
  // leads one flush when it is at the front and none runs.
  // REQUIRES: mu_ held by `lock`.
  void Commit(std::unique_lock<std::mutex>& lock, Waiter* self);
  // Answers the waiters that `durable_` covers (all of them with
  // `all_flushed`; the rest refused once lost_, and the first `beyond` of
  // the queue refused as lying beyond the file) and wakes the new front.
  // Calls the callbacks with mu_ released. REQUIRES: mu_ held by `lock`.
  void AnswerLocked(std::unique_lock<std::mutex>& lock, bool all_flushed, size_t beyond = 0);
  // After a flush of the current file that made `durable_` durable: how
  // many of the first `covered` waiters (those queued before it began) it
  // failed to cover, each a broken precondition. REQUIRES: mu_ held.
  size_t CountBeyondFileLocked(size_t covered) const;
  // Whether the front waiter is a callback that no flush serves yet.
  // REQUIRES: mu_ held.
  bool CallbackLeadsLocked() const;
  bool HasCallbackLocked() const;  // REQUIRES: mu_ held
  void LeaderLoop();

  const FlushFunction flush_;
  const std::function<void()> failed_;

  std::mutex mu_;
  std::deque<Waiter*> queue_;          // GUARDED_BY(mu_); callbacks owned by it
  bool leading_ = false;               // GUARDED_BY(mu_); a flush runs
  int64_t durable_ = 0;                // GUARDED_BY(mu_); bytes of the file on the disk
  uint64_t file_epoch_ = 0;            // GUARDED_BY(mu_); raised by Reset
  bool lost_ = false;                  // GUARDED_BY(mu_)
  std::string lost_reason_;            // GUARDED_BY(mu_)
  bool leader_running_ = false;        // GUARDED_BY(mu_); callbacks may queue
  bool leader_stopping_ = false;       // GUARDED_BY(mu_)
  std::condition_variable lead_wake_;  // a callback at the front, or a stop
  std::thread leader_;                 // Start and Stop only
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_GROUP_COMMIT_H_
