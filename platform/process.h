// Processes: starting a child program, waiting for it with a time-out, and
// the ids the socket peer checks compare against.

#ifndef VORN_PLATFORM_PROCESS_H_
#define VORN_PLATFORM_PROCESS_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

int GetCurrentProcessId();
int GetParentProcessId();
// How many CPUs this process may keep busy, at least 1: the CPUs its
// affinity mask allows (as taskset sets it), and no more than a CPU quota
// of its cgroup grants (v2's cpu.max, v1's cpu.cfs_quota_us over
// cpu.cfs_period_us, rounded up; the least along the cgroup's path up to
// the root). What sizes the threads that split one piece of work: the
// processor count of the machine ignores both, and threads beyond these
// CPUs only take turns on them.
int UsableCpuCount();
// The CPU quota part of it, read under `root` (a cgroup mount such as
// "/sys/fs/cgroup") for a process whose /proc/<pid>/cgroup reads
// `membership`: the CPUs the quota grants, or 0 when no quota is set or
// none can be read.
int CgroupCpuLimit(const std::string& root, const std::string& membership);

// How a child ended.
struct ExitStatus {
  bool exited = false;  // true: ended by exit with `code`
  int code = 0;         // 0..255; an exit(-1) reads 255
  int signal = 0;       // the signal that ended it when !exited
};

// The read end of a child's standard error, line by line. Owned by the
// starter; one thread reads it while another waits for the child.
class CChildOutput {
 public:
  // Lines longer than this are cut there; the rest reads as further lines.
  static constexpr size_t kMaxLineBytes = 4096;

  CChildOutput() = default;
  ~CChildOutput();
  CChildOutput(const CChildOutput&) = delete;
  CChildOutput& operator=(const CChildOutput&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Blocks for the next line (without its line end). False at the end:
  // every writer (the child and whatever inherited the stream) has closed
  // it; a last line without a line end is returned first.
  bool ReadLine(std::string* line);
  void Close();

 private:
  friend class CChildProcess;
  int fd_ = -1;
  std::string buffer_;
};

// One child process started by this process. Move-only.
//
// The destructor of an object whose child has not been waited for kills the
// child (SIGKILL) and reaps it, so no child outlives a forgotten object.
// Threads: one thread at a time.
class CChildProcess {
 public:
  CChildProcess() = default;
  ~CChildProcess();
  CChildProcess(CChildProcess&& other) noexcept;
  CChildProcess& operator=(CChildProcess&& other) noexcept;
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  // Starts `program` with `args` as argv[1..] (argv[0] is the program
  // path). The child starts with no signal blocked and default handling of
  // every signal this library changes; it inherits no descriptor of ours,
  // since all of them are close-on-exec. False when the start fails.
  bool Start(const std::string& program, const std::vector<std::string>& args);
  // The same, with the child's standard error going to `error_output`
  // (opened here, closed first when it was open) instead of ours.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             CChildOutput* error_output);
  // Entries "NAME=value" that the children of later Starts get in place of
  // this process's own entries of those names.
  void SetEnvironment(std::vector<std::string> entries) { environment_ = std::move(entries); }

  // True from a successful Start until the end of the child was seen.
  bool IsRunning() const { return pid_ > 0 && !ended_; }
  // The id of the child of the last Start (kept after its end); -1 before.
  int pid() const { return pid_; }

  // Waits up to `timeout_ms` (negative: no limit; 0: just looks) for the
  // child to end. True when it has ended (now or before); `*status` then
  // tells how.
  bool Wait(int timeout_ms, ExitStatus* status);

  // Signals to a running child; false once its end was seen.
  bool Terminate();  // SIGTERM
  bool Kill();       // SIGKILL
  bool Signal(int signo);

 private:
  int pid_ = -1;
  bool ended_ = false;  // reaped; status_ holds how it ended
  ExitStatus status_;
  std::vector<std::string> environment_;
};

}  // namespace vorn

#endif  // VORN_PLATFORM_PROCESS_H_
