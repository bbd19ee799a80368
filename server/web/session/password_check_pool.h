// The threads that run password checks and hashes, apart from the engine's
// two threads. An Argon2 check costs about 30 ms of one core (more under
// load); run on the engine threads, which run every handler, a handful of
// wrong logins at once would make every other request of the server wait.
// Here they wait only for each other: jobs run in order of arrival on
// kThreads threads, and at most kMaxWaiting wait, so a burst of logins from
// many addresses is answered in turn while everything else keeps its pace.
//
// A job is a handler's second half: it holds what it needs (a
// CConnectionHold on its connection, a copy of the session), answers the
// request itself and lets go of its holds when it ends. A job dropped at
// Stop is destroyed unrun, which gives its holds back.
//
// Ownership: a member of the server object; Start before the engine takes
// requests, Stop after the engine has stopped and before the stores the
// jobs use go. Threads: Post from any thread; Start and Stop from the
// controlling thread. mu_ guards the queue and the stop flag; no job runs
// under it.

#ifndef VORN_SERVER_WEB_SESSION_PASSWORD_CHECK_POOL_H_
#define VORN_SERVER_WEB_SESSION_PASSWORD_CHECK_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

class CPasswordCheckPool {
 public:
  // Two checks at once: enough to keep a login burst moving, while the
  // other cores stay with the engine threads and the project workers.
  static constexpr int kThreads = 2;
  // Jobs waiting beyond the running ones; more are refused, so a flood of
  // addresses costs a bounded amount of memory and waiting time (about
  // kMaxWaiting * 30 ms / kThreads, some four seconds, at the worst).
  static constexpr size_t kMaxWaiting = 256;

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
  // Queues the job. False, with the job destroyed unrun, when the pool is
  // not running or kMaxWaiting jobs wait already: the caller then refuses
  // its request.
  bool Post(Job job);
  // Drops the waiting jobs, lets the running ones finish and ends the
  // threads. Safe to call more than once.
  void Stop();

  size_t waiting();

 private:
  void Run();

  ThreadHook on_thread_start_;
  ThreadHook on_thread_end_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;  // GUARDED_BY(mu_), in order of arrival
  bool running_ = false;  // GUARDED_BY(mu_)
  std::vector<std::thread> threads_;  // changed by Start and Stop only
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SESSION_PASSWORD_CHECK_POOL_H_
