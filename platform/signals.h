// Orderly stop on termination signals.
//
// A process that writes to sockets must not die from SIGPIPE, and a worker
// told to stop by SIGTERM, SIGINT or SIGHUP must save its data first, just
// as when its server goes away. CTerminationSignals ignores SIGPIPE and turns
// the three stop signals into a call on a helper thread, where ordinary code
// (locks, socket shutdown) is allowed, unlike in a signal handler.

#ifndef VORN_PLATFORM_SIGNALS_H_
#define VORN_PLATFORM_SIGNALS_H_

#include <functional>
#include <thread>

namespace vorn {

// Makes SIGPIPE ignored when it still has its default action, so that a
// write to a peer that has gone (sendfile has no flag against the signal)
// fails with EPIPE instead of killing the process. A handler someone else
// installed is left alone. Thread-safe; idempotent.
void IgnoreBrokenPipeSignal();

// Construct on the main thread before any other thread exists (it also
// ignores SIGPIPE and SIGXFSZ, so that a write beyond a file-size limit
// fails like one on a full disk instead of killing the process): the stop
// signals are blocked here and every thread created later inherits that, so
// they can only arrive through the helper thread. One object per process.
//
// The server also takes kEndSessionSignal (SIGUSR1, the stand-in for the end
// of the desktop session: its workers save and quit, it keeps serving);
// a worker leaves that signal alone.
class CTerminationSignals {
 public:
  static const int kEndSessionSignal;

  explicit CTerminationSignals(bool with_end_session = false);
  ~CTerminationSignals();  // Stop()
  CTerminationSignals(const CTerminationSignals&) = delete;
  CTerminationSignals& operator=(const CTerminationSignals&) = delete;

  // Starts the helper thread, which calls `on_signal` (with the signal
  // number) for each stop signal. Signals that came before Start are
  // delivered then. Call once. False when the thread cannot be set up.
  bool Start(std::function<void(int)> on_signal);

  // Ends the helper thread; no call comes after Stop returns. The signals
  // stay blocked. Safe to call more than once.
  void Stop();

 private:
  bool with_end_session_ = false;
  int signal_fd_ = -1;
  int wake_fds_[2] = {-1, -1};  // written to end the helper thread
  std::thread thread_;
};

}  // namespace vorn

#endif  // VORN_PLATFORM_SIGNALS_H_
