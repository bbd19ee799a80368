// What one client address may take of the server, over real sockets with
// source addresses bound on loopback (127.0.0.1 plays the other clients):
// its share of the connections, and of the memory that request bodies hold.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/tcp_socket.h"
#include "server/web/web_server.h"
#include "tests/server/web/http_test_client.h"
#include "tests/server/web/test_server.h"
#include "tests/support/temp_folder.h"

namespace vorn::test {
namespace {

constexpr const char* kGreedy = "127.0.0.2";
constexpr uint32_t kGreedyIpv4 = 127u | (2u << 24);  // first octet lowest
constexpr const char* kEchoOk = "method=GET|path=/echo|arg=(null)|body-length=0|body=";

template <typename F>
bool Eventually(F condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

RawReply GetFrom(const char* source, uint16_t port, const std::string& url) {
  RawReply reply;
  CSocket s = TcpConnectLoopbackFrom(source, port);
  const std::string request = "GET " + url + " HTTP/1.0\r\n\r\n";
  if (!s.valid() || !TcpSendAll(s.fd(), request.data(), request.size())) return reply;
  reply.error = TcpReceiveAll(s.fd(), &reply.bytes, 10000);
  return reply;
}

class AddressShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(RaiseOpenFileLimit(4096), 1024u);
    ASSERT_TRUE(CreateFolder(temp_.Path("web")));
    ASSERT_TRUE(server_.StartTest(temp_.Path("web/")));
    port_ = server_.port();
  }
  void TearDown() override { server_.StopTest(); }

  CTempFolder temp_;
  CTestWebServer server_;
  uint16_t port_ = 0;
};

TEST_F(AddressShareTest, OneAddressGetsItsShareOfConnectionsAndTheOthersAreStillServed) {
  const int share = CServerBase::kMaxConnectionsPerAddress;
  // Silent clients and clients that have sent half a head, as a flood of
  // either kind looks.
  std::vector<CSocket> held;
  for (int i = 0; i < share; ++i) {
    held.push_back(TcpConnectLoopbackFrom(kGreedy, port_));
    ASSERT_TRUE(held.back().valid()) << i;
    if (i % 2 == 1) {
      ASSERT_TRUE(TcpSendAll(held.back().fd(), "GET /echo", 9));
    }
  }
  ASSERT_TRUE(Eventually([&] { return server_.address_connections(kGreedyIpv4) == share; }));

  // Beyond the share the address is closed at once, without an answer, even
  // with a complete request.
  for (int i = 0; i < 3; ++i) {
    RawReply refused = GetFrom(kGreedy, port_, "/echo");
    EXPECT_TRUE(refused.error == 0 || refused.error == ECONNRESET) << refused.error;
    EXPECT_EQ(refused.bytes, "");
  }
  EXPECT_EQ(server_.address_connections(kGreedyIpv4), share);
  EXPECT_EQ(server_.active_connections(), share);

  // Every other address is served, and so is a held connection.
  EXPECT_EQ(GetFrom("127.0.0.1", port_, "/echo").Body(), kEchoOk);
  EXPECT_EQ(GetFrom("127.0.0.3", port_, "/echo").Body(), kEchoOk);
  const std::string rest = " HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(TcpSendAll(held[1].fd(), rest.data(), rest.size()));
  std::string received;
  EXPECT_EQ(TcpReceiveAll(held[1].fd(), &received, 10000), 0);
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), kEchoOk);

  // The share frees as the address's connections go.
  ASSERT_TRUE(Eventually([&] { return server_.address_connections(kGreedyIpv4) == share - 1; }));
  EXPECT_EQ(GetFrom(kGreedy, port_, "/echo").Body(), kEchoOk);
  held.clear();
  EXPECT_TRUE(Eventually([&] { return server_.address_connections(kGreedyIpv4) == 0; }));
  EXPECT_EQ(GetFrom(kGreedy, port_, "/echo").Body(), kEchoOk);
}

}  // namespace
}  // namespace vorn::test
