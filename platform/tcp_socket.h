// TCP socket calls of the HTTP server and of its tests: the listening socket,
// per-connection options, shutting down, and a small blocking client.
//
// Every descriptor made here is close-on-exec. Server-side sockets are
// non-blocking (the completion port drives them); client sockets are blocking.
// Thread-safe: the functions keep no state.

#ifndef VORN_PLATFORM_TCP_SOCKET_H_
#define VORN_PLATFORM_TCP_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

// Owns one descriptor and closes it on destruction.
class CSocket {
 public:
  CSocket() = default;
  explicit CSocket(int fd) : fd_(fd) {}
  ~CSocket() { Reset(); }
  CSocket(CSocket&& other) noexcept : fd_(other.Release()) {}
  CSocket& operator=(CSocket&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A non-blocking listening socket on every IPv4 address. SO_REUSEADDR lets a
// restart bind while old connections linger in TIME_WAIT; SO_REUSEPORT is
// never set, so a second server cannot bind the same port. Port 0 picks a free
// port, which *bound_port then names. Invalid socket on failure.
CSocket TcpListen(uint16_t port, int backlog, uint16_t* bound_port);

// Turns off Nagle's algorithm: answers leave as soon as they are written.
// On a listening socket it holds for every socket accepted from it.
void TcpSetNoDelay(int fd);
// True when Nagle's algorithm is off on the socket.
bool TcpNoDelay(int fd);
// Ends the sending direction (the peer reads end of stream) but keeps reading.
void TcpShutdownWrite(int fd);
// Ends both directions; operations waiting on the socket then finish.
void TcpShutdownBoth(int fd);
// Closes a descriptor that no CSocket owns.
void CloseDescriptor(int fd);
// Bytes of this connection that the peer has acknowledged so far; -1 on
// error. A count that stays the same while an answer is being sent means
// the peer takes nothing.
int64_t TcpBytesAcked(int fd);
// Segments this connection has received so far, the handshake's included;
// -1 on error.
int64_t TcpSegmentsReceived(int fd);

// Blocking client socket connected to 127.0.0.1:port; invalid on failure.
CSocket TcpConnectLoopback(uint16_t port);
// The same from a given local source address such as "127.0.0.2" (any
// 127.x.y.z works on Linux without set-up), to play a second client host;
// null lets the kernel choose, as TcpConnectLoopback does.
CSocket TcpConnectLoopbackFrom(const char* source_ipv4, uint16_t port);
// Writes all bytes; false on an error (the peer reset or closed).
bool TcpSendAll(int fd, const void* data, size_t length);
// Appends everything the peer sends until it closes. Returns 0 at end of
// stream, ETIMEDOUT when nothing arrived for timeout_ms, else the errno value
// (ECONNRESET when the peer reset the connection).
int TcpReceiveAll(int fd, std::string* out, int timeout_ms);
// True when the peer has closed (or reset) and no byte is waiting.
bool TcpPeerClosed(int fd, int timeout_ms);

// Raises the soft limit of open descriptors towards `wanted` (at most to the
// hard limit); returns the limit in force afterwards.
size_t RaiseOpenFileLimit(size_t wanted);
// Number of descriptors this process holds open.
size_t CountOpenDescriptors();

}  // namespace vorn

#endif  // VORN_PLATFORM_TCP_SOCKET_H_
