#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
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

int UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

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

CChildOutput::~CChildOutput() { Close(); }

void CChildOutput::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool CChildOutput::ReadLine(std::string* line) {
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos || buffer_.size() >= kMaxLineBytes) {
      const size_t take = end != std::string::npos ? end : kMaxLineBytes;
      line->assign(buffer_, 0, take);
      buffer_.erase(0, end != std::string::npos ? take + 1 : take);
      return true;
    }
    if (fd_ < 0) return false;
    char chunk[1024];
    const ssize_t n = ::read(fd_, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd_);
      fd_ = -1;
      if (buffer_.empty()) return false;
      line->swap(buffer_);
      buffer_.clear();
      return true;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  return Start(program, args, nullptr);
}

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          CChildOutput* error_output) {
  if (IsRunning()) return false;
  int error_pipe[2] = {-1, -1};
  if (error_output != nullptr) {
    error_output->Close();
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return false;
  }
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

  // dup2 clears close-on-exec on the child's descriptor 2 only.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (error_output != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, error_pipe[1], 2);
  }

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error_output != nullptr) {
    // Ours is closed, so the child's end alone keeps the stream open.
    ::close(error_pipe[1]);
    if (rc == 0) {
      error_output->fd_ = error_pipe[0];
    } else {
      ::close(error_pipe[0]);
    }
  }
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

bool CChildProcess::Terminate() { return IsRunning() && ::kill(pid_, SIGTERM) == 0; }

bool CChildProcess::Kill() { return Signal(SIGKILL); }

bool CChildProcess::Signal(int signo) { return IsRunning() && ::kill(pid_, signo) == 0; }

}  // namespace vorn
