#include "server/gateway/project_module_interface.h"

#include <map>
#include <optional>
#include <utility>

#include "platform/utf.h"
#include "server/gateway/project_commands.h"
#include "server/gateway/project_replies.h"
#include "server/gateway/project_server.h"
#include "server/gateway/upload_slots.h"
#include "server/store/user_store.h"
#include "server/web/http_context.h"
#include "server/web/web_server.h"
#include "shared/binary_io.h"
#include "shared/pipe_message.h"

namespace vorn {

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
  CHttpResponse& response = context->response();
  std::string body;
  const char* content_type = nullptr;
  switch (type) {
    case kMsgRecordPage: {
      // One name look-up per user and page.
      std::map<uint32_t, std::string> cache;
      auto user_name = [&](uint32_t id) {
        auto it = cache.find(id);
        if (it != cache.end()) return it->second;
        std::u16string name;
        std::string text = server_->user_store().GetUserName(static_cast<int32_t>(id), &name)
                               ? Utf16ToUtf8(name)
                               : "UID" + std::to_string(id);
        cache.emplace(id, text);
        return text;
      };
      if (!FormatRecordPage(*payload, user_name, &body)) return false;
      content_type = "application/json";
      break;
    }
    case kMsgRecordList:
      body = std::move(*payload);
      content_type = "application/tm_record";
      break;
    case kMsgSearchResults: {
      auto user_name = [&](uint32_t id) -> std::optional<std::u16string> {
        std::u16string name;
        if (!server_->user_store().GetUserName(static_cast<int32_t>(id), &name))
          return std::nullopt;
        return name;
      };
      if (!FormatSearchResults(*payload, user_name, &body)) return false;
      content_type = "application/tm_record";
      break;
    }
    case kMsgNewUpload: {
      if (payload->empty()) return false;
      if ((*payload)[0] == 0) {
        BinaryReader reader(payload->data() + 1, payload->size() - 1);
        FileInfo info;
        if (!reader.ReadFileInfo(&info)) return false;
        body = server_->upload_slots().ConfirmUploadSlot(info);
      } else {
        if (payload->size() == 1) return false;
        body = payload->substr(1);
      }
      content_type = "text/plain";
      break;
    }
    case kMsgFileList:
      if (payload->empty()) return false;
      body = std::move(*payload);
      content_type = "application/file_list";
      break;
    case kMsgFileData:
      if (payload->empty()) return false;
      body = std::move(*payload);
      content_type = "application/data_file";
      break;
    default:
      return false;
  }
  response.SetBody(std::move(body));
  response.AddHeader("Content-Type", content_type);
  return request->owner->SendResponse(request->connection);
}

bool CProjectModuleInterface::OnSyncReply(ModuleRequest* request, uint32_t type, uint32_t param,
                                          std::string* payload) {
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
        waiter = &waiters_.emplace_back();
        waiter->request_serial = request->serial;
        waiter->event = event;
      }
      if (QueueRequest(request)) return waiter;
      ReleaseSyncRequest(waiter);
    }
    // The link stopped accepting since it was found (a save-and-quit): the
    // command goes to the next worker.
    if (attempt + 1 < kPostAttempts && !EnsureStarted()) return nullptr;
  }
  return nullptr;
}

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
