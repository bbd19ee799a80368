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
#include "tests/support/wait_for.h"

namespace vorn::test {
namespace {

constexpr const char* kGreedy = "127.0.0.2";
constexpr uint32_t kGreedyIpv4 = 127u | (2u << 24);  // first octet lowest
constexpr const char* kEchoOk = "method=GET|path=/echo|arg=(null)|body-length=0|body=";

RawReply GetFrom(const char* source, uint16_t port, const std::string& url) {
  return RawExchange(port, "GET " + url + " HTTP/1.0\r\n\r\n", 10000, source);
}

RawReply PostFrom(const char* source, uint16_t port, const std::string& url, size_t length) {
  RawReply reply;
  CSocket s = TcpConnectLoopbackFrom(source, port);
  if (!s.valid()) return reply;
  const std::string request = "POST " + url +
                              " HTTP/1.0\r\nContent-Length: " + std::to_string(length) +
                              "\r\n\r\n" + std::string(length, 'b');
  // A refused body is answered before it is all sent; the answer is read
  // either way.
  TcpSendAll(s.fd(), request.data(), request.size());
  reply.error = TcpReceiveAll(s.fd(), &reply.bytes, 10000);
  return reply;
}

// A client that announces a body of the largest plain size and sends all
// of it but the last byte, so that the server holds it unfinished.
CSocket OpenUnfinishedBody(const char* source, uint16_t port) {
  CSocket s = TcpConnectLoopbackFrom(source, port);
  const size_t length = CHttpRequest::kMaxBodyLength;
  const std::string request = "POST /echo HTTP/1.0\r\nContent-Length: " + std::to_string(length) +
                              "\r\n\r\n" + std::string(length - 1, 'u');
  if (s.valid() && !TcpSendAll(s.fd(), request.data(), request.size())) return CSocket();
  return s;
}

uint32_t Ipv4(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

std::string PostedOk(size_t length) {
  return "method=POST|path=/echo|arg=(null)|body-length=" + std::to_string(length);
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
  ASSERT_TRUE(WaitFor([&] { return server_.address_connections(kGreedyIpv4) == share; }));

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
  ASSERT_TRUE(WaitFor([&] { return server_.address_connections(kGreedyIpv4) == share - 1; }));
  EXPECT_EQ(GetFrom(kGreedy, port_, "/echo").Body(), kEchoOk);
  held.clear();
  EXPECT_TRUE(WaitFor([&] { return server_.address_connections(kGreedyIpv4) == 0; }));
  EXPECT_EQ(GetFrom(kGreedy, port_, "/echo").Body(), kEchoOk);
}

TEST_F(AddressShareTest, BodiesThatOneAddressHoldsAreBoundedAndOthersStillPost) {
  const size_t body = CHttpRequest::kMaxBodyLength;
  const int held_bodies = static_cast<int>(CWebServer::kMaxBodyBytesPerAddress / body);
  std::vector<CSocket> held;
  for (int i = 0; i < held_bodies; ++i) {
    held.push_back(OpenUnfinishedBody(kGreedy, port_));
    ASSERT_TRUE(held.back().valid()) << i;
  }
  ASSERT_TRUE(WaitFor([&] {
    return server_.body_budget().held_by(kGreedyIpv4) == CWebServer::kMaxBodyBytesPerAddress;
  }));

  // One more body from that address, even a complete one, is refused.
  RawReply refused = PostFrom(kGreedy, port_, "/echo", body);
  EXPECT_EQ(refused.StatusLine(), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(refused.Body(), "HTTP/1.0 400 Bad Request\r\n");
  EXPECT_EQ(server_.body_budget().held_by(kGreedyIpv4), CWebServer::kMaxBodyBytesPerAddress);
  // Requests without a body still pass, and so does an upload into a
  // reserved slot, which the slot table bounds instead.
  EXPECT_EQ(GetFrom(kGreedy, port_, "/echo").Body(), kEchoOk);
  EXPECT_EQ(PostFrom(kGreedy, port_, CTestWebServer::kReservedUploadUrl,
                     CTestWebServer::kReservedUploadLength)
                .Body(),
            "method=POST|path=/upload-slot|arg=(null)|body-length=2000000");

  // Other addresses post as before.
  EXPECT_EQ(PostFrom("127.0.0.1", port_, "/echo", body).Body(), PostedOk(body));
  EXPECT_EQ(PostFrom("127.0.0.3", port_, "/echo", body).Body(), PostedOk(body));

  // A finished body's memory comes back when its exchange ends.
  ASSERT_TRUE(TcpSendAll(held[0].fd(), "u", 1));
  std::string received;
  EXPECT_EQ(TcpReceiveAll(held[0].fd(), &received, 10000), 0);
  EXPECT_NE(received.find(PostedOk(body)), std::string::npos);
  ASSERT_TRUE(WaitFor([&] {
    return server_.body_budget().held_by(kGreedyIpv4) == CWebServer::kMaxBodyBytesPerAddress - body;
  }));
  EXPECT_EQ(PostFrom(kGreedy, port_, "/echo", body).Body(), PostedOk(body));

  held.clear();
  EXPECT_TRUE(WaitFor([&] { return server_.body_budget().held_total() == 0; }));
}

TEST(BodyMemoryTotalTest, TheWholeServerHoldsAtMostItsBoundAcrossAddresses) {
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  CTestWebServer server;
  // Small bounds, so that two addresses reach the total with a few bodies.
  const size_t body = CHttpRequest::kMaxBodyLength;
  server.SetBodyMemoryLimits(3 * body, 4 * body);
  ASSERT_TRUE(server.StartTest(temp.Path("web/")));
  const uint16_t port = server.port();

  std::vector<CSocket> held;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 2; ++i) {
      held.push_back(OpenUnfinishedBody(source, port));
      ASSERT_TRUE(held.back().valid());
    }
  }
  ASSERT_TRUE(WaitFor([&] { return server.body_budget().held_total() == 4 * body; }));
  EXPECT_EQ(server.body_budget().held_by(Ipv4(127, 0, 0, 2)), 2 * body);

  // Under its own share, a third address finds the whole budget taken.
  EXPECT_EQ(PostFrom("127.0.0.4", port, "/echo", body).StatusLine(), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(PostFrom("127.0.0.4", port, "/echo", 100).StatusLine(), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(GetFrom("127.0.0.4", port, "/echo").Body(), kEchoOk);

  held.pop_back();  // the client goes away with its body unfinished
  ASSERT_TRUE(WaitFor([&] { return server.body_budget().held_total() == 3 * body; }));
  EXPECT_EQ(PostFrom("127.0.0.4", port, "/echo", body).Body(), PostedOk(body));
  held.clear();
  EXPECT_TRUE(WaitFor([&] { return server.body_budget().held_total() == 0; }));
  server.StopTest();
}

}  // namespace
}  // namespace vorn::test
