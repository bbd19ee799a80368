// A raw-socket HTTP client for the server tests: sends bytes exactly as
// given and reads whatever comes back until the server closes.

#ifndef VORN_TESTS_SERVER_WEB_HTTP_TEST_CLIENT_H_
#define VORN_TESTS_SERVER_WEB_HTTP_TEST_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/tcp_socket.h"

namespace vorn::test {

struct RawReply {
  int error = -1;     // 0: the server closed after its answer; ETIMEDOUT: still open; else errno
  std::string bytes;  // everything received

  std::string StatusLine() const { return bytes.substr(0, bytes.find("\r\n")); }
  std::string Head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 4); }
  std::string Body() const {
    size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
  }
  // Value of the first header line "name: value" (exact name), or "(none)".
  std::string Header(const std::string& name) const {
    std::string head = Head();
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "(none)";
    size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// Told of every exchange RawExchange completes, so that a server harness
// can hold its server's log against what the clients saw (see
// refusal_ledger.h). Any thread; null: nobody listens.
using ExchangeObserver = void (*)(uint16_t port, const std::string& request, const RawReply& reply);
inline std::atomic<ExchangeObserver> g_exchange_observer{nullptr};

// Sends `request` over a new loopback connection (from the loopback address
// `from`, such as "127.0.0.2", when not null) and reads until the server
// closes or `timeout_ms` passes.
inline RawReply RawExchange(uint16_t port, const std::string& request, int timeout_ms = 10000,
                            const char* from = nullptr) {
  RawReply reply;
  CSocket s = from == nullptr ? TcpConnectLoopback(port) : TcpConnectLoopbackFrom(from, port);
  if (!s.valid()) return reply;
  if (!TcpSendAll(s.fd(), request.data(), request.size())) {
    reply.error = TcpReceiveAll(s.fd(), &reply.bytes, timeout_ms);
    if (reply.error == 0) reply.error = -2;  // could not even send
  } else {
    reply.error = TcpReceiveAll(s.fd(), &reply.bytes, timeout_ms);
  }
  if (ExchangeObserver observer = g_exchange_observer.load()) observer(port, request, reply);
  return reply;
}

inline RawReply Get(uint16_t port, const std::string& url, const std::string& extra_headers = "") {
  return RawExchange(port, "GET " + url + " HTTP/1.0\r\n" + extra_headers + "\r\n");
}

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_WEB_HTTP_TEST_CLIENT_H_
