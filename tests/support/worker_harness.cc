/*
 * Runs a real worker process for a test and plays the server's side of its two local sockets.
 * Requests go out on request_, which the worker opens by connecting to listener_; replies come in
 * on reply_, which the harness connects to the worker. ReadOne is the one place that takes
 * messages off the reply socket, and it queues them in pending_, where the waiting methods look
 * for theirs. Start does the whole set-up, while its steps can also be called singly, in the same
 * order, by tests that need to step in between.
 */
#include "tests/support/worker_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/large_pages.h"
#include "shared/pipe_message.h"
#include "tests/support/wait_for.h"

#ifndef VORN_TMWORKER_PATH
#error "VORN_TMWORKER_PATH must name the built tmworker binary"
#endif

namespace vorn::test {

namespace {

using Clock = std::chrono::steady_clock;

// Replies can carry whole documents; the harness accepts more than the
// worker accepts in a request, but not an absurd damaged length.
constexpr uint32_t kMaxReplyPayload = 1u << 30;

constexpr char kModuleNamePrefix[] = "vorn_tmworkr#";

// Never negative: a deadline already passed gives 0, so the next wait becomes a single look
// instead of being skipped.
int MsLeft(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point DeadlineAfter(int timeout_ms) {
  return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

}  // namespace

CWorkerHarness::CWorkerHarness(std::string program_folder) : root_(std::move(program_folder)) {}

// root_ is initialised from folder_, so folder_ has to be declared before it in the class.
CWorkerHarness::CWorkerHarness() : root_(folder_.path()) {
  bool ok = CopyFile(VORN_TMWORKER_PATH, folder_.Path("tmworker.mod"), true) &&
            CreateFolder(folder_.Path("database")) && CreateFolder(folder_.Path("files"));
  if (!ok) {
    std::fprintf(stderr, "CWorkerHarness: cannot prepare %s from %s\n", folder_.path().c_str(),
                 VORN_TMWORKER_PATH);
    std::abort();
  }
}

CWorkerHarness::~CWorkerHarness() {
  // Closing both sockets is what a vanished server does: the worker stops
  // in order. One that does not is killed by process_'s destructor.
  request_.Close();
  reply_.Close();
  listener_.Close();
  ExitStatus status;
  if (process_.IsRunning() && !process_.Wait(kHarnessExitTimeoutMs, &status)) {
    std::fprintf(stderr, "CWorkerHarness: worker %d did not end; killing it\n", process_.pid());
  }
}

std::string CWorkerHarness::DatabasePath(const std::string& name) const {
  return root_ + "database/" + name;
}

std::string CWorkerHarness::FilesPath(const std::string& name) const {
  return root_ + "files/" + name;
}

bool CWorkerHarness::Start(int32_t group, int timeout_ms) {
  return StartAs(std::to_string(group), timeout_ms);
}

// The request socket must be listening before the launch, since the worker connects to it; Launch
// leaves listener_ open for that reason. All steps share one deadline: of 5000 ms, an accept that
// ends after 1200 ms leaves ConnectReply 3800.
bool CWorkerHarness::StartAs(const std::string& digits, int timeout_ms) {
  const auto deadline = DeadlineAfter(timeout_ms);
  return CreateRequestSocket(digits) && Launch({digits}) && AcceptWorker(MsLeft(deadline)) &&
         ConnectReply(MsLeft(deadline));
}

bool CWorkerHarness::Launch(const std::vector<std::string>& args) { return Launch(args, nullptr); }

// Refuses while a worker runs. Otherwise it drops the previous run's sockets and queued replies,
// so a restarted worker's answers cannot be mixed with old ones. next_id_ is not reset, so request
// ids go on counting across restarts.
bool CWorkerHarness::Launch(const std::vector<std::string>& args, CChildOutput* errors) {
  if (process_.IsRunning()) return false;
  request_.Close();
  reply_.Close();
  pending_.clear();
  // ConnectReply builds the socket's name from digits_. With no argument or several, the earlier
  // digits_ stays in force.
  if (args.size() == 1) digits_ = args[0];
  // As the server starts it, unless the test leaves the tunable to the worker.
  process_.SetEnvironment(name_large_pages_
                              ? std::vector<std::string>{LargePagesForMappedBlocksEntry()}
                              : std::vector<std::string>{});
  return errors != nullptr ? process_.Start(root_ + "tmworker.mod", args, errors)
                           : process_.Start(root_ + "tmworker.mod", args);
}

bool CWorkerHarness::CreateRequestSocket(const std::string& digits) {
  digits_ = digits;
  // The folder has to exist before a socket can be bound in it.
  return EnsurePrivateFolder(PipeFolderPath(root_)) &&
         listener_.Listen(RequestPipePath(root_, kModuleNamePrefix + digits));
}

bool CWorkerHarness::AcceptWorker(int timeout_ms) {
  if (!listener_.IsOpen() || !process_.IsRunning()) return false;
  // A worker that has already given up never connects: stop waiting then.
  auto ended = [this] {
    ExitStatus status;
    return process_.Wait(0, &status);
  };
  return listener_.AcceptFrom(process_.pid(), timeout_ms, ended, &request_);
}

bool CWorkerHarness::ConnectReply(int timeout_ms) {
  const std::string path = ReplyPipePath(root_, kModuleNamePrefix + digits_);
  // Kept apart from WaitFor's result, which is also true when the worker has ended without a
  // connection.
  bool connected = false;
  // A worker that has ended never listens: stop waiting then.
  WaitFor(
      [&] {
        // Tried again at each poll, because the worker may not be listening yet when the first
        // attempt is made.
        connected = ConnectLocal(path, process_.pid(), &reply_);
        ExitStatus status;
        return connected || process_.Wait(0, &status);
      },
      timeout_ms);
  return connected;
}

uint32_t CWorkerHarness::Send(uint32_t type, uint32_t param, std::string_view payload) {
  // The id is used up even when the write fails; the caller then gets 0 in its place.
  const uint32_t id = next_id_++;
  return SendWithId(id, type, param, payload) ? id : 0;
}

bool CWorkerHarness::SendWithId(uint32_t id, uint32_t type, uint32_t param,
                                std::string_view payload) {
  return WritePipeMessage(request_, id, type, param, payload.data(), payload.size());
}

// Adds no message header, so a test can send partial or malformed messages.
bool CWorkerHarness::SendRaw(std::string_view bytes) {
  return request_.WriteAll(bytes.data(), bytes.size());
}

// Moves at most one message from the socket to the end of pending_. timeout_ms bounds the wait for
// the first data, not the reading of the message. kClosed stands for any failed read as well as
// for a socket that is not open.
CWorkerHarness::ReadResult CWorkerHarness::ReadOne(int timeout_ms) {
  if (!reply_.IsOpen()) return ReadResult::kClosed;
  if (!reply_.WaitReadable(timeout_ms)) return ReadResult::kTimeout;
  PipeMessageHeader header;
  Reply reply;
  if (!ReadPipeMessage(reply_, &header, &reply.payload, kMaxReplyPayload)) {
    return ReadResult::kClosed;
  }
  reply.id = header.id;
  reply.type = header.type;
  reply.param = header.param;
  pending_.push_back(std::move(reply));
  return ReadResult::kMessage;
}

bool CWorkerHarness::WaitReply(uint32_t id, Reply* reply, int timeout_ms) {
  const auto deadline = DeadlineAfter(timeout_ms);
  // Survives the reads below, so each queued reply is compared once. With ids 4 and 6 queued and 7
  // wanted, both are passed over, and after the next read only index 2 is looked at. This holds
  // because ReadOne only appends. Replies to other requests stay queued in their order of arrival.
  size_t checked = 0;
  for (;;) {
    for (; checked < pending_.size(); ++checked) {
      if (pending_[checked].id == id) {
        *reply = std::move(pending_[checked]);
        pending_.erase(pending_.begin() + static_cast<ptrdiff_t>(checked));
        return true;
      }
    }
    if (ReadOne(MsLeft(deadline)) != ReadResult::kMessage) return false;
  }
}

bool CWorkerHarness::WaitAnyReply(Reply* reply, int timeout_ms) {
  // The socket is read only when nothing is queued, so replies that WaitReply passed over come out
  // first, oldest first.
  if (pending_.empty() && ReadOne(timeout_ms) != ReadResult::kMessage) {
    return false;
  }
  *reply = std::move(pending_.front());
  pending_.pop_front();
  return true;
}

bool CWorkerHarness::Request(uint32_t type, uint32_t param, std::string_view payload, Reply* reply,
                             int timeout_ms) {
  const uint32_t id = Send(type, param, payload);
  return id != 0 && WaitReply(id, reply, timeout_ms);
}

CWorkerHarness::Reply CWorkerHarness::Ask(uint32_t type, uint32_t param, std::string_view payload) {
  Reply reply;
  // A failure is recorded but does not stop the test; the caller then goes on with a reply that
  // was not filled in.
  EXPECT_TRUE(Request(type, param, payload, &reply)) << std::hex << type;
  return reply;
}

bool CWorkerHarness::WaitReplyClosed(int timeout_ms) {
  const auto deadline = DeadlineAfter(timeout_ms);
  for (;;) {
    switch (ReadOne(MsLeft(deadline))) {
      case ReadResult::kMessage:
        // The message stays in pending_, so replies sent before the close can still be fetched
        // with WaitReply afterwards.
        break;
      case ReadResult::kTimeout:
        return false;
      case ReadResult::kClosed:
        return true;
    }
  }
}

bool CWorkerHarness::SendQuit() { return SendWithId(0, kMsgQuit, 0); }

bool CWorkerHarness::SendSaveAndQuit() { return SendWithId(0, kMsgSaveAndQuit, 0); }

void CWorkerHarness::CloseRequestSocket() { request_.Close(); }

void CWorkerHarness::CloseReplySocket() { reply_.Close(); }

bool CWorkerHarness::Terminate() { return process_.Terminate(); }

bool CWorkerHarness::Signal(int signo) { return process_.Signal(signo); }

bool CWorkerHarness::WaitExit(ExitStatus* status, int timeout_ms) {
  return process_.Wait(timeout_ms, status);
}

int CWorkerHarness::WaitExitCode(int timeout_ms) {
  ExitStatus status;
  // -1 means either that the worker is still running at the time-out or that it did not exit by
  // itself, such as after a signal. The sockets are left as they are in both cases.
  if (!process_.Wait(timeout_ms, &status) || !status.exited) return -1;
  request_.Close();
  reply_.Close();
  return status.code;
}

int CWorkerHarness::QuitAndWait(int timeout_ms) {
  // The result is ignored on purpose of the wait: a worker that has already ended cannot take the
  // message, but its exit code can still be collected.
  SendQuit();
  return WaitExitCode(timeout_ms);
}

int CWorkerHarness::SaveAndQuitAndWait(int timeout_ms) {
  SendSaveAndQuit();
  return WaitExitCode(timeout_ms);
}

}  // namespace vorn::test
