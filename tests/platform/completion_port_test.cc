#include "platform/completion_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"
#include "tests/support/wait_for.h"

namespace vorn {
namespace {

// A listener on the port and one accepted, associated server-side socket.
struct Pair {
  CCompletionPort port;
  CSocket listener;
  CSocket client;
  CSocket server;
  uint16_t number = 0;

  void SetUp(bool no_delay_listener = false) {
    ASSERT_TRUE(port.Open());
    listener = TcpListen(0, 16, &number);
    ASSERT_TRUE(listener.valid());
    if (no_delay_listener) TcpSetNoDelay(listener.fd());
    ASSERT_TRUE(port.Associate(listener.fd(), 1));
    PortOp accept;
    accept.kind = PortOpKind::kAccept;
    accept.fd = listener.fd();
    ASSERT_TRUE(port.Start(&accept));
    client = TcpConnectLoopback(number);
    ASSERT_TRUE(client.valid());
    PortCompletion c;
    ASSERT_TRUE(port.GetQueuedCompletion(&c, 5000));
    ASSERT_EQ(c.op, &accept);
    ASSERT_EQ(c.key, 1u);
    ASSERT_EQ(c.error, 0);
    ASSERT_GE(accept.accepted_fd, 0);
    EXPECT_EQ(accept.peer_ipv4, 0x0100007Fu);  // 127.0.0.1, first octet lowest
    server.Reset(accept.accepted_fd);
    ASSERT_TRUE(port.Associate(server.fd(), 2));
  }
};

TEST(CompletionPortTest, GetTimesOutWhenNothingIsQueued) {
  CCompletionPort port;
  ASSERT_TRUE(port.Open());
  PortCompletion c;
  EXPECT_FALSE(port.GetQueuedCompletion(&c, 50));
  port.Post(7, 0xFFFFFFFFu, nullptr);
  ASSERT_TRUE(port.GetQueuedCompletion(&c, 0));
  EXPECT_EQ(c.key, 7u);
  EXPECT_EQ(c.bytes, 0xFFFFFFFFu);
  EXPECT_EQ(c.op, nullptr);
}

TEST(CompletionPortTest, ReceiveWaitsForDataAndSendDeliversEverything) {
  Pair p;
  p.SetUp();
  char buffer[64];
  PortOp receive;
  receive.kind = PortOpKind::kReceive;
  receive.fd = p.server.fd();
  receive.buffer = buffer;
  receive.capacity = sizeof(buffer);
  ASSERT_TRUE(p.port.Start(&receive));
  PortCompletion c;
  EXPECT_FALSE(p.port.GetQueuedCompletion(&c, 50));  // nothing sent yet
  ASSERT_TRUE(TcpSendAll(p.client.fd(), "hello", 5));
  ASSERT_TRUE(p.port.GetQueuedCompletion(&c, 5000));
  EXPECT_EQ(c.op, &receive);
  EXPECT_EQ(c.key, 2u);
  EXPECT_EQ(c.bytes, 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  // More than the socket buffers hold: the port must finish it in steps.
  std::string big(8 << 20, 'q');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  std::string head = "head:";
  PortOp send;
  send.kind = PortOpKind::kSend;
  send.fd = p.server.fd();
  send.segment[0] = head.data();
  send.segment_length[0] = head.size();
  send.segment[1] = big.data();
  send.segment_length[1] = big.size();
  ASSERT_TRUE(p.port.Start(&send));
  std::string received;
  std::thread reader([&] { TcpReceiveAll(p.client.fd(), &received, 5000); });
  ASSERT_TRUE(p.port.GetQueuedCompletion(&c, 10000));
  EXPECT_EQ(c.op, &send);
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(send.transferred, head.size() + big.size());
  TcpShutdownWrite(p.server.fd());
  reader.join();
  EXPECT_EQ(received, head + big);
}

// The HTTP engine sets no delay on its listener only, for every connection.
TEST(CompletionPortTest, AcceptedSocketsKeepTheListenersNoDelay) {
  for (bool no_delay : {false, true}) {
    SCOPED_TRACE(no_delay ? "no delay" : "Nagle");
    Pair p;
    p.SetUp(no_delay);
    EXPECT_EQ(TcpNoDelay(p.server.fd()), no_delay);
  }
}

// On loopback a segment is delivered, and its reader woken, inside the
// sending call: a send that ends its stream gives the peer its bytes and
// the end in one segment, not the end in a segment of its own. Also when
// it leaves at once on a thread that takes no completions and finishes it
// itself, and when it leaves in steps.
TEST(CompletionPortTest, ASendThatEndsTheStreamCarriesTheEndInItsLastSegment) {
  struct Case {
    const char* name;
    size_t body_length;
    bool from_outside;  // started on a thread that takes no completions
  };
  const Case cases[] = {
      {"an answer, on a consumer", 5, false},
      {"an answer, left at once elsewhere", 5, true},
      {"more than the socket buffers hold", 8 << 20, false},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Pair p;
    p.SetUp();
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    std::string body(test_case.body_length, 'b');
    for (size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>('a' + i % 26);
    PortOp send;
    send.kind = PortOpKind::kSend;
    send.fd = p.server.fd();
    send.segment[0] = head.data();
    send.segment_length[0] = head.size();
    send.segment[1] = body.data();
    send.segment_length[1] = body.size();
    send.end_stream = true;
    // The end comes while the server's socket stays open.
    std::string received;
    int receive_error = -1;
    std::thread reader([&] { receive_error = TcpReceiveAll(p.client.fd(), &received, 10000); });
    if (test_case.from_outside) {
      PortCompletion at_once;
      std::thread outside([&] { EXPECT_TRUE(p.port.Start(&send, &at_once)); });
      outside.join();
      EXPECT_EQ(at_once.op, &send);
    } else {
      ASSERT_TRUE(p.port.Start(&send));
      PortCompletion c;
      ASSERT_TRUE(p.port.GetQueuedCompletion(&c, 10000));
      EXPECT_EQ(c.op, &send);
    }
    EXPECT_EQ(send.error, 0);
    reader.join();
    EXPECT_EQ(receive_error, 0);
    EXPECT_TRUE(received == head + body) << received.size() << " bytes";
    if (test_case.body_length < 1000) {
      // The handshake's SYN-ACK, then the answer with its end.
      EXPECT_EQ(TcpSegmentsReceived(p.client.fd()), 2);
    }
  }
}

TEST(CompletionPortTest, CancelEndsWaitingOperationsAndPeerCloseEndsReceive) {
  Pair p;
  p.SetUp();
  char buffer[16];
  PortOp first, second;
  for (PortOp* op : {&first, &second}) {
    op->kind = PortOpKind::kReceive;
    op->fd = p.server.fd();
    op->buffer = buffer;
    op->capacity = sizeof(buffer);
    ASSERT_TRUE(p.port.Start(op));
  }
  p.port.Cancel(p.server.fd());
  std::set<PortOp*> seen;
  PortCompletion c;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(p.port.GetQueuedCompletion(&c, 1000));
    EXPECT_EQ(c.error, kCompletionCancelled);
    seen.insert(c.op);
  }
  EXPECT_EQ(seen, (std::set<PortOp*>{&first, &second}));

  // The descriptor stays associated: a new receive sees the peer's close.
  ASSERT_TRUE(p.port.Start(&first));
  p.client.Reset();
  ASSERT_TRUE(p.port.GetQueuedCompletion(&c, 5000));
  EXPECT_EQ(c.op, &first);
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.bytes, 0u);

  p.port.Dissociate(p.server.fd());
  PortOp late;
  late.kind = PortOpKind::kReceive;
  late.fd = p.server.fd();
  EXPECT_FALSE(p.port.Start(&late));
}

TEST(CompletionPortTest, TwoThreadsShareTheCompletions) {
  CCompletionPort port;
  ASSERT_TRUE(port.Open());
  constexpr int kPosts = 20000;
  std::atomic<int> taken{0};
  std::atomic<uint64_t> sum{0};
  std::atomic<int> taken_by[2] = {0, 0};
  std::mutex mu;
  std::condition_variable first_taken;
  auto worker = [&](int self) {
    PortCompletion c;
    for (;;) {
      ASSERT_TRUE(port.GetQueuedCompletion(&c, 10000));
      if (c.bytes == 0xFFFFFFFFu) return;
      taken.fetch_add(1);
      sum.fetch_add(c.key);
      if (taken_by[self].fetch_add(1) == 0) {
        // Each thread stops at its first completion until the other has
        // taken one too: while one is held, the port must hand the posts
        // to the other, or this wait runs out.
        std::unique_lock<std::mutex> lock(mu);
        first_taken.notify_all();
        EXPECT_TRUE(first_taken.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return taken_by[1 - self].load() > 0; }))
            << "thread " << self << " took every completion alone";
      }
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  std::thread poster([&] {
    for (int i = 1; i <= kPosts; ++i) port.Post(static_cast<uintptr_t>(i), 0, nullptr);
  });
  poster.join();
  port.Post(0, 0xFFFFFFFFu, nullptr);
  port.Post(0, 0xFFFFFFFFu, nullptr);
  a.join();
  b.join();
  EXPECT_EQ(taken.load(), kPosts);
  EXPECT_EQ(sum.load(), uint64_t{kPosts} * (kPosts + 1) / 2);
  EXPECT_GT(taken_by[0].load(), 0);
  EXPECT_GT(taken_by[1].load(), 0);
}

TEST(CompletionPortTest, EachWaitingThreadGetsOneOfTwoPosts) {
  // Both threads sleep in epoll_wait; one eventfd write wakes only one of
  // them, so the wake-up must be passed on.
  // A lost wake-up shows as a thread that sleeps until its own time limit.
  for (int round = 0; round < 20; ++round) {
    CCompletionPort port;
    ASSERT_TRUE(port.Open());
    std::atomic<int> got{0};
    auto waiter = [&] {
      PortCompletion c;
      if (port.GetQueuedCompletion(&c, 20000)) got.fetch_add(1);
    };
    std::thread a(waiter), b(waiter);
    EXPECT_TRUE(test::WaitFor([&] { return port.PollerCount() == 2; }));
    auto posted = std::chrono::steady_clock::now();
    port.Post(1, 0, nullptr);
    port.Post(2, 0, nullptr);
    a.join();
    b.join();
    ASSERT_EQ(got.load(), 2) << round;
    ASSERT_LT(std::chrono::steady_clock::now() - posted, std::chrono::seconds(10)) << round;
  }
}

// A thread keeps the completions it produces for its own next calls; when
// it stops taking completions (a server's stop), what it kept must reach
// whoever takes them next, or their buffers and references are lost.
TEST(CompletionPortTest, WhatAStoppingThreadKeptIsTakenByOthers) {
  CCompletionPort port;
  ASSERT_TRUE(port.Open());
  port.Post(1, 0, nullptr);
  std::thread consumer([&] {
    PortCompletion c;
    ASSERT_TRUE(port.GetQueuedCompletion(&c, 20000));
    EXPECT_EQ(c.key, 1u);
    port.Post(2, 0, nullptr);  // produced by a consumer: kept for itself
    port.ReleaseKept();
  });
  consumer.join();
  PortCompletion c;
  ASSERT_TRUE(port.GetQueuedCompletion(&c, 0));
  EXPECT_EQ(c.key, 2u);
}

// Under a steady load a thread's every completion can lead to another of
// its own (the next accept, the receive that finds its request there, the
// send that leaves at once), so its own list never runs dry. Completions
// shared by other threads must still be taken: a burst's other accepts once
// waited behind it for as long as the load lasted.
TEST(CompletionPortTest, AThreadBusyWithItsOwnCompletionsStillTakesSharedOnes) {
  CCompletionPort port;
  ASSERT_TRUE(port.Open());
  constexpr uintptr_t kOwn = 1;
  constexpr uintptr_t kShared = 2;
  constexpr int kGiveUpAfter = 100000;  // own completions after the shared one was posted
  std::atomic<bool> started{false};
  std::atomic<bool> shared_posted{false};
  int own_after_post = 0;
  bool got_shared = false;
  port.Post(kOwn, 0, nullptr);
  std::thread consumer([&] {
    PortCompletion c;
    while (own_after_post < kGiveUpAfter && port.GetQueuedCompletion(&c, 20000)) {
      if (c.key == kShared) {
        got_shared = true;
        break;
      }
      if (shared_posted.load()) ++own_after_post;
      started.store(true);
      port.Post(kOwn, 0, nullptr);  // produced by a consumer: kept for itself
    }
    port.ReleaseKept();
  });
  ASSERT_TRUE(test::WaitFor([&] { return started.load(); }));
  port.Post(kShared, 0, nullptr);  // from another thread: shared
  shared_posted.store(true);
  consumer.join();
  EXPECT_TRUE(got_shared) << own_after_post << " own completions were taken after it";
  EXPECT_LT(own_after_post, 100);
}

// A thread keeps what it posts for itself only while it takes completions
// of that port: a new port made where a freed one lay is not the old one to
// a thread that took the old one's completions.
TEST(CompletionPortTest, ANewPortAtAFreedPortsAddressIsNotTheOld) {
  alignas(CCompletionPort) unsigned char storage[sizeof(CCompletionPort)];
  auto* old_port = new (storage) CCompletionPort;
  ASSERT_TRUE(old_port->Open());
  old_port->Post(1, 0, nullptr);
  PortCompletion c;
  ASSERT_TRUE(old_port->GetQueuedCompletion(&c, 10000));  // a consumer of it now
  old_port->~CCompletionPort();
  auto* port = new (storage) CCompletionPort;
  ASSERT_TRUE(port->Open());
  port->Post(2, 0, nullptr);  // shared: this thread takes none of it
  std::atomic<bool> taken{false};
  std::thread consumer([&] {
    PortCompletion got;
    taken = port->GetQueuedCompletion(&got, 10000) && got.key == 2;
  });
  consumer.join();
  EXPECT_TRUE(taken.load());
  port->~CCompletionPort();
}

// One port per consumer: a thread that comes to a second port while it
// keeps completions of the first, never released, breaks the rule, and
// what it kept is lost. That is said, never silent.
struct TwoPorts {
  TwoPorts() {
    EXPECT_TRUE(first.Open());
    EXPECT_TRUE(second.Open());
  }
  // Makes the calling thread a consumer of the first port that keeps one
  // completion of it for itself.
  void KeepOneOfTheFirst() {
    first.Post(1, 0, nullptr);
    PortCompletion c;
    EXPECT_TRUE(first.GetQueuedCompletion(&c, 10000));
    first.Post(2, 0, nullptr);
  }
  CCompletionPort first;
  CCompletionPort second;
};

#ifdef NDEBUG
TEST(CompletionPortTest, ASecondPortWhileTheFirstsCompletionsAreKeptIsSaid) {
  TwoPorts ports;
  ports.KeepOneOfTheFirst();
  ports.second.Post(3, 0, nullptr);  // shared: the thread takes none of the second's
  PortCompletion c;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ports.second.GetQueuedCompletion(&c, 10000));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.key, 3u);
  EXPECT_NE(said.find("a second port holding 1 completions of the first"), std::string::npos)
      << said;
  // Released first, nothing is lost and nothing is said.
  ports.second.Post(4, 0, nullptr);  // kept for itself
  ports.second.ReleaseKept();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ports.first.GetQueuedCompletion(&c, 0));
  ASSERT_TRUE(ports.second.GetQueuedCompletion(&c, 0));
  said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "");
  EXPECT_EQ(c.key, 4u);
  ports.second.ReleaseKept();
}
#else
TEST(CompletionPortDeathTest, ASecondPortWhileTheFirstsCompletionsAreKeptIsABrokenRule) {
  EXPECT_DEATH(
      {
        TwoPorts ports;
        ports.KeepOneOfTheFirst();
        PortCompletion c;
        ports.second.GetQueuedCompletion(&c, 0);
      },
      "second port");
}
#endif

// Two consumers under a cap of one, each counting what it took until it
// takes a stop (key kStop). The key kHold holds its taker until Release, as
// a handler waiting for a disk would.
class CappedConsumers {
 public:
  static constexpr uintptr_t kStop = 99;
  static constexpr uintptr_t kHold = 7;

  explicit CappedConsumers(int standby_check_ms) {
    EXPECT_TRUE(port.Open());
    port.SetConcurrency(1, standby_check_ms);
    for (int i = 0; i < 2; ++i) threads[i] = std::thread([this, i] { Run(i); });
  }
  ~CappedConsumers() {
    Release();
    port.Post(kStop, 0, nullptr);
    port.Post(kStop, 0, nullptr);
    for (std::thread& t : threads) t.join();
  }
  // One consumer in epoll_wait, the other standing by for its seat.
  bool Settled() { return port.PollerCount() == 1 && port.StandingByCount() == 1; }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      released = true;
    }
    cv.notify_all();
  }

  CCompletionPort port;
  std::atomic<int> taken[2] = {0, 0};
  std::atomic<int> taker_of[100] = {};  // by key: 1 + the consumer that took it
  std::atomic<bool> holding{false};
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;  // guarded by mu

 private:
  void Run(int me) {
    PortCompletion c;
    while (port.GetQueuedCompletion(&c, 60000)) {
      if (c.key < 100) taker_of[c.key] = me + 1;
      if (c.key == kStop) break;
      taken[me].fetch_add(1);
      if (c.key == kHold) {
        holding = true;
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return released; });
      }
    }
    port.ReleaseKept();  // and with it the seat
  }
  std::thread threads[2];
};

// On one CPU two consumers that both hold work are switched at the
// scheduler's tick, and what each kept for itself waits out the other's
// turn: under a cap of one, the second stands by outside epoll_wait, takes
// nothing while the first runs, and takes the seat when the first stops.
TEST(CompletionPortTest, UnderACapOfOneTheSecondConsumerStandsByWhileTheFirstRuns) {
  CappedConsumers consumers(/*standby_check_ms=*/60000);
  ASSERT_TRUE(test::WaitFor([&] { return consumers.Settled(); }));
  for (uintptr_t key = 20; key < 70; ++key) consumers.port.Post(key, 0, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return consumers.taken[0] + consumers.taken[1] == 50; }));
  EXPECT_TRUE(consumers.taken[0] == 0 || consumers.taken[1] == 0)
      << consumers.taken[0] << " and " << consumers.taken[1];
  EXPECT_EQ(consumers.port.StandingByCount(), 1);
  // The destructor's two stops end both: the seat passes on with the first.
}

// A completion port lets another thread run while a running one is
// blocked: the consumer standing by, finding the seated one held up (no
// completion taken, none waiting in epoll_wait) for a whole period, takes
// what is queued itself.
TEST(CompletionPortTest, TheConsumerStandingByTakesOverWhileTheSeatedOneIsHeldUp) {
  CappedConsumers consumers(/*standby_check_ms=*/20);
  ASSERT_TRUE(test::WaitFor([&] { return consumers.Settled(); }));
  consumers.port.Post(CappedConsumers::kHold, 0, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return consumers.holding.load(); }));
  consumers.port.Post(1, 0, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return consumers.taker_of[1] != 0; }));
  EXPECT_NE(consumers.taker_of[1], consumers.taker_of[CappedConsumers::kHold]);
  consumers.Release();
}

// A consumer shares a burst's accepts with the others; under a cap of one
// no other runs meanwhile, and shared they would wait behind its own
// completions for its look at the shared list every few of them: it keeps
// them, in the order they came.
TEST(CompletionPortTest, UnderACapOfOneAConsumerKeepsABurstsAccepts) {
  CCompletionPort port;
  ASSERT_TRUE(port.Open());
  port.SetConcurrency(1);
  uint16_t number = 0;
  CSocket listener = TcpListen(0, 16, &number);
  ASSERT_TRUE(listener.valid());
  ASSERT_TRUE(port.Associate(listener.fd(), 1));
  constexpr int kClients = 4;
  PortOp accepts[kClients];
  for (PortOp& accept : accepts) {
    accept.kind = PortOpKind::kAccept;
    accept.fd = listener.fd();
    ASSERT_TRUE(port.Start(&accept));
  }
  std::vector<CSocket> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(TcpConnectLoopback(number));
  std::vector<uintptr_t> order;  // 1: an accept, 2: one of the consumer's own
  std::thread consumer([&] {
    PortCompletion c;
    ASSERT_TRUE(port.GetQueuedCompletion(&c, 10000));  // the first accept
    order.push_back(c.key);
    for (int i = 0; i < 20; ++i) port.Post(2, 0, nullptr);
    while (order.size() < kClients + 20 && port.GetQueuedCompletion(&c, 10000))
      order.push_back(c.key);
    port.ReleaseKept();
  });
  consumer.join();
  ASSERT_EQ(order.size(), size_t{kClients + 20});
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(order[i], 1u) << i;
  for (PortOp& accept : accepts) CloseDescriptor(accept.accepted_fd);
}

}  // namespace
}  // namespace vorn
