/*
 * Converts between the gateway's byte formats and its HTTP bodies. The two list writers encode
 * names for the client, and FormatSearchResults reuses the user list writer to append names behind
 * the results. The two formatters read a worker payload in its fixed field order and ask a
 * callback for names, so they need no user store or lock of their own.
 */
#include "server/gateway/project_replies.h"

#include "platform/utf.h"
#include "shared/json.h"
#include "shared/list_rows.h"

namespace vorn {

bool WriteUserNameList(const std::vector<UserNameEntry>& entries, BinaryWriter* out) {
  if (!out->WriteVarInt(static_cast<uint32_t>(entries.size()))) return false;
  for (const UserNameEntry& entry : entries) {
    // The loop ends at the first failed write and the writer's failed flag gives the result; the
    // bytes already written stay in the output, so a caller must discard it on false.
    if (!out->WriteInt32(static_cast<uint32_t>(entry.user_id)) || !out->WriteWString(entry.name))
      break;
  }
  return !out->failed();
}

bool WriteMemberList(const std::vector<MemberListEntry>& entries, BinaryWriter* out) {
  if (!out->WriteVarInt(static_cast<uint32_t>(entries.size()))) return false;
  for (const MemberListEntry& entry : entries) {
    if (!out->WriteInt32(static_cast<uint32_t>(entry.user_id)) ||
        !out->WriteInt32(static_cast<uint32_t>(entry.role)) || !out->WriteWString(entry.name)) {
      break;
    }
  }
  return !out->failed();
}

bool FormatRecordPage(std::string_view payload,
                      const std::function<std::string(uint32_t)>& user_name, std::string* json) {
  if (payload.empty()) return false;
  BinaryReader reader(payload.data(), payload.size());
  std::vector<RecordPageRow> rows;
  uint32_t total = 0;
  std::string echo;
  // The reads must follow the payload's order: rows, total, echo. The output is cleared only after
  // all three succeed, so a refused payload leaves it untouched.
  if (!ReadRecordList(&reader, &rows) || !reader.ReadInt32(&total) || !reader.ReadString(&echo))
    return false;
  JsonArray data;
  data.reserve(rows.size());
  for (const RecordPageRow& row : rows) {
    JsonArray cells;
    std::string id = std::to_string(row.RecordId);
    // The id fills the first two columns, so a row with id 7 starts "7", "7", then the owner's
    // name.
    cells.emplace_back(id);
    cells.emplace_back(id);
    cells.emplace_back(user_name(row.OwnerId));
    cells.emplace_back(Utf16ToUtf8(row.Source));
    cells.emplace_back(Utf16ToUtf8(row.Target));
    cells.emplace_back(Utf16ToUtf8(row.Note));
    data.emplace_back(std::move(cells));
  }
  JsonObject object;
  object["aaData"] = JsonValue(std::move(data));
  object["iTotalDisplayRecords"] = JsonValue(static_cast<int32_t>(total));
  object["iTotalRecords"] = JsonValue(static_cast<int32_t>(total));
  if (!echo.empty()) object["sEcho"] = JsonValue(echo);
  json->clear();
  WriteJsonObject(json, object);
  return true;
}

bool FormatSearchResults(std::string_view payload,
                         const std::function<std::optional<std::u16string>(uint32_t)>& user_name,
                         std::string* body) {
  // A count with nothing behind it is refused, even when that count is 0.
  if (payload.size() <= 2) return false;
  BinaryReader reader(payload.data(), payload.size());
  uint16_t count = 0;
  reader.ReadInt16(&count);
  if (count == 0) {
    body->assign(payload.substr(2));
    return true;
  }
  // The ids must leave at least one byte of results behind them.
  if (4u * count >= payload.size() - 2) return false;
  // The length check above keeps the id reads inside the payload. With count 2 the ids take 8
  // bytes: a payload of 10 bytes is refused, one of 11 leaves a single result byte.
  std::vector<UserNameEntry> entries;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    reader.ReadInt32(&id);
    if (id == 0) continue;
    if (std::optional<std::u16string> name = user_name(id)) {
      entries.push_back({static_cast<int32_t>(id), std::move(*name)});
    }
  }
  body->assign(payload.substr(2 + 4u * count));
  // Returning here appends nothing; writing an empty list would add a 00 byte behind the results.
  if (entries.empty()) return true;
  BinaryWriter writer(body);
  return WriteUserNameList(entries, &writer);
}

}  // namespace vorn
