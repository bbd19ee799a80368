// The connection engine: one listening socket on a completion port, two
// worker threads that take every completion, accepts kept posted ahead,
// pooled I/O buffers and connection records, and reference counts that decide
// when a connection is torn down. It knows nothing of HTTP: the concrete
// server (CWebServer) supplies the protocol through the hook operations below,
// which the engine calls on its worker threads.
//
// Admission: at most max_connections + 1 unanswered connections at once,
// and at most kMaxConnectionsPerAddress connections (answered or not) from
// one client address; an accept beyond either is closed without an answer.
//
// Threads: Start/Stop from one controlling thread; two completion workers,
// of which only as many run at once as the process has CPUs (on one CPU the
// second stands by for when the first is held up in a handler: two that
// both ran would be switched at the scheduler's tick, each leaving the
// connections it holds waiting out the other's turn);
// one time-out thread (one-second tick: closes clients whose request is not
// complete 120 seconds after the accept, and clients that have not taken any
// of their answer for 120 seconds; ends lingering closes). Send and the
// connection operations may be called from any thread. A send started on a
// thread that is not a completion worker and that leaves whole at once is
// finished on that thread (OnSendCompleted runs there, and the operation's
// reference is dropped there): such a caller holds a reference of its own
// across the call, as every outside holder does, so the teardown never
// runs inside it.
//
// Lifetime of a connection: born when an accept completes, kept in the active
// list, torn down when its reference count reaches zero. References are held
// by each outstanding receive, send or drain, by the set-up after accept, and
// by outside holders (a handler that answers later). Closing only shuts the
// socket down; the descriptor is closed by the teardown, so a number is never
// reused while someone still holds the connection.
//
// Locks (never nested the other way round): the time-out thread's tick lock,
// then the active list's lock, then a connection's lock, then the completion
// port's own locks. The pools' locks are taken alone. A thread keeps a few
// I/O buffers it gave back for its own next operations, without a lock.

#ifndef VORN_SERVER_WEB_SERVER_BASE_H_
#define VORN_SERVER_WEB_SERVER_BASE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/completion_port.h"
#include "platform/tcp_socket.h"

namespace vorn {

class CServerBase {
 public:
  static constexpr int kWorkerThreads = 2;
  static constexpr int kInitialAccepts = 10;     // accepts kept posted on the listener
  static constexpr int kMaxPendingSends = 30;    // a send is refused beyond this many outstanding
  static constexpr size_t kIoBufferSize = 4096;  // bytes per receive
  static constexpr int kListenBacklog = 2048;  // connections waiting in the kernel: a burst of 2000
  // From the accept until the request is complete; bytes that trickle in
  // do not push it back, or a client sending one byte every few seconds
  // could hold its connection (and the cap) for ever.
  static constexpr uint32_t kSilentClientTimeoutMs = 120000;
  // An answer of which the client takes nothing for this long: its
  // connection no longer counts against the cap, so without this limit
  // clients that never read would hold descriptors without end.
  static constexpr uint32_t kStalledAnswerTimeoutMs = 120000;
  static constexpr uint32_t kLingerTimeoutMs = 2000;  // reading and discarding after the answer
  static constexpr uint32_t kTickMs = 1000;           // time-out thread period
  // Connections one client address may hold at once, counted from the
  // accept to the teardown, so answers still being sent count too. A
  // browser opens about six per host and a translation client a few; an
  // office behind one NAT address shares it. Beyond it the accepted socket
  // is closed without an answer: one address can neither fill the
  // connection cap and shut every other client out, nor hold descriptors
  // without end through answers it never reads.
  static constexpr int kMaxConnectionsPerAddress = 200;  // connections

  // Per-connection protocol state; the concrete server keeps its own there
  // and deletes it in ReleaseContext.
  class CContext {
   public:
    virtual ~CContext() = default;
  };

  class CIoBuffer;

  // One accepted socket. Thread-safe: counts are atomic, `mu_` guards closing.
  class CConnection {
   public:
    // Interlocked; return the new count. Dropping the last reference tears
    // the connection down (unlink, release context, free the record), so a
    // holder must not touch the connection after its Release.
    int AddRef();
    int Release();

    // Shuts the socket down once; later calls do nothing. Operations still
    // waiting end with errors. Never frees the record.
    void Close();
    bool closed() const { return closed_.load(std::memory_order_acquire); }

    uint32_t peer_ipv4() const { return peer_ipv4_; }  // first octet in the lowest byte
    uint16_t peer_port() const { return peer_port_; }
    CContext* context() const { return context_; }
    void set_context(CContext* context) { context_ = context; }
    // The time-out of the request, counted from the accept; 0 turns it off
    // (the request is complete). The engine sets the server's request
    // time-out when the connection is accepted; receiving does not renew it.
    void SetIdleTimeout(uint32_t ms) { idle_timeout_ms_.store(ms, std::memory_order_relaxed); }
    CServerBase* server() const { return server_; }
    int pending_sends() const { return pending_sends_.load(std::memory_order_acquire); }

   private:
    friend class CServerBase;

    CServerBase* server_ = nullptr;
    int fd_ = -1;
    uint32_t peer_ipv4_ = 0;
    uint16_t peer_port_ = 0;
    std::atomic<bool> closed_{false};
    std::atomic<bool> lingering_{false};
    std::atomic<int> pending_receives_{0};
    std::atomic<int> pending_sends_{0};
    std::atomic<int> refs_{0};
    CContext* context_ = nullptr;  // used by one thread at a time: the exchange is sequential
    std::atomic<uint64_t> last_activity_ms_{0};  // the accept
    std::atomic<uint32_t> idle_timeout_ms_{0};
    // The stalled-answer watch, used by the time-out thread only (under the
    // active list's lock): the acknowledged byte count last seen and since
    // when.
    int64_t watched_acked_ = -1;
    uint64_t watched_since_ms_ = 0;
    std::atomic<uint64_t> linger_deadline_ms_{0};
    std::mutex mu_;                           // guards the shutdown of the socket
    std::list<CConnection*>::iterator link_;  // guarded by the active list's lock
    bool linked_ = false;                     // guarded by the active list's lock
    bool counted_ = false;  // guarded by the active list's lock: counts against the limit
  };

  // One operation: a PortOp plus what the engine needs to finish it.
  class CIoBuffer : public PortOp {
   public:
    enum Operation { kAccept = 1, kSend = 2, kReceive = 3, kDrain = 4 };
    Operation operation = kReceive;
    std::string owned;  // bytes of a send that the engine copied
    char data[kIoBufferSize];
  };

  CServerBase();
  virtual ~CServerBase();

  CServerBase(const CServerBase&) = delete;
  CServerBase& operator=(const CServerBase&) = delete;

  // Binds the port (0 picks a free one; see port()) and starts the threads.
  // False when already running or when binding fails.
  bool Start(uint16_t port, int max_connections, int io_buffer_pool_limit,
             int connection_pool_limit);
  // Returns when every engine thread has ended. Active connections are
  // closed; outside holders keep their records until they Release them.
  void Stop();
  bool running() const { return running_; }
  // The two client time-outs in milliseconds (defaults kSilentClientTimeoutMs
  // and kStalledAnswerTimeoutMs); shorter ones let tests see them at work.
  // REQUIRES: not running.
  void SetClientTimeouts(uint32_t request_ms, uint32_t stalled_answer_ms) {
    request_timeout_ms_ = request_ms;
    stalled_answer_timeout_ms_ = stalled_answer_ms;
  }
  // The share of one client address (default kMaxConnectionsPerAddress);
  // a load generator that plays every client from one address raises it.
  // REQUIRES: not running.
  void SetConnectionsPerAddress(int connections) { connections_per_address_ = connections; }
  // The completion threads that may run at once (default, or <= 0: the CPUs
  // the process may run on). REQUIRES: not running.
  void SetRunningThreads(int threads) { running_threads_ = threads; }
  // The milliseconds clock of the time-outs (default: the steady clock), so
  // that a test can order the readings of the accept and of the time-out
  // thread as a loaded machine may. REQUIRES: not running.
  void SetClockForTesting(uint64_t (*clock)()) { clock_ = clock; }
  uint16_t port() const { return port_; }
  // Connections accepted and not yet answered (lingering ones not included).
  int active_connections();
  // Connections of this client address (first octet lowest) from the accept
  // to the teardown: what its share counts.
  int address_connections(uint32_t peer_ipv4);
  // I/O buffers handed to operations and not yet given back: 0 once a
  // stop has returned, or an operation's buffer and reference were lost.
  int io_buffers_in_use() const { return io_buffers_in_use_.load(); }

  // Copies `length` bytes and sends them. Length 0 or less sends nothing and
  // is true. False when the connection is closed, already has more than
  // kMaxPendingSends sends outstanding, or the send cannot be started.
  bool Send(CConnection* connection, const char* bytes, int length);
  // Sends two byte ranges in order, then (file_fd >= 0) `file_count` bytes of
  // the file from `file_offset`. The ranges and the file must stay valid until
  // OnSendCompleted; the engine does not close the file. `last`: nothing is
  // sent after this, so the client is given the end of the stream with the
  // last byte (in its segment, unless a file ends the answer), on whichever
  // thread that happens; the rest of the connection's end
  // (FinishConnection, the teardown) follows as usual.
  bool SendRanges(CConnection* connection, const char* first, size_t first_length,
                  const char* second, size_t second_length, int file_fd = -1,
                  uint64_t file_offset = 0, uint64_t file_count = 0, bool last = false);
  // Ends the exchange after the answer and closes the connection. With
  // `linger` (the client may still be sending: a refused body, bytes behind
  // the request) the sending side is shut down and what the client sends is
  // read and discarded for up to kLingerTimeoutMs, so that it reads the answer
  // rather than a reset; otherwise the socket is simply closed once the last
  // reference goes. Either way the connection stops counting against the
  // connection limit.
  void FinishConnection(CConnection* connection, bool linger);
  // The connection stops counting against the connection limit (its answer
  // has been handed over); FinishConnection does this too.
  void Uncount(CConnection* connection);

 protected:
  // Hooks, called on a worker thread (OnWorkerThread* on each of the two
  // worker threads at their start and end); OnSendCompleted and OnIoError
  // also on a thread outside the engine whose send left at once.
  virtual void OnAccept(CConnection* connection) = 0;
  virtual void OnReceive(CConnection* connection, const char* bytes, size_t length) = 0;
  virtual void OnSendCompleted(CConnection* connection, CIoBuffer* buffer) = 0;
  virtual void OnIoError(CConnection* connection, CIoBuffer* buffer, int error) = 0;
  virtual bool WantsMoreData(CConnection* connection) = 0;
  // Called by the teardown, on whichever thread dropped the last reference.
  virtual void ReleaseContext(CConnection* connection) = 0;
  virtual void OnWorkerThreadStart() {}
  virtual void OnWorkerThreadEnd() {}

  // Tears down connections that outside holders never released. For the
  // concrete server's destructor, after Stop.
  void ReleaseAllConnections();

 private:
  void WorkerLoop();
  void TimeoutLoop();
  // Closes a connection whose answer has not moved for the stalled-answer
  // time-out. REQUIRES: the active list's lock (time-out thread).
  void WatchAnswer(CConnection* connection, uint64_t now);
  // Runs one completion; false for the stop packet.
  bool ProcessCompletion(const PortCompletion& completion);
  // ProcessCompletion, with a hook that throws ending its connection.
  bool RunCompletion(const PortCompletion& completion);
  void OnAcceptCompleted(CIoBuffer* buffer, int error);
  void PostAccepts(int wanted);
  bool PostReceive(CConnection* connection);
  bool StartSend(CConnection* connection, CIoBuffer* buffer);
  void Abort(CConnection* connection);
  void TearDown(CConnection* connection);

  CIoBuffer* AllocIoBuffer();
  void FreeIoBuffer(CIoBuffer* buffer);
  CConnection* AllocConnection(int fd);
  void FreeConnection(CConnection* connection);
  bool AddConnection(CConnection* connection);
  void UnlinkConnection(CConnection* connection);

  uint64_t NowMs() const { return clock_(); }
  static uint64_t SteadyNowMs();
  // Milliseconds from `since` to `now`; 0 when `since` is the later one.
  static uint64_t ElapsedMs(uint64_t since, uint64_t now);

  CCompletionPort cport_;
  CSocket listener_;
  uint16_t port_ = 9001;
  bool running_ = false;  // changed only by Start and Stop
  std::atomic<bool> stop_{false};
  int max_connections_ = 2000;
  int connections_per_address_ = kMaxConnectionsPerAddress;       // set before Start
  uint32_t request_timeout_ms_ = kSilentClientTimeoutMs;          // set before Start
  uint32_t stalled_answer_timeout_ms_ = kStalledAnswerTimeoutMs;  // set before Start
  uint64_t (*clock_)() = &SteadyNowMs;                            // set before Start
  int running_threads_ = 0;                                       // set before Start

  std::atomic<int> pending_accepts_{0};

  std::mutex io_pool_mu_;
  std::vector<CIoBuffer*> io_pool_;  // guarded by io_pool_mu_
  size_t io_pool_limit_ = 200;
  std::atomic<int> io_buffers_in_use_{0};

  std::mutex connection_pool_mu_;
  std::vector<CConnection*> connection_pool_;  // guarded by connection_pool_mu_
  size_t connection_pool_limit_ = 100;

  std::mutex active_mu_;
  std::list<CConnection*> active_;  // guarded by active_mu_
  int active_count_ = 0;            // guarded by active_mu_: linked connections still counted
  // Linked connections per client address; an address leaves the map with
  // its last connection. Guarded by active_mu_.
  std::unordered_map<uint32_t, int> address_counts_;

  std::thread workers_[kWorkerThreads];
  std::thread timeout_thread_;
  std::mutex tick_mu_;
  std::condition_variable tick_cv_;  // wakes the time-out thread at stop
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SERVER_BASE_H_
