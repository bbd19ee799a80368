#include "platform/completion_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>

namespace vorn {

namespace {

constexpr uint64_t kWakeTag = ~uint64_t{0};  // epoll data of the eventfd
constexpr int kMaxEventsPerPoll = 32;  // few, since their completions wait for this thread
constexpr size_t kDrainChunk = 4096;  // bytes read and discarded per call

uint64_t MakeTag(int fd, uint32_t generation) {
  return (uint64_t{generation} << 32) | static_cast<uint32_t>(fd);
}

enum class Outcome { kDone, kWouldBlock };

bool IsReadingSide(PortOpKind kind) {
  return kind == PortOpKind::kAccept || kind == PortOpKind::kReceive || kind == PortOpKind::kDrain;
}

Outcome Finish(PortOp* op, int error) {
  op->error = error;
  return Outcome::kDone;
}

Outcome PerformAccept(PortOp* op) {
  for (;;) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    int fd = accept4(op->fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      op->accepted_fd = fd;
      op->peer_ipv4 = addr.sin_addr.s_addr;  // network order keeps the first octet lowest
      op->peer_port = ntohs(addr.sin_port);
      return Finish(op, 0);
    }
    switch (errno) {
      case EAGAIN:
        return Outcome::kWouldBlock;
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
        continue;  // the next connection in the backlog may be fine
      default:
        return Finish(op, errno);
    }
  }
}

Outcome PerformReceive(PortOp* op) {
  for (;;) {
    ssize_t n = recv(op->fd, op->buffer, op->capacity, 0);
    if (n >= 0) {
      op->transferred = static_cast<uint64_t>(n);
      return Finish(op, 0);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Outcome::kWouldBlock;
    return Finish(op, errno);
  }
}

Outcome PerformDrain(PortOp* op) {
  char sink[kDrainChunk];
  for (;;) {
    ssize_t n = recv(op->fd, sink, sizeof(sink), 0);
    if (n > 0) {
      op->transferred += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return Finish(op, 0);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Outcome::kWouldBlock;
    return Finish(op, errno);
  }
}

Outcome PerformSend(PortOp* op) {
  for (;;) {
    iovec iov[2];
    int count = 0;
    for (int i = 0; i < 2; ++i) {
      if (op->segment_length[i] > 0) {
        iov[count].iov_base = const_cast<char*>(op->segment[i]);
        iov[count].iov_len = op->segment_length[i];
        ++count;
      }
    }
    if (count == 0) break;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(op->fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return Outcome::kWouldBlock;
      return Finish(op, errno);
    }
    op->transferred += static_cast<uint64_t>(n);
    size_t left = static_cast<size_t>(n);
    for (int i = 0; i < 2 && left > 0; ++i) {
      size_t step = left < op->segment_length[i] ? left : op->segment_length[i];
      op->segment[i] += step;
      op->segment_length[i] -= step;
      left -= step;
    }
  }
  if (op->kind != PortOpKind::kSendFile) return Finish(op, 0);
  while (op->file_remaining > 0) {
    off_t offset = static_cast<off_t>(op->file_offset);
    size_t want = op->file_remaining > (uint64_t{1} << 30) ? (size_t{1} << 30)
                                                            : static_cast<size_t>(op->file_remaining);
    ssize_t n = sendfile(op->fd, op->file_fd, &offset, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return Outcome::kWouldBlock;
      return Finish(op, errno);
    }
    if (n == 0) return Finish(op, EIO);  // the file is shorter than announced
    op->file_offset += static_cast<uint64_t>(n);
    op->file_remaining -= static_cast<uint64_t>(n);
    op->transferred += static_cast<uint64_t>(n);
  }
  return Finish(op, 0);
}

Outcome Perform(PortOp* op) {
  switch (op->kind) {
    case PortOpKind::kAccept:
      return PerformAccept(op);
    case PortOpKind::kReceive:
      return PerformReceive(op);
    case PortOpKind::kDrain:
      return PerformDrain(op);
    case PortOpKind::kSend:
    case PortOpKind::kSendFile:
      return PerformSend(op);
    case PortOpKind::kPosted:
      break;
  }
  return Finish(op, EINVAL);
}

uint32_t CappedBytes(uint64_t n) { return n >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<uint32_t>(n); }

// Completions produced on a thread that takes completions from `port`: the
// thread comes back for them itself (see Deliver).
struct LocalCompletions {
  const CCompletionPort* port = nullptr;
  std::deque<PortCompletion> items;
};
thread_local LocalCompletions t_local;

}  // namespace

struct CCompletionPort::Registration {
  int fd = -1;
  uintptr_t key = 0;
  uint32_t generation = 0;
  std::mutex mu;
  std::deque<PortOp*> reading;  // guarded by mu
  std::deque<PortOp*> writing;  // guarded by mu
  bool dead = false;            // guarded by mu: dissociated
};

CCompletionPort::CCompletionPort() = default;

CCompletionPort::~CCompletionPort() { Close(); }

bool CCompletionPort::Open() {
  if (epoll_fd_ >= 0) return true;
  // sendfile has no MSG_NOSIGNAL: a peer that resets in mid-file would kill
  // the process with SIGPIPE. Left alone when someone installed a handler.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return false;
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    Close();
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) {
    Close();
    return false;
  }
  return true;
}

void CCompletionPort::Close() {
  if (wake_fd_ >= 0) close(wake_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
  wake_fd_ = epoll_fd_ = -1;
  std::lock_guard<std::mutex> lock(table_mu_);
  table_.clear();
}

bool CCompletionPort::Associate(int fd, uintptr_t key) {
  auto reg = std::make_shared<Registration>();
  reg->fd = fd;
  reg->key = key;
  std::lock_guard<std::mutex> lock(table_mu_);
  if (epoll_fd_ < 0 || table_.count(fd) != 0) return false;
  reg->generation = next_generation_++;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = MakeTag(fd, reg->generation);
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    // A descriptor forgotten with `closing` but still open elsewhere (a
    // duplicate) keeps its old registration: take it over.
    if (errno != EEXIST || epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev) != 0) return false;
  }
  table_[fd] = std::move(reg);
  return true;
}

void CCompletionPort::Dissociate(int fd, bool closing) {
  std::shared_ptr<Registration> reg;
  {
    std::lock_guard<std::mutex> lock(table_mu_);
    auto it = table_.find(fd);
    if (it == table_.end()) return;
    reg = std::move(it->second);
    table_.erase(it);
    if (epoll_fd_ >= 0 && !closing) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  }
  std::lock_guard<std::mutex> lock(reg->mu);
  reg->dead = true;
  reg->reading.clear();
  reg->writing.clear();
}

void CCompletionPort::Cancel(int fd) {
  std::shared_ptr<Registration> reg = Find(fd);
  if (!reg) return;
  std::deque<PortCompletion> done;
  {
    std::lock_guard<std::mutex> lock(reg->mu);
    for (auto* queue : {&reg->reading, &reg->writing}) {
      for (PortOp* op : *queue) {
        op->error = kCompletionCancelled;
        done.push_back({reg->key, CappedBytes(op->transferred), op->error, op});
      }
      queue->clear();
    }
  }
  Deliver(&done);
}

std::shared_ptr<CCompletionPort::Registration> CCompletionPort::Find(int fd) {
  std::lock_guard<std::mutex> lock(table_mu_);
  auto it = table_.find(fd);
  return it == table_.end() ? nullptr : it->second;
}

bool CCompletionPort::Start(PortOp* op) {
  std::shared_ptr<Registration> reg = Find(op->fd);
  if (!reg) return false;
  op->error = 0;
  op->transferred = 0;
  op->next_waiting = nullptr;
  std::deque<PortCompletion> done;
  {
    std::lock_guard<std::mutex> lock(reg->mu);
    if (reg->dead) return false;
    std::deque<PortOp*>& queue = IsReadingSide(op->kind) ? reg->reading : reg->writing;
    // Operations of one side finish in the order they were started, so a
    // later one may try the descriptor only when nothing waits before it.
    if (queue.empty() && Perform(op) == Outcome::kDone) {
      done.push_back({reg->key, CappedBytes(op->transferred), op->error, op});
    } else {
      queue.push_back(op);
    }
  }
  Deliver(&done);
  return true;
}

void CCompletionPort::Post(uintptr_t key, uint32_t bytes, PortOp* op) {
  std::deque<PortCompletion> done;
  done.push_back({key, bytes, op ? op->error : 0, op});
  Deliver(&done);
}

void CCompletionPort::RunQueue(Registration* reg, bool reading_side, std::deque<PortCompletion>* done) {
  std::deque<PortOp*>& queue = reading_side ? reg->reading : reg->writing;
  while (!queue.empty()) {
    PortOp* op = queue.front();
    if (Perform(op) == Outcome::kWouldBlock) break;
    queue.pop_front();
    done->push_back({reg->key, CappedBytes(op->transferred), op->error, op});
  }
}

void CCompletionPort::Deliver(std::deque<PortCompletion>* done) {
  if (done->empty()) return;
  if (t_local.port == this) {
    // A consumer thread comes back for what it produced itself: no lock, no
    // wake-up, and the connection's next step stays on a warm cache.
    for (PortCompletion& c : *done) t_local.items.push_back(c);
    done->clear();
    return;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(ready_mu_);
    for (PortCompletion& c : *done) ready_.push_back(c);
    // Threads asleep in epoll_wait would not look at the shared list.
    wake = pollers_ > 0;
  }
  if (wake) WakeOnePoller();
  done->clear();
}

void CCompletionPort::WakeOnePoller() {
  if (wake_fd_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof(one));
  (void)ignored;
}

void CCompletionPort::PollOnce(int timeout_ms) {
  epoll_event events[kMaxEventsPerPoll];
  int n = epoll_wait(epoll_fd_, events, kMaxEventsPerPoll, timeout_ms);
  for (int i = 0; i < n; ++i) {
    uint64_t tag = events[i].data.u64;
    if (tag == kWakeTag) {
      uint64_t count;
      ssize_t ignored = read(wake_fd_, &count, sizeof(count));
      (void)ignored;
      continue;
    }
    std::shared_ptr<Registration> reg = Find(static_cast<int>(tag & 0xFFFFFFFFu));
    if (!reg || reg->generation != static_cast<uint32_t>(tag >> 32)) continue;
    uint32_t what = events[i].events;
    std::lock_guard<std::mutex> lock(reg->mu);
    if (reg->dead) continue;
    if (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) RunQueue(reg.get(), true, &t_local.items);
    if (what & (EPOLLOUT | EPOLLHUP | EPOLLERR)) RunQueue(reg.get(), false, &t_local.items);
  }
}

bool CCompletionPort::GetQueuedCompletion(PortCompletion* out, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout_ms < 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  if (t_local.port != this) {
    t_local.port = this;
    t_local.items.clear();
  }
  for (;;) {
    if (!t_local.items.empty()) {
      *out = t_local.items.front();
      t_local.items.pop_front();
      return true;
    }
    int remaining_ms = -1;
    if (!forever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      remaining_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    {
      std::unique_lock<std::mutex> lock(ready_mu_);
      if (!ready_.empty()) {
        *out = ready_.front();
        ready_.pop_front();
        // epoll wakes one waiter per event, and the eventfd counts no more
        // once read: pass the wake-up on while completions remain.
        bool pass_on = !ready_.empty() && pollers_ > 0;
        lock.unlock();
        if (pass_on) WakeOnePoller();
        return true;
      }
      // Counted under the lock that Deliver takes, so a completion queued
      // after this check always wakes us.
      ++pollers_;
    }
    PollOnce(remaining_ms);
    {
      std::lock_guard<std::mutex> lock(ready_mu_);
      --pollers_;
    }
    if (t_local.items.empty() && !forever && Clock::now() >= deadline) {
      std::lock_guard<std::mutex> lock(ready_mu_);
      if (ready_.empty()) {
        t_local.port = nullptr;  // it may not come back
        return false;
      }
    }
  }
}

}  // namespace vorn
