// CVORNWebServer: the application's server object, the HTTP server plus
// everything the server owns: the configuration, the server log, the static
// files and their cache, the sessions, the online users, the stores (users,
// images, tags, documents, mail and chat) and the login handlers. The object
// database is opened by the program before the server is built and closed
// after it is gone; each of the engine's two threads attaches to it and
// opens its own mail-store connection for its whole life.
//
// Start, in this order (a store that fails makes it return false before
// anything is logged or listens; the Stop that follows still logs "Server
// shutdown", as every stop does):
//   1. read "config.xml" (the port stays 9001 unless a valid one was read);
//   2. the server log's folder becomes the program folder + "log", and the
//      stores' error sink (store/sqlite/sqlite_database.h) writes into the
//      log ("Store error: <text>") as well as to stderr, until the server
//      object goes; the start notes (AddStartNotes) are logged;
//   3. the stores, each of which must succeed, in this order: the user
//      store (with the configured initial administrator digest; it creates
//      the built-in administrator on an empty database), the image store
//      (it drops images nothing owns), the tag dictionary, the document
//      store (it counts the tags' uses), the mail and chat database
//      "database/message.dbf";
//   4. the five script and style files are preloaded into the cache (a file
//      that fails is simply served from disk), and the tags nothing uses
//      are dropped;
//   5. the route table is bound ("/", "/login", "/logout", "/version", the
//      project gateway's prefix "/project", then any routes given with
//      AddRoutes), state-changing routes behind the cross-site guard; a
//      row that names no guard is logged and Start returns false; the
//      worker registry gets this server, and the posted-HTML check this
//      server's route table (until Stop);
//   6. every handler that reads files below the program folder loads them
//      (CProgramFolderDispatchInterface), before the first request;
//   7. the static files' root becomes the program folder + "web", and they
//      take every request that no route takes;
//   8. "Server start" is logged;
//   9. the password-check pool starts, its threads attached to the object
//      database;
//  10. the engine listens on the port: its result is the result.
//
// Stop, in this order: the engine stops (no handler runs afterwards), the
// password-check pool stops (its waiting jobs are dropped, their
// connections close unanswered), every session is dropped (their
// unattached images go), every worker link is told to stop, then each is
// waited for (a worker that does not end in time is killed, and a failed
// final save is logged) and deleted, "Server shutdown" is logged and the
// log is flushed to
// its file, and the mail database is closed. The destructor stops first,
// so the engine's threads end before any member goes.
//
// Threads: Start, Stop and the destructor on the main thread while no
// engine thread runs; NotifyEndSession from the signal thread at any time
// between them; GetSession and the logging from the completion threads.
// Lock order: the online-user table before the account store; the session
// store calls out only after releasing its lock.

#ifndef VORN_SERVER_VORNSERVER_VORN_WEB_SERVER_H_
#define VORN_SERVER_VORNSERVER_VORN_WEB_SERVER_H_

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/gateway/project_server.h"
#include "server/gateway/upload_slots.h"
#include "server/portal/portal_server.h"
#include "server/store/document_store.h"
#include "server/store/message_store.h"
#include "server/store/resource_store.h"
#include "server/store/system_database.h"
#include "server/store/tag_dictionary.h"
#include "server/store/user_store.h"
#include "server/vornserver/cross_site_guard.h"
#include "server/vornserver/server_config.h"
#include "server/vornserver/user_store_accounts.h"
#include "server/web/program_folder_dispatch.h"
#include "server/web/session/login_dispatch.h"
#include "server/web/session/online_user.h"
#include "server/web/session/password_check_pool.h"
#include "server/web/session/session_store.h"
#include "server/web/static_files.h"
#include "server/web/util/server_log.h"
#include "server/web/web_server.h"

namespace vorn {

// One route of the table.
struct RouteEntry {
  enum Kind { kExact, kPrefix };
  Kind kind = kExact;
  std::string path;  // exact path, or a first segment such as "/articles"
  CHttpDispatch* handler = nullptr;
  // How requests are proved to come from the portal's own scripts before
  // they reach the handler (CCrossSiteGuardDispatch); kNone for routes
  // that only read. Every row names one: Start refuses a row left kUnset.
  GuardRule guard = GuardRule::kUnset;
  // Reads the route's targets as its handler does: which are pages the
  // portal opens in a window or frame (kClientsOrScript), which commands.
  TargetReader read_target = nullptr;
};

// The server's side of a running project worker: what the server needs at
// the end of the desktop session and at stop. The project gateway
// implements it.
class CWorkerLinkInterface {
 public:
  virtual ~CWorkerLinkInterface() = default;
  // Sends the worker the save-and-quit message; the server keeps running.
  virtual void SendSaveAndQuit() = 0;
  // Tells the link to stop (the worker quits) without waiting.
  virtual void BeginStopLink() = 0;
  // Tells the link to stop (the worker quits) and waits for it, within the
  // link's bound on the worker's end.
  virtual void StopLink() = 0;
};

class CVORNWebServer : public CWebServer,
                       public CProjectServerInterface,
                       public CPortalServerInterface,
                       public CCommandTargetTest {
 public:
  // The preloaded files: URL path and file below the program folder.
  static const char* const kPreloadedFiles[5][2];

  // `program_folder` ends in '/'. `database` is open and outlives the
  // server; the thread that calls Start is attached to it.
  CVORNWebServer(std::string program_folder, CSystemDatabase* database);
  ~CVORNWebServer() override;

  // Routes bound after the server's own, in order (a path bound again
  // replaces the earlier handler). Before Start; the handlers must outlive
  // the server's run.
  void AddRoutes(const std::vector<RouteEntry>& routes);
  // Lines about the program's start (what was done with the database files
  // before they opened), logged at Start before the stores load. Before
  // Start.
  void AddStartNotes(const std::vector<std::string>& notes);

  bool Start();

  // The route table as bound (the server's own rows, then AddRoutes'), from
  // Start on.
  const std::vector<RouteEntry>& routes() const { return routes_; }
  // Whether a browser's GET of `target`, sent by a picture or a link, names
  // a command of the route it takes (CCrossSiteGuardDispatch::NamesCommand).
  // The posted-HTML check asks it from Start until Stop; any thread.
  bool NamesCommand(const RequestTarget& target) const override;
  // Safe to call more than once and after a failed Start.
  void Stop();

  // End of the desktop session: every running worker saves and quits;
  // nothing else stops. Any thread.
  void NotifyEndSession();

  // A running worker's link; the server stops and deletes it at Stop.
  void AddWorkerLink(std::unique_ptr<CWorkerLinkInterface> link);

  // The caller's session (see LookUpSession), or null.
  CSessionInfo* GetSession(CConnection* connection, CSessionInfo* record) override;

  // A browser's navigation that is refused or finds nothing gets a page in
  // words (server/portal/status_page.h), which says whether a live session
  // came with it; any other request the status line alone.
  std::string StatusPage(CConnection* connection, int code) override;

  const PasswordDigest& DefaultAdminDigest() const override { return config_.admin_digest(); }

  // The project gateway's side (server/gateway/project_server.h).
  void AddModule(std::unique_ptr<CModuleInterface> link) override;
  CUploadSlotTable& upload_slots() override { return upload_slots_; }

  // A body above 1 MiB is let in only for a reserved upload slot with this
  // URL and length, sent with the session of the slot's user from that
  // user's address; the slot is then bound to the request.
  bool CheckRequestSize(CHttpRequest* request, uint32_t length) override;
  void ReleaseRequestBody(CHttpRequest* request) override;

  // Hands image ids of ended sessions to the image store, which deletes the
  // ones no document or comment owns.
  void RemoveUnattachedResources(const std::set<int32_t>& image_ids);

  bool Log(const char* text) override;
  bool LogString(const std::string& text) override;

  const std::string& program_folder() const override { return program_folder_; }
  const CServerConfig& config() const { return config_; }
  CServerLog& server_log() { return log_; }
  CSessionStore& sessions() override { return sessions_; }
  COnlineUserTable& online_users() override { return online_users_; }
  CUserStoreAccounts& accounts() { return accounts_; }
  CUserStore& user_store() override { return user_store_; }
  CResourceStore& image_store() override { return image_store_; }
  CTagDictionary& tags() override { return tags_; }
  CDocumentStore& documents() override { return documents_; }
  CMessageStore& messages() override { return messages_; }
  CPasswordCheckPool& password_checks() override { return password_checks_; }

 protected:
  // Each engine thread has its own database connection for its whole life.
  void OnWorkerThreadStart() override;
  void OnWorkerThreadEnd() override;

 private:
  // False, with the row logged, when a row names no guard.
  bool RegisterDispatchers();
  void Bind(const RouteEntry& route);

  const std::string program_folder_;
  CServerConfig config_;
  CHttpFileTransferDispatch file_dispatch_;
  StaticFileMap static_files_;
  std::mutex links_mu_;
  std::vector<std::unique_ptr<CWorkerLinkInterface>> worker_links_;  // GUARDED_BY(links_mu_)
  CServerLog log_;
  CLogSettings log_settings_;
  CSystemDatabase* const database_;
  CUserStore user_store_;
  CUserStoreAccounts accounts_;
  COnlineUserTable online_users_;
  CSessionStore sessions_;  // after the online users: it releases into them
  CResourceStore image_store_;
  CTagDictionary tags_;
  CDocumentStore documents_;  // after the images and tags it uses
  CMessageStore messages_;
  CLoginDispatch login_dispatch_;
  CLogoutDispatch logout_dispatch_;
  // After everything its jobs use, so that it goes first (Stop has ended
  // it already; this only guards a path that skipped Stop).
  CPasswordCheckPool password_checks_;
  std::vector<RouteEntry> routes_;
  std::vector<std::string> start_notes_;
  std::vector<std::unique_ptr<CCrossSiteGuardDispatch>> guards_;
  CUploadSlotTable upload_slots_;
  bool store_errors_to_log_ = false;
  bool judges_posted_html_ = false;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace vorn

#endif  // VORN_SERVER_VORNSERVER_VORN_WEB_SERVER_H_
