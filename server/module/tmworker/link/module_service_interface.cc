#include "server/module/tmworker/link/module_service_interface.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "platform/process.h"
#include "shared/pipe_message.h"

namespace vorn {

namespace {

void ReportException(const char* where) {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tmworker: %s failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "tmworker: %s failed\n", where);
  }
}

}  // namespace

CModuleServiceInterface::CModuleServiceInterface(std::string module_name,
                                                 std::string program_folder, int server_pid)
    : module_name_(std::move(module_name)),
      program_folder_(std::move(program_folder)),
      server_pid_(server_pid) {}

CModuleServiceInterface::~CModuleServiceInterface() {
  // Run joins the writer before it returns; this only guards against a
  // service destroyed in the middle of Run by a bug elsewhere.
  if (writer_.joinable()) {
    quit_.Set();
    reply_ready_.Release();
    {
      std::lock_guard<std::mutex> lock(link_mu_);
      reply_socket_.ShutdownWrite();
    }
    writer_.join();
  }
}

bool CModuleServiceInterface::StopRequested() {
  std::lock_guard<std::mutex> lock(link_mu_);
  return stop_requested_;
}

void CModuleServiceInterface::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(link_mu_);
    stop_requested_ = true;
    // A read blocked on the request socket returns end of stream, which
    // ends the loop exactly as a vanished server does.
    request_socket_.ShutdownRead();
  }
  stop_event_.Set();
}

bool CModuleServiceInterface::Connect() {
  // Read once: should the server die meanwhile, we are handed to another
  // parent, and that one must not be taken for the server.
  const int parent = server_pid_ >= 0 ? server_pid_ : GetParentProcessId();
  const std::string request_path = RequestPipePath(program_folder_, module_name_);
  const std::string reply_path = ReplyPipePath(program_folder_, module_name_);
  // A program folder too deep for socket names can never work: say so at
  // once instead of after thirty tries.
  if (!IsUsableSocketPath(request_path) || !IsUsableSocketPath(reply_path)) {
    std::fprintf(stderr, "tmworker: program folder path too long for %s\n", reply_path.c_str());
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    if (StopRequested()) return false;
    CLocalSocket socket;
    if (ConnectLocal(request_path, parent, &socket)) {
      std::lock_guard<std::mutex> lock(link_mu_);
      if (stop_requested_) return false;
      request_socket_ = std::move(socket);
      break;
    }
    if (attempt >= kConnectAttempts) return false;
    stop_event_.Wait(kConnectRetryMs);
  }

  // The reply socket goes only into a folder that nobody else can enter;
  // the server made it when it created the request socket.
  if (!IsPrivateFolder(PipeFolderPath(program_folder_))) return false;
  CLocalListener listener;
  if (!listener.Listen(reply_path)) {
    return false;
  }
  CLocalSocket reply;
  if (!listener.AcceptFrom(
          parent, kReplyConnectTimeoutMs, [this] { return StopRequested(); }, &reply)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(link_mu_);
  if (stop_requested_) return false;
  reply_socket_ = std::move(reply);
  return true;
}

bool CModuleServiceInterface::Run() {
  auto close_sockets = [this] {
    std::lock_guard<std::mutex> lock(link_mu_);
    request_socket_.Close();
    reply_socket_.Close();
  };
  if (!Connect()) {
    close_sockets();
    return false;
  }
  try {
    OnStart();
  } catch (...) {
    ReportException("start");
    close_sockets();
    return false;
  }

  bool writer_started = true;
  {
    std::lock_guard<std::mutex> write(write_mu_);
    direct_writes_ = true;
  }
  try {
    writer_ = std::thread([this] {
      // No exception may end the process; replies that can no longer be
      // written end the link in order.
      try {
        WriterLoop();
      } catch (...) {
        ReportException("reply writer");
        RequestStop();
      }
      writer_done_.Set();
    });
  } catch (...) {
    ReportException("starting the reply writer");
    writer_started = false;
  }
  if (!writer_started) {
    std::lock_guard<std::mutex> write(write_mu_);
    direct_writes_ = false;
  }
  if (writer_started) ReadLoop();

  try {
    OnStop();
  } catch (...) {
    ReportException("stop");
  }
  {
    // From here on only the writer writes: what a job answers late is
    // queued for its last pass, and nothing writes on a socket that is
    // being shut down.
    std::lock_guard<std::mutex> write(write_mu_);
    direct_writes_ = false;
  }
  quit_.Set();
  reply_ready_.Release();  // a full count already wakes the writer
  // The writer sends what is still queued, then ends.
  if (writer_.joinable()) writer_done_.Wait(kFinalRepliesMs);
  {
    // A write blocked on a server that no longer reads must not hold the
    // process: it fails now, and what was written before stays readable.
    std::lock_guard<std::mutex> lock(link_mu_);
    reply_socket_.ShutdownWrite();
  }
  if (writer_.joinable()) writer_.join();
  close_sockets();
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    replies_.clear();
  }
  return writer_started;
}

void CModuleServiceInterface::ReadLoop() {
  // A header and its payload, or requests that came together, are taken
  // with one read.
  CPipeMessageReader reader(&request_socket_);
  for (;;) {
    MessageNodePtr node = AllocNode();
    if (!node) return;
    PipeMessageHeader header;
    if (!reader.Read(&header, &node->payload)) {
      FreeNode(std::move(node));
      return;
    }
    node->id = header.id;
    node->type = header.type;
    node->param = header.param;
    if (header.type == kMsgQuit) {
      FreeNode(std::move(node));
      return;
    }
    if (header.type == kMsgSaveAndQuit) {
      bool saved = false;
      try {
        saved = OnSave();
      } catch (...) {
        ReportException("save");
      }
      if (saved) {
        FreeNode(std::move(node));
        return;
      }
      // Quitting now would lose what only memory holds: stay, and tell the
      // server so under the message's own id (0), which no request has.
      SendErrorReply(std::move(node));
      continue;
    }
    bool keep_going = true;
    try {
      keep_going = OnMessage(std::move(node));
    } catch (...) {
      ReportException("request");
      // The node went down with the exception; answer with a fresh one so
      // the request still gets its one reply.
      if (MessageNodePtr reply = AllocNode()) {
        reply->id = header.id;
        SendErrorReply(std::move(reply));
      }
    }
    if (!keep_going) return;
  }
}

void CModuleServiceInterface::WriterLoop() {
  for (;;) {
    reply_ready_.Wait(kInfinite);
    // After the quit the list is emptied once more: it holds the answers
    // of the last jobs, which the server waits for.
    const bool last_pass = quit_.IsSet();
    // Held while the queue is written: a thread that finds it taken queues
    // its reply behind instead of waiting.
    std::lock_guard<std::mutex> write(write_mu_);
    if (!unsent_.empty()) {
      if (!broken_ && !reply_socket_.WriteAll(unsent_.data(), unsent_.size())) MarkBrokenLocked();
      unsent_.clear();
    }
    for (;;) {
      MessageNodePtr node;
      {
        std::lock_guard<std::mutex> lock(list_mu_);
        if (replies_.empty()) break;
        node = std::move(replies_.front());
        replies_.pop_front();
      }
      if (!broken_ && !WritePipeMessage(reply_socket_, node->id, node->type, node->param,
                                        node->payload.data(), node->payload.size())) {
        MarkBrokenLocked();
      }
      FreeNode(std::move(node));
    }
    if (last_pass) return;
  }
}

void CModuleServiceInterface::MarkBrokenLocked() {
  // Replies that cannot reach the server make every later request
  // pointless: end the link in order instead of working for nobody.
  broken_ = true;
  RequestStop();
}

bool CModuleServiceInterface::TryWriteReply(MessageNode* node) {
  // Another job thread holds the lock for one write that never waits; the
  // writer thread may hold it long, and then the reply is queued behind.
  std::unique_lock<std::mutex> write(write_mu_, std::defer_lock);
  if (!TryLockBriefly(&write) || !direct_writes_ || broken_ || !unsent_.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    if (!replies_.empty()) return false;
  }
  if (!WritePipeMessageNow(reply_socket_, node->id, node->type, node->param, node->payload.data(),
                           node->payload.size(), &unsent_)) {
    MarkBrokenLocked();
    return true;  // dropped, as the writer drops replies after a failure
  }
  // What the socket did not take goes out with the writer, before anything
  // queued after it.
  if (!unsent_.empty()) reply_ready_.Release();
  return true;
}

void CModuleServiceInterface::SendReply(MessageNodePtr node, uint32_t type, uint32_t param,
                                        const void* data, ptrdiff_t length) {
  if (!node) return;
  node->type = type;
  node->param = param;
  node->payload.clear();
  if (data != nullptr) {
    size_t size =
        length < 0 ? std::strlen(static_cast<const char*>(data)) : static_cast<size_t>(length);
    try {
      node->payload.assign(static_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
      // Without room for the answer the request still gets its one reply.
      node->type = kMsgError;
      node->param = 0;
      node->payload.clear();
    }
  }
  QueueReply(std::move(node));
}

void CModuleServiceInterface::SendReplyPayload(MessageNodePtr node, uint32_t type, uint32_t param,
                                               std::string payload) {
  if (!node) return;
  node->type = type;
  node->param = param;
  node->payload = std::move(payload);
  QueueReply(std::move(node));
}

void CModuleServiceInterface::QueueReply(MessageNodePtr node) {
  // Written on this thread when nothing waits before it, so that no writer
  // is woken for it.
  if (TryWriteReply(node.get())) {
    FreeNode(std::move(node));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    replies_.push_back(std::move(node));
  }
  reply_ready_.Release();  // a failure means the count is full: not needed
}

void CModuleServiceInterface::SendStringReply(MessageNodePtr node, uint32_t type,
                                              const std::string& text) {
  SendReply(std::move(node), type, 0, text.data(), static_cast<ptrdiff_t>(text.size()));
}

void CModuleServiceInterface::SendErrorReply(MessageNodePtr node) {
  SendReply(std::move(node), kMsgError, 0, nullptr, 0);
}

MessageNodePtr CModuleServiceInterface::AllocNode() {
  MessageNodePtr node;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    if (!free_nodes_.empty()) {
      node = std::move(free_nodes_.back());
      free_nodes_.pop_back();
    }
  }
  if (!node) {
    node.reset(new (std::nothrow) MessageNode);
    if (!node) return nullptr;
  }
  node->id = 0;
  node->type = 0;
  node->param = 0;
  node->payload.clear();
  return node;
}

void CModuleServiceInterface::FreeNode(MessageNodePtr node) {
  if (!node) return;
  if (node->payload.capacity() > kKeepBufferBytes) {
    std::string().swap(node->payload);
  } else {
    node->payload.clear();
  }
  std::lock_guard<std::mutex> lock(list_mu_);
  if (free_nodes_.size() >= kMaxFreeNodes) return;  // deleted, not kept
  try {
    free_nodes_.push_back(std::move(node));
  } catch (const std::bad_alloc&) {
    // The node is simply deleted instead of recycled.
  }
}

}  // namespace vorn
