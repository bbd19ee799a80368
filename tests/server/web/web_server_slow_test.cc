// The 120-second rule: a client that stays silent after connecting, or that
// stops in the middle of its request, is disconnected after about two
// minutes; one that has sent a complete request is not.

#include "server/web/web_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.h"
#include "platform/tcp_socket.h"
#include "tests/server/web/test_server.h"
#include "tests/support/temp_folder.h"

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

}  // namespace
}  // namespace vorn::test
