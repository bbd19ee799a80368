// The worker's end of the link to vornserver.
//
// Run() connects to the request socket that the server created (30 tries,
// one second apart), creates the reply socket and gives the server at most
// 5 seconds to connect to it, then calls OnStart, starts the reply writer
// and reads requests on the calling thread until the link ends:
//   - quit (1): the loop ends;
//   - save and quit (4): OnSave, then the loop ends; but when OnSave fails
//     (a full disk) the loop goes on instead, so that the changes held in
//     memory are not lost, and the server gets the error reply under the
//     message's id 0: the worker stays and serves;
//   - a failed or short read, a payload above kMaxPipePayload, RequestStop,
//     or a hard write error on the reply socket: the loop ends.
// Whatever ends it, OnStop runs next; then the writer stops and both sockets
// are closed. Every other message goes to OnMessage.
//
// Replies are sent with SendReply from any thread. The sending thread
// writes its reply itself when no other reply waits and the write lock is
// free, without waiting for the server (WritePipeMessageNow: what the
// socket does not take at once is left to the writer thread); otherwise
// the reply is queued and written, oldest first, by the single writer
// thread. Replies may reach the server in any order; it matches them by id. Replies queued until
// OnStop has returned (the answers of the jobs it finishes) are still written, for up to
// kFinalRepliesMs while the server reads; the server waits for the answer of every request it wrote
// before its save-and-quit. A reply queued after that is dropped.
//
// Threads: Run, OnStart, OnMessage, OnSave and OnStop run on the thread that
// called Run. The Send*Reply functions, AllocNode, FreeNode and RequestStop
// are thread-safe.
//
// Lock order: write_mu_ first, then list_mu_ or link_mu_ (a failed write
// asks for the stop under it); link_mu_ and list_mu_ are never held
// together, and none is held while a hook or another object is called.

#ifndef VORN_SERVER_MODULE_TMWORKER_LINK_MODULE_SERVICE_INTERFACE_H_
#define VORN_SERVER_MODULE_TMWORKER_LINK_MODULE_SERVICE_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_pipe.h"
#include "platform/sync.h"

namespace vorn {

// One message in memory. A request node is turned into its reply by
// SendReply, which keeps the id, so the reply goes back under the request's
// id. Whoever holds the pointer owns the node: the read loop, then
// OnMessage (and any job it posts), then the reply queue, then the writer,
// which recycles it.
struct MessageNode {
  uint32_t id = 0;
  uint32_t type = 0;
  uint32_t param = 0;
  std::string payload;  // exactly the payload bytes
};
using MessageNodePtr = std::unique_ptr<MessageNode>;

class CModuleServiceInterface {
 public:
  // Attempts at connecting to the request socket, and the pause after each.
  static constexpr int kConnectAttempts = 30;
  static constexpr uint32_t kConnectRetryMs = 1000;
  // How long the server may take to connect to the reply socket.
  static constexpr int kReplyConnectTimeoutMs = 5000;
  // Wake-ups of the writer that may be pending at once. The writer empties
  // the whole queue on each wake-up, so a full count loses no reply.
  static constexpr int32_t kReplySemaphoreMax = 32;
  // A recycled node keeps a payload buffer up to this size (bytes), so that
  // one large message does not hold its memory for ever.
  static constexpr size_t kKeepBufferBytes = 65536;
  // Recycled nodes kept at most; a burst of requests leaves no more than
  // this many buffers behind.
  static constexpr size_t kMaxFreeNodes = 256;
  // How long the end of the link waits for the writer to send the replies
  // still queued before it shuts the reply socket (ms): a server that no
  // longer reads must not hold the process.
  static constexpr uint32_t kFinalRepliesMs = 5000;

  // `module_name` ("vorn_tmworkr#<digits>") names both sockets, which live
  // in the runtime folder below `program_folder` (ending in '/').
  // `server_pid` is the only process whose sockets are accepted; -1 means
  // our parent process (the server that started us). Tests that play the
  // server inside the same process pass their own id.
  CModuleServiceInterface(std::string module_name, std::string program_folder, int server_pid = -1);
  virtual ~CModuleServiceInterface();
  CModuleServiceInterface(const CModuleServiceInterface&) = delete;
  CModuleServiceInterface& operator=(const CModuleServiceInterface&) = delete;

  // The whole life of the link. False when it could not be established
  // (request socket missing or not from our parent, reply socket not made,
  // server not connected in time, or RequestStop before that); OnStart has
  // then not been called. True when the link was up and has ended in order.
  bool Run();

  // Ends the link in order from any thread (termination signals). Before the
  // link is up it makes Run give up and return false.
  void RequestStop();

  // Turns `node` into the reply (type, param, payload) and queues it. `data`
  // may be null (empty payload); a negative `length` means up to the first
  // zero byte of `data`.
  void SendReply(MessageNodePtr node, uint32_t type, uint32_t param, const void* data,
                 ptrdiff_t length);
  // As SendReply, with `payload` moved in whole (no copy of a large answer).
  void SendReplyPayload(MessageNodePtr node, uint32_t type, uint32_t param, std::string payload);
  // Reply with all bytes of `text` as payload and parameter 0.
  void SendStringReply(MessageNodePtr node, uint32_t type, const std::string& text);
  // The error reply: type 3, parameter 0, no payload.
  void SendErrorReply(MessageNodePtr node);

  // A cleared node, recycled when possible; null when memory is exhausted.
  MessageNodePtr AllocNode();
  void FreeNode(MessageNodePtr node);

  const std::string& module_name() const { return module_name_; }
  const std::string& program_folder() const { return program_folder_; }

 protected:
  // One request. The node belongs to the callee, which must pass it on to
  // exactly one SendReply (now or later, from any thread) or FreeNode.
  // False ends the read loop.
  virtual bool OnMessage(MessageNodePtr node) = 0;
  // Save and quit (4) arrived; runs before the loop ends and before OnStop.
  // False (nothing could be saved) keeps the link up: the loop goes on and
  // OnStop does not run now.
  virtual bool OnSave() { return true; }
  // Both sockets are connected; runs before the writer starts and before
  // the first request is read. Should it throw, the link is closed, OnStop
  // is not called (nothing half-loaded gets saved) and Run returns false.
  virtual void OnStart() {}
  // The loop has ended; runs while the writer still works, so replies queued
  // here may still go out.
  virtual void OnStop() {}

 private:
  bool Connect();
  void QueueReply(MessageNodePtr node);
  // Writes the reply on the calling thread when nothing waits before it;
  // false (nothing written) when it must be queued.
  bool TryWriteReply(MessageNode* node);
  // REQUIRES: write_mu_ held.
  void MarkBrokenLocked();
  void ReadLoop();
  void WriterLoop();
  bool StopRequested();

  const std::string module_name_;
  const std::string program_folder_;
  const int server_pid_;  // -1: the parent process

  // Guards the two sockets' existence (not their I/O) and stop_requested_,
  // so RequestStop can shut a socket down while another thread uses it.
  std::mutex link_mu_;
  CLocalSocket request_socket_;  // read only by the Run thread
  // Written under write_mu_ only.
  CLocalSocket reply_socket_;
  bool stop_requested_ = false;   // GUARDED_BY(link_mu_)
  CManualResetEvent stop_event_;  // wakes the pause between connect tries

  // Guards the two queues; never held during socket I/O.
  std::mutex list_mu_;
  std::vector<MessageNodePtr> free_nodes_;  // GUARDED_BY(list_mu_)
  std::deque<MessageNodePtr> replies_;      // GUARDED_BY(list_mu_)

  // The write lock: writes on the reply socket, and what they left.
  std::mutex write_mu_;
  // Bytes of a reply the socket did not take at once; the writer writes
  // them before any queued reply.
  std::string unsent_;          // GUARDED_BY(write_mu_)
  bool direct_writes_ = false;  // GUARDED_BY(write_mu_): threads may write their own replies
  bool broken_ = false;         // GUARDED_BY(write_mu_): a write failed; replies are dropped

  CCountingSemaphore reply_ready_{0, kReplySemaphoreMax};
  CManualResetEvent quit_;         // the loop has ended and OnStop has run
  CManualResetEvent writer_done_;  // the writer has left its loop
  std::thread writer_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_LINK_MODULE_SERVICE_INTERFACE_H_
