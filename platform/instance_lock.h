// The single-instance guard of the server: an exclusive advisory lock
// (flock) on a file in the program folder, held for the life of the
// process. The kernel drops the lock when the process ends in any way,
// SIGKILL included, so a crashed server never keeps the next start out.

#ifndef VORN_PLATFORM_INSTANCE_LOCK_H_
#define VORN_PLATFORM_INSTANCE_LOCK_H_

#include <string>

namespace vorn {

// Threads: one object per process, used by the main thread.
class CInstanceLock {
 public:
  enum class Result {
    kAcquired,       // this process is the only instance
    kHeldElsewhere,  // another process holds the lock
    kFailed,         // the file cannot be created or locked
  };

  CInstanceLock() = default;
  ~CInstanceLock();  // closes the file, which releases the lock
  CInstanceLock(const CInstanceLock&) = delete;
  CInstanceLock& operator=(const CInstanceLock&) = delete;

  // Creates the file when missing (mode 0600) and tries the lock without
  // waiting. The file is never removed: removing it would let a third
  // process lock a new file of the same name while the first still runs.
  Result Acquire(const std::string& path);

 private:
  int fd_ = -1;
};

}  // namespace vorn

#endif  // VORN_PLATFORM_INSTANCE_LOCK_H_
