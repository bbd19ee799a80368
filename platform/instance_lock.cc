#include "platform/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/files.h"

namespace vorn {

CInstanceLock::~CInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

CInstanceLock::Result CInstanceLock::Acquire(const std::string& path) {
  return AcquireWaiting(path, 0);
}

CInstanceLock::Result CInstanceLock::AcquireWaiting(const std::string& path, int timeout_ms,
                                                    const std::function<void()>& waiting) {
  if (fd_ >= 0) return Result::kAcquired;
  failure_.clear();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    failure_ = "open: " + ErrorText(errno);
    return Result::kFailed;
  }
  // flock has no time-out of its own: try again at a short interval, so
  // that the wait stays bounded and a signal's default action still ends
  // the process while it waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return Result::kAcquired;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (error == EWOULDBLOCK) return Result::kHeldElsewhere;
      failure_ = "flock: " + ErrorText(error);
      return Result::kFailed;
    }
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kInstanceLockRetryMs));
  }
}

}  // namespace vorn
