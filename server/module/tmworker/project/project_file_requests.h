// The eight project-file requests (types 0x1301 to 0x1308) and their
// replies. The dispatcher answers six of them on its own thread and posts
// get_file and sync_file as document jobs (key: the requesting user); both
// paths end in AnswerFileRequest, which sends exactly one reply.
//
// Payload forms (texts are UTF-8):
//   text-and-record      any text, a zero byte, then one FileInfo
//                        (upload_file, update_file_info)
//   query                "name=value&..." up to the first zero byte
//   query-and-document   a query, a zero byte, then a document body
//                        compressed as a zlib stream (sync_file)
//
// Replies: 0x80001001 a zero byte and the stored FileInfo (upload_file);
// 0x80001002 a counted list of FileInfo (get_file_list); 0x80001003 a
// FileInfo (get_file_info) or a compressed document body (get_file,
// sync_file); 0x10001 a text (">OK", ">%d", ">NOT FOUND",
// ">FILE_NOT_FOUND", ">CAN_NOT_SYNC", ">Error", "上传文件超时。"); and the
// error reply (type 3) for every malformed request and every failure.
//
// A "role" of 1 in a query marks a request made with full rights (the
// server sets it and never passes on a client's own): the assignment check
// is skipped and the request works on the shared document.
//
// Thread-safe as far as the registry is: the inline requests run on the
// dispatcher thread, the document jobs on the document job thread.

#ifndef VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_FILE_REQUESTS_H_
#define VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_FILE_REQUESTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "server/module/tmworker/link/module_service_interface.h"

namespace vorn {

class CProjectFileRegistry;

// Replies of the requests.
constexpr char kReplyOk[] = ">OK";
constexpr char kReplyNotFound[] = ">NOT FOUND";
constexpr char kReplyFileNotFound[] = ">FILE_NOT_FOUND";
constexpr char kReplyCanNotSync[] = ">CAN_NOT_SYNC";
constexpr char kReplyError[] = ">Error";
constexpr char kReplyUploadTimedOut[] = "上传文件超时。";

// The answer to one request: a reply type and payload. kMsgError (with an
// empty payload) is the error reply.
struct FileRequestReply {
  uint32_t type = 0;
  std::string payload;
};

// True for the eight project-file message types.
bool IsProjectFileRequest(uint32_t type);
// True for the two that run as document jobs (get_file, sync_file); the
// dispatcher posts them when `param` is not 0 and the payload not empty.
bool IsProjectFileJob(uint32_t type);

// Works out the answer to one request. Never throws: a failure of any kind,
// memory included, gives the error reply.
FileRequestReply ProcessFileRequest(CProjectFileRegistry& registry, uint32_t type, uint32_t param,
                                    std::string_view payload);

// Processes the request in `node` and sends its one reply under the
// request's id. For the dispatcher (inline requests) and the document job
// thread (get_file, sync_file) alike. upload_completed, update_file_info
// and remove_file write the registry file before they answer; when that
// write fails the change is undone (CProjectFileRegistry::ChangeAndSave)
// and answered as refused: the error reply, ">Error" for remove_file.
void AnswerFileRequest(CModuleServiceInterface& service, CProjectFileRegistry& registry,
                       MessageNodePtr node);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_FILE_REQUESTS_H_
