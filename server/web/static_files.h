// Static files below the web root: the handler that no route takes, the
// cache of preloaded files with their gzip copies, content types by
// extension, and URL path canonicalisation.
//
// Safety: a path is canonicalised ("." and ".." resolved, "/" and "\" both
// separators) and refused when it would climb above the root or holds a zero
// byte; the file is then opened beneath the root so that no symbolic link can
// lead outside it, and only regular files are served.
//
// Threads: the cache and the root are set before the server starts and only
// read afterwards; Dispatch runs on both worker threads at once.

#ifndef VORN_SERVER_WEB_STATIC_FILES_H_
#define VORN_SERVER_WEB_STATIC_FILES_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/served_file.h"
#include "server/web/http_dispatch.h"

namespace vorn {

// A preloaded file: its bytes and their gzip member (level 9), each also as
// a sealed memory file that answers are sent from without copying.
struct StaticFileEntry {
  std::shared_ptr<const std::string> raw;
  std::shared_ptr<const std::string> gzip;
  std::shared_ptr<const CServedFile> raw_file;
  std::shared_ptr<const CServedFile> gzip_file;
};

// URL path (exact, as requested) to its preloaded file.
using StaticFileMap = std::map<std::string, StaticFileEntry>;

// Reads the file (UTF-8 path), compresses it and stores both under the URL
// path, replacing an earlier entry. False when the file cannot be read, is
// empty, or compression fails.
bool AddStaticFile(StaticFileMap* map, const std::string& url_path, const std::string& file_path);
const StaticFileEntry* FindStaticFile(const StaticFileMap& map, const std::string& url_path);

// Content type by the extension after the last "." of the path, compared
// without regard to case; "text/plain" when there is none or it is unknown.
const char* GetMimeType(std::string_view path);

// Resolves "." and ".." segments ("/" and "\" both separate segments) into
// "/a/b". False when the path does not begin with a separator, would climb
// above the root, holds a zero byte, or the result exceeds kMaxCanonicalPath.
constexpr size_t kMaxCanonicalPath = 260;  // bytes
bool CanonicalizeUrlPath(std::string_view path, std::string* canonical);

class CHttpFileTransferDispatch : public CHttpDispatch {
 public:
  // Opens the web root folder (UTF-8). False when it cannot be opened; every
  // file request is then answered 404.
  bool SetDocumentRoot(const std::string& folder);
  // The preloaded files; the map must outlive the server's run.
  void SetCache(const StaticFileMap* cache) { cache_ = cache; }

  // GET only. Refuses (400) other methods and paths that cannot be
  // canonicalised inside the root; answers 404 for anything that is not a
  // regular file below the root.
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override;

 private:
  CDirectoryHandle root_;
  const StaticFileMap* cache_ = nullptr;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_STATIC_FILES_H_
