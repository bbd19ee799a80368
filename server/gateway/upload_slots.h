// CUploadSlotTable: the reserved project-file uploads. A project leader
// announces a file with its FileInfo ("request_upload"); a slot is reserved
// for it, confirmed when the worker accepts the record (the worker's file
// id is stored), bound to the large request that carries the body to the
// slot's URL "/project/<group>/upload?id=<project>.<user>.<serial>", and
// taken (freed) by the upload step. A reserved slot that is not busy
// expires kUploadSlotExpiryMs after its tick (noticed at the next
// reservation).
//
// A slot is free when its user id is 0 and no request is bound; reserved
// when its user id is set; confirmed when its file id is set as well; busy
// while a request is bound.
//
// Owned by the server object. Thread-safe: one lock (the slot lock) guards
// the table; nothing else is called while it is held.

#ifndef VORN_SERVER_GATEWAY_UPLOAD_SLOTS_H_
#define VORN_SERVER_GATEWAY_UPLOAD_SLOTS_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shared/file_info.h"

namespace vorn {

class CHttpRequest;

constexpr uint32_t kMaxUploadPartBytes = 0x2000000;  // 32 MiB: header part, data part
constexpr uint32_t kMaxBusyUploadBytes = 0x8000000;  // 128 MiB: all busy slots plus the new file
constexpr uint32_t kUploadSlotExpiryMs = 300000;     // 5 minutes
constexpr uint32_t kMaxPlainBodyBytes = 0x100000;    // 1 MiB: larger bodies need a slot

// The messages of the slots and the upload step.
extern const char kUploadMsgBadInfo[];     // "文件信息有错。"
extern const char kUploadMsgTooLarge[];    // "文件太大，请拆分后上传。"
extern const char kUploadMsgBusy[];        // "服务器繁忙，请稍候重试。"
extern const char kUploadMsgInProgress[];  // "文件正在上传，请稍后重试。"
extern const char kUploadMsgTimeout[];     // "上传文件超时。"
extern const char kUploadMsgCannotSave[];  // "无法保存上传的文件。"

struct UploadSlot {
  uint32_t tick = 0;
  std::u16string file_key;
  int32_t serial = 0;
  uint32_t data_size = 0;
  int32_t file_id = 0;
  uint32_t header_size = 0;
  int32_t project_id = 0;
  int32_t user_id = 0;  // 0: free
  int32_t revision = 0;
  std::string id_text;  // "%d.%d.%d": project, user, serial
  std::string url;      // "/project/%d/upload?id=%s"
  const CHttpRequest* bound_request = nullptr;
};

// What TakeUploadSlot hands out.
struct TakenUploadSlot {
  std::u16string file_key;
  int32_t file_id = 0;
  uint32_t header_size = 0;
  uint32_t data_size = 0;
};

class CUploadSlotTable {
 public:
  using TickSource = std::function<uint32_t()>;
  // `tick` gives milliseconds (default: the monotonic tick); tests inject
  // their own.
  explicit CUploadSlotTable(TickSource tick = nullptr);

  // Null when a slot is reserved for the record, else the message.
  const char* ReserveUploadSlot(const FileInfo& record, int32_t project_id, int32_t user_id);
  // The client's answer to the worker's acceptance: ">" and the id text, or
  // a message.
  std::string ConfirmUploadSlot(const FileInfo& record);
  // True, with the slot's values, when a confirmed slot of this user,
  // project and id text exists; that slot is freed.
  bool TakeUploadSlot(const std::string& id_text, int32_t project_id, int32_t user_id,
                      TakenUploadSlot* out);
  // A body above kMaxPlainBodyBytes: true, with the slot bound to the
  // request, only when a reserved slot that is not busy has exactly this
  // URL, `length` equals its header plus data size, and the slot belongs
  // to `user_id` (the caller's session user from the slot user's address;
  // anybody else cannot occupy a slot).
  bool BindLargeRequest(const CHttpRequest* request, const std::string& url, uint32_t length,
                        int32_t user_id);
  // The request bound to a slot goes: the slot is freed.
  void ReleaseRequest(const CHttpRequest* request);

  // For tests.
  std::vector<UploadSlot> Snapshot();

 private:
  int32_t NextUploadSerialLocked();

  TickSource tick_;
  std::mutex mu_;
  std::vector<UploadSlot> slots_;  // GUARDED_BY(mu_)
  int32_t serial_ = 0;             // GUARDED_BY(mu_)
};

// The key text of an upload: the data part's MD5 digest written with
// Md5KeyText, then, when there is a header part, "." and the header part's
// digest written the same way.
std::string UploadDigestText(std::string_view header, std::string_view data);

}  // namespace vorn

#endif  // VORN_SERVER_GATEWAY_UPLOAD_SLOTS_H_
