// CModuleInterface: the server's side of the link to one worker process.
//
// A link starts the worker program with its argument, creates the request
// socket "<program folder>pipe/<module name>" and waits for that process to
// connect (the wait also ends when the process exits or the link is told to
// stop), then connects to the worker's reply socket (tries for up to
// kReplyConnectMs). Requests are written on the request socket (header and
// payload in one write; shared/pipe_message.h) under the write lock:
//   - the thread that posts a request writes it itself when nothing waits
//     to be written before it: it gives the request its id and writes
//     without waiting (WritePipeMessageNow); bytes the socket does not take
//     at once are kept for the link thread, which writes them before
//     anything else. So a request costs no wake-up of another thread and a
//     worker that reads slowly never holds up the HTTP threads;
//   - otherwise the request is queued, and the link thread takes queued
//     requests oldest first, gives each its id, and writes it;
//   - the reader thread reads replies and completes the request whose id a
//     reply carries (replies come in any order), or drops the reply when no
//     request in flight has that id.
// Web requests are answered on their connection: a lone reply by the reader
// itself, which sends the HTTP answer (and the server finishes the send on
// that thread when it leaves at once). Replies that come in a burst (whole
// messages behind one another in what one read took) are gathered, then
// answered, oldest first, by the reader and the link's answer threads
// (started at the first burst) together, so that the sends of a burst run
// side by side; a thread is woken only for a burst large enough to share,
// so an idle link costs no extra wake-up.
// Synchronous requests (no connection, no owner) hand the reply to
// OnSyncReply on the reader.
//
// A reply that cannot be answered (an unknown type, a binary reply its
// command's row cannot format) and an exception while a reply is answered
// leave the client without an answer, as a reply that never came, and
// write one error line with the route and the user into the server's log.
//
// Worker death: when the reply socket fails (the worker ended or broke the
// link), or the link cannot be set up, the link thread ends; every request
// still pending or in flight is released unanswered (a web connection closes
// without an answer, a synchronous waiter is not signalled), and posting is
// refused from the moment the link starts to end. The next GetOrStart of the
// registry starts a new worker.
//
// A worker that does not link: a worker takes its group's lock before it
// links, and waits for it while an earlier worker of the group still holds
// it (a server started again while its old worker saves; a worker stopped
// or hung on a bad disk). Requests meanwhile stay queued, and the link
// thread, while it waits for the worker to connect, answers every web
// request that has waited kUnlinkedAnswerMs with 503 and kGroupBusyText,
// and logs that text once per worker (OnWorkerEvent); when such a worker
// ends without having linked, the web requests still queued get the same
// answer. The worker goes on waiting, and once it links it serves the
// requests that came since. A worker links within a second of its start
// otherwise, so the bound is only ever reached behind another worker's
// hold. Synchronous requests keep their own waits.
//
// Save-and-quit: the link stops accepting the moment it is asked, and the
// link thread writes the message after every request accepted before it, so
// the worker reads all of those (and answers them) and nothing after it. A
// request that comes later waits for the old worker's end and starts a new
// one, as after a worker's death. A worker that cannot save stays (its
// changes would be lost) and answers the message with the error reply under
// id 0; the link then accepts again.
//
// The end of a worker is bounded: one that has not ended kWorkerEndWaitMs
// after it was asked to save (save-and-quit, quit, or its link's stop) is
// killed; the group file's safe save makes that safe at any moment. The
// waiting happens on the link thread, never on the caller of StopIfIdle or
// SendSaveAndQuit. The worker's standard error, a kill, a failed final
// save (exit status kWorkerExitSaveFailed) and an end nobody asked for (a
// crash, a kill from outside: its exit status or signal) go to
// OnWorkerEvent, which the project link writes into the server's log; the
// next request for the group then starts a new worker.
//
// Ownership: the server's module list owns links (CProjectServerInterface::
// AddModule); the registry only finds them. A request record belongs to the
// link from AllocRequest to FreeRequest and is recycled, never freed while
// the link exists.
//
// Locks, in this order: the write lock, the answer lock (mutex(), inherited
// from CHttpDispatch), then the request-list lock. Every write on the
// request socket, and its opening and closing, happen under the write lock,
// and no write under it waits for the worker (the link thread waits for
// room without it), so it is only ever held briefly. A request's id is
// given under the write lock and the request-list lock together with the
// look at the queue, so requests are written in the order they were
// posted, and those accepted before a save-and-quit are all written before
// it. The reader reads replies through a buffer (several per read when they
// come together). An HTTP answer is sent without the answer lock: the
// request, out of the in-flight table, belongs to the thread that answers
// it, and its reference keeps the connection; the lock is taken only to
// unbind the request from the connection's exchange. A connection's last
// reference is never dropped under the answer lock: releasing it tears the
// connection down, and the teardown takes the same (non-recursive) lock.
//
// Threads: every operation from any thread. Start, EnsureStarted, Stop,
// StopIfIdle and StopWhenIdle are serialised by the link's own join lock (taken before the
// request-list lock), so two of them never start or join at once.

#ifndef VORN_SERVER_GATEWAY_MODULE_INTERFACE_H_
#define VORN_SERVER_GATEWAY_MODULE_INTERFACE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/local_pipe.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "server/web/http_dispatch.h"

namespace vorn {

class CWebServer;
struct ProjectCommand;

// One queued request.
struct ModuleRequest {
  // The server that answers it; null for a synchronous request, which has
  // no connection either.
  CWebServer* owner = nullptr;
  // Holds one reference while the request is queued or in flight.
  CServerBase::CConnection* connection = nullptr;
  // The message as it goes on the wire: resolved from the command word when
  // the request was made, so the link thread only writes it.
  uint32_t type = 0;
  std::string payload;  // may hold zero bytes
  uint32_t param = 0;
  uint32_t id = 0;  // given when the request is written
  // The command's row, for a web request: how its binary reply is answered.
  // Null for a synchronous request.
  const ProjectCommand* command = nullptr;
  // Unique over the link's life (ids wrap, records are recycled): what a
  // synchronous waiter recognises its request by.
  uint64_t serial = 0;
  // When it was queued for the link thread (kUnlinkedAnswerMs).
  std::chrono::steady_clock::time_point queued_at;
};

// The answer (503) to a web request whose group's worker has not linked
// within CModuleInterface::kUnlinkedAnswerMs, and the log line that says
// so: the group is busy because an earlier worker still holds it.
constexpr char kGroupBusyText[] =
    "群组正忙：之前的项目进程仍占用这个群组（可能正在保存），请稍后再试。";

class CModuleInterface : public CHttpDispatch {
 public:
  // Requests queued and not yet taken by the link thread beyond which new
  // ones are refused until it catches up.
  static constexpr int kProjectQueueLimit = 1000;
  // A reply announcing more payload than this ends the link: no answer of
  // the worker comes near it, and a damaged header must not make the
  // server allocate gigabytes.
  static constexpr uint32_t kMaxReplyPayload = 256u * 1024 * 1024;  // bytes
  // How long the link tries to connect to the worker's reply socket.
  static constexpr int kReplyConnectMs = 10000;
  static constexpr int kReplyConnectPollMs = 20;
  // How long a restart waits for the link before it to end (ms); beyond
  // it the request is refused.
  static constexpr int kRestartWaitMs = 10000;
  // How many workers a request tries before it is refused: each end of the
  // session that comes between a worker's start and the request's turn
  // sends it on to the next worker, and ends that come one on another (a
  // tray clicked twice) must not cost the request its answer.
  static constexpr int kPostAttempts = 4;
  // Threads that send the answers of a burst of replies beside the reader.
  static constexpr int kAnswerThreads = 2;
  // How long a worker asked to save may take to end before it is killed
  // (ms): a worker that hangs must not hold its group, or the server's stop,
  // for ever.
  static constexpr int kWorkerEndWaitMs = 60000;
  // The worker's exit status when it ended in order but its final save
  // failed.
  static constexpr int kWorkerExitSaveFailed = 1;
  // How long a web request waits for a worker that has not linked before
  // it is answered that the group is busy (ms): longer than an earlier
  // worker's save usually takes (seconds, even for a large group), so
  // that a restart behind a save is served rather than refused, and
  // shorter than a client waits before it gives up without an answer.
  static constexpr int kUnlinkedAnswerMs = 30000;

  // `name` names both sockets; `path` is the worker program; `argument` its
  // one command-line argument (empty: none).
  CModuleInterface(std::string program_folder, std::string name, std::string path, int queue_limit,
                   std::string argument);
  // Stops the link (the worker quits) first.
  ~CModuleInterface() override;

  // Starts the worker process and the link thread; false when the process
  // cannot be started.
  bool Start();
  // True when the link runs; else waits up to kRestartWaitMs for a link
  // that is ending to end (its worker may still be saving) and Starts
  // again. False when the old link did not end in time or the start
  // failed.
  bool EnsureStarted();
  // The link thread runs and has not begun to end.
  bool IsRunning();
  // Running and no request outstanding (pending, in flight, or answered
  // but not yet returned).
  bool IsIdle();
  // Tells the link thread to stop and waits for it (the worker gets the
  // quit message and the link waits, at most kWorkerEndWaitMs, for its
  // process to end). Not under the request-list lock.
  void Stop();
  // Tells the link thread to stop without waiting; Stop waits later. The
  // server's stop asks every link first, so their workers save at once.
  void BeginStop();
  // True at once when not running; false when busy; else marks the link
  // as stopping (under the request-list lock) and returns true without
  // waiting: the link thread sees the worker's end.
  bool StopIfIdle();
  // StopIfIdle, and when the link is busy the stop is kept and carried out
  // by whichever thread returns the last outstanding request (a request
  // posted meanwhile puts it off until that one is done too), so it does
  // not matter whether the caller came before or after the answer of the
  // request that held the link. The next start forgets it. For a removed
  // group, whose worker no request will need again.
  void StopWhenIdle();
  // Save-and-quit: stops accepting at once and has the link thread write
  // the message after the requests already accepted; false when the link
  // does not accept (not running, ending, or already asked).
  bool SendSaveAndQuit();
  // The bound of kWorkerEndWaitMs, for tests.
  void SetWorkerEndWaitMs(int ms) { end_wait_ms_.store(ms, std::memory_order_relaxed); }
  // The bound of kUnlinkedAnswerMs, for tests.
  void SetUnlinkedAnswerMs(int ms) { unlinked_answer_ms_.store(ms, std::memory_order_relaxed); }

  // Request records. Null when the link does not accept.
  ModuleRequest* MakeRequest(CWebServer* owner, CServerBase::CConnection* connection, uint32_t type,
                             std::string_view payload, uint32_t param);
  // Queues a request from MakeRequest (a web request's connection gets a
  // reference). Over the queue limit the refuse flag is set; the request is
  // still sent.
  // False (the request released) when the link began to end meanwhile.
  bool QueueRequest(ModuleRequest* request);
  // Drops the request's connection reference (outside the answer lock) and
  // returns the record. REQUIRES: the request is in no list.
  void ReleaseRequest(ModuleRequest* request);
  bool refusing() const { return refuse_.load(std::memory_order_acquire); }

  // Answers a web request from a reply with bit 31 of its type set; false
  // when no answer was sent (one that could not be formatted has its error
  // line written by then). Called on the reader thread or an answer
  // thread, several at once, without the answer lock; the request is the
  // caller's alone and its connection set and held.
  virtual bool OnHttpReply(ModuleRequest* request, uint32_t type, uint32_t param,
                           std::string* payload);
  // Completes a synchronous request. On the reader thread, with the answer
  // lock held.
  virtual bool OnSyncReply(ModuleRequest* request, uint32_t type, uint32_t param,
                           std::string* payload);
  // A line for the server's log: one line of the worker's standard error
  // (control characters already replaced), or the link's own note on the
  // worker's end. Called on the link's threads with no lock held.
  virtual void OnWorkerEvent(const std::string& text);

  // A link is never routed.
  bool Dispatch(CWebServer*, CServerBase::CConnection*, const std::string&,
                const std::string*) override {
    return false;
  }
  // The connection is going while it still records a request of this link:
  // the request forgets it. Called with the answer lock held.
  void ReleaseConnectionData(CWebServer* server, void* data) override;

  // The current worker's process id; -1 when none was started. For tests
  // and diagnostics.
  int worker_pid() const { return worker_pid_.load(std::memory_order_acquire); }
  const std::string& module_name() const { return name_; }
  // Answers sent by the answer threads over the link's life. For tests and
  // diagnostics.
  uint64_t answers_handed_off() const {
    return answers_handed_off_.load(std::memory_order_relaxed);
  }

 protected:
  // The error line of a web request whose answer failed (CWebServer::
  // LogFailure), or of a synchronous one (OnWorkerEvent). No lock held.
  void LogAnswerFailure(ModuleRequest* request, const std::string& reason);

 private:
  void LinkThread();
  void ReaderThread();
  // Reads the worker's standard error until its end.
  void ErrorThread();
  // The worker refused a save-and-quit (it could not save): accept again.
  void ResumeAfterRefusedSave();
  // Writes the save-and-quit when it is due.
  void WriteSaveAndQuitIfDue();
  // Waits, within the end bound, for the worker process; kills it beyond.
  void AwaitWorkerEnd(bool linked, bool bound_passed);
  // Starts the end bound unless it runs. REQUIRES: list_mu_ held.
  void MarkEndingLocked();
  // Connects the link; false when the worker never got linked.
  bool ConnectWorker();
  // Answers 503 kGroupBusyText to the queued web requests that have waited
  // kUnlinkedAnswerMs (all of them when `all`). Link thread only, before
  // the worker linked.
  void AnswerUnlinkedRequests(bool all);
  void SendPending();
  // Answers one reply, then unbinds and returns the request. The caller
  // owns the request (taken out of the in-flight table) and holds no lock.
  void AnswerAndFree(ModuleRequest* request, uint32_t type, uint32_t param, std::string* payload);
  // Sends a web request's answer. No lock held.
  void Answer(ModuleRequest* request, uint32_t type, uint32_t param, std::string* payload);
  struct HandedReply {
    ModuleRequest* request = nullptr;
    uint32_t type = 0;
    uint32_t param = 0;
    std::string payload;
  };
  // Answers the web replies of a burst with the answer threads and empties
  // `burst`. Reader thread only.
  void AnswerBurst(std::vector<HandedReply>* burst);
  void AnswerThread();
  // Lets the answer threads finish what they were handed and joins them.
  // Reader thread only.
  void EndAnswerThreads();
  // Removes the request's binding from its connection's exchange and
  // returns the connection whose reference the caller must drop outside the
  // answer lock. REQUIRES: the answer lock held.
  CServerBase::CConnection* UnbindLocked(ModuleRequest* request);
  // Gives the request the next free id and puts it in flight.
  void AssignRequestId(ModuleRequest* request);
  // REQUIRES: list_mu_ held.
  void AssignRequestIdLocked(ModuleRequest* request);
  // Writes what is left in unsent_, taking the write lock for each write
  // only and waiting for room without it. False when a write failed, or
  // when the link stops (`ending`: when its end bound passes) before all
  // is written. Link thread only.
  bool FlushUnsent(bool ending);
  ModuleRequest* TakeInFlight(uint32_t id);
  void FreeRequest(ModuleRequest* request);
  // At the end of the link: every pending and in-flight request.
  void ReleaseOutstanding();
  bool StopRequested();
  void RequestStop();
  bool StartLocked();  // REQUIRES: join_mu_ and list_mu_ held
  // Marks a running link as stopping; false when it does not run.
  // REQUIRES: list_mu_ held.
  bool StopLocked();

  const std::string program_folder_;
  const std::string name_;
  const std::string path_;
  const std::string argument_;
  const int queue_limit_;

  // Serialises joining the link thread (Stop, StopIfIdle, EnsureStarted);
  // taken before the request-list lock.
  std::mutex join_mu_;
  // The request-list lock.
  std::mutex list_mu_;
  std::condition_variable list_cv_;                         // new requests, stop
  std::vector<ModuleRequest*> free_;                        // GUARDED_BY(list_mu_)
  std::deque<ModuleRequest*> pending_;                      // GUARDED_BY(list_mu_); oldest first
  std::unordered_map<uint32_t, ModuleRequest*> in_flight_;  // GUARDED_BY(list_mu_)
  uint32_t last_id_ = 0;                                    // GUARDED_BY(list_mu_)
  uint64_t last_serial_ = 0;                                // GUARDED_BY(list_mu_)
  int outstanding_ = 0;                                     // GUARDED_BY(list_mu_)
  bool accepting_ = false;                                  // GUARDED_BY(list_mu_): posting allowed
  bool stop_ = false;                                       // GUARDED_BY(list_mu_)
  // StopWhenIdle found the link busy: the last request's return stops it.
  bool stop_when_idle_ = false;  // GUARDED_BY(list_mu_)
  // A save-and-quit was asked for and is not written yet.
  bool save_quit_due_ = false;  // GUARDED_BY(list_mu_)
  // The worker was asked to end (save-and-quit or stop); it must have
  // ended by end_deadline_.
  bool ending_ = false;  // GUARDED_BY(list_mu_)
  // The server asked the worker to end (a stop, an idle stop or a
  // save-and-quit). A worker that ends otherwise died or was killed: its
  // end is logged, and the next request starts it again.
  bool asked_to_end_ = false;  // GUARDED_BY(list_mu_)
  // A posting thread left bytes in unsent_ for the link thread.
  bool flush_due_ = false;  // GUARDED_BY(list_mu_)
  // The current worker has not linked for kUnlinkedAnswerMs and the log
  // says so (AnswerUnlinkedRequests). Link thread only.
  bool busy_told_ = false;
  std::chrono::steady_clock::time_point end_deadline_;  // GUARDED_BY(list_mu_)
  std::atomic<int> end_wait_ms_{kWorkerEndWaitMs};
  std::atomic<int> unlinked_answer_ms_{kUnlinkedAnswerMs};
  std::thread link_thread_;  // GUARDED_BY(join_mu_)
  std::atomic<bool> link_ended_{true};
  std::atomic<bool> refuse_{false};
  std::atomic<int> worker_pid_{-1};

  // Owned by the link thread between Start and its end.
  CChildProcess process_;
  CChildOutput error_output_;  // read by the error thread
  CLocalSocket reply_;
  std::thread reader_thread_;
  // Started and joined by the reader thread; every reply handed to them is
  // answered before the reader ends.
  std::vector<std::thread> answer_threads_;
  // Guards the replies handed to the answer threads; taken with no other
  // lock and never held over an answer.
  std::mutex answer_mu_;
  std::condition_variable answer_cv_;
  std::deque<HandedReply> handed_;  // GUARDED_BY(answer_mu_); oldest first
  bool answers_end_ = false;        // GUARDED_BY(answer_mu_)
  int sleeping_answerers_ = 0;      // GUARDED_BY(answer_mu_)
  std::atomic<uint64_t> answers_handed_off_{0};
  // The write lock: the request socket's opening, closing and writes, and
  // the bytes of a message that a posting thread could not write at once.
  CAdaptiveMutex write_mu_;
  CLocalSocket request_;  // GUARDED_BY(write_mu_)
  std::string unsent_;    // GUARDED_BY(write_mu_)
};

// A message type as the log writes it ("0x80000001").
std::string ReplyTypeText(uint32_t type);

// Posting web requests: false when the link refuses (it does not run, is
// ending, or is over its queue limit); true once queued. The connection's
// exchange records the request, so the teardown of a connection finds it.
// The command's row decides whether the parameter and the payload go.
bool PostProjectRequest(CModuleInterface* link, CWebServer* server,
                        CServerBase::CConnection* connection, const ProjectCommand& command,
                        std::string_view payload, int32_t param);
bool PostProjectCommand(CModuleInterface* link, CWebServer* server,
                        CServerBase::CConnection* connection, const ProjectCommand& command,
                        int32_t param);
// The payload is the query, one zero byte and the body (the query alone
// when the body is empty).
bool PostProjectRequestWithBody(CModuleInterface* link, CWebServer* server,
                                CServerBase::CConnection* connection, const ProjectCommand& command,
                                std::string_view query, int32_t param, std::string_view body);

}  // namespace vorn

#endif  // VORN_SERVER_GATEWAY_MODULE_INTERFACE_H_
