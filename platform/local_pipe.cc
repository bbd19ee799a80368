/*
 * Connects two processes over a local stream socket, each end checking through the kernel that the
 * other is the process it expects. A listener binds a path, waits until the right process
 * connects, hands that connection to a CLocalSocket and then gives up both its own descriptor and
 * the path; ConnectLocal is the opposite end. A descriptor of -1 is the closed state: reads,
 * writes and waits test for it first and fail after Close or a move. Calls that a signal
 * interrupts are repeated instead of being reported as errors.
 */
#include "platform/local_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vorn {

namespace {

// How often a waiting accept looks at its stop callback.
constexpr int kStopPollMs = 100;

// The usable-path test must come first, as the copy has no bound of its own. The zeroed structure
// supplies the terminating NUL: a path of 107 bytes leaves the last of the 108 at zero.
bool FillAddress(const std::string& path, sockaddr_un* addr) {
  if (!IsUsableSocketPath(path)) return false;
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// The kernel records these credentials when the peer connects or, seen from the connecting end,
// when it called listen, so the peer cannot choose them.
bool PeerIs(int fd, int peer_pid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.pid == peer_pid && cred.uid == geteuid();
}

// Resetting to -1 makes a second call harmless; the old number may by then name another open file.
void CloseFd(int* fd) {
  if (*fd >= 0) {
    ::close(*fd);
    *fd = -1;
  }
}

}  // namespace

// Adds no separator: "/opt/a/" gives "/opt/a/pipe/", but "/opt/a" would give "/opt/apipe/".
std::string PipeFolderPath(const std::string& program_folder) {
  return program_folder + kPipeFolderName;
}

std::string RequestPipePath(const std::string& program_folder, const std::string& module_name) {
  return PipeFolderPath(program_folder) + module_name;
}

std::string ReplyPipePath(const std::string& program_folder, const std::string& module_name) {
  return PipeFolderPath(program_folder) + module_name + ".resp";
}

// Strictly shorter than the array, to leave room for the NUL. A NUL inside the path would end it
// early for lstat and unlink, which would then act on another name.
bool IsUsableSocketPath(const std::string& path) {
  return !path.empty() && path.size() < sizeof(sockaddr_un{}.sun_path) &&
         path.find('\0') == std::string::npos;
}

bool EnsurePrivateFolder(const std::string& path) {
  // Created first and examined afterwards, so a folder that appears in between is still checked
  // like any existing one.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // The mask takes in the setuid, setgid and sticky bits: a folder at 02700, with setgid inherited
  // from its parent, is also put right. It covers a umask that took owner bits from mkdir's mode
  // too.
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    return false;
  }
  return true;
}

// Changes nothing, unlike EnsurePrivateFolder, and leaves the owner's bits open: 0500 passes, 0710
// does not.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// ---------------------------------------------------------------- socket

CLocalSocket::~CLocalSocket() { Close(); }

CLocalSocket::CLocalSocket(CLocalSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

CLocalSocket& CLocalSocket::operator=(CLocalSocket&& other) noexcept {
  // Without this test a move onto itself would close the descriptor it is about to take.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// send may take only part of the data, so the loop advances by what was taken. After false, an
// unknown part may already have gone out.
bool CLocalSocket::WriteAll(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CLocalSocket::WriteAll2(const void* first, size_t first_size, const void* second,
                             size_t second_size) {
  if (fd_ < 0) return false;
  iovec parts[2] = {{const_cast<void*>(first), first_size},
                    {const_cast<void*>(second), second_size}};
  iovec* part = parts;
  // An empty second part is left out, so the loop below ends once the first has been sent.
  int count = second_size > 0 ? 2 : 1;
  while (count > 0) {
    msghdr message{};
    message.msg_iov = part;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write leaves the rest for the next round.
    size_t sent = static_cast<size_t>(n);
    // Drops the parts sent in full, then shortens the one cut midway. With parts of 8 and 100
    // bytes and 50 sent, the first goes, 42 remain, and the second continues at offset 42 with 58
    // bytes left.
    while (count > 0 && sent >= part->iov_len) {
      sent -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + sent;
      part->iov_len -= sent;
    }
  }
  return true;
}

bool CLocalSocket::WriteNow2(const void* first, size_t first_size, const void* second,
                             size_t second_size, size_t* sent) {
  *sent = 0;
  if (fd_ < 0) return false;
  iovec parts[2] = {{const_cast<void*>(first), first_size},
                    {const_cast<void*>(second), second_size}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = second_size > 0 ? 2 : 1;
  for (;;) {
    ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      *sent = static_cast<size_t>(n);
      return true;
    }
    if (errno == EINTR) continue;
    // A full socket counts as success with nothing sent; the caller keeps the rest and can use
    // WaitWritable before trying again.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

size_t CLocalSocket::ReadSome(void* data, size_t capacity) {
  // A capacity of 0 gives the same answer as end of stream, so callers should pass room for at
  // least one byte.
  if (fd_ < 0 || capacity == 0) return 0;
  for (;;) {
    ssize_t n = ::recv(fd_, data, capacity, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

// On failure the bytes read so far are gone from the stream, so the call cannot simply be
// repeated.
bool CLocalSocket::ReadExact(void* data, size_t size) {
  if (fd_ < 0) return false;
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd_, p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of stream; without this test the loop would spin, as recv would keep returning 0.
    if (n == 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CLocalSocket::WaitReadable(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd pfd{fd_, POLLIN, 0};
  for (;;) {
    int r = ::poll(&pfd, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    // A hang-up or socket error also makes poll return a positive count, so true may mean that the
    // next read reports the end.
    return r > 0;
  }
}

bool CLocalSocket::WaitWritable(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd pfd{fd_, POLLOUT, 0};
  for (;;) {
    int r = ::poll(&pfd, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Shuts the connection but keeps the descriptor number, so a thread blocked on it never finds the
// number reused for something else.
void CLocalSocket::ShutdownRead() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RD);
}

void CLocalSocket::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void CLocalSocket::Close() { CloseFd(&fd_); }

// -------------------------------------------------------------- listener

CLocalListener::~CLocalListener() { Close(); }

CLocalListener::CLocalListener(CLocalListener&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  // A moved-from string may hold anything; a path left here would let the old object's Close
  // remove the new owner's socket.
  other.path_.clear();
}

CLocalListener& CLocalListener::operator=(CLocalListener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.path_.clear();
  }
  return *this;
}

bool CLocalListener::Listen(const std::string& path) {
  Close();
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a socket is removed, so a wrong path cannot delete an ordinary file. A leftover one
    // must go, as bind fails on an existing name.
    if (!S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // On failure only the local descriptor is closed: path_ is still empty, so a file that someone
  // else made at the path stays.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return false;
  }
  // From here on the path is ours and must go when we do.
  fd_ = fd;
  path_ = path;
  if (::listen(fd, 4) != 0) {
    Close();
    return false;
  }
  return true;
}

bool CLocalListener::AcceptFrom(int peer_pid, int timeout_ms, const std::function<bool()>& stop,
                                CLocalSocket* out) {
  if (fd_ < 0) return false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (stop && stop()) return false;
    // Each poll lasts at most kStopPollMs and at most the time left: a 250 ms limit gives about
    // 100, 100 and 50 ms, with `stop` asked before each.
    int slice = kStopPollMs;
    if (timeout_ms >= 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      if (left < slice) slice = static_cast<int>(left);
    }
    // With neither a callback nor a limit there is nothing to look at between polls, so one poll
    // may block without end.
    if (!stop && timeout_ms < 0) slice = -1;
    pollfd pfd{fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, slice);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) continue;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // The connection may have vanished between poll and accept4; that concerns one peer, not the
      // listener.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return false;
    }
    if (!PeerIs(fd, peer_pid)) {
      ::close(fd);
      continue;
    }
    *out = CLocalSocket(fd);
    Close();
    return true;
  }
}

void CLocalListener::Close() {
  CloseFd(&fd_);
  // Clearing the path keeps a later Close from removing a socket that another listener has since
  // bound there.
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

bool ConnectLocal(const std::string& path, int peer_pid, CLocalSocket* out) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno == EISCONN) r = 0;  // an interrupted connect completed
  // Checked before the socket is handed out, so nothing is sent to a process other than the
  // expected one.
  if (r != 0 || !PeerIs(fd, peer_pid)) {
    ::close(fd);
    return false;
  }
  *out = CLocalSocket(fd);
  return true;
}

}  // namespace vorn
