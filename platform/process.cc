#include "platform/process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace vorn {

namespace {

// Interval at which a bounded Wait looks at the child again.
constexpr int kWaitPollMs = 5;

void FillStatus(int raw, ExitStatus* status) {
  if (WIFEXITED(raw)) {
    status->exited = true;
    status->code = WEXITSTATUS(raw);
    status->signal = 0;
  } else {
    status->exited = false;
    status->code = 0;
    status->signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  }
}

}  // namespace

int GetCurrentProcessId() { return static_cast<int>(::getpid()); }
int GetParentProcessId() { return static_cast<int>(::getppid()); }

CChildProcess::~CChildProcess() {
  if (IsRunning()) {
    Kill();
    ExitStatus ignored;
    Wait(-1, &ignored);
  }
}

CChildProcess::CChildProcess(CChildProcess&& other) noexcept
    : pid_(other.pid_), ended_(other.ended_), status_(other.status_) {
  other.pid_ = -1;
  other.ended_ = false;
}

CChildProcess& CChildProcess::operator=(CChildProcess&& other) noexcept {
  if (this != &other) {
    if (IsRunning()) {
      Kill();
      ExitStatus ignored;
      Wait(-1, &ignored);
    }
    pid_ = other.pid_;
    ended_ = other.ended_;
    status_ = other.status_;
    other.pid_ = -1;
    other.ended_ = false;
  }
  return *this;
}

bool CChildProcess::Start(const std::string& program,
                          const std::vector<std::string>& args) {
  if (IsRunning()) return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signo : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&defaults, signo);
  }
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(),
                       environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  pid_ = static_cast<int>(pid);
  ended_ = false;
  status_ = ExitStatus();
  return true;
}

bool CChildProcess::Wait(int timeout_ms, ExitStatus* status) {
  if (pid_ <= 0) return false;
  if (ended_) {
    *status = status_;
    return true;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, timeout_ms < 0 ? 0 : WNOHANG);
    if (r == pid_) {
      FillStatus(raw, &status_);
      ended_ = true;
      *status = status_;
      return true;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
  }
}

bool CChildProcess::Terminate() {
  return IsRunning() && ::kill(pid_, SIGTERM) == 0;
}

bool CChildProcess::Kill() { return Signal(SIGKILL); }

bool CChildProcess::Signal(int signo) {
  return IsRunning() && ::kill(pid_, signo) == 0;
}

}  // namespace vorn
