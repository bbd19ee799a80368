#include "platform/ui/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vorn::win {

CWakeEvent::CWakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) {
    // Without it a blocked message loop could never be woken: no way on.
    std::perror("eventfd");
    std::abort();
  }
}

CWakeEvent::~CWakeEvent() { close(fd_); }

void CWakeEvent::Signal() {
  const uint64_t one = 1;
  // A full counter (2^64 - 2 signals) only means a wake-up is pending.
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool CWakeEvent::Drain() {
  uint64_t count = 0;
  ssize_t n;
  while ((n = read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof count);
}

void CWakeEvent::Wait() {
  for (;;) {
    if (Drain()) return;
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace vorn::win
