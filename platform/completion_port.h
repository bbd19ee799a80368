// A completion port over epoll: the caller starts an operation on a descriptor
// and later takes its result, as one completion, from the port.
//
// API
//   CCompletionPort port; port.Open();
//   port.Associate(fd, key)          descriptor joins the port; its completions carry `key`
//   port.Start(op)                   starts an accept, receive, send, file send or drain on op->fd
//   port.Post(key, bytes, op)        queues a completion of the caller's own making
//   port.GetQueuedCompletion(&c, ms) takes the oldest completion; false after `ms` (-1: no limit)
//   port.Cancel(fd)                  ends every operation still waiting on fd with kCancelled
//   port.Dissociate(fd)              forgets fd (REQUIRES: no operation of fd is waiting)
//   port.SetConcurrency(n)           at most n consumers run at once; the others stand by
//
// How it works. Every associated descriptor has two queues of waiting
// operations: one for the reading side (accept, receive, drain) and one for
// the writing side (send, file send). Start tries the operation at once when
// its queue is empty; only when the descriptor is not ready does the
// operation wait, and the descriptor is then armed in epoll, one-shot, for
// the sides that have waiting operations. When epoll reports it, the waiting
// operations are retried and the descriptor is armed again if some still
// wait. So descriptors whose operations finish at once cost no epoll call
// and wake no thread.
//
// Threads. Any thread may call any operation. Each caller of
// GetQueuedCompletion (a consumer) waits in epoll_wait itself and performs the I/O of the events it
// gets. Completions it produces that way, or by starting operations that finish at once, stay with
// it and are returned by its next calls, without a lock or a wake-up; so a consumer should come
// back soon, since what it produced waits for it. Completions produced on other threads (Post,
// operations started elsewhere) go to a shared list that any consumer takes from, waking one
// through an eventfd. Of the connections a consumer accepts it keeps one at
// a time for itself, so a lone connection costs no wake-up, and shares the
// others, so that the consumers share a burst (under a cap of one, below,
// it keeps them all: no other consumer runs meanwhile). A consumer also looks at
// epoll, and takes one shared completion, every few completions, so that
// neither waiting operations nor what other threads shared are starved
// while its own list never runs dry. A thread that takes no completions may ask
// for the completion of an operation that finishes at once to be handed
// back to it instead (Start with `at_once`): an answer sent from such a
// thread is then finished there, and wakes nobody.
//
// One port per consumer. What a consumer keeps for itself is a list of
// the thread's own, and the thread has one: it names one port at a time.
// REQUIRES: a thread that has taken completions of one port calls that
// port's ReleaseKept before it takes completions of another; whatever it
// kept would otherwise be lost (never taken, the operations' buffers and
// references with it), and its seat under a cap never given back.
// GetQueuedCompletion checks it: an assertion in a debug build; otherwise
// a line on the standard error says how much was lost, and the thread goes
// on as the new port's consumer.
//
// Concurrency. Like a completion port's concurrency value, SetConcurrency
// caps the consumers that run at once, normally at the CPUs the process may
// use. A consumer beyond the cap does not wait in epoll_wait, where any
// event would wake it while the others work, but stands by on a condition
// of its own: two consumers that both hold work on one CPU are switched at
// the scheduler's tick, and what each kept for itself waits out the other's
// turn, milliseconds a time. A seat, once taken, is kept until its consumer
// stops taking completions. A consumer standing by looks every so often
// whether the seated ones are held up (none waits in epoll_wait and none has
// taken a completion since its last look: a handler that blocks), and then
// takes one look at epoll and the shared list itself, as a completion port
// releases another thread while a running one is blocked.
//
// Ownership. The operation record belongs to the caller; the port only links
// it while it waits and hands the same pointer back in the completion. The
// caller must keep the record and the memory it names alive until then.
//
// Locks. Four, each taken alone (none is held while another is taken):
//   Registration::mu  one descriptor's key, generation, epoll state and its
//                     two queues of waiting operations (the I/O on them
//                     runs under it)
//   ready_mu_         the shared list of completions (ready_)
//   seats_mu_         the count of seated consumers (seated_), with
//                     seats_cv_ for a seat that comes free
//   chunks_mu_        only the allocation of a chunk of registrations;
//                     registrations are found without a lock
// A thread's own list (t_local in the .cc) is its own and needs none.
//
// The take order (which list a consumer looks at first, when it looks at
// epoll, when it takes a seat or waits) is one function, TakeInOrder.
//
// The code reads in the same order: completion_port.cc has the public
// operations first, then the poller; completion_port_io.cc performs the
// I/O itself.

#ifndef VORN_PLATFORM_COMPLETION_PORT_H_
#define VORN_PLATFORM_COMPLETION_PORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vorn {

// Error codes of completions are errno values; this one is the port's own.
constexpr int kCompletionCancelled = 125;  // ECANCELED: Cancel ended the operation

enum class PortOpKind : uint8_t {
  kAccept,    // accept one connection on a listening socket
  kReceive,   // read at most `capacity` bytes into `buffer`
  kSend,      // write the segments completely
  kSendFile,  // write the segments, then `file_remaining` bytes of `file_fd`
  kDrain,     // read and discard until end of stream or error
  kPosted,    // never started: only carried by Post
};

// One operation. Inputs are set by the caller before Start; results are valid
// once the completion has been taken.
struct PortOp {
  PortOpKind kind = PortOpKind::kPosted;
  int fd = -1;  // descriptor the operation works on

  // kReceive
  char* buffer = nullptr;
  size_t capacity = 0;

  // kSend, kSendFile: up to two byte ranges written in order. The port advances
  // them as bytes leave; the memory must stay valid until completion.
  const char* segment[2] = {nullptr, nullptr};
  size_t segment_length[2] = {0, 0};

  // kSendFile
  int file_fd = -1;
  uint64_t file_offset = 0;
  uint64_t file_remaining = 0;

  // kSend, kSendFile: the stream ends with this send. The writing side is
  // shut down the moment the last byte has been handed to the socket (an
  // operation that fails shuts nothing down). A kSend holds its last
  // partial segment back until then, so that segment carries the end.
  bool end_stream = false;

  // Results.
  uint64_t transferred = 0;  // bytes moved in total
  int error = 0;             // 0, an errno value, or kCompletionCancelled
  int accepted_fd = -1;      // kAccept: the new socket (non-blocking, close-on-exec)
  uint32_t peer_ipv4 = 0;    // kAccept: peer address, first octet in the lowest byte
  uint16_t peer_port = 0;    // kAccept: host order

  // Owned by the port while the operation waits.
  PortOp* next_waiting = nullptr;
};

struct PortCompletion {
  uintptr_t key = 0;
  uint32_t bytes = 0;  // transferred, capped at 0xFFFFFFFE; Post passes its own
  int error = 0;
  PortOp* op = nullptr;
};

class CCompletionPort {
 public:
  CCompletionPort();
  ~CCompletionPort();

  CCompletionPort(const CCompletionPort&) = delete;
  CCompletionPort& operator=(const CCompletionPort&) = delete;

  // Creates the epoll instance and the wake-up eventfd. False on failure.
  // Also makes SIGPIPE ignored (IgnoreBrokenPipeSignal in signals.h), since
  // file sends to a peer that went away would otherwise end the process.
  bool Open();
  // Closes both. REQUIRES: no thread is inside GetQueuedCompletion.
  void Close();

  // The descriptor must be non-blocking. False when it is already associated
  // or epoll refuses it.
  bool Associate(int fd, uintptr_t key);
  // Forgets fd. Operations still waiting are lost, so call Cancel first
  // unless none can be waiting. `closing`: the caller closes fd right after,
  // which removes it from epoll anyway, so the removal call is saved.
  void Dissociate(int fd, bool closing = false);
  // Completes every operation waiting on fd with kCompletionCancelled. Later
  // Start calls on fd still work (the descriptor stays associated).
  void Cancel(int fd);

  // Starts op on op->fd. The result always arrives as a completion, also
  // when the operation finishes at once. False (and no completion) when the
  // descriptor is not associated.
  bool Start(PortOp* op);
  // As Start, but on a thread that takes no completions from this port an
  // operation that finishes at once is not queued: its completion is
  // written to `*at_once` (at_once->op set) for the caller to finish
  // itself, so no consumer is woken for it. Otherwise at_once->op is null.
  bool Start(PortOp* op, PortCompletion* at_once);

  // Queues a completion that did not come from I/O.
  void Post(uintptr_t key, uint32_t bytes, PortOp* op);

  // Takes the oldest completion; false when none came within timeout_ms
  // (negative: wait without limit). REQUIRES: the one-port rule above.
  bool GetQueuedCompletion(PortCompletion* out, int timeout_ms);

  // A thread that takes completions keeps those it produced itself for its
  // own next calls. One that stops taking them calls this first: what it
  // kept goes to the shared list, where any other caller finds it, or it
  // would never be taken (its buffers and references lost).
  void ReleaseKept();

  // Caps the consumers that run at once (<= 0: no cap, the default); a
  // consumer standing by looks whether the seated ones are held up every
  // `standby_check_ms` while they are busy (less often while they wait).
  // REQUIRES: no thread is taking completions.
  static constexpr int kStandbyCheckMs = 10;
  void SetConcurrency(int consumers, int standby_check_ms = kStandbyCheckMs);

  // Threads in (or about to enter) epoll_wait, for tests.
  int PollerCount() const { return pollers_.load(); }
  // Threads standing by for a seat, for tests.
  int StandingByCount() const { return standing_by_.load(); }

 private:
  struct Registration;
  using Clock = std::chrono::steady_clock;

  static constexpr size_t kChunkSize = 1024;  // registrations allocated together
  static constexpr size_t kMaxChunks = 1024;  // so descriptors below 2^20 can be associated

  // The registration of fd, allocated when `create`; null when fd is out of range.
  Registration* Find(int fd, bool create);
  // REQUIRES: reg->mu held. Runs the waiting operations of one side until
  // one would block; finished ones are appended to `done`.
  void RunQueue(Registration* reg, bool reading_side, std::deque<PortCompletion>* done);
  // REQUIRES: reg->mu held. Makes epoll report, once, the readiness of the
  // sides that have waiting operations; 0 or errno.
  int Arm(Registration* reg, int fd);
  // REQUIRES: reg->mu held. Ends every waiting operation with `error`.
  void FailWaiting(Registration* reg, int error, std::deque<PortCompletion>* done);
  // REQUIRES: the calling thread is a consumer of this port. True when
  // `completion` was put on the thread's own list; `share_accepts`: all but
  // one of the accepts it holds go to the shared list instead.
  static bool KeepLocal(const PortCompletion& completion, bool share_accepts);
  void Deliver(std::deque<PortCompletion>* done);
  void DeliverOne(const PortCompletion& completion);
  void WakeOnePoller();
  bool TakeShared(PortCompletion* out);
  // One epoll_wait and the I/O it allows; the completions stay with this thread.
  void PollOnce(int timeout_ms);
  // Under a cap, for a consumer without a seat that has nothing to take:
  // waits for a free seat and takes it (true), or returns false when the
  // seated consumers are held up or `deadline` has come, for one look of
  // the caller's own without a seat.
  bool TakeSeat(bool forever, Clock::time_point deadline);
  // Gives the calling thread's seat back, if it holds one.
  void LeaveSeat();

  // REQUIRES: the calling thread is a consumer of this port. The whole
  // order in which a consumer takes completions and waits for them; false
  // when `deadline` came (unless `forever`) and nothing was found.
  bool TakeInOrder(PortCompletion* out, bool forever, Clock::time_point deadline);
  // The oldest completion of the calling thread's own list.
  bool TakeOwn(PortCompletion* out);
  // PollOnce, announced to the threads that wake pollers; false (no poll)
  // when something was shared meanwhile.
  bool PollUnlessShared(int timeout_ms);

  // Names this port to the threads' own lists for as long as the process
  // runs: a new port at a freed one's address is not taken for it by a
  // thread that was the old one's consumer.
  const uint64_t serial_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;

  std::mutex chunks_mu_;  // taken only to allocate a chunk
  std::atomic<Registration*> chunks_[kMaxChunks];
  std::atomic<uint32_t> next_generation_{1};

  std::mutex ready_mu_;
  std::deque<PortCompletion> ready_;  // guarded by ready_mu_: from threads that take no completions
  std::atomic<size_t> shared_count_{0};  // entries in ready_, readable without the lock
  std::atomic<int> pollers_{0};          // threads in (or about to enter) epoll_wait

  int concurrency_ = 0;                     // set before any consumer; 0: no cap
  int standby_check_ms_ = kStandbyCheckMs;  // set before any consumer
  std::atomic<uint64_t> taken_{0};          // completions returned, counted under a cap
  std::mutex seats_mu_;
  std::condition_variable seats_cv_;  // a seat came free
  int seated_ = 0;                    // guarded by seats_mu_
  std::atomic<int> standing_by_{0};   // threads waiting for a seat
};

}  // namespace vorn

#endif  // VORN_PLATFORM_COMPLETION_PORT_H_
