/*
 * Turns a project-file message into registry or document calls and one reply. AnswerFileRequest is
 * the outer step: it runs ProcessFileRequest either directly or, for requests that change a stored
 * record, inside the registry's ChangeAndSave, then sends the result and gives up the node.
 * ProcessFileRequest picks a handler by message type; the handlers check their input first and
 * only build a FileRequestReply, so sending stays in one place. No state is kept here between
 * requests. The meaning of `param` depends on the type: get_file and sync_file take it as the user
 * id, upload_completed as the file id.
 */
#include "server/module/tmworker/project/project_file_requests.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "platform/utf.h"
#include "server/module/tmworker/link/request_parameters.h"
#include "server/module/tmworker/project/project_data_file.h"
#include "server/module/tmworker/project/project_document.h"
#include "server/module/tmworker/project/project_file_registry.h"
#include "shared/binary_io.h"
#include "shared/document_compression.h"
#include "shared/file_info.h"
#include "shared/pipe_message.h"

namespace vorn {

namespace {

FileRequestReply Error() { return {kMsgError, {}}; }

FileRequestReply Text(std::string text) { return {kMsgTextReply, std::move(text)}; }

// The parameters every file query may carry.
struct FileQuery {
  int64_t id = 0;
  bool has_rid = false;
  std::u16string rid;
  bool full_rights = false;  // "role=1"
};

// Keeps the presence of "rid" apart from its text, so that a handler can refuse a query without
// one instead of looking for a record with an empty Key.
FileQuery ParseFileQuery(std::string_view payload) {
  const CRequestParameters params(payload);
  FileQuery query;
  query.id = params.Int64("id");
  query.has_rid = params.Has("rid");
  query.rid = params.Text("rid");
  query.full_rights = params.Has("role") && params.Int64("role") == 1;
  return query;
}

// Must pass before an id is narrowed to uint32_t: 4294967297 would otherwise become 1 and name
// another file. 4294967295 is still accepted, 0 and negative ids are not.
bool ValidFileId(int64_t id) { return id > 0 && id <= UINT32_MAX; }

// Reads the FileInfo of a text-and-record payload.
bool ReadTextAndRecord(std::string_view payload, FileInfo* info) {
  // `record` is a view into `payload`, so nothing is copied before the FileInfo is read. Bytes
  // after the record are not looked at.
  std::string_view record;
  if (!SplitRequestBody(payload, &record)) return false;
  BinaryReader reader(record);
  return reader.ReadFileInfo(info);
}

// The reply of get_file and sync_file: the body, compressed.
FileRequestReply DocumentReply(const ProjectDocument& doc) {
  std::string body;
  BinaryWriter writer(&body);
  if (!WriteDocument(doc, writer)) return Error();
  std::string compressed;
  if (CompressBuffer(body.data(), body.size(), &compressed) != 0) {
    return Error();
  }
  // get_file_info replies with this same type but an uncompressed FileInfo, so a receiver has to
  // tell the two apart by the request it sent.
  return {kMsgFileData, std::move(compressed)};
}

// Holds one reference on an open document file.
class ScopedDataFile {
 public:
  // A refused or failed open leaves a null manager, so callers test get() before use. The
  // destructor hands back whatever was opened, on early returns and exceptions too; a reference
  // left behind would make RemoveFile refuse the file from then on.
  ScopedDataFile(CProjectFileRegistry& registry, uint32_t file_id, uint32_t user_id)
      : registry_(registry), file_id_(file_id), manager_(registry.OpenDataFile(file_id, user_id)) {}
  ~ScopedDataFile() { registry_.ReleaseDataFile(file_id_, manager_); }
  // A copy would release the same reference twice.
  ScopedDataFile(const ScopedDataFile&) = delete;
  ScopedDataFile& operator=(const ScopedDataFile&) = delete;

  CDataFileManager* get() const { return manager_; }

 private:
  CProjectFileRegistry& registry_;
  const uint32_t file_id_;
  CDataFileManager* const manager_;
};

FileRequestReply UploadFile(CProjectFileRegistry& registry, uint32_t param,
                            std::string_view payload) {
  FileInfo info;
  if (param == 0 || !ReadTextAndRecord(payload, &info)) return Error();
  const FileInfo stored = registry.AddUploadedFile(std::move(info), param);
  // The leading zero byte is an empty text part, which gives the reply the text-and-record form.
  // The length must be given explicitly, because a string built from the literal "\0" would be
  // empty.
  std::string reply(1, '\0');
  BinaryWriter writer(&reply);
  if (!writer.WriteFileInfo(stored)) return Error();
  return {kMsgNewUpload, std::move(reply)};
}

FileRequestReply UploadCompleted(CProjectFileRegistry& registry, uint32_t param,
                                 std::string_view payload) {
  if (param == 0 || payload.empty()) return Error();
  const std::u16string key = Utf8ToUtf16(RequestText(payload));
  // An unknown id, a wrong Key and an expired upload all get this one answer. The text does not
  // begin with '>', which is how AnswersChanged tells it from a success such as ">12" for file 12.
  if (!registry.CompleteUpload(param, key)) return Text(kReplyUploadTimedOut);
  return Text(">" + std::to_string(param));
}

FileRequestReply GetFileList(CProjectFileRegistry& registry, uint32_t param) {
  // Zero is not refused here: it lists the active records of all users.
  const std::vector<FileInfo> list = registry.ListFiles(param);
  std::string reply;
  BinaryWriter writer(&reply);
  if (!writer.WriteFileInfoList(list)) return Error();
  return {kMsgFileList, std::move(reply)};
}

FileRequestReply GetFileInfo(CProjectFileRegistry& registry, uint32_t param,
                             std::string_view payload) {
  if (payload.empty()) return Error();
  const FileQuery query = ParseFileQuery(payload);
  if (!ValidFileId(query.id) || !query.has_rid) return Error();
  FileInfo info;
  // `param` is the user whose assignment is required, and 0 skips that check. The role in the
  // query has no effect on this request.
  if (!registry.GetFileInfo(static_cast<uint32_t>(query.id), query.rid, param, &info)) {
    return Error();
  }
  std::string reply;
  BinaryWriter writer(&reply);
  if (!writer.WriteFileInfo(info)) return Error();
  return {kMsgFileData, std::move(reply)};
}

FileRequestReply UpdateFileInfo(CProjectFileRegistry& registry, uint32_t param,
                                std::string_view payload) {
  FileInfo info;
  if (param == 0 || !ReadTextAndRecord(payload, &info)) return Error();
  return Text(registry.UpdateFileInfo(info) ? kReplyOk : kReplyNotFound);
}

FileRequestReply GetFile(CProjectFileRegistry& registry, uint32_t param, std::string_view payload) {
  if (param == 0 || payload.empty()) return Error();
  const FileQuery query = ParseFileQuery(payload);
  if (!ValidFileId(query.id)) return Error();
  const uint32_t file_id = static_cast<uint32_t>(query.id);

  DocumentPtr doc;
  {
    // User 0 makes OpenDataFile skip the assignment check. The surrounding block ends the
    // reference before the reply is written and compressed, so that slow part does not keep the
    // document in use.
    ScopedDataFile file(registry, file_id, query.full_rights ? 0 : param);
    if (file.get() == nullptr) return Error();
    // GetUserTask returns the Task plus 1 to keep 0 free for "no assignment", hence the + 1 here.
    // Full rights select the shared view whatever the user's own task is.
    const bool shared =
        query.full_rights || registry.GetUserTask(file_id, param) == kFileTaskShared + 1;
    doc = shared ? file.get()->BuildSharedView() : file.get()->BuildUserView(param);
  }
  if (!doc) return Error();
  return DocumentReply(*doc);
}

FileRequestReply SyncFile(CProjectFileRegistry& registry, uint32_t param,
                          std::string_view payload) {
  if (param == 0 || payload.empty()) return Error();
  const FileQuery query = ParseFileQuery(payload);
  if (!ValidFileId(query.id) || !query.has_rid) return Error();
  const uint32_t file_id = static_cast<uint32_t>(query.id);
  uint32_t task = 0;
  // This accepts pending records as well, while OpenDataFile below needs an active one. A wrong
  // Key is therefore answered with ">FILE_NOT_FOUND", but a matching upload that is not yet
  // completed with the error reply.
  if (!registry.CheckFileKey(file_id, query.rid, param, &task)) {
    return Text(kReplyFileNotFound);
  }

  // Only the first zero byte separates the parts, since the compressed stream may contain zeros
  // itself. In "id=7&rid=ab" followed by a zero, the zero is at index 11 and the stream starts at
  // 12.
  const size_t zero = payload.find('\0');
  if (zero == std::string_view::npos) return Error();
  const std::string_view compressed = payload.substr(zero + 1);
  std::string body;
  if (UncompressBuffer(compressed.data(), compressed.size(), &body) != 0) {
    return Error();
  }
  ProjectDocument uploaded;
  size_t pos = 0;
  if (!ParseDocument(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &pos, &uploaded)) {
    return Error();
  }
  // Frees the uncompressed text before the merge, so that it does not add to the memory the merge
  // needs; clear() alone may keep the buffer. `uploaded` must therefore hold no pointers into
  // `body`.
  body.clear();
  body.shrink_to_fit();
  // Replaces whatever owner the uploaded body names with the requesting user, before either merge
  // sees it.
  uploaded.OwnerId = param;

  DocumentPtr merged;
  {
    ScopedDataFile file(registry, file_id, query.full_rights ? 0 : param);
    if (file.get() == nullptr) return Error();
    const bool shared = query.full_rights || task == kFileTaskShared + 1;
    // A null result means the merge was refused and becomes ">CAN_NOT_SYNC", not the error reply.
    // As in get_file, the reference ends before the merged document is compressed.
    merged = shared ? file.get()->SyncShared(&uploaded) : file.get()->SyncCopy(&uploaded);
  }
  if (!merged) return Text(kReplyCanNotSync);
  return DocumentReply(*merged);
}

FileRequestReply RemoveFile(CProjectFileRegistry& registry, uint32_t param,
                            std::string_view payload) {
  if (param == 0) return Error();
  const FileQuery query = ParseFileQuery(payload);
  if (!ValidFileId(query.id) || !query.has_rid) return Error();
  // A document in use and an id or Key that does not match are answered alike.
  return Text(registry.RemoveFile(static_cast<uint32_t>(query.id), query.rid) ? kReplyOk
                                                                              : kReplyError);
}

}  // namespace

bool IsProjectFileRequest(uint32_t type) {
  // Relies on the request types being numbered without gaps from upload_file to remove_file; a
  // type added outside that range is not recognised.
  return type >= kMsgUploadFile && type <= kMsgRemoveFile;
}

bool IsProjectFileJob(uint32_t type) { return type == kMsgGetFile || type == kMsgSyncFile; }

FileRequestReply ProcessFileRequest(CProjectFileRegistry& registry, uint32_t type, uint32_t param,
                                    std::string_view payload) {
  try {
    switch (type) {
      case kMsgUploadFile:
        return UploadFile(registry, param, payload);
      case kMsgUploadCompleted:
        return UploadCompleted(registry, param, payload);
      case kMsgGetFileList:
        return GetFileList(registry, param);
      case kMsgGetFileInfo:
        return GetFileInfo(registry, param, payload);
      case kMsgUpdateFileInfo:
        return UpdateFileInfo(registry, param, payload);
      case kMsgGetFile:
        return GetFile(registry, param, payload);
      case kMsgSyncFile:
        return SyncFile(registry, param, payload);
      case kMsgRemoveFile:
        return RemoveFile(registry, param, payload);
      default:
        return Error();
    }
  } catch (...) {
    // Memory ran out or something unforeseen failed: this request fails,
    // the worker and its unsaved work go on.
    return Error();
  }
}

namespace {

// The record a registry-changing request changes, or 0 for one that
// changes none (it does not read, and will answer so).
uint32_t ChangedFileId(uint32_t type, uint32_t param, std::string_view payload) {
  // Each type carries the id in a different place: upload_completed in `param`, update_file_info
  // inside the record, remove_file in the query. This has to find the same id as the handler does,
  // because ChangeAndSave puts back the record named here when the write fails.
  switch (type) {
    case kMsgUploadCompleted:
      return param;
    case kMsgUpdateFileInfo: {
      FileInfo info;
      return ReadTextAndRecord(payload, &info) ? info.FileId : 0;
    }
    case kMsgRemoveFile: {
      const FileQuery query = ParseFileQuery(payload);
      return ValidFileId(query.id) ? static_cast<uint32_t>(query.id) : 0;
    }
    default:
      return 0;
  }
}

// The replies that say a registry-changing request changed its record.
bool AnswersChanged(uint32_t type, const FileRequestReply& reply) {
  // The error reply has another type, so a failed request never counts as a change.
  if (reply.type != kMsgTextReply) return false;
  if (type == kMsgUploadCompleted) {
    return !reply.payload.empty() && reply.payload[0] == '>';
  }
  return reply.payload == kReplyOk;
}

}  // namespace

void AnswerFileRequest(CModuleServiceInterface& service, CProjectFileRegistry& registry,
                       MessageNodePtr node) {
  const uint32_t type = node->type;
  FileRequestReply reply;
  // Leaves the answer in `reply` and returns only whether the record changed, which is what
  // ChangeAndSave needs to know. `node` must stay owned here until this has run, as its payload is
  // read in place.
  auto process = [&] {
    reply = ProcessFileRequest(registry, type, node->param, node->payload);
    return AnswersChanged(type, reply);
  };
  // The registry is small: a change to it is written before it is
  // answered, so that no crash can lose an answered upload, change of a
  // file's data or removal; one that cannot be written is not kept.
  const bool changes_registry =
      type == kMsgUploadCompleted || type == kMsgUpdateFileInfo || type == kMsgRemoveFile;
  // upload_file also goes this way although it adds a record: that record is pending, and pending
  // records are not written to the registry file.
  if (!changes_registry) {
    // False means a change was made and could not be written, so the success already in `reply`
    // has to be replaced below. A request that changed nothing, such as one answered ">NOT FOUND",
    // keeps its own reply.
    process();
  } else if (!registry.ChangeAndSave(ChangedFileId(type, node->param, node->payload), process)) {
    std::fprintf(stderr,
                 "tmworker: saving %s failed; request 0x%X on file %u is "
                 "refused and the file's record is as before\n",
                 registry.GetPath().c_str(), static_cast<unsigned>(type),
                 static_cast<unsigned>(ChangedFileId(type, node->param, node->payload)));
    // A removal that did not happen has its own answer.
    reply = type == kMsgRemoveFile ? Text(kReplyError) : Error();
  }
  if (reply.type == kMsgError) {
    // The node is moved away here, so the return is needed to keep it from being answered a second
    // time.
    service.SendErrorReply(std::move(node));
    return;
  }
  service.SendReplyPayload(std::move(node), reply.type, 0, std::move(reply.payload));
}

}  // namespace vorn
