#include "server/web/server_base.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "platform/process.h"

namespace vorn {

namespace {

constexpr uint32_t kStopBytes = 0xFFFFFFFFu;  // byte count of the packet that ends a worker
constexpr int kMaxPendingAccepts = 100;

// Buffers a thread gave back, kept for its own next operations without the
// pool's lock, which every thread of the road met several times a request
// (an accept, a receive and a send each take one and give it back). Most
// are taken and given back on the same thread: a receive on the completion
// thread that started it, an answer's send on the thread that sent it.
// Shared by the servers of the process, as the buffers are all alike.
constexpr size_t kThreadBufferCache = 8;  // buffers

struct ThreadBufferCache {
  std::vector<CServerBase::CIoBuffer*> buffers;
  ~ThreadBufferCache() {
    for (CServerBase::CIoBuffer* b : buffers) delete b;
  }
};
thread_local ThreadBufferCache t_buffer_cache;

// No exception may end the process from a thread of the engine: what
// escapes is reported on stderr, and the caller carries on.
template <typename Step>
bool ReportExceptions(const char* where, Step step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vornserver: %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "vornserver: %s: unknown exception\n", where);
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Connection

int CServerBase::CConnection::AddRef() { return refs_.fetch_add(1, std::memory_order_acq_rel) + 1; }

int CServerBase::CConnection::Release() {
  int left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) server_->TearDown(this);
  return left;
}

void CServerBase::CConnection::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_.load(std::memory_order_acquire)) return;
    closed_.store(true, std::memory_order_release);
    TcpShutdownBoth(fd_);
  }
  server_->cport_.Cancel(fd_);
}

// ---------------------------------------------------------------------------
// Start and stop

CServerBase::CServerBase() { cport_.Open(); }

CServerBase::~CServerBase() {
  Stop();
  for (CConnection* c : active_) {
    delete c->context_;
    cport_.Dissociate(c->fd_);
    CloseDescriptor(c->fd_);
    delete c;
  }
  active_.clear();
  for (CIoBuffer* b : io_pool_) delete b;
  for (CConnection* c : connection_pool_) delete c;
}

uint64_t CServerBase::SteadyNowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool CServerBase::Start(uint16_t port, int max_connections, int io_buffer_pool_limit,
                        int connection_pool_limit) {
  if (running_) return false;
  if (!cport_.Open()) return false;
  uint16_t bound = 0;
  CSocket listener = TcpListen(port, kListenBacklog, &bound);
  if (!listener.valid()) return false;
  // Accepted sockets inherit it, so no connection needs a call of its own.
  TcpSetNoDelay(listener.fd());
  // Key 0: accept completions carry no connection.
  if (!cport_.Associate(listener.fd(), 0)) return false;
  listener_ = std::move(listener);
  port_ = bound;
  max_connections_ = max_connections;
  io_pool_limit_ = static_cast<size_t>(io_buffer_pool_limit < 0 ? 0 : io_buffer_pool_limit);
  connection_pool_limit_ =
      static_cast<size_t>(connection_pool_limit < 0 ? 0 : connection_pool_limit);
  stop_.store(false);
  running_ = true;
  const int cpus = running_threads_ > 0 ? running_threads_ : UsableCpuCount();
  cport_.SetConcurrency(cpus < kWorkerThreads ? cpus : 0);
  for (std::thread& t : workers_) t = std::thread(&CServerBase::WorkerLoop, this);
  // A time-out pass that throws is reported and the loop starts again.
  timeout_thread_ = std::thread([this] {
    while (!ReportExceptions("time-out thread", [this] { TimeoutLoop(); })) {
    }
  });
  PostAccepts(kInitialAccepts);
  return true;
}

void CServerBase::Stop() {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> lock(tick_mu_);
    stop_.store(true);
  }
  tick_cv_.notify_all();
  cport_.Cancel(listener_.fd());
  {
    std::lock_guard<std::mutex> lock(active_mu_);
    for (CConnection* c : active_) Abort(c);
  }
  for (int i = 0; i < kWorkerThreads; ++i) cport_.Post(0, kStopBytes, nullptr);
  for (std::thread& t : workers_) t.join();
  timeout_thread_.join();
  // The engine's threads may have started an accept, or taken in a
  // connection, between their look at stop_ and the pass above; nothing
  // starts any more, so a second pass ends those too. Other threads only
  // send, and a connection closed by then refuses their sends.
  cport_.Cancel(listener_.fd());
  {
    std::lock_guard<std::mutex> lock(active_mu_);
    for (CConnection* c : active_) Abort(c);
  }
  // Completions that arrived behind the stop packets still release their
  // references here, so that no connection is left waiting for them.
  PortCompletion c;
  while (cport_.GetQueuedCompletion(&c, 0)) {
    if (c.op != nullptr) ProcessCompletion(c);
  }
  cport_.Dissociate(listener_.fd());
  listener_.Reset();
  running_ = false;
}

int CServerBase::active_connections() {
  std::lock_guard<std::mutex> lock(active_mu_);
  return active_count_;
}

int CServerBase::address_connections(uint32_t peer_ipv4) {
  std::lock_guard<std::mutex> lock(active_mu_);
  auto it = address_counts_.find(peer_ipv4);
  return it == address_counts_.end() ? 0 : it->second;
}

void CServerBase::ReleaseAllConnections() {
  for (;;) {
    CConnection* c = nullptr;
    {
      std::lock_guard<std::mutex> lock(active_mu_);
      if (active_.empty()) return;
      c = active_.front();
    }
    c->refs_.store(0);
    TearDown(c);
  }
}

uint64_t CServerBase::ElapsedMs(uint64_t since, uint64_t now) {
  // A stamp taken after `now` was read is no time at all, not an unsigned
  // wrap to some 584 million years that closes a client unanswered.
  return now > since ? now - since : 0;
}

// ---------------------------------------------------------------------------
// Threads

void CServerBase::WorkerLoop() {
  ReportExceptions("completion thread start", [this] { OnWorkerThreadStart(); });
  PortCompletion c;
  for (;;) {
    if (!cport_.GetQueuedCompletion(&c, -1)) continue;
    if (!RunCompletion(c)) break;
  }
  // Completions this thread kept for itself are finished by the stop.
  cport_.ReleaseKept();
  ReportExceptions("completion thread end", [this] { OnWorkerThreadEnd(); });
}

bool CServerBase::RunCompletion(const PortCompletion& c) {
  CIoBuffer* buffer = static_cast<CIoBuffer*>(c.op);
  // The accept path gives its buffer back before it calls any hook.
  const bool connection_op = buffer != nullptr && buffer->operation != CIoBuffer::kAccept;
  bool more = true;
  if (!ReportExceptions("completion thread", [&] { more = ProcessCompletion(c); }) &&
      connection_op) {
    // A hook threw before the completion was finished: the connection
    // ends, and the buffer and the operation's reference go back as
    // ProcessCompletion would have given them. The thread goes on.
    CConnection* connection = reinterpret_cast<CConnection*>(c.key);
    connection->Close();
    FreeIoBuffer(buffer);
    connection->Release();
  }
  return more;
}

void CServerBase::TimeoutLoop() {
  std::unique_lock<std::mutex> tick(tick_mu_);
  while (!stop_.load()) {
    tick_cv_.wait_for(tick, std::chrono::milliseconds(kTickMs), [this] { return stop_.load(); });
    if (stop_.load()) break;
    {
      std::lock_guard<std::mutex> lock(active_mu_);
      // Read under the lock: every connection in the list was stamped
      // before it was added, so none is younger than this reading.
      const uint64_t now = NowMs();
      for (CConnection* c : active_) {
        if (c->lingering_.load()) {
          if (now >= c->linger_deadline_ms_.load()) Abort(c);
          continue;
        }
        uint32_t idle = c->idle_timeout_ms_.load(std::memory_order_relaxed);
        if (idle != 0 &&
            ElapsedMs(c->last_activity_ms_.load(std::memory_order_relaxed), now) >= idle) {
          c->Close();
          continue;
        }
        WatchAnswer(c, now);
      }
    }
    // Accepts that failed (for instance while descriptors ran out) are not
    // replaced at once, or a persistent failure would spin; they are here.
    int missing = kInitialAccepts - pending_accepts_.load();
    if (missing > 0) PostAccepts(missing);
  }
}

void CServerBase::WatchAnswer(CConnection* c, uint64_t now) {
  if (c->closed() || c->pending_sends_.load() == 0) {
    c->watched_since_ms_ = 0;
    return;
  }
  // Progress is what the client acknowledges, however slowly it reads.
  const int64_t acked = TcpBytesAcked(c->fd_);
  if (c->watched_since_ms_ == 0 || acked != c->watched_acked_) {
    c->watched_acked_ = acked;
    c->watched_since_ms_ = now;
  } else if (ElapsedMs(c->watched_since_ms_, now) >= stalled_answer_timeout_ms_) {
    c->Close();
  }
}

bool CServerBase::ProcessCompletion(const PortCompletion& completion) {
  if (completion.op == nullptr) return completion.bytes != kStopBytes;
  CIoBuffer* buffer = static_cast<CIoBuffer*>(completion.op);
  if (buffer->operation == CIoBuffer::kAccept) {
    OnAcceptCompleted(buffer, completion.error);
    return true;
  }
  CConnection* c = reinterpret_cast<CConnection*>(completion.key);
  switch (buffer->operation) {
    case CIoBuffer::kReceive:
      c->pending_receives_.fetch_sub(1);
      if (c->closed()) break;
      if (completion.error != 0) {
        OnIoError(c, buffer, completion.error);
        c->Close();
      } else if (buffer->transferred == 0) {
        c->Close();  // the peer closed its side
      } else {
        OnReceive(c, buffer->data, static_cast<size_t>(buffer->transferred));
        if (!c->closed() && WantsMoreData(c) && !PostReceive(c)) c->Close();
      }
      break;
    case CIoBuffer::kSend:
      c->pending_sends_.fetch_sub(1);
      if (c->closed()) break;
      if (completion.error != 0) {
        OnIoError(c, buffer, completion.error);
        c->Close();
      } else {
        OnSendCompleted(c, buffer);
      }
      break;
    case CIoBuffer::kDrain:
    case CIoBuffer::kAccept:
      break;
  }
  FreeIoBuffer(buffer);
  c->Release();  // the operation's reference
  return true;
}

void CServerBase::OnAcceptCompleted(CIoBuffer* buffer, int error) {
  pending_accepts_.fetch_sub(1);
  int fd = buffer->accepted_fd;
  uint32_t ip = buffer->peer_ipv4;
  uint16_t peer_port = buffer->peer_port;
  FreeIoBuffer(buffer);
  if (error != 0 || fd < 0) return;
  if (stop_.load()) {
    CloseDescriptor(fd);
    return;
  }
  PostAccepts(1);
  CConnection* c = AllocConnection(fd);
  c->peer_ipv4_ = ip;
  c->peer_port_ = peer_port;
  // Stamped before the time-out thread can see it in the list.
  c->last_activity_ms_.store(NowMs());
  c->idle_timeout_ms_.store(request_timeout_ms_);
  if (!AddConnection(c)) {
    FreeConnection(c);  // over the cap or the address's share: closed without an answer
    return;
  }
  c->AddRef();  // the set-up's reference
  if (!cport_.Associate(fd, reinterpret_cast<uintptr_t>(c))) {
    c->Close();
  } else {
    OnAccept(c);
    if (!c->closed() && WantsMoreData(c) && !PostReceive(c)) c->Close();
  }
  c->Release();
}

void CServerBase::PostAccepts(int wanted) {
  for (int i = 0; i < wanted; ++i) {
    if (stop_.load() || pending_accepts_.load() >= kMaxPendingAccepts) return;
    CIoBuffer* b = AllocIoBuffer();
    b->operation = CIoBuffer::kAccept;
    b->kind = PortOpKind::kAccept;
    b->fd = listener_.fd();
    pending_accepts_.fetch_add(1);
    if (!cport_.Start(b)) {
      pending_accepts_.fetch_sub(1);
      FreeIoBuffer(b);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Operations on connections

bool CServerBase::PostReceive(CConnection* c) {
  CIoBuffer* b = AllocIoBuffer();
  b->operation = CIoBuffer::kReceive;
  b->kind = PortOpKind::kReceive;
  b->fd = c->fd_;
  b->buffer = b->data;
  b->capacity = sizeof(b->data);
  c->pending_receives_.fetch_add(1);
  c->AddRef();
  if (!cport_.Start(b)) {
    c->pending_receives_.fetch_sub(1);
    c->Release();
    FreeIoBuffer(b);
    return false;
  }
  return true;
}

bool CServerBase::StartSend(CConnection* c, CIoBuffer* b) {
  b->operation = CIoBuffer::kSend;
  b->fd = c->fd_;
  PortCompletion at_once;
  bool started = false;
  {
    // Threads of handlers send too. Under the connection's lock a close or
    // an abort either finds the send started (and ends it) or is seen here,
    // so no send starts after a stop has collected the last completions.
    std::lock_guard<std::mutex> lock(c->mu_);
    if (c->closed() || c->pending_sends_.load() > kMaxPendingSends) return false;
    c->AddRef();
    c->pending_sends_.fetch_add(1);
    started = cport_.Start(b, &at_once);
    if (!started) c->pending_sends_.fetch_sub(1);
  }
  if (!started) {
    c->Release();  // outside the lock: it may be the last reference
    return false;
  }
  if (at_once.op == nullptr) return true;
  // Sent at once from a thread of a handler (an answer that came later):
  // finished here rather than by waking an engine thread for it. The
  // caller holds a reference of its own, so the operation's is not the
  // last one.
  RunCompletion(at_once);
  return true;
}

bool CServerBase::Send(CConnection* c, const char* bytes, int length) {
  if (length <= 0) return true;
  CIoBuffer* b = AllocIoBuffer();
  b->kind = PortOpKind::kSend;
  b->owned.assign(bytes, static_cast<size_t>(length));
  b->segment[0] = b->owned.data();
  b->segment_length[0] = b->owned.size();
  if (!StartSend(c, b)) {
    FreeIoBuffer(b);
    return false;
  }
  return true;
}

bool CServerBase::SendRanges(CConnection* c, const char* first, size_t first_length,
                             const char* second, size_t second_length, int file_fd,
                             uint64_t file_offset, uint64_t file_count, bool last) {
  CIoBuffer* b = AllocIoBuffer();
  b->kind = file_fd >= 0 ? PortOpKind::kSendFile : PortOpKind::kSend;
  b->segment[0] = first;
  b->segment_length[0] = first_length;
  b->segment[1] = second;
  b->segment_length[1] = second_length;
  b->file_fd = file_fd;
  b->file_offset = file_offset;
  b->file_remaining = file_fd >= 0 ? file_count : 0;
  b->end_stream = last;
  if (!StartSend(c, b)) {
    FreeIoBuffer(b);
    return false;
  }
  return true;
}

void CServerBase::FinishConnection(CConnection* c, bool linger) {
  CIoBuffer* drain = nullptr;
  {
    std::lock_guard<std::mutex> lock(c->mu_);
    if (c->closed()) return;
    if (linger) {
      c->linger_deadline_ms_.store(NowMs() + kLingerTimeoutMs);
      c->lingering_.store(true);
      TcpShutdownWrite(c->fd_);
      // Started under the lock, as a send is: a stop's abort then either
      // ends the drain or comes before it (and this connection is closed).
      drain = AllocIoBuffer();
      drain->operation = CIoBuffer::kDrain;
      drain->kind = PortOpKind::kDrain;
      drain->fd = c->fd_;
      c->AddRef();
      if (!cport_.Start(drain)) {
        FreeIoBuffer(drain);
        drain = nullptr;
      }
    }
    // Without linger nothing is shut down here: closing the descriptor at
    // the teardown sends the end of stream.
    c->closed_.store(true, std::memory_order_release);
  }
  if (linger && drain == nullptr) c->Release();  // the drain's reference
  c->SetIdleTimeout(0);
  Uncount(c);
}

void CServerBase::Abort(CConnection* c) {
  {
    std::lock_guard<std::mutex> lock(c->mu_);
    c->closed_.store(true, std::memory_order_release);
    TcpShutdownBoth(c->fd_);
  }
  cport_.Cancel(c->fd_);
}

void CServerBase::TearDown(CConnection* c) {
  UnlinkConnection(c);
  ReleaseContext(c);
  FreeConnection(c);
}

// ---------------------------------------------------------------------------
// Pools and the active list

CServerBase::CIoBuffer* CServerBase::AllocIoBuffer() {
  io_buffers_in_use_.fetch_add(1);
  std::vector<CIoBuffer*>& cached = t_buffer_cache.buffers;
  if (!cached.empty()) {
    CIoBuffer* b = cached.back();
    cached.pop_back();
    return b;
  }
  {
    std::lock_guard<std::mutex> lock(io_pool_mu_);
    if (!io_pool_.empty()) {
      CIoBuffer* b = io_pool_.back();
      io_pool_.pop_back();
      return b;
    }
  }
  return new CIoBuffer();
}

void CServerBase::FreeIoBuffer(CIoBuffer* b) {
  io_buffers_in_use_.fetch_sub(1);
  // Reset what a later operation reads; the data area is overwritten anyway.
  static_cast<PortOp&>(*b) = PortOp();
  b->operation = CIoBuffer::kReceive;
  b->owned.clear();
  if (b->owned.capacity() > kIoBufferSize) b->owned.shrink_to_fit();
  std::vector<CIoBuffer*>& cached = t_buffer_cache.buffers;
  if (io_pool_limit_ > 0 && cached.size() < kThreadBufferCache) {
    cached.push_back(b);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(io_pool_mu_);
    if (io_pool_.size() < io_pool_limit_) {
      io_pool_.push_back(b);
      return;
    }
  }
  delete b;
}

CServerBase::CConnection* CServerBase::AllocConnection(int fd) {
  CConnection* c = nullptr;
  {
    std::lock_guard<std::mutex> lock(connection_pool_mu_);
    if (!connection_pool_.empty()) {
      c = connection_pool_.back();
      connection_pool_.pop_back();
    }
  }
  if (c == nullptr) c = new CConnection();
  c->server_ = this;
  c->fd_ = fd;
  return c;
}

void CServerBase::FreeConnection(CConnection* c) {
  if (c->fd_ >= 0) {
    cport_.Dissociate(c->fd_, /*closing=*/true);
    CloseDescriptor(c->fd_);
  }
  c->fd_ = -1;
  c->peer_ipv4_ = 0;
  c->peer_port_ = 0;
  c->closed_.store(false);
  c->lingering_.store(false);
  c->pending_receives_.store(0);
  c->pending_sends_.store(0);
  c->refs_.store(0);
  c->context_ = nullptr;
  c->last_activity_ms_.store(0);
  c->idle_timeout_ms_.store(0);
  c->linger_deadline_ms_.store(0);
  c->watched_acked_ = -1;
  c->watched_since_ms_ = 0;
  {
    std::lock_guard<std::mutex> lock(connection_pool_mu_);
    if (connection_pool_.size() < connection_pool_limit_) {
      connection_pool_.push_back(c);
      return;
    }
  }
  delete c;
}

bool CServerBase::AddConnection(CConnection* c) {
  std::lock_guard<std::mutex> lock(active_mu_);
  // The count is checked before adding, so max_connections + 1 may be active.
  if (active_count_ > max_connections_) return false;
  int& from_address = address_counts_[c->peer_ipv4_];
  if (from_address >= connections_per_address_) {
    if (from_address == 0) address_counts_.erase(c->peer_ipv4_);
    return false;
  }
  ++from_address;
  c->link_ = active_.insert(active_.end(), c);
  c->linked_ = true;
  c->counted_ = true;
  ++active_count_;
  return true;
}

void CServerBase::Uncount(CConnection* c) {
  std::lock_guard<std::mutex> lock(active_mu_);
  if (c->counted_) {
    c->counted_ = false;
    --active_count_;
  }
}

void CServerBase::UnlinkConnection(CConnection* c) {
  {
    std::lock_guard<std::mutex> lock(active_mu_);
    if (c->linked_) {
      active_.erase(c->link_);
      c->linked_ = false;
      auto from_address = address_counts_.find(c->peer_ipv4_);
      if (from_address != address_counts_.end() && --from_address->second <= 0) {
        address_counts_.erase(from_address);
      }
    }
    if (c->counted_) {
      c->counted_ = false;
      --active_count_;
    }
  }
  c->Close();
}

}  // namespace vorn
