// The threads that run password checks and hashes, apart from the engine's
// two threads. An Argon2 check costs about 30 ms of one core (more under
// load); run on the engine threads, which run every handler, a handful of
// wrong logins at once would make every other request of the server wait.
// Here they wait only for each other.
//
// Jobs are posted under a key (the client's address) in one of three
// lanes. The jobs of one key run one at a time in order of arrival, so the
// outcome of one (a failed login blocking its address) is seen by the
// next. The keys of a lane take turns, one job each, so one address with
// many jobs waits behind its own. The known lane holds keys whose checks
// passed lately, the quiet lane keys without recent failures (new ones
// among them), the suspect lane keys that have failed. A lane is served
// before the ones after it, except that every kQuietPicksPerSuspect-th pick
// while a later lane waits goes down the line. A thread is kept for the
// known lane (kKnownThreads), and while a known key's check runs no check
// of another lane starts: a check is memory-hard, and one that shares the
// cores with two strangers' takes several times as long. So a known
// client's login waits at most for the known checks before it and the
// strangers' checks already running, however many new addresses start
// guessing passwords at once (none of them has failed yet), and a client
// that mistyped still gets its turn. Known users logging in one after
// another without a pause would keep the other lanes waiting; they are the
// team's own. Each lane, and each key in it, has a bound on waiting jobs;
// suspect keys get small ones, so guessing cannot fill the pool for the
// other lanes, nor new addresses for the known.
//
// A job is a handler's second half: it holds what it needs (a
// CConnectionHold on its connection, a copy of the session), answers the
// request itself and lets go of its holds when it ends. A job dropped at
// Stop is destroyed unrun, which gives its holds back.
//
// Ownership: a member of the server object; Start before the engine takes
// requests, Stop after the engine has stopped and before the stores the
// jobs use go. Threads: Post and Demote from any thread, also from a job;
// Start and Stop from the controlling thread. mu_ guards the queues and
// the stop flag; no job runs under it.

#ifndef VORN_SERVER_WEB_SESSION_PASSWORD_CHECK_POOL_H_
#define VORN_SERVER_WEB_SESSION_PASSWORD_CHECK_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vorn {

class CPasswordCheckPool {
 public:
  // In the order they are served.
  enum class Lane { kKnown = 0, kQuiet = 1, kSuspect = 2 };
  static constexpr int kLanes = 3;

  // Two checks at once: enough to keep a login burst moving, while the
  // other cores stay with the engine threads and the project workers.
  static constexpr int kThreads = 2;
  // Beside them, threads that take known keys' jobs only: a known client's
  // check then waits for no stranger's check to end. Idle but for them.
  static constexpr int kKnownThreads = 1;
  // Jobs waiting in the known lane, and in the quiet lane, beyond the
  // running ones; more are refused, so a flood of new addresses costs a
  // bounded amount of memory and waiting time (about kMaxWaiting * 30 ms /
  // kThreads, some four seconds, at the worst, for new addresses only).
  static constexpr size_t kMaxWaiting = 256;
  // Jobs of one known or quiet key that may wait: an office behind one
  // address whose people all log in at the start of the day.
  static constexpr size_t kMaxWaitingPerKey = 32;
  // The same bounds for the suspect lane: a browser that sends its form
  // twice, not a client that floods.
  static constexpr size_t kMaxSuspectWaiting = 64;
  static constexpr size_t kMaxSuspectWaitingPerKey = 4;
  // Of the picks while a lane and a later one wait, one in this many goes
  // to a later lane.
  static constexpr int kQuietPicksPerSuspect = 3;

  using Job = std::function<void()>;
  // Run by each pool thread at its start and at its end (the server
  // attaches the thread to the object database there).
  using ThreadHook = std::function<void()>;

  CPasswordCheckPool() = default;
  ~CPasswordCheckPool();  // Stop
  CPasswordCheckPool(const CPasswordCheckPool&) = delete;
  CPasswordCheckPool& operator=(const CPasswordCheckPool&) = delete;

  // Starts the threads; once only.
  void Start(ThreadHook on_thread_start = {}, ThreadHook on_thread_end = {});
  // Queues the job under `key`. A key that waits in the suspect lane stays
  // there whatever lane the job names. False, with the job destroyed
  // unrun, when the pool is not running or the lane or the key has its
  // bound of waiting jobs: the caller then refuses its request.
  bool Post(uint32_t key, Lane lane, Job job);
  // Moves the key's waiting jobs to the suspect lane (its client has just
  // failed a check), where they wait behind the other keys.
  void Demote(uint32_t key);
  // Drops the waiting jobs, lets the running ones finish and ends the
  // threads. Safe to call more than once.
  void Stop();

  size_t waiting();

 private:
  struct KeyQueue {
    std::deque<Job> jobs;  // waiting, in order of arrival
    Lane lane = Lane::kQuiet;
    bool running = false;  // a job of the key runs now; it is in no ring
  };

  // A pool thread's loop; `lanes` is how many lanes, from the first, it
  // serves.
  void Run(int lanes);
  // The key whose job runs next among the first `lanes` lanes, taken out
  // of its ring; false when no key waits there. REQUIRES: mu_ held.
  bool PickLocked(int lanes, uint32_t* key);
  // Demote's work. REQUIRES: mu_ held.
  void DemoteLocked(uint32_t key);
  std::deque<uint32_t>& Ring(Lane lane) { return rings_[static_cast<int>(lane)]; }
  size_t& Waiting(Lane lane) { return waiting_[static_cast<int>(lane)]; }

  ThreadHook on_thread_start_;
  ThreadHook on_thread_end_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Keys with a job waiting or running; an entry goes when its last job
  // has run.
  std::unordered_map<uint32_t, KeyQueue> keys_;  // GUARDED_BY(mu_)
  // Per lane, the keys with waiting jobs and none running, in turn order.
  std::deque<uint32_t> rings_[kLanes];  // GUARDED_BY(mu_)
  size_t waiting_[kLanes] = {};         // GUARDED_BY(mu_): jobs waiting per lane
  // Per lane, its picks in a row while a later lane waited.
  int streaks_[kLanes] = {};  // GUARDED_BY(mu_)
  // Known keys' jobs running now.
  int known_running_ = 0;             // GUARDED_BY(mu_)
  bool running_ = false;              // GUARDED_BY(mu_)
  std::vector<std::thread> threads_;  // changed by Start and Stop only
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SESSION_PASSWORD_CHECK_POOL_H_
