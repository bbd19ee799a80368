// The portal's entry points that need no stores: the root page "/" (the
// file "web/index.htm" of the program folder) and "/version" (the product
// banner). The portal's start pages with their lists come with the stores.

#ifndef VORN_SERVER_PORTAL_START_PAGE_DISPATCH_H_
#define VORN_SERVER_PORTAL_START_PAGE_DISPATCH_H_

#include <string>

#include "server/web/http_dispatch.h"
#include "server/web/program_folder_dispatch.h"

namespace vorn {

// The one line "/version" answers.
constexpr const char* kVersionBanner = "VORN Translation Server, vornserver 1.06, Linux edition";

// "/": GET only; "web/index.htm" as "text/html" (404 when missing).
// Threads: the folder is set before the first request and only read.
class CDefaultPageDispatch : public CHttpDispatch, public CProgramFolderDispatchInterface {
 public:
  void LoadFiles(const std::string& program_folder) override { page_path_ = program_folder + "web/index.htm"; }
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override;

 private:
  std::string page_path_;
};

// "/version": any method; the banner as "text/plain".
class CVersionDispatch : public CHttpDispatch {
 public:
  bool Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                const std::string* argument) override;
};

// The process-wide instances the server binds.
extern CDefaultPageDispatch g_default_page_dispatch;
extern CVersionDispatch g_version_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_START_PAGE_DISPATCH_H_
