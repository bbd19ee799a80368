// CWorkerHarness plays vornserver's side of the link to a real tmworker
// process, for end-to-end tests of the worker.
//
// Each harness owns a fresh program folder under /tmp with the real worker
// binary copied in as "tmworker.mod" and empty "database/" and "files/"
// folders. Workers started by the harness run in that folder, so a test can
// look at (or prepare) "database/GROUP7.DBF", "files/VD1.7" and the like
// with program_folder(), and can start a second worker in the same folder
// after the first one has ended (to see what was saved).
//
// Typical test:
//
//   CWorkerHarness harness;
//   ASSERT_TRUE(harness.Start(7));             // worker for group 7, link up
//   CWorkerHarness::Reply reply;
//   ASSERT_TRUE(harness.Request(kMsgTmList, 0, "", &reply));
//   EXPECT_EQ(reply.type, kMsgJsonReply);
//   EXPECT_EQ(harness.QuitAndWait(), 0);       // quit, exit status
//
// Requests get increasing ids from 1 on; replies are matched by id, never by
// order, and replies read while waiting for another id are kept for later.
// Nothing is read from the worker except inside WaitReply, WaitAnyReply and
// Request, so a test can let replies pile up on purpose.
//
// Ending: QuitAndWait / SaveAndQuitAndWait send the control message and
// wait for the exit status. The destructor closes both sockets (the worker
// then stops in order), waits up to 30 seconds and kills a worker that is
// still running, then removes the folder (unless VORN_KEEP_TEMP=1).
//
// Threads: one test thread uses a harness.

#ifndef VORN_TESTS_SUPPORT_WORKER_HARNESS_H_
#define VORN_TESTS_SUPPORT_WORKER_HARNESS_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_pipe.h"
#include "platform/process.h"
#include "tests/support/temp_folder.h"

namespace vorn::test {

// Default time-outs of the harness, in milliseconds; generous, because a
// loaded CI machine is slow, and a passing test never waits for them.
constexpr int kHarnessLinkTimeoutMs = 40000;   // worker connects (30 tries)
constexpr int kHarnessReplyTimeoutMs = 30000;  // one reply
constexpr int kHarnessExitTimeoutMs = 30000;   // process end

class CWorkerHarness {
 public:
  struct Reply {
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t param = 0;
    std::string payload;
  };

  CWorkerHarness();  // makes the program folder; aborts if it cannot
  // A harness whose workers run in `program_folder` (another harness's),
  // for a second worker on the same files (started with other digits, such
  // as "07" for group 7, so that its sockets differ). The folder's owner
  // must outlive it.
  explicit CWorkerHarness(std::string program_folder);
  ~CWorkerHarness();
  CWorkerHarness(const CWorkerHarness&) = delete;
  CWorkerHarness& operator=(const CWorkerHarness&) = delete;

  // ---- the program folder

  // Ends in '/'.
  const std::string& program_folder() const { return root_; }
  // program_folder() + "database/" + name, and + "files/" + name.
  std::string DatabasePath(const std::string& name) const;
  std::string FilesPath(const std::string& name) const;
  const CTempFolder& folder() const { return folder_; }

  // ---- starting

  // Starts the worker for `group` and sets up the whole link: creates the
  // request socket, starts "tmworker.mod <group>", accepts its connection
  // and connects to its reply socket. True when the link is up. A worker
  // from an earlier Start must have ended.
  bool Start(int32_t group, int timeout_ms = kHarnessLinkTimeoutMs);
  // The same with the group number written as `digits`.
  bool StartAs(const std::string& digits, int timeout_ms = kHarnessLinkTimeoutMs);

  // Starts the next workers with this process's environment as it is, as
  // a starter other than the server would, so that a worker names the
  // allocator's large pages itself; by default they are started as the
  // server starts them, with the tunable named (LargePagesForMappedBlocksEntry).
  void LeaveLargePagesToTheWorker() { name_large_pages_ = false; }

  // The steps of Start one by one, for tests of the link itself.
  // Launch starts the worker with `args` as its command line (normally one
  // argument, the group digits) without any socket.
  bool Launch(const std::vector<std::string>& args);
  // The same with the worker's standard error going to `errors`.
  bool Launch(const std::vector<std::string>& args, CChildOutput* errors);
  // Creates the runtime folder and the request socket for the module name
  // "vorn_tmworkr#" + digits.
  bool CreateRequestSocket(const std::string& digits);
  // Waits for the launched worker to connect to the request socket.
  bool AcceptWorker(int timeout_ms = kHarnessLinkTimeoutMs);
  // Connects to the worker's reply socket, trying until `timeout_ms`.
  bool ConnectReply(int timeout_ms = kHarnessLinkTimeoutMs);

  int pid() const { return process_.pid(); }
  bool IsLinked() const { return request_.IsOpen() && reply_.IsOpen(); }

  // ---- requests and replies

  // Sends one request and returns its id (from 1 on); 0 when it could not
  // be written.
  uint32_t Send(uint32_t type, uint32_t param, std::string_view payload = {});
  // Sends a message with the given id and type (also control messages).
  bool SendWithId(uint32_t id, uint32_t type, uint32_t param, std::string_view payload = {});
  // Writes raw bytes on the request socket (cut-short or damaged frames).
  bool SendRaw(std::string_view bytes);

  // Waits for the reply with `id`. Replies with other ids that arrive
  // meanwhile are kept. False on time-out, or when the worker closed its
  // reply socket or sent a broken frame.
  bool WaitReply(uint32_t id, Reply* reply, int timeout_ms = kHarnessReplyTimeoutMs);
  // Takes the oldest reply not taken yet, whatever its id.
  bool WaitAnyReply(Reply* reply, int timeout_ms = kHarnessReplyTimeoutMs);
  // Send, then WaitReply.
  bool Request(uint32_t type, uint32_t param, std::string_view payload, Reply* reply,
               int timeout_ms = kHarnessReplyTimeoutMs);
  // Request, with a test failure when no reply came; an empty reply then.
  Reply Ask(uint32_t type, uint32_t param, std::string_view payload = {});

  // True when the worker has closed its reply socket (after the replies
  // already sent have been read and kept), within `timeout_ms`.
  bool WaitReplyClosed(int timeout_ms = kHarnessExitTimeoutMs);

  // ---- ending

  bool SendQuit();         // type 1, id 0
  bool SendSaveAndQuit();  // type 4, id 0
  void CloseRequestSocket();
  void CloseReplySocket();
  bool Terminate();        // SIGTERM to the worker
  bool Signal(int signo);  // any signal to the worker

  // Waits for the worker to end. True when it ended within the time.
  bool WaitExit(ExitStatus* status, int timeout_ms = kHarnessExitTimeoutMs);
  // The exit code (0..255) when the worker ended by exit within the time,
  // otherwise -1 (time-out or killed by a signal). The sockets stay as
  // they are while waiting (closing them would itself end the worker).
  int WaitExitCode(int timeout_ms = kHarnessExitTimeoutMs);
  // Quit (or save and quit), then WaitExitCode.
  int QuitAndWait(int timeout_ms = kHarnessExitTimeoutMs);
  int SaveAndQuitAndWait(int timeout_ms = kHarnessExitTimeoutMs);

 private:
  // Reads one message into pending_ within the time; false on time-out or a
  // closed or broken reply socket.
  enum class ReadResult { kMessage, kTimeout, kClosed };
  ReadResult ReadOne(int timeout_ms);

  CTempFolder folder_;
  std::string root_;  // the program folder: folder_'s, or the shared one
  CChildProcess process_;
  CLocalListener listener_;
  CLocalSocket request_;
  CLocalSocket reply_;
  std::string digits_;            // the module name's digits of the current worker
  bool name_large_pages_ = true;  // the worker's environment names the tunable
  uint32_t next_id_ = 1;
  std::deque<Reply> pending_;  // read, not taken yet; oldest first
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_WORKER_HARNESS_H_
