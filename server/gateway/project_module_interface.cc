/*
 * Connects one group's worker to the two kinds of callers that wait for its answers. For a web
 * request, the reply is matched against the command that was sent, formatted and sent on the still
 * open connection. For a thread that waits in place, a waiter is listed under the request's serial
 * number, the reply is stored in it and its event is set. The waiter list is shared between
 * posting and replying threads and is changed only under waiter_mu_. A caller posts, waits on its
 * event, takes the result and then releases the waiter.
 */
#include "server/gateway/project_module_interface.h"

#include <utility>

#include "server/gateway/project_commands.h"
#include "server/gateway/project_server.h"
#include "server/web/http_context.h"
#include "server/web/web_server.h"
#include "shared/pipe_message.h"

namespace vorn {

// Type 0 means that no reply has arrived. The payload is copied, so it outlives the waiter's
// release; no lock is taken here.
uint32_t SyncWaiter::TakeResult(uint32_t* param_out, std::string* payload_out) const {
  *param_out = param;
  *payload_out = payload;
  return type;
}

CProjectModuleInterface::CProjectModuleInterface(CProjectServerInterface* server,
                                                 int32_t project_id)
    : CModuleInterface(server->program_folder(), kModuleNamePrefix + std::to_string(project_id),
                       server->program_folder() + kWorkerProgram, kProjectQueueLimit,
                       std::to_string(project_id)),
      server_(server),
      project_id_(project_id) {}

CProjectModuleInterface::~CProjectModuleInterface() {
  // The threads that call back into this object end here, before its
  // members go.
  Stop();
}

bool CProjectModuleInterface::OnHttpReply(ModuleRequest* request, uint32_t type, uint32_t param,
                                          std::string* payload) {
  (void)param;
  CHttpContext* context = CWebServer::GetContext(request->connection);
  if (context == nullptr) return false;
  const ProjectCommand* command = request->command;
  const char* word = command != nullptr && command->word != nullptr ? command->word : "?";
  if (command == nullptr || command->reply != type || command->format == nullptr) {
    LogAnswerFailure(request, std::string("the worker answered ") + word + " with the reply type " +
                                  ReplyTypeText(type) + ", which is not that command's reply");
    return false;
  }
  // The response stays untouched until formatting has succeeded, so a failed reply leaves no
  // partial body behind.
  std::string body;
  if (!command->format(*server_, payload, &body)) {
    LogAnswerFailure(
        request, "the worker's reply " + ReplyTypeText(type) + " to " + word + " cannot be read");
    return false;
  }
  CHttpResponse& response = context->response();
  response.SetBody(std::move(body));
  response.AddHeader("Content-Type", command->content_type);
  return request->owner->SendResponse(request->connection);
}

bool CProjectModuleInterface::OnSyncReply(ModuleRequest* request, uint32_t type, uint32_t param,
                                          std::string* payload) {
  // Held until after Set(), so a waiter cannot be released, nor its event destroyed by a caller
  // that releases first, while it is being filled.
  std::lock_guard<std::mutex> lock(waiter_mu_);
  for (SyncWaiter& waiter : waiters_) {
    if (waiter.request_serial != request->serial) continue;
    if (waiter.type != 0) return false;  // filled once, by the first reply
    waiter.type = type;
    waiter.param = param;
    waiter.payload = std::move(*payload);
    if (waiter.event != nullptr) waiter.event->Set();
    return true;
  }
  return false;
}

void CProjectModuleInterface::OnWorkerEvent(const std::string& text) {
  server_->LogString("Worker of group " + std::to_string(project_id_) + ": " + text);
}

SyncWaiter* CProjectModuleInterface::PostSyncRequest(CManualResetEvent* event,
                                                     std::string_view command, int32_t param,
                                                     const char* payload) {
  // Null means nothing was posted and there is nothing to release.
  if (refusing()) return nullptr;
  uint32_t type = 0;
  uint32_t param_word = 0;
  std::string bytes;
  if (!EncodeProjectCommand(command, param,
                            payload != nullptr ? std::string_view(payload) : std::string_view(),
                            &type, &param_word, &bytes)) {
    return nullptr;
  }
  for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
    if (ModuleRequest* request = MakeRequest(nullptr, nullptr, type, bytes, param_word)) {
      SyncWaiter* waiter = nullptr;
      {
        std::lock_guard<std::mutex> lock(waiter_mu_);
        // The address is handed to the caller, so the container must keep elements in place while
        // others come and go.
        waiter = &waiters_.emplace_back();
        waiter->request_serial = request->serial;
        waiter->event = event;
      }
      // The waiter is listed before queueing because the reply may arrive on another thread before
      // this call returns.
      if (QueueRequest(request)) return waiter;
      ReleaseSyncRequest(waiter);
    }
    // The link stopped accepting since it was found (a save-and-quit): the
    // command goes to the next worker.
    if (attempt + 1 < kPostAttempts && !EnsureStarted()) return nullptr;
  }
  return nullptr;
}

// Compares addresses without dereferencing the argument, so null simply yields false.
bool CProjectModuleInterface::ReleaseSyncRequest(SyncWaiter* waiter) {
  std::lock_guard<std::mutex> lock(waiter_mu_);
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (&*it == waiter) {
      waiters_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace vorn
