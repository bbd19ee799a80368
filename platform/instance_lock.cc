#include "platform/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vorn {

CInstanceLock::~CInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

CInstanceLock::Result CInstanceLock::Acquire(const std::string& path) {
  if (fd_ >= 0) return Result::kAcquired;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::kFailed;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return Result::kAcquired;
    }
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Result::kHeldElsewhere : Result::kFailed;
  }
}

}  // namespace vorn
