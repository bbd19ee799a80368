/*
 * Tracks announced uploads as rows of one vector, where user_id, file_id and bound_request
 * together form a row's state. A file passes through reserve, confirm and take; a large body is
 * bound before the take and released when its request goes. Rows are reused, so old values remain
 * in a free row and each search must test the state as well as the values. Each public method
 * takes the slot lock for its whole work on the table.
 */
#include "server/gateway/upload_slots.h"

#include <cstdio>
#include <utility>

#include "platform/tick.h"
#include "shared/md5.h"

namespace vorn {

const char kUploadMsgBadInfo[] = "文件信息有错。";
const char kUploadMsgTooLarge[] = "文件太大，请拆分后上传。";
const char kUploadMsgBusy[] = "服务器繁忙，请稍候重试。";
const char kUploadMsgInProgress[] = "文件正在上传，请稍后重试。";
const char kUploadMsgTimeout[] = "上传文件超时。";
const char kUploadMsgCannotSave[] = "无法保存上传的文件。";

namespace {

// Busy and reserved are independent: a slot taken while its request is still bound has no user but
// stays busy, so its row is not reused and its size still counts.
bool IsBusy(const UploadSlot& slot) { return slot.bound_request != nullptr; }
bool IsReserved(const UploadSlot& slot) { return slot.user_id != 0; }

bool SameFile(const UploadSlot& slot, const FileInfo& record) {
  return slot.user_id == static_cast<int32_t>(record.UserId) &&
         slot.project_id == static_cast<int32_t>(record.ProjectId) && slot.file_key == record.Key &&
         slot.revision == static_cast<int32_t>(record.Revision);
}

}  // namespace

CUploadSlotTable::CUploadSlotTable(TickSource tick)
    : tick_(tick ? std::move(tick) : TickSource(GetTickCount)) {}

// The caller holds the slot lock. Serials start at 1, and one still held by a reserved slot is
// skipped so that no two reserved slots share it.
int32_t CUploadSlotTable::NextUploadSerialLocked() {
  for (;;) {
    ++serial_;
    bool used = false;
    for (const UploadSlot& slot : slots_)
      used = used || (IsReserved(slot) && slot.serial == serial_);
    if (!used) return serial_;
  }
}

const char* CUploadSlotTable::ReserveUploadSlot(const FileInfo& record, int32_t project_id,
                                                int32_t user_id) {
  if (static_cast<int32_t>(record.ProjectId) != project_id) return kUploadMsgBadInfo;
  // The header part may be empty but the data part may not; an empty data part gets the same
  // message as one that is too large.
  if (record.HeaderSize > kMaxUploadPartBytes || record.DataSize == 0 ||
      record.DataSize > kMaxUploadPartBytes) {
    return kUploadMsgTooLarge;
  }
  std::lock_guard<std::mutex> lock(mu_);
  const uint32_t now = tick_();
  // Expiry runs before the size sum and the search, so that an overdue row can be reused at once.
  // A slot exactly 300000 ms old is still kept.
  for (UploadSlot& slot : slots_) {
    if (IsReserved(slot) && !IsBusy(slot) && TickElapsed(slot.tick, now) > kUploadSlotExpiryMs)
      slot.user_id = 0;
  }
  while (!slots_.empty() && !IsReserved(slots_.back()) && !IsBusy(slots_.back())) slots_.pop_back();
  // Summed in 64 bits so that it cannot wrap. A busy file of 64 MiB and a new one of 64 MiB reach
  // the limit exactly and pass; one more byte is refused.
  uint64_t busy = static_cast<uint64_t>(record.HeaderSize) + record.DataSize;
  for (const UploadSlot& slot : slots_) {
    if (IsBusy(slot)) busy += static_cast<uint64_t>(slot.header_size) + slot.data_size;
  }
  if (busy > kMaxBusyUploadBytes) return kUploadMsgBusy;

  // The record names its uploader; the slot belongs to the caller.
  FileInfo own = record;
  own.UserId = static_cast<uint32_t>(user_id);
  UploadSlot* slot = nullptr;
  for (UploadSlot& candidate : slots_) {
    // Announcing the same file again reuses its row, but the new serial below changes the id text
    // and URL, so those given out earlier no longer match.
    if (IsReserved(candidate) && SameFile(candidate, own)) {
      if (IsBusy(candidate)) return kUploadMsgInProgress;
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) {
    for (UploadSlot& candidate : slots_) {
      if (!IsReserved(candidate) && !IsBusy(candidate)) {
        slot = &candidate;
        break;
      }
    }
    if (slot == nullptr) slot = &slots_.emplace_back();
    slot->file_key = record.Key;
    slot->data_size = record.DataSize;
    slot->header_size = record.HeaderSize;
    slot->revision = static_cast<int32_t>(record.Revision);
    // Marks the slot as unconfirmed, which makes TakeUploadSlot refuse it until the worker's file
    // id is stored.
    slot->file_id = 0;
    slot->project_id = project_id;
    slot->user_id = user_id;
  }
  slot->serial = NextUploadSerialLocked();
  slot->tick = now;
  // Three 32-bit numbers of up to 11 characters, two dots and the terminator need 36 bytes, so the
  // text is not cut.
  char text[48];
  std::snprintf(text, sizeof(text), "%d.%d.%d", project_id, user_id, slot->serial);
  slot->id_text = text;
  slot->url = "/project/" + std::to_string(project_id) + "/upload?id=" + slot->id_text;
  return nullptr;
}

std::string CUploadSlotTable::ConfirmUploadSlot(const FileInfo& record) {
  std::lock_guard<std::mutex> lock(mu_);
  for (UploadSlot& slot : slots_) {
    // The record's own user id is compared here, unlike in ReserveUploadSlot, so it must name the
    // user who reserved the slot.
    if (!IsReserved(slot) || !SameFile(slot, record)) continue;
    if (IsBusy(slot)) return kUploadMsgInProgress;
    slot.file_id = static_cast<int32_t>(record.FileId);
    // Restarts the five minutes, giving the client the full time for the body.
    slot.tick = tick_();
    return ">" + slot.id_text;
  }
  return kUploadMsgTimeout;
}

bool CUploadSlotTable::TakeUploadSlot(const std::string& id_text, int32_t project_id,
                                      int32_t user_id, TakenUploadSlot* out) {
  std::lock_guard<std::mutex> lock(mu_);
  for (UploadSlot& slot : slots_) {
    // User 0 is excluded because a free row also has user id 0 and may still hold its old id text.
    if (slot.user_id != user_id || user_id == 0 || slot.project_id != project_id ||
        slot.id_text != id_text) {
      continue;
    }
    // An unconfirmed slot is refused but stays reserved, so it can still be confirmed and taken.
    if (slot.file_id == 0) return false;
    out->file_key = slot.file_key;
    out->file_id = slot.file_id;
    out->header_size = slot.header_size;
    out->data_size = slot.data_size;
    // Frees the reservation only; a bound request keeps the row busy until ReleaseRequest.
    slot.user_id = 0;
    return true;
  }
  return false;
}

bool CUploadSlotTable::BindLargeRequest(const CHttpRequest* request, const std::string& url,
                                        uint32_t length, int32_t user_id) {
  std::lock_guard<std::mutex> lock(mu_);
  for (UploadSlot& slot : slots_) {
    if (!IsReserved(slot) || IsBusy(slot) || slot.url != url) continue;
    // The length must match exactly: a header of 100 and data of 5000 bytes accept only 5100. A
    // mismatch leaves the slot unbound.
    if (static_cast<uint64_t>(slot.header_size) + slot.data_size != length) return false;
    if (user_id == 0 || slot.user_id != user_id) return false;
    slot.bound_request = request;
    return true;
  }
  return false;
}

void CUploadSlotTable::ReleaseRequest(const CHttpRequest* request) {
  std::lock_guard<std::mutex> lock(mu_);
  for (UploadSlot& slot : slots_) {
    // The request must not be null, because unbound slots hold null and would match.
    if (slot.bound_request == request) {
      slot.bound_request = nullptr;
      slot.user_id = 0;
    }
  }
}

std::vector<UploadSlot> CUploadSlotTable::Snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_;
}

std::string UploadDigestText(std::string_view header, std::string_view data) {
  std::string text = Md5KeyText(data.data(), data.size());
  // The data digest comes first although the header is the first argument; without a header the
  // text has no dot.
  if (!header.empty()) text += "." + Md5KeyText(header.data(), header.size());
  return text;
}

}  // namespace vorn
