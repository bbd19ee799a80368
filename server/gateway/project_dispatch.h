// CProjectDispatch: every URL under "/project", as ReadProjectTarget
// (project_target.h) reads the request's target:
//   <group id>[/<command>][?<query>]
// The caller needs a session and a role in the group (1 translator, 2
// project leader, 3 reviewer); every request that passes that test gets or
// starts the group's worker. Pages, the member list, the header files of
// uploads and the upload step itself are answered at once; worker commands
// are queued on the group's link and answered later by its reader thread.
//
// The query is decoded once: "+" becomes a blank, then ParseQueryString
// splits and %-decodes the pairs; the query text forwarded to the worker
// keeps its %-escapes. A query that carries its own "role" pair is emptied
// before it is forwarded, and the server appends "&role=1" (full rights)
// where the caller's role grants them.
//
// Refusals are false with a reason (CHttpContext::Refuse: the server
// answers 400 and may log why); refusals in words are
// "text/plain" answers. A caller who is not a member of the group and asks
// for one of the pages (the project page, "browse_tm", "browse_mt") gets
// the same status 400, with a short page in words that says why.
//
// One process-wide instance; it keeps no state between requests apart from
// its three page templates. Runs on the engine's threads.

#ifndef VORN_SERVER_GATEWAY_PROJECT_DISPATCH_H_
#define VORN_SERVER_GATEWAY_PROJECT_DISPATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/web/html/html_template.h"
#include "server/web/http_dispatch.h"
#include "server/web/program_folder_dispatch.h"

namespace vorn {

class CProjectServerInterface;

// Inflating an upload's document part stops beyond this (bytes): 32 MiB of
// hostile input can announce far more than any real document.
constexpr size_t kMaxInflatedUploadBytes = 512u * 1024 * 1024;

// The answer when the caller may not upload.
extern const char kUploadMsgNoRight[];  // "当前用户没有上传文件的权限。"

class CProjectDispatch : public CHttpDispatch, public CProgramFolderDispatchInterface {
 public:
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* rest) override;
  void LoadFiles(const std::string& program_folder) override;

  // Writes `header` (when not empty) and then `data` to `path`, created or
  // truncated. True only when every write succeeded.
  static bool SaveFile(const std::string& path, std::string_view data, std::string_view header);

 private:
  CHtmlTemplate project_info_;
  CHtmlTemplate browse_tm_;
  CHtmlTemplate browse_mt_;
};

extern CProjectDispatch g_project_dispatch;

// At server start: the worker registry gets the server; the result is the
// handler to bind to the prefix "/project".
CHttpDispatch* RegisterProjectHandler(CProjectServerInterface* server);

// The zlib stream of an upload, inflated: 0, or a non-zero zlib status
// (-3 damaged, unfinished or beyond kMaxInflatedUploadBytes; -4 memory).
int InflateBuffer(std::string* out, const void* bytes, size_t length);

// The 16-byte head of the document file the server writes for an upload:
// "DB", version 256 (u16 LE), one entry (u32 LE), "FILE", 0 (u32).
//   44 42 00 01 01 00 00 00 46 49 4C 45 00 00 00 00
extern const char kUploadDocumentHead[16];

}  // namespace vorn

#endif  // VORN_SERVER_GATEWAY_PROJECT_DISPATCH_H_
