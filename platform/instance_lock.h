// An exclusive advisory lock (flock) on a file, held for as long as the
// object lives: the server's single-instance guard (a file in the program
// folder) and a worker's hold on its group (a file beside the group file).
// The kernel drops the lock when the process ends in any way, SIGKILL
// included, so a crashed holder never keeps the next one out.

#ifndef VORN_PLATFORM_INSTANCE_LOCK_H_
#define VORN_PLATFORM_INSTANCE_LOCK_H_

#include <functional>
#include <string>

namespace vorn {

// How often a waiting Acquire tries the lock again (ms).
constexpr int kInstanceLockRetryMs = 20;

// Threads: one object per holder, used by one thread.
class CInstanceLock {
 public:
  enum class Result {
    kAcquired,       // this object holds the lock
    kHeldElsewhere,  // another holder kept it (for the whole wait)
    kFailed,         // the file cannot be created or locked (failure() says why)
  };

  CInstanceLock() = default;
  ~CInstanceLock();  // closes the file, which releases the lock
  CInstanceLock(const CInstanceLock&) = delete;
  CInstanceLock& operator=(const CInstanceLock&) = delete;

  // Creates the file when missing (mode 0600) and tries the lock without
  // waiting. The file is never removed: removing it would let a third
  // process lock a new file of the same name while the first still runs.
  Result Acquire(const std::string& path);
  // The same, waiting up to `timeout_ms` for another holder to let go.
  // `waiting`, when given, is called once, when the first try finds the
  // lock held, so that the caller can say why it waits.
  Result AcquireWaiting(const std::string& path, int timeout_ms,
                        const std::function<void()>& waiting = {});

  // After kFailed: the step that failed and the system's error text, such
  // as "flock: No locks available" (a network file system without its lock
  // service) or "open: Is a directory".
  const std::string& failure() const { return failure_; }

 private:
  int fd_ = -1;
  std::string failure_;
};

}  // namespace vorn

#endif  // VORN_PLATFORM_INSTANCE_LOCK_H_
