#include "server/vornserver/vorn_web_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include "server/gateway/module_interface.h"
#include "server/gateway/project_dispatch.h"
#include "server/gateway/project_module_registry.h"
#include "server/gateway/project_target.h"
#include "server/portal/article_dispatch.h"
#include "server/portal/forum_dispatch.h"
#include "server/portal/group_dispatch.h"
#include "server/portal/mail_dispatch.h"
#include "server/portal/message_dispatch.h"
#include "server/portal/navigator_dispatch.h"
#include "server/portal/start_page_dispatch.h"
#include "server/portal/status_page.h"
#include "server/portal/tag_list_dispatch.h"
#include "server/portal/upload_dispatch.h"
#include "server/portal/user_dispatch.h"
#include "server/web/html/posted_html.h"
#include "shared/query_string.h"

namespace vorn {

namespace {

// A project worker's link in the server's list.
class CProjectWorkerLink : public CWorkerLinkInterface {
 public:
  explicit CProjectWorkerLink(std::unique_ptr<CModuleInterface> link) : link_(std::move(link)) {}
  void SendSaveAndQuit() override { link_->SendSaveAndQuit(); }
  void BeginStopLink() override { link_->BeginStop(); }
  void StopLink() override { link_->Stop(); }

 private:
  std::unique_ptr<CModuleInterface> link_;
};

// "/login" with credentials in its query is a command: no posted address
// may name it. Without them it is a page (it logs nobody in).
const char* ReadLoginTarget(const RequestTarget& target, const std::string& method,
                            GuardedTarget* out) {
  (void)method;
  out->page = true;
  QueryParamList pairs;
  ParseQueryString(&pairs, PlusAsBlank(target.query));
  out->command =
      GetQueryValue(pairs, "username") != nullptr || GetQueryValue(pairs, "password") != nullptr;
  return nullptr;
}

// The project page and the browse pages are pages; every other word a
// command (project_target.h).
const char* ReadProjectRoute(const RequestTarget& target, const std::string& method,
                             GuardedTarget* out) {
  ProjectTarget project;
  const char* unread = ReadProjectTarget(target, method, &project);
  out->word = project.word;
  if (unread != nullptr) return unread;
  out->page = project.kind != ProjectTarget::kCommand;
  out->command = project.kind == ProjectTarget::kCommand;
  return nullptr;
}

}  // namespace

const char* const CVORNWebServer::kPreloadedFiles[5][2] = {
    {"/jquery/jquery-ui.min.js", "web/jquery/jquery-ui.min.js"},
    {"/jquery/jquery.min.js", "web/jquery/jquery.min.js"},
    {"/jquery/jquery.dataTables.min.js", "web/jquery/jquery.dataTables.min.js"},
    {"/css/base.css", "web/css/base.css"},
    {"/css/data_table.css", "web/css/data_table.css"},
};

CVORNWebServer::CVORNWebServer(std::string program_folder, CSystemDatabase* database)
    : program_folder_(std::move(program_folder)),
      database_(database),
      user_store_(database),
      accounts_(&user_store_),
      online_users_(&accounts_),
      image_store_(database, program_folder_ + "upload/"),
      tags_(database),
      documents_(database, &image_store_, &tags_),
      login_dispatch_(&sessions_, &online_users_, &accounts_, &password_checks_),
      logout_dispatch_(&sessions_) {
  sessions_.Link(&online_users_,
                 [this](const std::set<int32_t>& ids) { RemoveUnattachedResources(ids); });
  file_dispatch_.SetCache(&static_files_);
  // The portal shows its own pages in its content frame; no page of another
  // origin (another port of its host name included) may show them logged in
  // under its own, where a click meant for that page would land on the
  // portal's buttons.
  AddAnswerHeader("X-Frame-Options", "SAMEORIGIN");
  AddAnswerHeader("Content-Security-Policy", "frame-ancestors 'self'");
}

CVORNWebServer::~CVORNWebServer() {
  // The engine's threads call back into this object: they must end before
  // any member of it goes.
  Stop();
  // The sink points at this object's log.
  if (store_errors_to_log_) SetStoreErrorSink(nullptr);
  if (judges_posted_html_) SetPostedHtmlCommandTest(nullptr);
}

void CVORNWebServer::AddRoutes(const std::vector<RouteEntry>& routes) {
  routes_.insert(routes_.end(), routes.begin(), routes.end());
}

void CVORNWebServer::AddStartNotes(const std::vector<std::string>& notes) {
  start_notes_.insert(start_notes_.end(), notes.begin(), notes.end());
}

void CVORNWebServer::Bind(const RouteEntry& route) {
  CHttpDispatch* handler = route.handler;
  if (route.guard != GuardRule::kNone) {
    guards_.push_back(
        std::make_unique<CCrossSiteGuardDispatch>(handler, route.guard, route.read_target));
    handler = guards_.back().get();
  }
  if (route.kind == RouteEntry::kPrefix) {
    AddPrefixRoute(route.path, handler);
  } else {
    AddExactRoute(route.path, handler);
  }
}

bool CVORNWebServer::NamesCommand(const RequestTarget& target) const {
  const auto* guard = dynamic_cast<const CCrossSiteGuardDispatch*>(FindRoute(target).handler);
  return guard != nullptr && guard->NamesCommand(target);
}

bool CVORNWebServer::RegisterDispatchers() {
  // The portal's handlers are process-wide objects; the login pair belongs
  // to this server's stores. `.guard` is who may send the route's state-changing
  // requests (cross_site_guard.h); kNone for routes that only read,
  // written out on each row.
  using enum RouteEntry::Kind;
  using enum GuardRule;
  const std::vector<RouteEntry> table = {
      {.path = "/", .handler = &g_default_page_dispatch, .guard = kNone},
      {.path = "/login",
       .handler = &login_dispatch_,
       .guard = kLogin,
       .read_target = &ReadLoginTarget},
      {.path = "/logout", .handler = &logout_dispatch_, .guard = kClientsOrScript},
      {.path = "/navigator", .handler = &g_navigator_dispatch, .guard = kNone},
      {.path = "/user_panel", .handler = &g_user_panel_dispatch, .guard = kNone},
      {.path = "/version", .handler = &g_version_dispatch, .guard = kNone},
      {.path = "/homepage", .handler = &g_homepage_dispatch, .guard = kSessionHandover},
      {.path = "/home", .handler = &g_home_dispatch, .guard = kNone},
      {.path = "/getuserlist", .handler = &g_get_userlist_dispatch, .guard = kNone},
      {.path = "/add_user", .handler = &g_add_user_dispatch, .guard = kScriptOnly},
      {.path = "/remove_user", .handler = &g_remove_user_dispatch, .guard = kScriptOnly},
      {.path = "/disable_user", .handler = &g_disable_user_dispatch, .guard = kScriptOnly},
      {.path = "/enable_user", .handler = &g_enable_user_dispatch, .guard = kScriptOnly},
      {.path = "/set_password", .handler = &g_set_password_dispatch, .guard = kScriptOnly},
      {.path = "/set_user_comment", .handler = &g_set_user_comment_dispatch, .guard = kScriptOnly},
      {.path = "/getgrouplist", .handler = &g_get_group_list_dispatch, .guard = kNone},
      {.path = "/getgroupinfo", .handler = &g_get_group_info_dispatch, .guard = kNone},
      {.path = "/add_group", .handler = &g_add_group_dispatch, .guard = kScriptOnly},
      {.path = "/remove_group", .handler = &g_remove_group_dispatch, .guard = kScriptOnly},
      {.path = "/update_group_info",
       .handler = &g_update_group_info_dispatch,
       .guard = kScriptOnly},
      {.path = "/add_member", .handler = &g_add_group_member_dispatch, .guard = kScriptOnly},
      {.path = "/remove_member", .handler = &g_remove_group_member_dispatch, .guard = kScriptOnly},
      {.path = "/get_member_list", .handler = &g_get_member_list_dispatch, .guard = kNone},
      {.path = "/get_tag_list", .handler = &g_get_tag_list_dispatch, .guard = kNone},
      {.path = "/set_tag_list", .handler = &g_set_tag_list_dispatch, .guard = kScriptOnly},
      {.path = "/new_article", .handler = &g_new_article_dispatch, .guard = kScriptOnly},
      {.path = "/update_article", .handler = &g_update_article_dispatch, .guard = kScriptOnly},
      {.path = "/set_article_attr", .handler = &g_set_article_attr_dispatch, .guard = kScriptOnly},
      {.path = "/remove_article", .handler = &g_remove_article_dispatch, .guard = kScriptOnly},
      {.path = "/new_comment", .handler = &g_new_comment_dispatch, .guard = kScriptOnly},
      {.path = "/update_comment", .handler = &g_update_comment_dispatch, .guard = kScriptOnly},
      {.path = "/remove_comment", .handler = &g_remove_comment_dispatch, .guard = kScriptOnly},
      {.path = "/get_comment_info", .handler = &g_get_comment_info_dispatch, .guard = kNone},
      {.kind = kPrefix, .path = "/articles", .handler = &g_articles_dispatch, .guard = kNone},
      {.kind = kPrefix,
       .path = "/upload",
       .handler = &g_upload_dispatch,
       .guard = kScriptOnlyWrites},
      {.kind = kPrefix, .path = "/mail", .handler = &g_mail_dispatch, .guard = kNone},
      {.path = "/send_mail", .handler = &g_send_mail_dispatch, .guard = kScriptOnly},
      {.path = "/get_mail", .handler = &g_get_mail_dispatch, .guard = kScriptOnly},
      {.path = "/remove_mail", .handler = &g_remove_mail_dispatch, .guard = kScriptOnly},
      {.path = "/new_mail", .handler = &g_new_mail_dispatch, .guard = kNone},
      {.kind = kPrefix, .path = "/message", .handler = &g_message_dispatch, .guard = kNone},
      {.path = "/get_new_message", .handler = &g_get_new_message_dispatch, .guard = kNone},
      {.path = "/get_message", .handler = &g_get_message_dispatch, .guard = kNone},
      {.path = "/send_message", .handler = &g_send_message_dispatch, .guard = kScriptOnly},
      {.path = "/clear_message", .handler = &g_clear_message_dispatch, .guard = kScriptOnly},
      {.kind = kPrefix, .path = "/forum", .handler = &g_forum_dispatch, .guard = kNone},
      {.path = "/new_topic", .handler = &g_new_topic_dispatch, .guard = kScriptOnly},
      {.path = "/update_topic", .handler = &g_update_topic_dispatch, .guard = kScriptOnly},
      {.path = "/set_topic_attr", .handler = &g_set_topic_attr_dispatch, .guard = kScriptOnly},
      {.path = "/remove_topic", .handler = &g_remove_topic_dispatch, .guard = kScriptOnly},
      {.path = "/new_reply", .handler = &g_new_reply_dispatch, .guard = kScriptOnly},
      {.path = "/remove_reply", .handler = &g_remove_reply_dispatch, .guard = kScriptOnly},
      {.path = "/recent_topics", .handler = &g_recent_topics_dispatch, .guard = kNone},
      {.kind = kPrefix,
       .path = "/project",
       .handler = RegisterProjectHandler(this),
       .guard = kClientsOrScript,
       .read_target = &ReadProjectRoute},
  };
  routes_.insert(routes_.begin(), table.begin(), table.end());
  for (const RouteEntry& route : routes_) {
    // A route nobody thought about is no route that only reads.
    if (route.guard == GuardRule::kUnset) {
      LogString("Route " + route.path + " names no guard: the server does not start");
      return false;
    }
  }
  for (const RouteEntry& route : routes_) Bind(route);
  return true;
}

bool CVORNWebServer::Start() {
  if (started_) return false;
  started_ = true;
  config_.Load(program_folder_);
  SetLogRefusals(config_.log_refusals());
  log_.SetFolder(program_folder_ + "log");
  // A failed database step is an event the operator must find later, not
  // only a line on a terminal nobody watches: it goes into the log, and
  // still to stderr for a server run in the foreground.
  SetStoreErrorSink([this](std::string_view text) {
    std::fprintf(stderr, "store error: %.*s\n", static_cast<int>(text.size()), text.data());
    LogString("Store error: " + std::string(text));
  });
  store_errors_to_log_ = true;
  for (const std::string& note : start_notes_) LogString("Database: " + note);

  user_store_.SetInitialAdminDigest(config_.admin_digest());
  if (!user_store_.Initialize() || !image_store_.Initialize() || !tags_.Load() ||
      !documents_.Load() || !messages_.CreateDatabase(program_folder_ + "database/message.dbf")) {
    return false;
  }

  for (const auto& file : kPreloadedFiles)
    AddStaticFile(&static_files_, file[0], program_folder_ + file[1]);
  tags_.PurgeUnused();

  if (!RegisterDispatchers()) return false;
  SetPostedHtmlCommandTest(this);
  judges_posted_html_ = true;
  for (const RouteEntry& route : routes_) {
    if (auto* reader = dynamic_cast<CProgramFolderDispatchInterface*>(route.handler)) {
      reader->LoadFiles(program_folder_);
    }
  }

  file_dispatch_.SetDocumentRoot(program_folder_ + "web");
  SetDefaultDispatch(&file_dispatch_);

  Log("Server start");
  password_checks_.Start([this] { database_->AttachThread(); },
                         [this] { database_->DetachThread(); });
  if (StartServer(static_cast<uint16_t>(config_.port()))) return true;
  // Most often another program holds the port: the operator reads it here.
  LogString("Server cannot listen on port " + std::to_string(config_.port()));
  return false;
}

void CVORNWebServer::Stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  CServerBase::Stop();
  password_checks_.Stop();
  // No worker starts any more; the links below stop theirs.
  g_project_modules.SetServer(nullptr);
  sessions_.RemoveAll();
  std::vector<std::unique_ptr<CWorkerLinkInterface>> links;
  {
    std::lock_guard<std::mutex> lock(links_mu_);
    links.swap(worker_links_);
  }
  // All at once: the workers save side by side, and the stop waits for the
  // slowest one only.
  for (auto& link : links) link->BeginStopLink();
  for (auto& link : links) link->StopLink();
  links.clear();
  Log("Server shutdown");
  if (judges_posted_html_) SetPostedHtmlCommandTest(nullptr);
  judges_posted_html_ = false;
  log_.Flush();
  messages_.Close();
}

void CVORNWebServer::NotifyEndSession() {
  std::lock_guard<std::mutex> lock(links_mu_);
  for (auto& link : worker_links_) link->SendSaveAndQuit();
}

void CVORNWebServer::AddWorkerLink(std::unique_ptr<CWorkerLinkInterface> link) {
  std::lock_guard<std::mutex> lock(links_mu_);
  worker_links_.push_back(std::move(link));
}

void CVORNWebServer::AddModule(std::unique_ptr<CModuleInterface> link) {
  AddWorkerLink(std::make_unique<CProjectWorkerLink>(std::move(link)));
}

bool CVORNWebServer::CheckRequestSize(CHttpRequest* request, uint32_t length) {
  if (length <= kMaxPlainBodyBytes) return true;
  std::string id;
  CSessionInfo session;
  if (!request->GetCookie("SESSIONID", &id) ||
      sessions_.Find(id, request->peer_ipv4(), &session) == nullptr ||
      session.online_user == nullptr) {
    return false;
  }
  if (!upload_slots_.BindLargeRequest(request, request->url(), length,
                                      session.online_user->user_id()))
    return false;
  request->SetBodyOwner(this);
  return true;
}

void CVORNWebServer::ReleaseRequestBody(CHttpRequest* request) {
  upload_slots_.ReleaseRequest(request);
}

CSessionInfo* CVORNWebServer::GetSession(CConnection* connection, CSessionInfo* record) {
  return LookUpSession(&sessions_, connection, record);
}

std::string CVORNWebServer::StatusPage(CConnection* connection, int code) {
  CHttpContext* context = GetContext(connection);
  if (context == nullptr) return std::string();
  CHttpRequest& request = context->request();
  const bool navigation = IsBrowserNavigation(request);
  const bool browser = navigation || HasScriptHeader(request);
  // The second cookie may be one a page of another port set for a deeper
  // path, which the login never meets: the refusal itself drops it, and
  // the page opened again finds the portal's own alone.
  if (code == 400 && browser && request.CountCookies(kSessionCookie) > 1)
    ExpirePlantedSessionCookies(request, context->target().path, &context->response());
  if (!browser || (code != 400 && !navigation)) return std::string();
  StatusPageFacts facts;
  CSessionInfo session;
  // Looked up again after the handler's answer was cleared: the script's
  // headers that say why there is no session go onto the refusal.
  facts.logged_in =
      LookUpSession(&sessions_, connection, &session, nullptr, &facts.end) != nullptr &&
      session.online_user != nullptr;
  if (!navigation) return std::string();
  facts.host = RequestHostName(request);
  facts.target = context->target();
  facts.refusal_text = context->refusal_text();
  return StatusPageHtml(code, facts);
}

void CVORNWebServer::OnWorkerThreadStart() {
  database_->AttachThread();
  messages_.OpenThreadMessageConnection();
}

void CVORNWebServer::OnWorkerThreadEnd() {
  messages_.CloseThreadMessageConnection();
  database_->DetachThread();
}

void CVORNWebServer::RemoveUnattachedResources(const std::set<int32_t>& image_ids) {
  image_store_.RemoveUnattached(image_ids);
}

bool CVORNWebServer::Log(const char* text) {
  if (!log_settings_.enabled) return true;
  return log_.Write(text);
}

bool CVORNWebServer::LogString(const std::string& text) {
  if (!log_settings_.enabled) return true;
  return log_.WriteString(text);
}

}  // namespace vorn
