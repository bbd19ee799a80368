// The 120-second rules: a client that stays silent after connecting, that
// stops in the middle of its request or trickles it in, is disconnected
// about two minutes after it connected; one that has sent a complete request
// is not, unless it takes nothing of its answer for two minutes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/tcp_socket.h"
#include "server/web/web_server.h"
#include "tests/server/web/http_test_client.h"
#include "tests/server/web/test_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"

namespace vorn::test {
namespace {

TEST(WebServerSlowTest, SilentAndStalledClientsAreClosedAfterAboutTwoMinutes) {
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  CTestWebServer server;
  ASSERT_TRUE(server.StartTest(temp.Path("web/")));

  auto start = std::chrono::steady_clock::now();
  CSocket silent = TcpConnectLoopback(server.port());
  CSocket stalled = TcpConnectLoopback(server.port());
  CSocket waiting = TcpConnectLoopback(server.port());
  ASSERT_TRUE(silent.valid() && stalled.valid() && waiting.valid());
  ASSERT_TRUE(TcpSendAll(stalled.fd(), "GET /echo HTTP/1.0\r\nHost:", 25));
  // A complete request whose answer comes later than the time-out.
  const std::string request = "GET /later?ms=135000 HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(TcpSendAll(waiting.fd(), request.data(), request.size()));

  for (CSocket* s : {&silent, &stalled}) {
    std::string received;
    int error = TcpReceiveAll(s->fd(), &received, 130000);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(error == 0 || error == ECONNRESET) << error;
    EXPECT_EQ(received, "");
    EXPECT_GE(waited, std::chrono::seconds(118));
    EXPECT_LE(waited, std::chrono::seconds(126));
  }
  std::string received;
  EXPECT_EQ(TcpReceiveAll(waiting.fd(), &received, 30000), 0);
  EXPECT_EQ(received.substr(0, 15), "HTTP/1.0 200 OK");
  server.StopTest();
}

TEST(WebServerSlowTest, TricklingAndNonReadingClientsAreClosedAfterAboutTwoMinutes) {
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  CTestWebServer server;
  ASSERT_TRUE(server.StartTest(temp.Path("web/")));
  const size_t baseline = CountOpenDescriptors();

  const auto start = std::chrono::steady_clock::now();
  CSocket trickle = TcpConnectLoopback(server.port());
  CSocket reader = TcpConnectLoopback(server.port());
  ASSERT_TRUE(trickle.valid() && reader.valid());
  const std::string big = "GET /big?n=20000000 HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(TcpSendAll(reader.fd(), big.data(), big.size()));
  ASSERT_TRUE(TcpSendAll(trickle.fd(), "GET /echo HTTP/1.0\r\nX-Slow: ", 29));

  // One byte every ten seconds, and an ordinary client served each time.
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(150)) {
    std::this_thread::sleep_for(std::chrono::seconds(10));  // paces the trickling client
    closed = !TcpSendAll(trickle.fd(), "x", 1) || TcpPeerClosed(trickle.fd(), 0);
    EXPECT_EQ(Get(server.port(), "/echo").StatusLine(), "HTTP/1.0 200 OK");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(waited, std::chrono::seconds(118));
  EXPECT_LE(waited, std::chrono::seconds(132));
  // By now the answer nobody reads has stalled for two minutes too: only
  // the two client sockets are left above the baseline.
  constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first octet lowest
  EXPECT_TRUE(WaitFor([&] {
    return server.address_connections(kLoopback) == 0 && CountOpenDescriptors() == baseline + 2;
  })) << CountOpenDescriptors()
      << " open, baseline " << baseline;
  server.StopTest();
}

}  // namespace
}  // namespace vorn::test
