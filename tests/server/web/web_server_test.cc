// End-to-end tests of the HTTP server core over real sockets: request
// parsing, routing, answers, the body limit with the lingering close, later
// answers, stopping, the connection cap and descriptor hygiene.

#include "server/web/web_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/tcp_socket.h"
#include "tests/server/web/hello_world_dispatch.h"
#include "tests/server/web/http_test_client.h"
#include "tests/server/web/test_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"

namespace vorn::test {
namespace {

const char kBadRequest[] = "HTTP/1.0 400 Bad Request\r\n";

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateFolder(temp_.Path("web")));
    ASSERT_TRUE(temp_.WriteFile("web/hello.txt", "hello world\n"));
    ASSERT_TRUE(server_.StartTest(temp_.Path("web/")));
    port_ = server_.port();
  }

  CTempFolder temp_;
  CTestWebServer server_;
  uint16_t port_ = 0;
};

TEST_F(WebServerTest, ParsesRequestsAsWritten) {
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    std::string body;  // exact body, or empty for "not checked"
  };
  const std::string long_head =
      "GET /echo HTTP/1.0\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n";
  const std::vector<Case> cases = {
      {"plain GET", "GET /echo HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK",
       "method=GET|path=/echo|arg=(null)|body-length=0|body="},
      {"HEAD", "HEAD /echo HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.0 200 OK",
       "method=HEAD|path=/echo|arg=(null)|body-length=0|body="},
      {"lower-case method", "get /echo HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request", kBadRequest},
      {"unknown method", "PUT /echo HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request", kBadRequest},
      {"version not HTTP", "GET /echo FTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request", kBadRequest},
      {"no request line", "GARBAGE\r\n\r\n", "HTTP/1.0 400 Bad Request", kBadRequest},
      {"header without colon", "GET /echo HTTP/1.0\r\nNoColonHere\r\n\r\n",
       "HTTP/1.0 400 Bad Request", kBadRequest},
      {"empty header name", "GET /echo HTTP/1.0\r\n : x\r\n\r\n", "HTTP/1.0 400 Bad Request",
       kBadRequest},
      {"empty header value", "GET /echo HTTP/1.0\r\nX-Empty:   \r\n\r\n",
       "HTTP/1.0 400 Bad Request", kBadRequest},
      {"CR CR LF CR LF", "GET /echo HTTP/1.0\r\r\n\r\n", "HTTP/1.0 200 OK", ""},
      {"colon inside a value", "GET /echo HTTP/1.0\r\nX-Url: http://a:1/\r\n\r\n",
       "HTTP/1.0 200 OK", ""},
      {"body and extra bytes in one segment",
       "POST /echo HTTP/1.0\r\nContent-Length: 3\r\n\r\nabcXYZ", "HTTP/1.0 200 OK",
       "method=POST|path=/echo|arg=(null)|body-length=3|body=abc"},
      {"header name in another case", "POST /echo HTTP/1.0\r\ncontent-length: 2\r\n\r\nhi",
       "HTTP/1.0 200 OK", "method=POST|path=/echo|arg=(null)|body-length=2|body=hi"},
      {"length without digits", "POST /echo HTTP/1.0\r\nContent-Length: abc\r\n\r\n",
       "HTTP/1.0 200 OK", "method=POST|path=/echo|arg=(null)|body-length=0|body="},
      {"negative length", "POST /echo HTTP/1.0\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.0 400 Bad Request", kBadRequest},
      {"head over 64 KiB", long_head, "HTTP/1.0 400 Bad Request", kBadRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply reply = RawExchange(port_, c.request);
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(reply.StatusLine(), c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.Body(), c.body);
    }
  }
}

TEST_F(WebServerTest, BareLineFeedsNeverEndTheHead) {
  CSocket s = TcpConnectLoopback(port_);
  ASSERT_TRUE(s.valid());
  const std::string request = "GET /echo HTTP/1.0\n\n";
  ASSERT_TRUE(TcpSendAll(s.fd(), request.data(), request.size()));
  std::string received;
  EXPECT_EQ(TcpReceiveAll(s.fd(), &received, 500), ETIMEDOUT);
  EXPECT_EQ(received, "");
}

TEST_F(WebServerTest, BodyLimitAndLingeringClose) {
  const std::string head = "POST /echo HTTP/1.0\r\nContent-Length: ";
  RawReply at_limit = RawExchange(port_, head + "1048576\r\n\r\n" + std::string(1048576, 'b'));
  EXPECT_EQ(at_limit.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(at_limit.Body(), "method=POST|path=/echo|arg=(null)|body-length=1048576");

  // The client is still sending its body when the 400 leaves; it must read
  // the answer, not a reset.
  RawReply over = RawExchange(port_, head + "1048577\r\n\r\n" + std::string(1048577, 'b'));
  EXPECT_EQ(over.error, 0);
  EXPECT_EQ(over.StatusLine(), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(over.Body(), kBadRequest);
}

TEST_F(WebServerTest, SizeCheckHookOwnsALargerBodyAndReleasesIt) {
  const std::string body(CTestWebServer::kReservedUploadLength, 'u');
  RawReply reply =
      RawExchange(port_, "POST /upload-slot HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n" + body);
  EXPECT_EQ(reply.Body(), "method=POST|path=/upload-slot|arg=(null)|body-length=2000000");
  EXPECT_EQ(server_.bound_uploads(), 1);
  EXPECT_TRUE(WaitFor([&] { return server_.released_uploads() == 1; }));

  // The same length on another URL is refused.
  RawReply other =
      RawExchange(port_, "POST /echo HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n" + body);
  EXPECT_EQ(other.StatusLine(), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(server_.bound_uploads(), 1);
}

TEST_F(WebServerTest, RequestInSmallSegmentsIsServedInOrder) {
  CSocket s = TcpConnectLoopback(port_);
  ASSERT_TRUE(s.valid());
  const std::string request = "POST /echo?x=1 HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789";
  for (char c : request) {
    ASSERT_TRUE(TcpSendAll(s.fd(), &c, 1));
    // Paces the client, so the server reads one byte at a time.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  std::string received;
  EXPECT_EQ(TcpReceiveAll(s.fd(), &received, 5000), 0);
  EXPECT_NE(received.find("method=POST|path=/echo|arg=x=1|body-length=10|body=0123456789"),
            std::string::npos);
}

TEST_F(WebServerTest, RoutesByPrefixExactPathAndDefault) {
  struct Case {
    const char* url;
    const char* status;
    const char* body;
  };
  const Case cases[] = {
      {"/forum/public/list?page=2", "HTTP/1.0 200 OK",
       "prefix=/forum|rest=<public>,<list>|arg=page=2"},
      {"/forum/", "HTTP/1.0 200 OK", "prefix=/forum|rest=|arg=(null)"},
      // A prefix route reads the one reading of the target: the path ends
      // at the first "?", its segments are kept as sent (an escaped "/" or
      // "?" is no cut, a "+" no blank), and the query comes as an exact
      // route's does.
      {"/forum/a%20b+c", "HTTP/1.0 200 OK", "prefix=/forum|rest=<a%20b+c>|arg=(null)"},
      {"/forum/a%2Fb/c%3Fd?x=1+2%2B3&y=a/b?c", "HTTP/1.0 200 OK",
       "prefix=/forum|rest=<a%2Fb>,<c%3Fd>|arg=x=1 2%2B3&y=a/b?c"},
      {"/forum//x/", "HTTP/1.0 200 OK", "prefix=/forum|rest=<>,<x>,<>|arg=(null)"},
      {"/forum/x?", "HTTP/1.0 200 OK", "prefix=/forum|rest=<x>|arg=(null)"},
      {"/forum/x?/y/z", "HTTP/1.0 200 OK", "prefix=/forum|rest=<x>|arg=/y/z"},
      {"/forum", "HTTP/1.0 404 Not Found", "HTTP/1.0 404 Not Found\r\n"},
      {"/get_mail?id=5", "HTTP/1.0 200 OK",
       "method=GET|path=/get_mail|arg=id=5|body-length=0|body="},
      {"/get%5Fmail?id=5", "HTTP/1.0 200 OK",
       "method=GET|path=/get_mail|arg=id=5|body-length=0|body="},
      {"/Get_mail", "HTTP/1.0 404 Not Found", "HTTP/1.0 404 Not Found\r\n"},
      {"/echo?", "HTTP/1.0 200 OK", "method=GET|path=/echo|arg=(null)|body-length=0|body="},
      {"/echo?note=a+b%26c", "HTTP/1.0 200 OK",
       "method=GET|path=/echo|arg=note=a b%26c|body-length=0|body="},
      {"/params?note=a+b%26c&x=%3D", "HTTP/1.0 200 OK", "note=a b&c\nx==\n"},
      {"/%zz", "HTTP/1.0 404 Not Found", "HTTP/1.0 404 Not Found\r\n"},
      {"/refuse", "HTTP/1.0 400 Bad Request", kBadRequest},
      {"/throw", "HTTP/1.0 500 Internal Server Error", "HTTP/1.0 500 Internal Server Error\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RawReply reply = Get(port_, c.url);
    EXPECT_EQ(reply.StatusLine(), c.status);
    EXPECT_EQ(reply.Body(), c.body);
  }
  EXPECT_EQ(Get(port_, "/refuse").Header("X-Refused"), "(none)");
}

TEST_F(WebServerTest, LongAndBinaryAnswersArriveWhole) {
  for (size_t n : {size_t{0}, size_t{4000}, size_t{4096}, size_t{100000}, size_t{3000000}}) {
    SCOPED_TRACE(n);
    RawReply reply = Get(port_, "/big?n=" + std::to_string(n));
    ASSERT_EQ(reply.error, 0);
    std::string body = reply.Body();
    ASSERT_EQ(body.size(), n);
    EXPECT_EQ(reply.Header("Content-Length"), n == 0 ? "(none)" : std::to_string(n));
    for (size_t i = 0; i < n; i += 61)
      ASSERT_EQ(body[i], static_cast<char>('a' + (i / 61) % 26)) << i;
  }
  RawReply zero = Get(port_, "/big?n=10&zero=1");
  ASSERT_EQ(zero.Body().size(), 10u);
  EXPECT_EQ(zero.Body()[5], '\0');
}

// On loopback every segment is delivered to the client, and wakes it,
// inside the server's sending call: the answer's end of stream comes in the
// answer's last segment, not in one of its own. From the engine's threads
// and from a handler's thread (a later answer, finished where it was sent)
// alike.
TEST_F(WebServerTest, TheAnswerAndItsEndComeInOneSegment) {
  // A pure acknowledgement of the request delayed by the server's TCP could
  // come in between, but never sooner than this.
  constexpr auto kDelayedAckMin = std::chrono::milliseconds(40);
  for (const char* path : {"/echo", "/later?ms=0"}) {
    SCOPED_TRACE(path);
    CSocket s = TcpConnectLoopback(port_);
    ASSERT_TRUE(s.valid());
    const std::string request = std::string("GET ") + path + " HTTP/1.0\r\n\r\n";
    // Counted before the request leaves: the answer may come before this
    // thread could look again.
    const int64_t before = TcpSegmentsReceived(s.fd());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(TcpSendAll(s.fd(), request.data(), request.size()));
    std::string answer;
    EXPECT_EQ(TcpReceiveAll(s.fd(), &answer, 10000), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.0 200 OK");
    if (took < kDelayedAckMin) {
      // The request's acknowledgement (on its own, or in the answer's
      // segment) and the answer with its end: an end of its own makes 3.
      EXPECT_LE(TcpSegmentsReceived(s.fd()) - before, 2);
    }
  }
}

// A file from disk leaves with sendfile after its head: the head waits
// for the file's first bytes, so the client gets both in one segment, and
// the end of the stream after them.
TEST_F(WebServerTest, AFilesHeadAndItsBytesComeInOneSegment) {
  constexpr auto kDelayedAckMin = std::chrono::milliseconds(40);  // as above
  CSocket s = TcpConnectLoopback(port_);
  ASSERT_TRUE(s.valid());
  const std::string request = "GET /hello.txt HTTP/1.0\r\n\r\n";
  const int64_t before = TcpSegmentsReceived(s.fd());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(TcpSendAll(s.fd(), request.data(), request.size()));
  std::string answer;
  EXPECT_EQ(TcpReceiveAll(s.fd(), &answer, 10000), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(answer.substr(answer.size() - 12), "hello world\n");
  if (took < kDelayedAckMin) {
    // The request's acknowledgement, the head with the file, the end: a
    // head of its own makes 4.
    EXPECT_LE(TcpSegmentsReceived(s.fd()) - before, 3);
  }
}

TEST_F(WebServerTest, AnswerSentLaterFromAnotherThreadArrives) {
  std::vector<std::thread> clients;
  std::vector<RawReply> replies(8);
  for (size_t i = 0; i < replies.size(); ++i) {
    clients.emplace_back(
        [&, i] { replies[i] = Get(port_, "/later?ms=" + std::to_string(50 + i)); });
  }
  for (std::thread& t : clients) t.join();
  for (const RawReply& reply : replies) {
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.Body(), "later");
  }
  EXPECT_TRUE(WaitFor([&] { return server_.active_connections() == 0; }));
}

TEST_F(WebServerTest, StoppingWithRequestsInFlightReturnsPromptly) {
  std::vector<CSocket> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(TcpConnectLoopback(port_));
    ASSERT_TRUE(clients.back().valid());
    const std::string request = "GET /later?ms=60000 HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(TcpSendAll(clients.back().fd(), request.data(), request.size()));
  }
  // Two more that have sent only half a request.
  for (int i = 0; i < 2; ++i) {
    clients.push_back(TcpConnectLoopback(port_));
    ASSERT_TRUE(TcpSendAll(clients.back().fd(), "GET /echo", 9));
  }
  ASSERT_TRUE(WaitFor([&] { return server_.active_connections() == 7; }));
  ASSERT_TRUE(WaitFor([&] { return server_.later().held() == 5; }));
  auto start = std::chrono::steady_clock::now();
  server_.StopTest();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(10));
  for (CSocket& s : clients) {
    std::string received;
    int error = TcpReceiveAll(s.fd(), &received, 5000);
    EXPECT_NE(error, ETIMEDOUT);
    EXPECT_EQ(received, "");
  }
  EXPECT_EQ(server_.later().sent(), 0);
  EXPECT_EQ(server_.active_connections(), 0);
}

TEST_F(WebServerTest, HoldsTheConnectionCapAndClosesTheNextWithoutAnswer) {
  ASSERT_GE(RaiseOpenFileLimit(6000), 5000u) << "needs about 4100 descriptors";
  const int admitted = CWebServer::kMaxConnections + 1;
  // Spread over as many source addresses as their shares need, so that
  // only the cap can refuse.
  auto source = [](int i) {
    return "127.0.1." + std::to_string(1 + i / CServerBase::kMaxConnectionsPerAddress);
  };
  std::vector<CSocket> held;
  for (int i = 0; i < admitted; ++i) {
    held.push_back(TcpConnectLoopbackFrom(source(i).c_str(), port_));
    ASSERT_TRUE(held.back().valid()) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return server_.active_connections() == admitted; }));

  CSocket extra = TcpConnectLoopbackFrom(source(admitted).c_str(), port_);
  ASSERT_TRUE(extra.valid());
  std::string received;
  int error = TcpReceiveAll(extra.fd(), &received, 5000);
  EXPECT_TRUE(error == 0 || error == ECONNRESET) << error;
  EXPECT_EQ(received, "");
  EXPECT_EQ(server_.active_connections(), admitted);

  // A held connection is still served.
  const std::string request = "GET /echo HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(TcpSendAll(held[0].fd(), request.data(), request.size()));
  EXPECT_EQ(TcpReceiveAll(held[0].fd(), &received, 5000), 0);
  EXPECT_EQ(received.substr(0, 15), "HTTP/1.0 200 OK");

  held.clear();
  EXPECT_TRUE(WaitFor([&] { return server_.active_connections() == 0; }));
}

TEST(WebServerLifeTest, DescriptorsReturnToBaselineAfterARun) {
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  ASSERT_TRUE(temp.WriteFile("web/a.txt", std::string(50000, 'a')));
  size_t baseline = CountOpenDescriptors();
  {
    CTestWebServer server;
    ASSERT_TRUE(server.StartTest(temp.Path("web/")));
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
      clients.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          EXPECT_EQ(Get(server.port(), i % 2 ? "/a.txt" : "/echo").StatusLine(), "HTTP/1.0 200 OK");
        }
      });
    }
    for (std::thread& t : clients) t.join();
    // Restarting on the same port works (SO_REUSEADDR) ...
    uint16_t port = server.port();
    server.Stop();
    ASSERT_TRUE(server.StartServer(port));
    EXPECT_EQ(Get(port, "/echo").StatusLine(), "HTTP/1.0 200 OK");
    // ... but a second server cannot take it while the first listens.
    CTestWebServer second;
    EXPECT_FALSE(second.StartTest(temp.Path("web/"), port));
    server.StopTest();
  }
  EXPECT_EQ(CountOpenDescriptors(), baseline);
}

// A stop that meets clients connecting and sending half a request: a
// connection accepted as the stop begins, and an accept started then, end
// with the stop like every other; no operation is left waiting with its
// buffer and its reference (LeakSanitizer saw such buffers at the stop).
TEST(WebServerLifeTest, StoppingWhileClientsConnectLeavesNoOperationBehind) {
  // The windows are narrow: before the mend about one round in a hundred
  // left an operation behind.
  constexpr int kStopRounds = 100;
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  for (int round = 0; round < kStopRounds; ++round) {
    CTestWebServer server;
    server.SetConnectionsPerAddress(100000);
    ASSERT_TRUE(server.StartTest(temp.Path("web/")));
    const uint16_t port = server.port();
    std::atomic<bool> stopping{false};
    std::atomic<int> connected{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
      clients.emplace_back([&] {
        std::vector<CSocket> held;
        while (!stopping.load() && held.size() < 300) {
          CSocket s = TcpConnectLoopback(port);
          if (!s.valid()) break;  // the listener is gone
          if (!TcpSendAll(s.fd(), "GET /echo", 9)) break;
          held.push_back(std::move(s));
          connected.fetch_add(1);
        }
      });
    }
    const bool busy = test::WaitFor([&] { return connected.load() >= 40; });
    server.Stop();
    stopping = true;
    for (std::thread& t : clients) t.join();
    ASSERT_TRUE(busy);
    EXPECT_EQ(server.io_buffers_in_use(), 0) << "round " << round;
    EXPECT_EQ(server.active_connections(), 0) << "round " << round;
  }
}

// Clients that close at every stage of the exchange, from several threads
// at once: the server releases the socket of every one of them (its address
// count falls to zero only when the last connection is torn down), and not
// by its two-minute time-outs. A new connection that a completion thread
// keeps for itself must come back to that thread however busy it is.
TEST_F(WebServerTest, EverySocketIsReleasedOnceItsClientsClose) {
  constexpr uint32_t kLoopback = 0x0100007F;
  const size_t baseline = CountOpenDescriptors();
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([this, t] {
      for (int i = 0; i < 40; ++i) {
        CSocket s = TcpConnectLoopback(port_);
        ASSERT_TRUE(s.valid());
        switch ((i + t) % 4) {
          case 0:  // closes without a byte
            break;
          case 1: {  // closes in the middle of the head
            const std::string part = "GET /echo HTTP/1.0\r\nX-Par";
            TcpSendAll(s.fd(), part.data(), part.size());
            break;
          }
          case 2: {  // asks and closes without reading the answer
            const std::string request = "GET /big?n=300000 HTTP/1.0\r\n\r\n";
            TcpSendAll(s.fd(), request.data(), request.size());
            break;
          }
          default:  // a whole exchange
            EXPECT_EQ(Get(port_, "/echo").StatusLine(), "HTTP/1.0 200 OK");
            break;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  // Each thread opened 40 connections and, in every fourth case, one more
  // for its exchange. The address's count alone is zero too while the last
  // ones still wait in the kernel to be accepted.
  constexpr int kOpened = 4 * (40 + 10);
  EXPECT_TRUE(WaitFor([&] {
    return server_.accepted() == kOpened && server_.address_connections(kLoopback) == 0;
  })) << server_.accepted()
      << " accepted, " << server_.address_connections(kLoopback) << " sockets still held";
  EXPECT_EQ(server_.active_connections(), 0);
  EXPECT_TRUE(WaitFor([&] { return CountOpenDescriptors() <= baseline; }));
  EXPECT_EQ(Get(port_, "/echo").StatusLine(), "HTTP/1.0 200 OK");
}

// The two client time-outs, shortened from 120 s so that the rules can be
// watched at work; the slow tests keep the real ones.
constexpr uint32_t kShortTimeoutMs = 3000;

TEST(WebServerTimeoutTest, ATricklingClientIsClosedOnTimeWhileOthersAreServed) {
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  CTestWebServer server;
  server.SetClientTimeouts(kShortTimeoutMs, kShortTimeoutMs);
  ASSERT_TRUE(server.StartTest(temp.Path("web/")));

  const auto start = std::chrono::steady_clock::now();
  CSocket trickle = TcpConnectLoopback(server.port());
  ASSERT_TRUE(trickle.valid());
  const std::string head = "GET /echo HTTP/1.0\r\nX-Slow: ";
  ASSERT_TRUE(TcpSendAll(trickle.fd(), head.data(), head.size()));
  // One byte every 200 ms: each used to renew the time-out.
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // paces the trickling client
    closed = !TcpSendAll(trickle.fd(), "x", 1) || TcpPeerClosed(trickle.fd(), 0);
    EXPECT_EQ(Get(server.port(), "/echo").StatusLine(), "HTTP/1.0 200 OK");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(waited, std::chrono::milliseconds(kShortTimeoutMs - 500));
  EXPECT_LE(waited, std::chrono::milliseconds(kShortTimeoutMs + 2500));
  server.StopTest();
}

// The time-outs' clock, set by the test: a reading of it stands for the
// moment the engine took it.
std::atomic<uint64_t> g_test_clock_ms{0};
uint64_t TestClockMs() { return g_test_clock_ms.load(); }

// On a loaded machine a client can be accepted between the time-out
// thread's reading of the clock and its pass over the connections, so its
// accept is later than that pass's "now". It once counted as 584 million
// years silent and was closed unanswered (wrk's read errors in a burst).
TEST(WebServerTimeoutTest, AClientAcceptedAfterThePassReadItsClockIsNotClosed) {
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  ASSERT_TRUE(temp.WriteFile("web/hello.txt", "hello world\n"));
  CTestWebServer server;
  constexpr uint32_t kTimeoutMs = 1000;
  server.SetClientTimeouts(kTimeoutMs, kTimeoutMs);
  server.SetClockForTesting(&TestClockMs);
  g_test_clock_ms = 1000000;
  ASSERT_TRUE(server.StartTest(temp.Path("web/")));

  // Accepted at 1,010,000: after the pass below reads its clock. Listed first,
  // so the pass has looked at it once the silent client is closed.
  g_test_clock_ms = 1010000;
  CSocket late = TcpConnectLoopback(server.port());
  ASSERT_TRUE(late.valid());
  ASSERT_TRUE(WaitFor([&] { return server.accepted() == 1; }));
  // Accepted at 1,000,000, silent for 5 s at the pass: closed by it.
  g_test_clock_ms = 1000000;
  CSocket silent = TcpConnectLoopback(server.port());
  ASSERT_TRUE(silent.valid());
  ASSERT_TRUE(WaitFor([&] { return server.accepted() == 2; }));
  g_test_clock_ms = 1005000;

  std::string nothing;
  EXPECT_EQ(TcpReceiveAll(silent.fd(), &nothing, 10000), 0);
  EXPECT_EQ(nothing, "");
  const std::string request = "GET /hello.txt HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(TcpSendAll(late.fd(), request.data(), request.size()));
  std::string answer;
  EXPECT_EQ(TcpReceiveAll(late.fd(), &answer, 10000), 0);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK") << answer;
  server.StopTest();
}

TEST(WebServerTimeoutTest, ClientsThatNeverReadTheirAnswerAreClosed) {
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  CTestWebServer server;
  server.SetClientTimeouts(kShortTimeoutMs, kShortTimeoutMs);
  ASSERT_TRUE(server.StartTest(temp.Path("web/")));
  const size_t baseline = CountOpenDescriptors();

  // Answers far larger than what the socket buffers hold; nobody reads.
  constexpr int kClients = 5;
  const std::string request = "GET /big?n=20000000 HTTP/1.0\r\n\r\n";
  std::vector<CSocket> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(TcpConnectLoopback(server.port()));
    ASSERT_TRUE(clients.back().valid());
    ASSERT_TRUE(TcpSendAll(clients.back().fd(), request.data(), request.size()));
  }
  // All accepted and answered, so no longer counted against the cap, but
  // each still holds its descriptor (and its address's count).
  constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first octet lowest
  ASSERT_TRUE(WaitFor([&] {
    return server.address_connections(kLoopback) == kClients && server.active_connections() == 0;
  })) << server.address_connections(kLoopback)
      << " held, " << server.active_connections() << " unanswered";
  // The server's sockets go once the answers have stalled (the address's
  // count falls to zero at the last teardown); the clients' own sockets are
  // what is left above the baseline.
  EXPECT_TRUE(WaitFor([&] {
    return server.address_connections(kLoopback) == 0 &&
           CountOpenDescriptors() == baseline + kClients;
  })) << CountOpenDescriptors()
      << " open, baseline " << baseline;
  std::string received;
  const int error = TcpReceiveAll(clients[0].fd(), &received, 5000);
  EXPECT_TRUE(error == 0 || error == ECONNRESET) << error;
  EXPECT_LT(received.size(), 20000000u);
  clients.clear();
  EXPECT_EQ(CountOpenDescriptors(), baseline);
  server.StopTest();
}

TEST(WebServerRoutesTest, BindingAPathAgainKeepsTheSecondHandler) {
  CPrefixDispatch first;
  CEchoDispatch second;
  CHelloWorld hello;
  CWebServer server;
  server.AddExactRoute("/dup", &first);
  server.AddExactRoute("/dup", &second);
  server.AddExactRoute("/hello", &hello);
  ASSERT_TRUE(server.StartServer(0));
  EXPECT_EQ(Get(server.port(), "/dup").Body(),
            "method=GET|path=/dup|arg=(null)|body-length=0|body=");
  RawReply hi = Get(server.port(), "/hello");
  EXPECT_EQ(
      hi.bytes,
      "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 38\r\n\r\n"
      "<HTML><BODY>Hello world!</BODY></HTML>");
  // No default handler: whatever no route takes is answered 400.
  EXPECT_EQ(Get(server.port(), "/nothing").Body(), kBadRequest);
  server.Stop();
}

// A server whose receive hook throws for requests that start with "BOOM",
// as a fault deep in the engine would.
class CThrowingServer : public CWebServer {
 protected:
  void OnReceive(CConnection* connection, const char* bytes, size_t length) override {
    if (length >= 4 && std::string(bytes, 4) == "BOOM")
      throw std::runtime_error("receive hook failed");
    CWebServer::OnReceive(connection, bytes, length);
  }
};

TEST(WebServerFaultTest, AnExceptionInACompletionEndsOnlyItsConnection) {
  CEchoDispatch echo;
  CThrowingServer server;
  server.AddExactRoute("/echo", &echo);
  ASSERT_TRUE(server.StartServer(0));
  // More throwing requests than there are completion threads: each thread
  // meets one, and the server must still answer with both.
  for (int i = 0; i < 4; ++i) {
    RawReply dropped = RawExchange(server.port(), "BOOM / HTTP/1.0\r\n\r\n", 5000);
    EXPECT_EQ(dropped.bytes, "");
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Get(server.port(), "/echo").Body(),
              "method=GET|path=/echo|arg=(null)|body-length=0|body=");
  }
  server.Stop();
}

// wrk plays 64 clients from one address, each a connection per request:
// the address's share would count the connections the server has
// answered and not yet torn down, which a loaded machine lets pile up, so
// it is raised as for any load generator. A refused connection is what
// wrk reports as a read error.
TEST(WebServerBurstTest, ShortWrkBurst) {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) GTEST_SKIP() << "wrk is not installed";
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  ASSERT_TRUE(temp.WriteFile("web/hello.txt", "hello world\n"));
  CTestWebServer server;
  server.SetConnectionsPerAddress(CWebServer::kMaxConnections + 1);
  ASSERT_TRUE(server.StartTest(temp.Path("web/")));
  std::string out = temp.Path("wrk.txt");
  std::string command =
      "wrk -t2 -c64 -d2s -H 'Connection: close' http://127.0.0.1:" + std::to_string(server.port()) +
      "/hello.txt > " + out + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string text = temp.ReadFile("wrk.txt");
  EXPECT_EQ(text.find("Socket errors"), std::string::npos) << text;
  EXPECT_EQ(text.find("Non-2xx"), std::string::npos) << text;
  EXPECT_NE(text.find("requests in"), std::string::npos) << text;
  EXPECT_TRUE(WaitFor([&] { return server.active_connections() == 0; }));
}

// Holds the completion thread that runs it until released, as a handler
// waiting for a disk would, and then answers.
class CHoldDispatch : public CHttpDispatch {
 public:
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string&,
                const std::string*) override {
    entered_ = true;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return released_; });
    }
    CWebServer::GetContext(connection)->response().SetBody("held");
    server->SendResponse(connection);
    return true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  bool entered() const { return entered_.load(); }

 private:
  std::atomic<bool> entered_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;  // guarded by mu_
};

// A server on one CPU runs one completion thread at a time; the other
// stands by. A burst from many clients is answered whole, from files and
// handlers alike, and the server still stops at once (the stop passes the
// seat from one thread to the other).
TEST(WebServerOneCpuTest, OneRunningThreadAnswersABurstAndStops) {
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  ASSERT_TRUE(temp.WriteFile("web/hello.txt", "hello world\n"));
  CTestWebServer server;
  server.SetRunningThreads(1);
  ASSERT_TRUE(server.StartTest(temp.Path("web/")));
  constexpr int kClients = 16;
  constexpr int kRequestsEach = 40;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      for (int n = 0; n < kRequestsEach; ++n) {
        const bool file = (i + n) % 2 == 0;
        RawReply reply = Get(server.port(), file ? "/hello.txt" : "/echo");
        if (reply.StatusLine() == "HTTP/1.0 200 OK" &&
            reply.Body() ==
                (file ? "hello world\n" : "method=GET|path=/echo|arg=(null)|body-length=0|body=")) {
          answered.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), kClients * kRequestsEach);
  const auto stopping = std::chrono::steady_clock::now();
  server.StopTest();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
}

// The thread standing by takes over while the running one is held up in a
// handler, as a completion port releases another thread while a running
// one is blocked: the other clients are answered meanwhile.
TEST(WebServerOneCpuTest, AHandlerHoldingTheRunningThreadDoesNotHoldUpTheOthers) {
  CTempFolder temp;
  ASSERT_TRUE(CreateFolder(temp.Path("web")));
  ASSERT_TRUE(temp.WriteFile("web/hello.txt", "hello world\n"));
  CTestWebServer server;
  CHoldDispatch hold;
  server.AddExactRoute("/hold", &hold);
  server.SetRunningThreads(1);
  ASSERT_TRUE(server.StartTest(temp.Path("web/")));
  RawReply held;
  std::thread holder([&] { held = Get(server.port(), "/hold"); });
  ASSERT_TRUE(WaitFor([&] { return hold.entered(); }));
  EXPECT_EQ(Get(server.port(), "/hello.txt").Body(), "hello world\n");
  EXPECT_EQ(Get(server.port(), "/echo").StatusLine(), "HTTP/1.0 200 OK");
  hold.Release();
  holder.join();
  EXPECT_EQ(held.Body(), "held");
  server.StopTest();
}

}  // namespace
}  // namespace vorn::test
