#include "server/gateway/project_replies.h"

#include "platform/utf.h"
#include "shared/json.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"

namespace vorn {

namespace {

const ProjectCommand kProjectCommands[] = {
    {"mt_list", kMsgMtList, true, false},
    {"tm_list", kMsgTmList, true, false},
    {"query_tm", kMsgQueryTm, true, true},
    {"query_mt", kMsgQueryMt, true, true},
    {"search_phrase", kMsgSearchPhrase, true, true},
    {"store_tm", kMsgStoreTm, true, true},
    {"store_mt", kMsgStoreMt, true, true},
    {"get_tm_record", kMsgGetTmRecord, true, true},
    {"get_mt_record", kMsgGetMtRecord, true, true},
    {"update_tm", kMsgUpdateTm, true, true},
    {"update_mt", kMsgUpdateMt, true, true},
    {"confirm_tm", kMsgConfirmTm, true, true},
    {"confirm_mt", kMsgConfirmMt, true, true},
    {"remove_tm", kMsgRemoveTm, true, true},
    {"remove_mt", kMsgRemoveMt, true, true},
    {"upload_mt", kMsgUploadMt, true, true},
    {"upload_tm", kMsgUploadTm, true, true},
    {"get_terms", kMsgGetTerms, true, true},
    {"get_sentences", kMsgGetSentences, true, true},
    {"new_tm_database", kMsgNewTmDatabase, true, false},
    {"new_mt_database", kMsgNewMtDatabase, true, false},
    {"func_get_mt_list", kMsgFuncGetMtList, false, false},
    {"func_get_tm_list", kMsgFuncGetTmList, false, false},
    {"func_get_ext_tm_list", kMsgFuncGetExtTmList, false, false},
    {"func_add_ext_tm", kMsgFuncAddExtTm, false, true},
    {"func_remove_ext_tm", kMsgFuncRemoveExtTm, false, true},
    {"func_export_term_database", kMsgFuncExportTermDatabase, true, true},
    {"func_import_term_database", kMsgFuncImportTermDatabase, true, true},
    {"func_remove_terms", kMsgFuncRemoveTerms, true, false},
    {"func_export_sentences", kMsgFuncExportSentences, true, true},
    {"func_import_sentences", kMsgFuncImportSentences, true, true},
    {"func_remove_sentences", kMsgFuncRemoveSentences, true, false},
    {"sync_file", kMsgSyncFile, true, true},
    {"upload_file", kMsgUploadFile, true, true},
    {"upload_completed", kMsgUploadCompleted, true, true},
    {"get_file_list", kMsgGetFileList, true, false},
    {"get_file_info", kMsgGetFileInfo, true, true},
    {"update_file_info", kMsgUpdateFileInfo, true, true},
    {"get_file", kMsgGetFile, true, true},
    {"remove_file", kMsgRemoveFile, true, true},
};

}  // namespace

const ProjectCommand* FindProjectCommand(std::string_view word) {
  for (const ProjectCommand& command : kProjectCommands) {
    if (word == command.word) return &command;
  }
  return nullptr;
}

bool EncodeProjectCommand(std::string_view word, int32_t param, std::string_view payload, uint32_t* type,
                          uint32_t* param_word, std::string* payload_bytes) {
  const ProjectCommand* command = FindProjectCommand(word);
  if (command == nullptr) return false;
  *type = command->type;
  *param_word = command->sends_param ? static_cast<uint32_t>(param) : 0;
  if (command->sends_payload) {
    payload_bytes->assign(payload);
  } else {
    payload_bytes->clear();
  }
  return true;
}

bool WriteUserNameList(const std::vector<UserNameEntry>& entries, BinaryWriter* out) {
  if (!out->WriteVarInt(static_cast<uint32_t>(entries.size()))) return false;
  for (const UserNameEntry& entry : entries) {
    if (!out->WriteInt32(static_cast<uint32_t>(entry.user_id)) || !out->WriteWString(entry.name)) break;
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

bool FormatRecordPage(std::string_view payload, const std::function<std::string(uint32_t)>& user_name,
                      std::string* json) {
  if (payload.empty()) return false;
  BinaryReader reader(payload.data(), payload.size());
  std::vector<RecordPageRow> rows;
  uint32_t total = 0;
  std::string echo;
  if (!ReadRecordList(&reader, &rows) || !reader.ReadInt32(&total) || !reader.ReadString(&echo)) return false;
  JsonArray data;
  data.reserve(rows.size());
  for (const RecordPageRow& row : rows) {
    JsonArray cells;
    std::string id = std::to_string(row.RecordId);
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
  if (entries.empty()) return true;
  BinaryWriter writer(body);
  return WriteUserNameList(entries, &writer);
}

}  // namespace vorn
