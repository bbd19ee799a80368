#include "server/vornserver/vorn_web_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include "server/gateway/module_interface.h"
#include "server/gateway/project_dispatch.h"
#include "server/gateway/project_module_registry.h"
#include "server/portal/article_dispatch.h"
#include "server/portal/forum_dispatch.h"
#include "server/portal/group_dispatch.h"
#include "server/portal/mail_dispatch.h"
#include "server/portal/message_dispatch.h"
#include "server/portal/navigator_dispatch.h"
#include "server/portal/start_page_dispatch.h"
#include "server/portal/tag_list_dispatch.h"
#include "server/portal/upload_dispatch.h"
#include "server/portal/user_dispatch.h"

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
  sessions_.Link(&online_users_, [this](const std::set<int32_t>& ids) { RemoveUnattachedResources(ids); });
  file_dispatch_.SetCache(&static_files_);
}

CVORNWebServer::~CVORNWebServer() {
  // The engine's threads call back into this object: they must end before
  // any member of it goes.
  Stop();
  // The sink points at this object's log.
  if (store_errors_to_log_) SetStoreErrorSink(nullptr);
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
    guards_.push_back(std::make_unique<CCrossSiteGuardDispatch>(handler, route.guard, route.is_page));
    handler = guards_.back().get();
  }
  if (route.kind == RouteEntry::kPrefix) {
    AddPrefixRoute(route.path, handler);
  } else {
    AddExactRoute(route.path, handler);
  }
}

void CVORNWebServer::RegisterDispatchers() {
  // The portal's handlers are process-wide objects; the login pair belongs
  // to this server's stores. The fourth column is who may send the route's
  // state-changing requests (cross_site_guard.h); none for routes that only
  // read.
  using enum RouteEntry::Kind;
  using enum GuardRule;
  const std::vector<RouteEntry> table = {
      {kExact, "/", &g_default_page_dispatch},
      {kExact, "/login", &login_dispatch_, kClientsOrScript},
      {kExact, "/logout", &logout_dispatch_, kClientsOrScript},
      {kExact, "/navigator", &g_navigator_dispatch},
      {kExact, "/user_panel", &g_user_panel_dispatch},
      {kExact, "/version", &g_version_dispatch},
      {kExact, "/homepage", &g_homepage_dispatch, kSessionHandover},
      {kExact, "/home", &g_home_dispatch},
      {kExact, "/getuserlist", &g_get_userlist_dispatch},
      {kExact, "/add_user", &g_add_user_dispatch, kScriptOnly},
      {kExact, "/remove_user", &g_remove_user_dispatch, kScriptOnly},
      {kExact, "/disable_user", &g_disable_user_dispatch, kScriptOnly},
      {kExact, "/enable_user", &g_enable_user_dispatch, kScriptOnly},
      {kExact, "/set_password", &g_set_password_dispatch, kScriptOnly},
      {kExact, "/set_user_comment", &g_set_user_comment_dispatch, kScriptOnly},
      {kExact, "/getgrouplist", &g_get_group_list_dispatch},
      {kExact, "/getgroupinfo", &g_get_group_info_dispatch},
      {kExact, "/add_group", &g_add_group_dispatch, kScriptOnly},
      {kExact, "/remove_group", &g_remove_group_dispatch, kScriptOnly},
      {kExact, "/update_group_info", &g_update_group_info_dispatch, kScriptOnly},
      {kExact, "/add_member", &g_add_group_member_dispatch, kScriptOnly},
      {kExact, "/remove_member", &g_remove_group_member_dispatch, kScriptOnly},
      {kExact, "/get_member_list", &g_get_member_list_dispatch},
      {kExact, "/get_tag_list", &g_get_tag_list_dispatch},
      {kExact, "/set_tag_list", &g_set_tag_list_dispatch, kScriptOnly},
      {kExact, "/new_article", &g_new_article_dispatch, kScriptOnly},
      {kExact, "/update_article", &g_update_article_dispatch, kScriptOnly},
      {kExact, "/set_article_attr", &g_set_article_attr_dispatch, kScriptOnly},
      {kExact, "/remove_article", &g_remove_article_dispatch, kScriptOnly},
      {kExact, "/new_comment", &g_new_comment_dispatch, kScriptOnly},
      {kExact, "/update_comment", &g_update_comment_dispatch, kScriptOnly},
      {kExact, "/remove_comment", &g_remove_comment_dispatch, kScriptOnly},
      {kExact, "/get_comment_info", &g_get_comment_info_dispatch},
      {kPrefix, "/articles", &g_articles_dispatch},
      {kPrefix, "/upload", &g_upload_dispatch, kScriptOnlyWrites},
      {kPrefix, "/mail", &g_mail_dispatch},
      {kExact, "/send_mail", &g_send_mail_dispatch, kScriptOnly},
      {kExact, "/get_mail", &g_get_mail_dispatch, kScriptOnly},
      {kExact, "/remove_mail", &g_remove_mail_dispatch, kScriptOnly},
      {kExact, "/new_mail", &g_new_mail_dispatch},
      {kPrefix, "/message", &g_message_dispatch},
      {kExact, "/get_new_message", &g_get_new_message_dispatch},
      {kExact, "/get_message", &g_get_message_dispatch},
      {kExact, "/send_message", &g_send_message_dispatch, kScriptOnly},
      {kExact, "/clear_message", &g_clear_message_dispatch, kScriptOnly},
      {kPrefix, "/forum", &g_forum_dispatch},
      {kExact, "/new_topic", &g_new_topic_dispatch, kScriptOnly},
      {kExact, "/update_topic", &g_update_topic_dispatch, kScriptOnly},
      {kExact, "/set_topic_attr", &g_set_topic_attr_dispatch, kScriptOnly},
      {kExact, "/remove_topic", &g_remove_topic_dispatch, kScriptOnly},
      {kExact, "/new_reply", &g_new_reply_dispatch, kScriptOnly},
      {kExact, "/remove_reply", &g_remove_reply_dispatch, kScriptOnly},
      {kExact, "/recent_topics", &g_recent_topics_dispatch},
      {kPrefix, "/project", RegisterProjectHandler(this), kClientsOrScript, &IsProjectPageUrl},
  };
  routes_.insert(routes_.begin(), table.begin(), table.end());
  for (const RouteEntry& route : routes_) Bind(route);
}

bool CVORNWebServer::Start() {
  if (started_) return false;
  started_ = true;
  config_.Load(program_folder_);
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
  if (!user_store_.Initialize() || !image_store_.Initialize() || !tags_.Load() || !documents_.Load() ||
      !messages_.CreateDatabase(program_folder_ + "database/message.dbf")) {
    return false;
  }

  for (const auto& file : kPreloadedFiles) AddStaticFile(&static_files_, file[0], program_folder_ + file[1]);
  tags_.PurgeUnused();

  RegisterDispatchers();
  for (const RouteEntry& route : routes_) {
    if (auto* reader = dynamic_cast<CProgramFolderDispatchInterface*>(route.handler)) {
      reader->LoadFiles(program_folder_);
    }
  }

  file_dispatch_.SetDocumentRoot(program_folder_ + "web");
  SetDefaultDispatch(&file_dispatch_);

  Log("Server start");
  password_checks_.Start([this] { database_->AttachThread(); }, [this] { database_->DetachThread(); });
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
  if (!request->GetCookie("SESSIONID", &id) || sessions_.Find(id, request->peer_ipv4(), &session) == nullptr ||
      session.online_user == nullptr) {
    return false;
  }
  if (!upload_slots_.BindLargeRequest(request, request->url(), length, session.online_user->user_id())) return false;
  request->SetBodyOwner(this);
  return true;
}

void CVORNWebServer::ReleaseRequestBody(CHttpRequest* request) { upload_slots_.ReleaseRequest(request); }

CSessionInfo* CVORNWebServer::GetSession(CConnection* connection, CSessionInfo* record) {
  return LookUpSession(&sessions_, connection, record);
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
