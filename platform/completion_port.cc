#include "platform/completion_port.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>

#include "platform/completion_port_io.h"
#include "platform/signals.h"
#include "platform/sync.h"

namespace vorn {

namespace {

constexpr uint64_t kWakeTag = ~uint64_t{0};  // epoll data of the eventfd
constexpr int kMaxEventsPerPoll = 32;        // few, since their completions wait for this thread

uint64_t MakeTag(int fd, uint32_t generation) {
  return (uint64_t{generation} << 32) | static_cast<uint32_t>(fd);
}

bool IsReadingSide(PortOpKind kind) {
  return kind == PortOpKind::kAccept || kind == PortOpKind::kReceive || kind == PortOpKind::kDrain;
}

uint32_t CappedBytes(uint64_t n) {
  return n >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<uint32_t>(n);
}

// Completions produced on a thread that takes completions from `port`: the
// thread comes back for them itself (see Deliver).
struct LocalCompletions {
  uint64_t port = 0;  // the serial of the port they belong to; 0: none
  std::deque<PortCompletion> items;
  int taken_since_poll = 0;
  int accepts = 0;      // accept completions among `items`
  bool seated = false;  // holds one of the port's seats (SetConcurrency)
};

// While the seated consumers wait in epoll_wait, a consumer standing by
// looks less and less often, up to this; an idle server so costs it a
// wake-up a second, and a busy one a wake-up every standby period.
constexpr int kMaxStandbyCheckMs = 1000;

// Under load a thread's own completions may never run dry, and it would then
// never ask epoll about descriptors whose operations wait, nor take what
// other threads shared: it looks at both every so often.
constexpr int kPollEveryCompletions = 8;
thread_local LocalCompletions t_local;

// epoll_wait's time-out for a wait until `deadline`: -1 waits without limit.
int PollTimeoutMs(bool forever, std::chrono::steady_clock::time_point deadline) {
  if (forever) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

uint64_t NextPortSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Waiting operations of one side, linked through PortOp::next_waiting.
// Outside the anonymous namespace: a registration, a type the header names,
// holds two, which GCC refuses when this file is part of a unity batch.
struct OpQueue {
  PortOp* head = nullptr;
  PortOp* tail = nullptr;

  bool empty() const { return head == nullptr; }
  void push(PortOp* op) {
    op->next_waiting = nullptr;
    if (tail) {
      tail->next_waiting = op;
    } else {
      head = op;
    }
    tail = op;
  }
  PortOp* pop() {
    PortOp* op = head;
    head = op->next_waiting;
    if (!head) tail = nullptr;
    op->next_waiting = nullptr;
    return op;
  }
};

// One per descriptor number, kept for the port's life and reused when the
// number comes back, so that finding it needs no lock and no reference count.
struct CCompletionPort::Registration {
  CAdaptiveMutex mu;
  uintptr_t key = 0;        // guarded by mu
  uint32_t generation = 0;  // guarded by mu: tells a stale epoll event from a current one
  bool live = false;        // guarded by mu: associated
  bool in_epoll = false;    // guarded by mu: added to the epoll set
  uint32_t armed = 0;       // guarded by mu: events epoll will report once (one-shot)
  OpQueue reading;          // guarded by mu
  OpQueue writing;          // guarded by mu
};

// ---------------------------------------------------------------------------
// The public operations

CCompletionPort::CCompletionPort() : serial_(NextPortSerial()) {
  for (auto& chunk : chunks_) chunk.store(nullptr, std::memory_order_relaxed);
}

CCompletionPort::~CCompletionPort() {
  Close();
  for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
}

bool CCompletionPort::Open() {
  if (epoll_fd_ >= 0) return true;
  // sendfile has no MSG_NOSIGNAL: a peer that resets in mid-file would kill
  // the process with SIGPIPE.
  IgnoreBrokenPipeSignal();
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
  for (auto& chunk : chunks_) {
    Registration* regs = chunk.load(std::memory_order_acquire);
    if (!regs) continue;
    for (size_t i = 0; i < kChunkSize; ++i) {
      std::lock_guard<CAdaptiveMutex> lock(regs[i].mu);
      regs[i].live = false;
      regs[i].reading = OpQueue();
      regs[i].writing = OpQueue();
    }
  }
}

bool CCompletionPort::Associate(int fd, uintptr_t key) {
  Registration* reg = Find(fd, true);
  if (!reg || epoll_fd_ < 0) return false;
  std::lock_guard<CAdaptiveMutex> lock(reg->mu);
  if (reg->live) return false;
  // epoll hears of the descriptor only when an operation has to wait (Arm):
  // most receives and sends finish at once, and then no epoll call and no
  // stray wake-up of another thread is spent on them.
  reg->in_epoll = false;
  reg->armed = 0;
  reg->key = key;
  reg->generation = next_generation_.fetch_add(1);
  reg->live = true;
  reg->reading = OpQueue();
  reg->writing = OpQueue();
  return true;
}

void CCompletionPort::Dissociate(int fd, bool closing) {
  Registration* reg = Find(fd, false);
  if (!reg) return;
  std::lock_guard<CAdaptiveMutex> lock(reg->mu);
  if (!reg->live) return;
  reg->live = false;
  reg->reading = OpQueue();
  reg->writing = OpQueue();
  if (epoll_fd_ >= 0 && !closing && reg->in_epoll) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  reg->in_epoll = false;
  reg->armed = 0;
}

void CCompletionPort::Cancel(int fd) {
  Registration* reg = Find(fd, false);
  if (!reg) return;
  std::deque<PortCompletion> done;
  {
    std::lock_guard<CAdaptiveMutex> lock(reg->mu);
    if (!reg->live) return;
    for (OpQueue* queue : {&reg->reading, &reg->writing}) {
      while (!queue->empty()) {
        PortOp* op = queue->pop();
        op->error = kCompletionCancelled;
        done.push_back({reg->key, CappedBytes(op->transferred), op->error, op});
      }
    }
  }
  Deliver(&done);
}

bool CCompletionPort::Start(PortOp* op) { return Start(op, nullptr); }

bool CCompletionPort::Start(PortOp* op, PortCompletion* at_once) {
  if (at_once != nullptr) at_once->op = nullptr;
  Registration* reg = Find(op->fd, false);
  if (!reg) return false;
  op->error = 0;
  op->transferred = 0;
  op->next_waiting = nullptr;
  PortCompletion finished;
  bool done = false;
  thread_local std::deque<PortCompletion>
      failed;  // stays empty unless epoll refuses the descriptor
  {
    std::lock_guard<CAdaptiveMutex> lock(reg->mu);
    if (!reg->live) return false;
    OpQueue& queue = IsReadingSide(op->kind) ? reg->reading : reg->writing;
    // Operations of one side finish in the order they were started, so a
    // later one may try the descriptor only when nothing waits before it.
    if (queue.empty() && PerformPortOp(op) == PortOutcome::kDone) {
      finished = {reg->key, CappedBytes(op->transferred), op->error, op};
      done = true;
    } else {
      queue.push(op);
      // Readiness that came since the attempt is reported on arming.
      if (int error = Arm(reg, op->fd); error != 0) FailWaiting(reg, error, &failed);
    }
  }
  if (done) {
    if (at_once != nullptr && t_local.port != serial_) {
      *at_once = finished;
    } else {
      DeliverOne(finished);
    }
  }
  Deliver(&failed);
  return true;
}

void CCompletionPort::Post(uintptr_t key, uint32_t bytes, PortOp* op) {
  DeliverOne({key, bytes, op ? op->error : 0, op});
}

void CCompletionPort::SetConcurrency(int consumers, int standby_check_ms) {
  concurrency_ = consumers > 0 ? consumers : 0;
  standby_check_ms_ = standby_check_ms > 0 ? standby_check_ms : kStandbyCheckMs;
}

bool CCompletionPort::GetQueuedCompletion(PortCompletion* out, int timeout_ms) {
  const bool forever = timeout_ms < 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  if (t_local.port != serial_) {
    if (t_local.port != 0 && (!t_local.items.empty() || t_local.seated)) {
      assert(!"a thread took completions of a second port without releasing the first's");
      std::fprintf(stderr,
                   "completion port: a thread came to a second port holding %zu completions%s of "
                   "the first without releasing them: they are lost\n",
                   t_local.items.size(), t_local.seated ? " and a seat" : "");
    }
    t_local.port = serial_;
    t_local.items.clear();
    t_local.accepts = 0;
    t_local.seated = false;
  }
  if (!TakeInOrder(out, forever, deadline)) {
    LeaveSeat();
    t_local.port = 0;  // it may not come back
    return false;
  }
  // What a consumer standing by watches: seated consumers that take
  // completions are not held up.
  if (concurrency_ > 0) taken_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The take order, in one place: what a consumer looks at, in which order,
// and when it waits.
//   1. Every kPollEveryCompletions takes, a look at epoll and then one
//      shared completion, so that neither starves behind the thread's own.
//   2. The thread's own list: no lock and no wake-up.
//   3. The shared list.
//   4. Nothing to take: under a cap, a seat first, or else one look at epoll
//      without waiting there (TakeSeat gives up when the seated consumers
//      are held up, or at the deadline).
//   5. A wait in epoll_wait until something is ready or the deadline comes;
//      then round again, or false when the deadline has come and nothing
//      was found.
bool CCompletionPort::TakeInOrder(PortCompletion* out, bool forever, Clock::time_point deadline) {
  for (;;) {
    // 1.
    if (++t_local.taken_since_poll > kPollEveryCompletions) {
      t_local.taken_since_poll = 0;
      PollOnce(0);
      // A thread whose every completion leads to another of its own
      // (accept, receive, send, the next accept, under a steady load) would
      // otherwise leave what other threads shared, such as the rest of a
      // burst's accepts, waiting for as long as the load lasts.
      if (TakeShared(out)) return true;
    }
    if (TakeOwn(out)) return true;     // 2.
    if (TakeShared(out)) return true;  // 3.
    // 4.
    const bool look_once = concurrency_ > 0 && !t_local.seated && !TakeSeat(forever, deadline);
    // 5.
    if (!PollUnlessShared(look_once ? 0 : PollTimeoutMs(forever, deadline))) continue;
    t_local.taken_since_poll = 0;
    const bool found = !t_local.items.empty() || shared_count_.load() > 0;
    if (!found && !forever && Clock::now() >= deadline) return false;
  }
}

bool CCompletionPort::TakeOwn(PortCompletion* out) {
  if (t_local.items.empty()) return false;
  *out = t_local.items.front();
  t_local.items.pop_front();
  if (out->op != nullptr && out->op->kind == PortOpKind::kAccept) --t_local.accepts;
  return true;
}

bool CCompletionPort::PollUnlessShared(int timeout_ms) {
  pollers_.fetch_add(1);
  // Checked again after announcing ourselves: a completion queued before
  // that would not have woken us.
  if (shared_count_.load() > 0) {
    pollers_.fetch_sub(1);
    return false;
  }
  PollOnce(timeout_ms);
  pollers_.fetch_sub(1);
  return true;
}

bool CCompletionPort::TakeSeat(bool forever, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(seats_mu_);
  uint64_t seen = taken_.load(std::memory_order_relaxed);
  int check_ms = standby_check_ms_;
  for (;;) {
    if (seated_ < concurrency_) {
      ++seated_;
      t_local.seated = true;
      return true;
    }
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(check_ms);
    const bool at_deadline = !forever && deadline <= until;
    if (at_deadline) until = deadline;
    standing_by_.fetch_add(1);
    const std::cv_status woken = seats_cv_.wait_until(lock, until);
    standing_by_.fetch_sub(1);
    if (woken == std::cv_status::no_timeout) continue;
    if (at_deadline) return false;
    const uint64_t now_taken = taken_.load(std::memory_order_relaxed);
    if (pollers_.load() > 0) {
      // The seated wait for work themselves: nothing is held up.
      check_ms = std::min(check_ms * 2, kMaxStandbyCheckMs);
    } else if (now_taken == seen) {
      return false;  // held up for a whole period
    } else {
      check_ms = standby_check_ms_;
    }
    seen = now_taken;
  }
}

void CCompletionPort::LeaveSeat() {
  if (!t_local.seated) return;
  t_local.seated = false;
  {
    std::lock_guard<std::mutex> lock(seats_mu_);
    --seated_;
  }
  seats_cv_.notify_one();
}

// ---------------------------------------------------------------------------
// The poller: epoll readiness turned into completions

CCompletionPort::Registration* CCompletionPort::Find(int fd, bool create) {
  if (fd < 0 || static_cast<size_t>(fd) >= kChunkSize * kMaxChunks) return nullptr;
  std::atomic<Registration*>& slot = chunks_[static_cast<size_t>(fd) / kChunkSize];
  Registration* regs = slot.load(std::memory_order_acquire);
  if (!regs && create) {
    std::lock_guard<std::mutex> lock(chunks_mu_);
    regs = slot.load(std::memory_order_acquire);
    if (!regs) {
      regs = new Registration[kChunkSize];
      slot.store(regs, std::memory_order_release);
    }
  }
  return regs ? &regs[static_cast<size_t>(fd) % kChunkSize] : nullptr;
}

int CCompletionPort::Arm(Registration* reg, int fd) {
  uint32_t wanted = 0;
  if (!reg->reading.empty()) wanted |= EPOLLIN | EPOLLRDHUP;
  if (!reg->writing.empty()) wanted |= EPOLLOUT;
  if (wanted == 0 || (reg->armed & wanted) == wanted) return 0;
  epoll_event ev{};
  // One-shot: epoll reports the descriptor once and then stays silent until
  // it is armed again, which happens only while an operation waits. So a
  // descriptor whose operations finish at once never wakes a thread.
  ev.events = wanted | EPOLLONESHOT;
  ev.data.u64 = MakeTag(fd, reg->generation);
  int rc = epoll_ctl(epoll_fd_, reg->in_epoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0 && errno == EEXIST) {
    // A descriptor forgotten with `closing` but still open elsewhere (a
    // duplicate) keeps its old registration: take it over.
    rc = epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev);
  }
  if (rc != 0) return errno;
  reg->in_epoll = true;
  reg->armed = wanted;
  return 0;
}

void CCompletionPort::PollOnce(int timeout_ms) {
  epoll_event events[kMaxEventsPerPoll];
  int n = epoll_wait(epoll_fd_, events, kMaxEventsPerPoll, timeout_ms);
  // Reused: a deque allocates even when it stays empty.
  thread_local std::deque<PortCompletion> found;
  for (int i = 0; i < n; ++i) {
    uint64_t tag = events[i].data.u64;
    if (tag == kWakeTag) {
      uint64_t count;
      ssize_t ignored = read(wake_fd_, &count, sizeof(count));
      (void)ignored;
      continue;
    }
    Registration* reg = Find(static_cast<int>(tag & 0xFFFFFFFFu), false);
    if (!reg) continue;
    uint32_t what = events[i].events;
    std::lock_guard<CAdaptiveMutex> lock(reg->mu);
    if (!reg->live || reg->generation != static_cast<uint32_t>(tag >> 32)) continue;
    reg->armed = 0;  // the one-shot has fired
    if (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) RunQueue(reg, true, &found);
    if (what & (EPOLLOUT | EPOLLHUP | EPOLLERR)) RunQueue(reg, false, &found);
    if (int error = Arm(reg, static_cast<int>(tag & 0xFFFFFFFFu)); error != 0)
      FailWaiting(reg, error, &found);
  }
  Deliver(&found);
}

void CCompletionPort::WakeOnePoller() {
  if (wake_fd_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof(one));
  (void)ignored;
}

bool CCompletionPort::TakeShared(PortCompletion* out) {
  if (shared_count_.load() == 0) return false;
  bool pass_on;
  {
    std::lock_guard<std::mutex> lock(ready_mu_);
    if (ready_.empty()) return false;
    *out = ready_.front();
    ready_.pop_front();
    shared_count_.fetch_sub(1);
    pass_on = !ready_.empty();
  }
  // epoll wakes one waiter per event, and the eventfd counts no more once
  // read: pass the wake-up on while completions remain.
  if (pass_on && pollers_.load() > 0) WakeOnePoller();
  return true;
}

void CCompletionPort::Deliver(std::deque<PortCompletion>* done) {
  if (done->empty()) return;
  bool consumer = t_local.port == serial_;
  size_t shared = 0;
  {
    std::unique_lock<std::mutex> lock(ready_mu_, std::defer_lock);
    for (PortCompletion& c : *done) {
      if (consumer && KeepLocal(c, concurrency_ != 1)) continue;
      if (!lock.owns_lock()) lock.lock();
      ready_.push_back(c);
      ++shared;
    }
    if (shared > 0) shared_count_.fetch_add(shared);
  }
  done->clear();
  // Threads asleep in epoll_wait would not look at the shared list. The
  // count above and the poller count are both sequentially consistent, so
  // either a poller sees the count before it sleeps or we see the poller.
  if (shared > 0 && pollers_.load() > 0) WakeOnePoller();
}

bool CCompletionPort::KeepLocal(const PortCompletion& completion, bool share_accepts) {
  // A consumer comes back for what it produced itself: no lock, no wake-up,
  // and the connection's next step stays on a warm cache. Of new
  // connections it keeps one at a time, the rest go to whichever consumer
  // is free, so that the threads share a burst of them. Under a cap of one
  // no other consumer runs while it does: shared, they would wait for its
  // look at the shared list every few completions, behind its own.
  const bool accept = completion.op != nullptr && completion.op->kind == PortOpKind::kAccept;
  if (accept && share_accepts && t_local.accepts > 0) return false;
  t_local.items.push_back(completion);
  if (accept) ++t_local.accepts;
  return true;
}

void CCompletionPort::ReleaseKept() {
  if (t_local.port != serial_) return;
  // A consumer standing by takes the seat, and with it what is shared.
  LeaveSeat();
  std::deque<PortCompletion> kept;
  kept.swap(t_local.items);
  t_local.accepts = 0;
  t_local.port = 0;
  if (kept.empty()) return;
  {
    std::lock_guard<std::mutex> lock(ready_mu_);
    for (const PortCompletion& c : kept) ready_.push_back(c);
    shared_count_.fetch_add(kept.size());
  }
  if (pollers_.load() > 0) WakeOnePoller();
}

void CCompletionPort::DeliverOne(const PortCompletion& completion) {
  // As in Deliver.
  if (t_local.port == serial_ && KeepLocal(completion, concurrency_ != 1)) return;
  {
    std::lock_guard<std::mutex> lock(ready_mu_);
    ready_.push_back(completion);
    shared_count_.fetch_add(1);
  }
  if (pollers_.load() > 0) WakeOnePoller();
}

void CCompletionPort::RunQueue(Registration* reg, bool reading_side,
                               std::deque<PortCompletion>* done) {
  OpQueue& queue = reading_side ? reg->reading : reg->writing;
  while (!queue.empty()) {
    PortOp* op = queue.head;
    if (PerformPortOp(op) == PortOutcome::kWouldBlock) break;
    queue.pop();
    done->push_back({reg->key, CappedBytes(op->transferred), op->error, op});
  }
}

void CCompletionPort::FailWaiting(Registration* reg, int error, std::deque<PortCompletion>* done) {
  for (OpQueue* queue : {&reg->reading, &reg->writing}) {
    while (!queue->empty()) {
      PortOp* op = queue->pop();
      op->error = error;
      done->push_back({reg->key, CappedBytes(op->transferred), op->error, op});
    }
  }
}

}  // namespace vorn
