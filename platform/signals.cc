/*
 * Turns stop signals into calls on a helper thread. The constructor blocks them, Start opens a
 * signalfd for the same set plus a wake pipe, and the thread polls both until Stop writes to the
 * pipe and joins it. Blocked signals stay pending, so one that came before Start is read from the
 * signalfd afterwards.
 */
#include "platform/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace vorn {

namespace {

sigset_t StopSignals(bool with_end_session) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  if (with_end_session) sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

void IgnoreBrokenPipeSignal() {
  struct sigaction current {};
  // With a null new action sigaction just reads the current one, so an installed handler is seen
  // and kept.
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }
}

const int CTerminationSignals::kEndSessionSignal = SIGUSR1;

CTerminationSignals::CTerminationSignals(bool with_end_session)
    : with_end_session_(with_end_session) {
  ::signal(SIGPIPE, SIG_IGN);
  // A write beyond the file-size limit then fails with EFBIG, which the
  // writer refuses like a full disk, instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  // Must match the set given to signalfd in Start; an unblocked signal would take its normal
  // action instead.
  sigset_t set = StopSignals(with_end_session_);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CTerminationSignals::~CTerminationSignals() {
  // The thread polls these descriptors, so it has to end before they are closed.
  Stop();
  for (int fd : {signal_fd_, wake_fds_[0], wake_fds_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void CTerminationSignals::Stop() {
  // A joined thread is no longer joinable, so a second call does nothing. Calling this from
  // on_signal would make the thread join itself.
  if (thread_.joinable()) {
    char byte = 0;
    while (::write(wake_fds_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

bool CTerminationSignals::Start(std::function<void(int)> on_signal) {
  if (thread_.joinable()) return false;
  sigset_t set = StopSignals(with_end_session_);
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (signal_fd_ < 0) return false;
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) return false;
  thread_ = std::thread([this, on_signal = std::move(on_signal)] {
    for (;;) {
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at first, so a stop wins over a signal that is waiting at the same time.
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        signalfd_siginfo info{};
        ssize_t n = ::read(signal_fd_, &info, sizeof(info));
        if (n == static_cast<ssize_t>(sizeof(info))) {
          // No exception may end the process from this thread; the next
          // signal is still delivered.
          try {
            on_signal(static_cast<int>(info.ssi_signo));
          } catch (const std::exception& e) {
            std::fprintf(stderr, "signal handler failed: %s\n", e.what());
          } catch (...) {
            std::fprintf(stderr, "signal handler failed\n");
          }
        }
      }
    }
  });
  return true;
}

}  // namespace vorn
