/*
 * Wraps the socket calls for a listening server and a small blocking client, along with two
 * helpers for the process's descriptor limit and count. TcpListen and the connect functions hold
 * the new descriptor in a CSocket from the start, so an early return closes it. The other socket
 * functions take a bare descriptor and leave its ownership with the caller, except
 * CloseDescriptor.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/tcp.h>  // struct tcp_info with tcpi_bytes_acked
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace vorn {

// Closes the old descriptor before taking the new one, so passing the number already held would
// leave a closed descriptor here; move assignment checks for itself first.
void CSocket::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

CSocket TcpListen(uint16_t port, int backlog, uint16_t* bound_port) {
  CSocket s(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  int on = 1;
  // Has to come before bind, which is where the option is looked at.
  setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(s.fd(), backlog) != 0) {
    return CSocket();
  }
  if (bound_port) {
    // For port 0 the kernel has chosen by now, so the real port is read back from the socket.
    socklen_t len = sizeof(addr);
    getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    *bound_port = ntohs(addr.sin_port);
  }
  return s;
}

void TcpSetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

bool TcpNoDelay(int fd) {
  int on = 0;
  socklen_t length = sizeof(on);
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

void TcpShutdownWrite(int fd) { shutdown(fd, SHUT_WR); }

void TcpShutdownBoth(int fd) { shutdown(fd, SHUT_RDWR); }

int64_t TcpBytesAcked(int fd) {
  // Zeroed first: a kernel with a shorter tcp_info fills just its part, and the field then reads 0
  // instead of garbage.
  struct tcp_info info {};
  socklen_t length = sizeof(info);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  return static_cast<int64_t>(info.tcpi_bytes_acked);
}

int64_t TcpSegmentsReceived(int fd) {
  struct tcp_info info {};
  socklen_t length = sizeof(info);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  return static_cast<int64_t>(info.tcpi_segs_in);
}

void CloseDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

CSocket TcpConnectLoopback(uint16_t port) { return TcpConnectLoopbackFrom(nullptr, port); }

CSocket TcpConnectLoopbackFrom(const char* source_ipv4, uint16_t port) {
  CSocket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  if (source_ipv4 != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // inet_pton returns 1 just for a valid address. The port in `from` stays 0, so the kernel
    // picks one.
    if (inet_pton(AF_INET, source_ipv4, &from.sin_addr) != 1) return CSocket();
    if (bind(s.fd(), reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) return CSocket();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return CSocket();
  return s;
}

bool TcpSendAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // May take just part: of 10 bytes it may send 4, and the next round sends the other 6.
    // MSG_NOSIGNAL turns SIGPIPE into an EPIPE error.
    ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int TcpReceiveAll(int fd, std::string* out, int timeout_ms) {
  char buf[16384];
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    // The time-out starts anew with each round, so a peer that keeps sending small pieces can hold
    // the call far longer than timeout_ms. What came before an error or time-out stays in *out.
    int r = poll(&pfd, 1, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return ETIMEDOUT;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

bool TcpPeerClosed(int fd, int timeout_ms) {
  pollfd pfd{fd, POLLIN, 0};
  if (poll(&pfd, 1, timeout_ms) <= 0) return false;
  char c;
  // Peeking leaves a waiting byte for the real reader; such a byte gives n == 1 and the answer
  // false, even if the peer has closed behind it.
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

size_t RaiseOpenFileLimit(size_t wanted) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < wanted) {
    // With soft limit 1024, hard limit 4096 and 65536 wanted, this sets 4096. The limit is read
    // again below, so a refused change returns the old value.
    lim.rlim_cur = wanted < lim.rlim_max ? wanted : lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  return static_cast<size_t>(lim.rlim_cur);
}

size_t CountOpenDescriptors() {
  std::error_code ec;
  size_t count = 0;
  // The walk itself holds a descriptor on this folder, which is counted too. An error ends the
  // loop with the count so far.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

}  // namespace vorn
