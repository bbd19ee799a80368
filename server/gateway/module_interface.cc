#include "server/gateway/module_interface.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/large_pages.h"
#include "server/gateway/project_commands.h"
#include "server/web/http_context.h"
#include "server/web/web_server.h"
#include "shared/pipe_message.h"

namespace vorn {

CModuleInterface::CModuleInterface(std::string program_folder, std::string name, std::string path,
                                   int queue_limit, std::string argument)
    : program_folder_(std::move(program_folder)),
      name_(std::move(name)),
      path_(std::move(path)),
      argument_(std::move(argument)),
      queue_limit_(queue_limit) {}

CModuleInterface::~CModuleInterface() {
  Stop();
  std::lock_guard<std::mutex> lock(list_mu_);
  for (ModuleRequest* request : free_) delete request;
  for (ModuleRequest* request : pending_) delete request;
  for (auto& entry : in_flight_) delete entry.second;
}

bool CModuleInterface::Start() {
  std::lock_guard<std::mutex> join(join_mu_);
  std::lock_guard<std::mutex> lock(list_mu_);
  return StartLocked();
}

bool CModuleInterface::EnsureStarted() {
  std::lock_guard<std::mutex> join(join_mu_);
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    if (accepting_ && !link_ended_.load(std::memory_order_acquire)) return true;
  }
  // A link that is ending (its worker died, or it was told to stop) is
  // waited for first: the new worker must not load the group's files
  // before the old one has saved them. The wait is bounded, because the
  // caller may be an engine thread and an old worker that hangs must not
  // take the server with it. The link thread's way out takes the
  // request-list lock, so it is not held here.
  if (link_thread_.joinable()) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestartWaitMs);
    while (!link_ended_.load(std::memory_order_acquire)) {
      {
        // A worker that could not save stays, and its link accepts again.
        std::lock_guard<std::mutex> lock(list_mu_);
        if (accepting_ && !link_ended_.load(std::memory_order_acquire)) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kReplyConnectPollMs));
    }
    link_thread_.join();
  }
  std::lock_guard<std::mutex> lock(list_mu_);
  return StartLocked();
}

bool CModuleInterface::StartLocked() {
  // An ended link thread touches no lock any more: joining under the lock
  // is safe.
  if (link_thread_.joinable()) link_thread_.join();
  process_ = CChildProcess();
  std::vector<std::string> args;
  if (!argument_.empty()) args.push_back(argument_);
  // The worker then has its large pages without starting itself again.
  process_.SetEnvironment({LargePagesForMappedBlocksEntry()});
  if (!process_.Start(path_, args, &error_output_)) return false;
  worker_pid_.store(process_.pid(), std::memory_order_release);
  stop_ = false;
  stop_when_idle_ = false;
  save_quit_due_ = false;
  flush_due_ = false;
  ending_ = false;
  asked_to_end_ = false;
  busy_told_ = false;
  accepting_ = true;
  refuse_.store(false, std::memory_order_release);
  link_ended_.store(false, std::memory_order_release);
  link_thread_ = std::thread(&CModuleInterface::LinkThread, this);
  return true;
}

bool CModuleInterface::IsRunning() {
  std::lock_guard<std::mutex> lock(list_mu_);
  return accepting_ && !link_ended_.load(std::memory_order_acquire);
}

bool CModuleInterface::IsIdle() {
  std::lock_guard<std::mutex> lock(list_mu_);
  return accepting_ && !link_ended_.load(std::memory_order_acquire) && outstanding_ == 0;
}

void CModuleInterface::Stop() {
  std::lock_guard<std::mutex> join(join_mu_);
  if (!link_thread_.joinable()) return;
  BeginStop();
  link_thread_.join();
}

void CModuleInterface::BeginStop() {
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    if (link_ended_.load(std::memory_order_acquire)) return;
    stop_ = true;
    accepting_ = false;
    asked_to_end_ = true;
    MarkEndingLocked();
  }
  list_cv_.notify_all();
}

bool CModuleInterface::StopIfIdle() {
  std::lock_guard<std::mutex> join(join_mu_);
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    if (!accepting_ || link_ended_.load(std::memory_order_acquire)) return true;
    if (outstanding_ != 0) return false;
    // Marked under the lock, so no request slips in. Not waited for: the
    // caller may be an engine thread, and the link thread bounds the
    // worker's end itself.
    StopLocked();
  }
  list_cv_.notify_all();
  return true;
}

void CModuleInterface::StopWhenIdle() {
  std::lock_guard<std::mutex> join(join_mu_);
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    // A request's answer reaches its client before the request is returned
    // here, so a caller who saw the last answer may still find the link
    // busy: the stop waits for that return instead of being dropped.
    if (outstanding_ != 0) {
      stop_when_idle_ = true;
      return;
    }
    if (!StopLocked()) return;
  }
  list_cv_.notify_all();
}

bool CModuleInterface::StopLocked() {
  if (!accepting_ || link_ended_.load(std::memory_order_acquire)) return false;
  stop_ = true;
  accepting_ = false;
  asked_to_end_ = true;
  MarkEndingLocked();
  return true;
}

bool CModuleInterface::SendSaveAndQuit() {
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    if (!accepting_ || link_ended_.load(std::memory_order_acquire)) return false;
    // From now on requests go to the next worker; the ones accepted so far
    // are written before the message, so none reaches a worker that no
    // longer reads.
    accepting_ = false;
    save_quit_due_ = true;
    asked_to_end_ = true;
    MarkEndingLocked();
  }
  list_cv_.notify_all();
  return true;
}

void CModuleInterface::MarkEndingLocked() {
  if (ending_) return;
  ending_ = true;
  end_deadline_ = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(end_wait_ms_.load(std::memory_order_relaxed));
}

void CModuleInterface::WriteSaveAndQuitIfDue() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(list_mu_);
      if (!save_quit_due_) return;
      // A request queued after the last look at the queue but before the
      // save-and-quit stopped the accepting goes first: the worker reads
      // nothing after the quit. Nothing can be queued any more, so the next
      // turn of the loop sends it and comes back here.
      if (!pending_.empty()) return;
    }
    // Behind what a posting thread left: never between a request's header
    // and its payload.
    if (!FlushUnsent(/*ending=*/false)) return;
    std::unique_lock<CAdaptiveMutex> write(write_mu_);
    if (!unsent_.empty()) continue;
    {
      std::lock_guard<std::mutex> lock(list_mu_);
      if (!pending_.empty()) return;
      save_quit_due_ = false;
    }
    const bool written = request_.IsOpen() &&
                         WritePipeMessageNow(request_, 0, kMsgSaveAndQuit, 0, nullptr, 0, &unsent_);
    write.unlock();
    if (written) FlushUnsent(/*ending=*/false);
    return;
  }
}

void CModuleInterface::ResumeAfterRefusedSave() {
  bool resumed = false;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    if (ending_ && !stop_) {
      ending_ = false;
      asked_to_end_ = false;
      accepting_ = true;
      resumed = true;
    }
  }
  list_cv_.notify_all();
  if (resumed)
    OnWorkerEvent(
        "could not save; it keeps running with its changes in memory and saves them later");
}

bool CModuleInterface::StopRequested() {
  std::lock_guard<std::mutex> lock(list_mu_);
  return stop_;
}

void CModuleInterface::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    stop_ = true;
    accepting_ = false;
    MarkEndingLocked();
  }
  list_cv_.notify_all();
}

// ---------------------------------------------------------------------------
// Request records

ModuleRequest* CModuleInterface::MakeRequest(CWebServer* owner,
                                             CServerBase::CConnection* connection, uint32_t type,
                                             std::string_view payload, uint32_t param) {
  ModuleRequest* request = nullptr;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    if (!accepting_) return nullptr;
    if (!free_.empty()) {
      request = free_.back();
      free_.pop_back();
    } else {
      request = new ModuleRequest;
    }
    ++outstanding_;
    request->serial = ++last_serial_;
  }
  request->owner = owner;
  request->connection = connection;
  request->type = type;
  request->payload.assign(payload);
  request->param = param;
  request->id = 0;
  return request;
}

bool CModuleInterface::QueueRequest(ModuleRequest* request) {
  if (request->connection != nullptr) request->connection->AddRef();
  // Written here when nothing waits to be written before it, so that no
  // thread is woken for it. Every holder of the write lock makes one write
  // that never waits for the worker, so taking the lock is quick.
  std::unique_lock<CAdaptiveMutex> write(write_mu_);
  bool queued = false;
  bool direct = false;
  uint32_t id = 0;
  const uint32_t type = request->type;
  const uint32_t param = request->param;
  // Taken out before the id is given: once in flight, the record may be
  // answered and recycled by the reader.
  std::string payload = std::move(request->payload);
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    if (accepting_) {
      queued = true;
      if (request_.IsOpen() && unsent_.empty() && pending_.empty() && !save_quit_due_ && !stop_) {
        AssignRequestIdLocked(request);
        id = request->id;
        direct = true;
      } else {
        request->payload = std::move(payload);
        request->queued_at = std::chrono::steady_clock::now();
        pending_.push_back(request);
        if (static_cast<int>(pending_.size()) >= queue_limit_)
          refuse_.store(true, std::memory_order_release);
      }
    }
  }
  if (!queued) {
    write.unlock();
    request->payload = std::move(payload);
    ReleaseRequest(request);
    return false;
  }
  if (!direct) {
    write.unlock();
    list_cv_.notify_one();
    return true;
  }
  const bool written =
      WritePipeMessageNow(request_, id, type, param, payload.data(), payload.size(), &unsent_);
  const bool left_bytes = !unsent_.empty();
  write.unlock();
  if (left_bytes) {
    {
      std::lock_guard<std::mutex> lock(list_mu_);
      flush_due_ = true;
    }
    list_cv_.notify_one();
  }
  // A failed write means the worker is gone: the reader sees it too and
  // ends the link. The client gets no answer, as for a request the link
  // thread could not write.
  if (!written && TakeInFlight(id) != nullptr) ReleaseRequest(request);
  return true;
}

CServerBase::CConnection* CModuleInterface::UnbindLocked(ModuleRequest* request) {
  CServerBase::CConnection* connection = request->connection;
  request->connection = nullptr;
  if (connection != nullptr) {
    if (CHttpContext* context = CWebServer::GetContext(connection);
        context != nullptr && context->response().dispatch_data() == request) {
      context->response().TakeDispatchData();
    }
  }
  return connection;
}

void CModuleInterface::ReleaseRequest(ModuleRequest* request) {
  CServerBase::CConnection* connection = nullptr;
  if (request->owner != nullptr) {
    std::lock_guard<std::mutex> answer(mutex());
    connection = UnbindLocked(request);
  }
  // Outside the answer lock: the last reference tears the connection down,
  // and the teardown takes that lock.
  if (connection != nullptr) connection->Release();
  FreeRequest(request);
}

void CModuleInterface::FreeRequest(ModuleRequest* request) {
  request->owner = nullptr;
  request->command = nullptr;
  request->type = 0;
  request->payload.clear();
  request->payload.shrink_to_fit();
  bool stopping = false;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    free_.push_back(request);
    --outstanding_;
    stopping = outstanding_ == 0 && stop_when_idle_ && StopLocked();
  }
  if (stopping) list_cv_.notify_all();
}

void CModuleInterface::ReleaseConnectionData(CWebServer* server, void* data) {
  (void)server;
  // Only reached when nothing holds the connection any more; the request
  // then must not touch it.
  static_cast<ModuleRequest*>(data)->connection = nullptr;
}

void CModuleInterface::AssignRequestId(ModuleRequest* request) {
  std::lock_guard<std::mutex> lock(list_mu_);
  AssignRequestIdLocked(request);
}

void CModuleInterface::AssignRequestIdLocked(ModuleRequest* request) {
  uint32_t id = last_id_ + 1;
  // Id 0 is the control messages' id, under which the worker answers a
  // save-and-quit it refuses.
  while (id == 0 || in_flight_.count(id) != 0) ++id;
  last_id_ = id;
  request->id = id;
  in_flight_[id] = request;
}

ModuleRequest* CModuleInterface::TakeInFlight(uint32_t id) {
  std::lock_guard<std::mutex> lock(list_mu_);
  auto it = in_flight_.find(id);
  if (it == in_flight_.end()) return nullptr;
  ModuleRequest* request = it->second;
  in_flight_.erase(it);
  return request;
}

void CModuleInterface::ReleaseOutstanding() {
  std::vector<ModuleRequest*> requests;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    requests.assign(pending_.begin(), pending_.end());
    pending_.clear();
    for (auto& entry : in_flight_) requests.push_back(entry.second);
    in_flight_.clear();
  }
  for (ModuleRequest* request : requests) ReleaseRequest(request);
}

// ---------------------------------------------------------------------------
// Threads

bool CModuleInterface::ConnectWorker() {
  if (!EnsurePrivateFolder(PipeFolderPath(program_folder_))) return false;
  CLocalListener listener;
  if (!listener.Listen(RequestPipePath(program_folder_, name_))) return false;
  const int pid = process_.pid();
  // A worker that exits before it connects would otherwise leave the
  // group waiting for ever.
  auto give_up = [this] {
    AnswerUnlinkedRequests(/*all=*/false);
    ExitStatus status;
    return StopRequested() || process_.Wait(0, &status);
  };
  CLocalSocket request;
  if (!listener.AcceptFrom(pid, kWaitForever, give_up, &request)) return false;
  listener.Close();
  {
    std::lock_guard<CAdaptiveMutex> write(write_mu_);
    request_ = std::move(request);
  }
  const std::string reply_path = ReplyPipePath(program_folder_, name_);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyConnectMs);
  for (;;) {
    if (ConnectLocal(reply_path, pid, &reply_)) return true;
    if (give_up() || std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> lock(list_mu_);
    list_cv_.wait_for(lock, std::chrono::milliseconds(kReplyConnectPollMs),
                      [this] { return stop_; });
  }
}

void CModuleInterface::AnswerUnlinkedRequests(bool all) {
  std::vector<ModuleRequest*> overdue;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    if (pending_.empty()) return;
    const int bound_ms = unlinked_answer_ms_.load(std::memory_order_relaxed);
    const auto due = std::chrono::steady_clock::now() - std::chrono::milliseconds(bound_ms);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if ((*it)->owner != nullptr && (all || (*it)->queued_at <= due)) {
        overdue.push_back(*it);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    if (static_cast<int>(pending_.size()) < queue_limit_)
      refuse_.store(false, std::memory_order_release);
  }
  if (overdue.empty()) return;
  if (!busy_told_) {
    busy_told_ = true;
    const int bound_ms = unlinked_answer_ms_.load(std::memory_order_relaxed);
    OnWorkerEvent(std::string(kGroupBusyText) + " (the worker has not linked within " +
                  (bound_ms % 1000 == 0 ? std::to_string(bound_ms / 1000) + " s"
                                        : std::to_string(bound_ms) + " ms") +
                  ": it waits for the group's lock; requests that wait that long are answered "
                  "503 until it links)");
  }
  for (ModuleRequest* request : overdue) {
    CServerBase::CConnection* connection = request->connection;
    CHttpContext* context = connection != nullptr && !connection->closed()
                                ? CWebServer::GetContext(connection)
                                : nullptr;
    if (context != nullptr) {
      try {
        CHttpResponse& response = context->response();
        response.SetStatus(503, false);
        response.SetBody(kGroupBusyText);
        response.AddHeader("Content-Type", "text/plain");
        request->owner->SendResponse(connection);
      } catch (...) {
        LogAnswerFailure(request, CurrentExceptionText());
      }
    }
    ReleaseRequest(request);
  }
}

void CModuleInterface::LinkThread() {
  std::thread error_thread;
  if (error_output_.IsOpen()) error_thread = std::thread(&CModuleInterface::ErrorThread, this);
  bool bound_passed = false;
  if (ConnectWorker()) {
    reader_thread_ = std::thread(&CModuleInterface::ReaderThread, this);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(list_mu_);
        // Not a predicate wait: a refused save-and-quit lifts the bound
        // while the thread waits on it.
        while (!stop_ && pending_.empty() && !save_quit_due_ && !flush_due_ && !bound_passed) {
          if (!ending_) {
            list_cv_.wait(lock);
          } else if (list_cv_.wait_until(lock, end_deadline_) == std::cv_status::timeout &&
                     ending_ && std::chrono::steady_clock::now() >= end_deadline_) {
            bound_passed = true;
          }
        }
        if (stop_ || bound_passed) break;
        refuse_.store(false, std::memory_order_release);
      }
      SendPending();
      WriteSaveAndQuitIfDue();
    }
  }
  RequestStop();
  bool linked = false;
  {
    // Nothing is posted any more. A message begun before is finished first,
    // or the worker would read the quit as part of it; a worker that takes
    // neither within the end bound sees the end of the stream instead.
    if (FlushUnsent(/*ending=*/true)) {
      std::unique_lock<CAdaptiveMutex> write(write_mu_);
      if (request_.IsOpen() &&
          WritePipeMessageNow(request_, 0, kMsgQuit, 0, nullptr, 0, &unsent_)) {
        write.unlock();
        FlushUnsent(/*ending=*/true);
      }
    }
    std::lock_guard<CAdaptiveMutex> write(write_mu_);
    if (request_.IsOpen()) {
      linked = true;
      request_.Close();
    }
    unsent_.clear();
  }
  if (reader_thread_.joinable()) {
    // The worker closes its side after the quit; this ends a reader that
    // waits on a worker that does not.
    reply_.ShutdownRead();
    reader_thread_.join();
  }
  reply_.Close();
  AwaitWorkerEnd(linked, bound_passed);
  // The worker's standard error ends with it.
  if (error_thread.joinable()) error_thread.join();
  error_output_.Close();
  // A worker that gave up waiting for its group: the requests still queued
  // hear why, as those before them did.
  if (!linked && busy_told_) AnswerUnlinkedRequests(/*all=*/true);
  ReleaseOutstanding();
  worker_pid_.store(-1, std::memory_order_release);
  link_ended_.store(true, std::memory_order_release);
}

void CModuleInterface::AwaitWorkerEnd(bool linked, bool bound_passed) {
  if (!process_.IsRunning()) return;
  ExitStatus status;
  // A worker that never linked holds no data: it need not be waited for
  // through its own time-outs.
  if (!linked) process_.Kill();
  int wait_ms = 0;
  if (linked && !bound_passed) {
    std::lock_guard<std::mutex> lock(list_mu_);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_deadline_ - std::chrono::steady_clock::now());
    wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
  }
  if (!linked) wait_ms = -1;
  if (!process_.Wait(wait_ms, &status)) {
    process_.Kill();
    process_.Wait(-1, &status);
    const int bound_ms = end_wait_ms_.load(std::memory_order_relaxed);
    OnWorkerEvent("did not end within " +
                  (bound_ms % 1000 == 0 ? std::to_string(bound_ms / 1000) + " s"
                                        : std::to_string(bound_ms) + " ms") +
                  " after it was asked to save and end; killed");
    return;
  }
  bool asked = false;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    asked = asked_to_end_;
  }
  if (linked && !asked) {
    OnWorkerEvent(status.exited
                      ? "ended without being asked, exit status " + std::to_string(status.code) +
                            "; the next request starts it again"
                      : "ended without being asked, killed by signal " +
                            std::to_string(status.signal) + "; the next request starts it again");
    return;
  }
  if (linked && status.exited && status.code == kWorkerExitSaveFailed) {
    OnWorkerEvent(
        "ended, but its final save failed: the edits since its last save are kept in its journal "
        "and come back at its next start");
  }
}

void CModuleInterface::ErrorThread() {
  std::string line;
  while (error_output_.ReadLine(&line)) {
    // The log keeps one entry a line: nothing the worker prints may start
    // another.
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    OnWorkerEvent(line);
  }
}

bool CModuleInterface::FlushUnsent(bool ending) {
  for (;;) {
    {
      std::lock_guard<CAdaptiveMutex> write(write_mu_);
      if (unsent_.empty()) return true;
      size_t sent = 0;
      if (!request_.WriteNow2(unsent_.data(), unsent_.size(), nullptr, 0, &sent)) {
        unsent_.clear();
        return false;
      }
      unsent_.erase(0, sent);
      if (unsent_.empty()) return true;
    }
    // The worker reads slowly (it saves, say): wait for room without the
    // write lock, so that posting threads are never held up; they queue
    // behind these bytes meanwhile.
    if (request_.WaitWritable(kReplyConnectPollMs)) continue;
    std::lock_guard<std::mutex> lock(list_mu_);
    if (ending ? std::chrono::steady_clock::now() >= end_deadline_ : stop_) return false;
  }
}

void CModuleInterface::SendPending() {
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    flush_due_ = false;
  }
  for (;;) {
    // A failed write leaves the link to its reader, which sees the worker's
    // end; the requests then queued are released at the link's end.
    if (!FlushUnsent(/*ending=*/false)) return;
    // The queue's head is taken and written under the write lock, so a
    // request posted after it cannot be written before it.
    std::unique_lock<CAdaptiveMutex> write(write_mu_);
    if (!unsent_.empty()) continue;
    ModuleRequest* request = nullptr;
    {
      std::lock_guard<std::mutex> lock(list_mu_);
      if (stop_ || pending_.empty()) return;
      request = pending_.front();
      pending_.pop_front();
    }
    if (request->owner != nullptr &&
        (request->connection == nullptr || request->connection->closed())) {
      // The client went away: the worker never sees the request.
      write.unlock();
      ReleaseRequest(request);
      continue;
    }
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t param = 0;
    std::string payload;
    {
      std::lock_guard<std::mutex> answer(mutex());
      if (request->owner == nullptr || request->connection != nullptr) {
        AssignRequestId(request);
        id = request->id;
        type = request->type;
        param = request->param;
        // Taken out, not copied (an upload's body may be large): nothing
        // reads it after the write, and a request that meets the end of its
        // worker's session is made anew from the client's request.
        payload = std::move(request->payload);
      }
    }
    // Once the id is in flight the reader may answer and recycle the
    // record, so the write uses what was taken from it above.
    const bool written = id != 0 && WritePipeMessageNow(request_, id, type, param, payload.data(),
                                                        payload.size(), &unsent_);
    write.unlock();
    if (written) continue;
    if (id == 0 || TakeInFlight(id) != nullptr) ReleaseRequest(request);
  }
}

void CModuleInterface::ReaderThread() {
  // Replies that arrive together (a busy worker answers in bursts) are
  // taken with one read.
  CPipeMessageReader reader(&reply_, kMaxReplyPayload);
  std::vector<HandedReply> burst;
  for (;;) {
    // Before a read that may wait, the burst read so far is answered.
    if (!burst.empty() && !reader.HasBufferedMessage()) AnswerBurst(&burst);
    PipeMessageHeader header;
    std::string payload;
    if (!reader.Read(&header, &payload)) break;
    if (header.id == 0) {
      if (header.type == kMsgError) ResumeAfterRefusedSave();
      continue;
    }
    ModuleRequest* request = TakeInFlight(header.id);
    if (request == nullptr) continue;
    // A lone reply is answered here at once: handing it to another thread
    // would cost a wake-up and gain nothing. So is a synchronous one.
    if (request->owner == nullptr || (burst.empty() && !reader.HasBufferedMessage())) {
      AnswerAndFree(request, header.type, header.param, &payload);
      continue;
    }
    burst.push_back({request, header.type, header.param, std::move(payload)});
  }
  AnswerBurst(&burst);
  EndAnswerThreads();
  RequestStop();
}

void CModuleInterface::AnswerBurst(std::vector<HandedReply>* burst) {
  if (burst->empty()) return;
  if (burst->size() > 1 && answer_threads_.empty()) {
    try {
      for (int i = 0; i < kAnswerThreads; ++i)
        answer_threads_.emplace_back(&CModuleInterface::AnswerThread, this);
    } catch (const std::system_error&) {
      // Fewer threads, or none: the reader answers what they do not take.
    }
  }
  int wake = 0;
  {
    std::lock_guard<std::mutex> lock(answer_mu_);
    for (HandedReply& reply : *burst) handed_.push_back(std::move(reply));
    // The reader answers too. A sleeping thread is woken for every two
    // replies beyond the reader's first: in this setting a wake-up costs
    // about as much as a send, so a smaller share is not worth one.
    wake = std::min<int>(sleeping_answerers_, static_cast<int>((handed_.size() - 1) / 2));
  }
  burst->clear();
  for (int i = 0; i < wake; ++i) answer_cv_.notify_one();
  // The reader answers with them, oldest first, until nothing is left.
  for (;;) {
    HandedReply reply;
    {
      std::lock_guard<std::mutex> lock(answer_mu_);
      if (handed_.empty()) return;
      reply = std::move(handed_.front());
      handed_.pop_front();
    }
    AnswerAndFree(reply.request, reply.type, reply.param, &reply.payload);
  }
}

void CModuleInterface::AnswerThread() {
  std::unique_lock<std::mutex> lock(answer_mu_);
  for (;;) {
    if (!handed_.empty()) {
      HandedReply reply = std::move(handed_.front());
      handed_.pop_front();
      lock.unlock();
      AnswerAndFree(reply.request, reply.type, reply.param, &reply.payload);
      answers_handed_off_.fetch_add(1, std::memory_order_relaxed);
      lock.lock();
      continue;
    }
    if (answers_end_) return;
    ++sleeping_answerers_;
    answer_cv_.wait(lock);
    --sleeping_answerers_;
  }
}

void CModuleInterface::EndAnswerThreads() {
  if (answer_threads_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(answer_mu_);
    answers_end_ = true;
  }
  answer_cv_.notify_all();
  for (std::thread& thread : answer_threads_) thread.join();
  answer_threads_.clear();
  // The link is started again with the next worker.
  std::lock_guard<std::mutex> lock(answer_mu_);
  answers_end_ = false;
}

void CModuleInterface::AnswerAndFree(ModuleRequest* request, uint32_t type, uint32_t param,
                                     std::string* payload) {
  CServerBase::CConnection* connection = nullptr;
  if (request->owner == nullptr) {
    std::string failure;
    {
      std::lock_guard<std::mutex> answer(mutex());
      try {
        OnSyncReply(request, type, param, payload);
      } catch (...) {
        // The waiter is not signalled, as for a reply that never came.
        failure = CurrentExceptionText();
      }
    }
    if (!failure.empty()) LogAnswerFailure(request, failure);
  } else {
    try {
      Answer(request, type, param, payload);
    } catch (...) {
      // No answer: the connection closes when its reference goes.
      LogAnswerFailure(request, CurrentExceptionText());
    }
    std::lock_guard<std::mutex> answer(mutex());
    connection = UnbindLocked(request);
  }
  if (connection != nullptr) connection->Release();
  FreeRequest(request);
}

void CModuleInterface::Answer(ModuleRequest* request, uint32_t type, uint32_t param,
                              std::string* payload) {
  CServerBase::CConnection* connection = request->connection;
  if (connection == nullptr || connection->closed()) return;
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return;
  const char* content_type = nullptr;
  switch (type) {
    case kMsgTextReply:
      content_type = "text/plain";
      break;
    case kMsgHtmlReply:
      content_type = "text/html";
      break;
    case kMsgJsonReply:
      content_type = "application/json";
      break;
    case kMsgError:
      // The worker failed the command: no answer, as for a reply that never came.
      return;
    default:
      if ((type & 0x80000000u) != 0) {
        OnHttpReply(request, type, param, payload);
      } else {
        LogAnswerFailure(request, "the worker's reply has the unknown type " + ReplyTypeText(type));
      }
      return;
  }
  CHttpResponse& response = context->response();
  response.SetBody(payload->substr(0, payload->find('\0')));
  response.AddHeader("Content-Type", content_type);
  request->owner->SendResponse(connection);
}

void CModuleInterface::LogAnswerFailure(ModuleRequest* request, const std::string& reason) {
  if (request->owner == nullptr) {
    OnWorkerEvent("the reply to a synchronous request failed: " + reason);
    return;
  }
  // The connection may be going meanwhile: the line then names no route.
  CHttpContext* context =
      request->connection != nullptr ? CWebServer::GetContext(request->connection) : nullptr;
  request->owner->LogFailure(context, reason);
}

bool CModuleInterface::OnHttpReply(ModuleRequest* request, uint32_t type, uint32_t, std::string*) {
  LogAnswerFailure(request, "no answer for the worker's reply type " + ReplyTypeText(type));
  return false;
}

bool CModuleInterface::OnSyncReply(ModuleRequest*, uint32_t, uint32_t, std::string*) {
  return false;
}

void CModuleInterface::OnWorkerEvent(const std::string&) {}

std::string ReplyTypeText(uint32_t type) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(type));
  return text;
}

// ---------------------------------------------------------------------------
// Posting web requests

bool PostProjectRequest(CModuleInterface* link, CWebServer* server,
                        CServerBase::CConnection* connection, const ProjectCommand& command,
                        std::string_view payload, int32_t param) {
  if (link == nullptr || link->refusing() || command.type == 0) return false;
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return false;
  const uint32_t param_word = command.sends_param ? static_cast<uint32_t>(param) : 0;
  if (!command.sends_payload) payload = std::string_view();
  for (int attempt = 0; attempt < CModuleInterface::kPostAttempts; ++attempt) {
    if (ModuleRequest* request =
            link->MakeRequest(server, connection, command.type, payload, param_word)) {
      request->command = &command;
      context->response().BindDispatchData(link, request);
      if (link->QueueRequest(request)) return true;
    }
    // The link stopped accepting since it was found (a save-and-quit): as
    // after a worker's death, the request goes to a new worker once the
    // old one has ended.
    if (attempt + 1 < CModuleInterface::kPostAttempts && !link->EnsureStarted()) return false;
  }
  return false;
}

bool PostProjectCommand(CModuleInterface* link, CWebServer* server,
                        CServerBase::CConnection* connection, const ProjectCommand& command,
                        int32_t param) {
  return PostProjectRequest(link, server, connection, command, std::string_view(), param);
}

bool PostProjectRequestWithBody(CModuleInterface* link, CWebServer* server,
                                CServerBase::CConnection* connection, const ProjectCommand& command,
                                std::string_view query, int32_t param, std::string_view body) {
  if (body.empty()) return PostProjectRequest(link, server, connection, command, query, param);
  std::string payload;
  payload.reserve(query.size() + 1 + body.size());
  payload.append(query);
  payload.push_back('\0');
  payload.append(body);
  return PostProjectRequest(link, server, connection, command, payload, param);
}

}  // namespace vorn
