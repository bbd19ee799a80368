/*
 * Runs child processes and works out how many CPUs this process may use. Start spawns the program
 * with fresh signal settings and a merged environment, and can route its error stream into a
 * CChildOutput that is read line by line. Wait reaps the child and keeps its status, so later
 * calls answer from the stored copy. Destroying or overwriting an object whose child still runs
 * kills and reaps that child first. The CPU count is the affinity mask's, lowered to the tightest
 * cgroup quota.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/files.h"

extern char** environ;

namespace vorn {

namespace {

// Interval at which a bounded Wait looks at the child again.
constexpr int kWaitPollMs = 5;

// Only one of code and signal carries meaning: exit(3) gives exited with code 3, a child ended by
// SIGKILL gives code 0 and signal 9.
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

// The CPUs `quota` microseconds of every `period` grant, rounded up: a
// quota of 1.5 CPUs still lets two threads run by turns; 0 for no quota.
int CpusOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  // 150000 over 100000 gives 249999 / 100000 = 2. The cap at INT_MAX comes before the narrowing to
  // int.
  return static_cast<int>(std::min<long long>((quota + period - 1) / period, INT_MAX));
}

// The least limit `limit_in` finds in the cgroup folder `path` under
// `mount` and in each folder above it: a parent's quota binds its
// children too.
int LeastLimitUpwards(const std::string& mount, std::string path,
                      const std::function<int(const std::string&)>& limit_in) {
  // 0 stands for no limit, so it must not take part in the minimum.
  int least = 0;
  for (;;) {
    const int limit = limit_in(mount + path);
    if (limit > 0 && (least == 0 || limit < least)) least = limit;
    // The root folder is examined too before the loop ends: "/a/b" is followed by "/a" and then
    // "/".
    if (path.empty() || path == "/") return least;
    const size_t slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
}

// cpu.max: "<quota> <period>", or "max <period>" for none.
int CpusOfCpuMax(const std::string& folder) {
  std::string text;
  if (!ReadFileToString(folder + "/cpu.max", &text)) return 0;
  std::istringstream in(text);
  std::string quota;
  long long period = 0;
  // The quota is read as text because it may be the word "max". A missing or malformed file also
  // counts as no limit.
  if (!(in >> quota >> period) || quota == "max") return 0;
  return CpusOfQuota(std::atoll(quota.c_str()), period);
}

// cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us.
int CpusOfCfsQuota(const std::string& folder) {
  std::string quota, period;
  if (!ReadFileToString(folder + "/cpu.cfs_quota_us", &quota) ||
      !ReadFileToString(folder + "/cpu.cfs_period_us", &period)) {
    return 0;
  }
  return CpusOfQuota(std::atoll(quota.c_str()), std::atoll(period.c_str()));
}

}  // namespace

// Takes both paths as arguments and reads only below `root`. The tightest limit among the lines
// wins, as a process may belong to several hierarchies at once; 0 means that none was found.
int CgroupCpuLimit(const std::string& root, const std::string& membership) {
  // Each line: "<hierarchy>:<controllers>:<path>"; v2's is "0::<path>".
  int least = 0;
  std::istringstream lines(membership);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find(':');
    // A missing first colon is passed on as npos, so one test rejects lines with fewer than two
    // colons.
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // For "4:cpu,cpuacct:/a" this is "cpu,cpuacct" and the path "/a", so the first folder read is
    // root + "/cpu,cpuacct/a".
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    int limit = 0;
    if (controllers.empty()) {
      limit = LeastLimitUpwards(root, path, CpusOfCpuMax);
    } else {
      std::istringstream names(controllers);
      std::string name;
      // Whole names are compared, so "cpuset" or "cpuacct" alone does not count as the cpu
      // controller.
      bool cpu = false;
      while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
      if (!cpu) continue;
      // The hierarchy is mounted under its controllers' names, and under
      // "cpu" alone as well on most systems.
      limit = LeastLimitUpwards(root + "/" + controllers, path, CpusOfCfsQuota);
      if (limit == 0 && controllers != "cpu") {
        limit = LeastLimitUpwards(root + "/cpu", path, CpusOfCfsQuota);
      }
    }
    if (limit > 0 && (least == 0 || limit < least)) least = limit;
  }
  return least;
}

int GetCurrentProcessId() { return static_cast<int>(::getpid()); }
int GetParentProcessId() { return static_cast<int>(::getppid()); }

// The mask is read on each call, the quota once per process. With 8 CPUs in the mask and a quota
// of 1.5 the answer is 2; it is never below 1, even when the mask cannot be read.
int UsableCpuCount() {
  int count = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) count = std::max(1, CPU_COUNT(&set));
  // The quota is read once: it is a cgroup's setting, made before a
  // service starts, and the mask alone is a cheap call.
  static const int quota_cpus = [] {
    std::string membership;
    return ReadFileToString("/proc/self/cgroup", &membership)
               ? CgroupCpuLimit("/sys/fs/cgroup", membership)
               : 0;
  }();
  return quota_cpus > 0 ? std::min(count, quota_cpus) : count;
}

// The kill is followed by a wait without limit, since a child that is not reaped stays behind as a
// zombie.
CChildProcess::~CChildProcess() {
  if (IsRunning()) {
    Kill();
    ExitStatus ignored;
    Wait(-1, &ignored);
  }
}

CChildProcess::CChildProcess(CChildProcess&& other) noexcept
    : pid_(other.pid_),
      ended_(other.ended_),
      status_(other.status_),
      environment_(std::move(other.environment_)) {
  // The child must have a single owner; otherwise the source's destructor would kill it.
  other.pid_ = -1;
  other.ended_ = false;
}

CChildProcess& CChildProcess::operator=(CChildProcess&& other) noexcept {
  if (this != &other) {
    // The present child is ended before pid_ is overwritten, because nothing could reap it
    // afterwards.
    if (IsRunning()) {
      Kill();
      ExitStatus ignored;
      Wait(-1, &ignored);
    }
    pid_ = other.pid_;
    ended_ = other.ended_;
    status_ = other.status_;
    environment_ = std::move(other.environment_);
    other.pid_ = -1;
    other.ended_ = false;
  }
  return *this;
}

CChildOutput::~CChildOutput() { Close(); }

// Text that was read but not yet returned is dropped as well.
void CChildOutput::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

// Serves lines from the buffer first and reads more only when no newline is there. "ab\ncd"
// followed by end of stream gives "ab", then "cd", then false.
bool CChildOutput::ReadLine(std::string* line) {
  for (;;) {
    const size_t end = buffer_.find('\n');
    // The size test stops the buffer from growing without end when the child writes no newline.
    if (end != std::string::npos || buffer_.size() >= kMaxLineBytes) {
      const size_t take = end != std::string::npos ? end : kMaxLineBytes;
      line->assign(buffer_, 0, take);
      // The newline is removed but not returned. When an overlong line is cut, nothing is skipped
      // and its remainder comes out as the next line.
      buffer_.erase(0, end != std::string::npos ? take + 1 : take);
      return true;
    }
    if (fd_ < 0) return false;
    char chunk[1024];
    const ssize_t n = ::read(fd_, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    // End of stream and read errors end alike: an unfinished last line is still delivered, and the
    // next call finds the descriptor closed and the buffer empty.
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
  // Refused while a child runs, as its pid would be lost.
  if (IsRunning()) return false;
  int error_pipe[2] = {-1, -1};
  if (error_output != nullptr) {
    error_output->Close();
    // Close-on-exec on both ends keeps them out of other children; a stray copy of the write end
    // would hold the stream open after this child has ended.
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return false;
  }
  // These pointers borrow the caller's strings, which outlive the spawn call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  // Blocked and ignored signals survive exec. An empty mask and default actions let the child
  // react to SIGTERM and the others even if this process blocks or ignores them.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signo : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&defaults, signo);
  }
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags posix_spawn would disregard the mask and the defaults set above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // dup2 clears close-on-exec on the child's descriptor 2 only.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (error_output != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, error_pipe[1], 2);
  }

  // This process's environment, with the entries asked for in place of
  // theirs.
  std::vector<char*> envp;
  for (const std::string& entry : environment_) envp.push_back(const_cast<char*>(entry.c_str()));
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view own(*entry);
    // The comparison includes the '=', so "PATH=/x" replaces the inherited "PATH=..." but leaves
    // "PATHS=..." alone. An entry without '=' replaces nothing.
    const bool replaced = std::any_of(environment_.begin(), environment_.end(), [&](const auto& e) {
      const size_t name = e.find('=');
      return name != std::string::npos &&
             own.substr(0, name + 1) == std::string_view(e).substr(0, name + 1);
    });
    if (!replaced) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  // Takes `program` as a path, without a PATH search, and returns the error number itself.
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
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
  // Clears the status of an earlier child, so that the object can be used again.
  status_ = ExitStatus();
  return true;
}

// A negative time-out blocks in waitpid; otherwise the child is looked at every kWaitPollMs. False
// leaves `status` untouched.
bool CChildProcess::Wait(int timeout_ms, ExitStatus* status) {
  if (pid_ <= 0) return false;
  // A child can be reaped only once, so repeated calls need the stored status.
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
    // Tested after waitpid, so a time-out of 0 still looks at the child once.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
  }
}

bool CChildProcess::Terminate() { return IsRunning() && ::kill(pid_, SIGTERM) == 0; }

bool CChildProcess::Kill() { return Signal(SIGKILL); }

// IsRunning is asked first because kill with a pid of -1 would signal every process this user may
// reach.
bool CChildProcess::Signal(int signo) { return IsRunning() && ::kill(pid_, signo) == 0; }

}  // namespace vorn
