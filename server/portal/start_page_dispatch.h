// The portal's entry points: the root page "/" (the file "web/index.htm"
// of the program folder), "/homepage" (a client's session handed over to a
// browser), "/version" (the product banner) and "/home" (the start page
// with the newest documents and forum topics, from "templates/home.htm"
// for a logged-in viewer and "templates/intro.htm" without a session).

#ifndef VORN_SERVER_PORTAL_START_PAGE_DISPATCH_H_
#define VORN_SERVER_PORTAL_START_PAGE_DISPATCH_H_

#include <string>
#include <vector>

#include "server/portal/portal_request.h"
#include "server/store/document_store.h"
#include "server/store/tag_dictionary.h"
#include "server/web/html/html_template.h"
#include "server/web/program_folder_dispatch.h"

namespace vorn {

// The one line "/version" answers.
constexpr const char* kVersionBanner = "VORN Translation Server, vornserver 1.06, Linux edition";

// "/": GET only; "web/index.htm" as "text/html" (404 when missing).
// Threads: the folder is set before the first request and only read.
class CDefaultPageDispatch : public CPortalDispatch, public CProgramFolderDispatchInterface {
 public:
  void LoadFiles(const std::string& program_folder) override {
    page_path_ = program_folder + "web/index.htm";
  }
  bool Handle(CPortalRequest& request) override;

 private:
  std::string page_path_;
};

// "/version": any method; the banner as "text/plain".
class CVersionDispatch : public CPortalDispatch {
 public:
  bool Handle(CPortalRequest& request) override;
};

// The session id that a "sid" value encodes: pairs of lower-case hex
// digits give the bytes b0 .. bn and the id is (b0^b1)(b1^b2)..(bn-1^bn);
// b0 is free, and a last odd character is ignored. Other characters count
// as their code minus 87, as "a" to "f" do, so that upper-case digits give
// other bytes.
std::string DecodeSessionParameter(const std::string& sid);

// "/homepage?sid=...": GET; the decoded session must exist and have been
// opened from the connection's address. Opened by the browser, it answers
// "templates/homepage.htm", which sets no cookie: a navigation from another
// site carries no Strict cookie, so the session the browser may hold is not
// to be seen on it. That page's script asks again with the script header,
// and that request carries the browser's cookies: then the "SESSIONID"
// cookie (no expiry) and kBrowserCookie, unless the browser holds another
// user's live session. Threads: as CDefaultPageDispatch.
class CHomepageDispatch : public CPortalDispatch, public CProgramFolderDispatchInterface {
 public:
  void LoadFiles(const std::string& program_folder) override {
    page_path_ = program_folder + "templates/homepage.htm";
  }
  bool Handle(CPortalRequest& request) override;

 private:
  std::string page_path_;
};

// The list of the start page: "<ul>" with one "<li>" a document, linked
// under `link_prefix` ("/articles/" or "/forum/"), its tag text in a span
// when it has one, the title escaped; `empty_text` in a "<div
// class='empty'>" when there is none.
std::string RecentListHtml(CTagDictionary& tags, const std::vector<CDocumentInfo>& documents,
                           const char* link_prefix, const char* empty_text);

// "/home?...": GET with any non-empty query; the start page. The templates
// are read once in LoadFiles, before the engine starts, and only read after.
class CHomeDispatch : public CPortalDispatch, public CProgramFolderDispatchInterface {
 public:
  void LoadFiles(const std::string& program_folder) override;
  bool Handle(CPortalRequest& request) override;

 private:
  CHtmlTemplate home_template_;
  CHtmlTemplate intro_template_;
};

// The process-wide instances the server binds.
extern CDefaultPageDispatch g_default_page_dispatch;
extern CVersionDispatch g_version_dispatch;
extern CHomepageDispatch g_homepage_dispatch;
extern CHomeDispatch g_home_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_START_PAGE_DISPATCH_H_
