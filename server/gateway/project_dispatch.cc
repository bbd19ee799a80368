#include "server/gateway/project_dispatch.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/files.h"
#include "platform/utf.h"
#include "server/gateway/module_interface.h"
#include "server/gateway/project_module_registry.h"
#include "server/gateway/project_replies.h"
#include "server/gateway/project_server.h"
#include "server/gateway/upload_slots.h"
#include "server/store/user_records.h"
#include "server/store/user_store.h"
#include "server/web/html/html_entities.h"
#include "server/web/http_context.h"
#include "server/web/session/online_user.h"
#include "server/web/session/session_store.h"
#include "server/web/web_server.h"
#include "shared/binary_io.h"
#include "shared/document_compression.h"
#include "shared/query_string.h"

namespace vorn {

CProjectDispatch g_project_dispatch;

const char kUploadMsgNoRight[] = "当前用户没有上传文件的权限。";
const char kUploadDocumentHead[16] = {'D', 'B', 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
                                      'F', 'I', 'L',  'E',  0x00, 0x00, 0x00, 0x00};

namespace {

constexpr const char* kInitVariablesMarker = "<!--#include init_variables-->";
constexpr const char* kProjectNameMarker = "<!--#include project_name-->";
// Appended to a forwarded query for callers with full rights.
constexpr const char* kRoleTail = "&role=1";

// The signed decimal integer a text begins with; 0 when it begins with
// none. Values beyond 32 bits are clamped.
int32_t LeadingInt(const std::string* text) {
  if (text == nullptr) return 0;
  errno = 0;
  long long value = std::strtoll(text->c_str(), nullptr, 10);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

bool AnswerText(CWebServer* server, CServerBase::CConnection* connection, std::string text,
                const char* content_type = "text/plain") {
  CHttpResponse& response = CWebServer::GetContext(connection)->response();
  response.SetBody(std::move(text));
  response.AddHeader("Content-Type", content_type);
  server->SendResponse(connection);
  return true;
}

// Everything a command needs about one request.
struct ProjectRequest {
  CWebServer* server = nullptr;
  CServerBase::CConnection* connection = nullptr;
  CProjectServerInterface* host = nullptr;
  CModuleInterface* link = nullptr;
  int32_t group_id = 0;
  int32_t user_id = 0;
  int32_t role = 0;
  std::u16string group_name;
  std::string query;  // after "+" -> blank and the "role" rule; %-escapes kept
  QueryParamList pairs;
  const std::string* body = nullptr;
  const CHtmlTemplate* project_info = nullptr;
  const CHtmlTemplate* browse_tm = nullptr;
  const CHtmlTemplate* browse_mt = nullptr;

  bool leader_or_reviewer() const { return role == kRoleLeader || role == kRoleReviewer; }
  bool leader() const { return role == kRoleLeader; }
  std::string QueryWithTail(bool full_rights) const { return full_rights ? query + kRoleTail : query; }
  const std::string* Value(std::string_view name) const { return GetQueryValue(pairs, name); }

  bool Queue(std::string_view word, std::string_view payload, int32_t param) const {
    return PostProjectRequest(link, server, connection, word, payload, param);
  }
  bool QueueWithBody(std::string_view word, std::string_view text, int32_t param) const {
    return PostProjectRequestWithBody(link, server, connection, word, text, param, *body);
  }
};

// The GET commands that go to the worker with the query.
struct QueryCommand {
  const char* command;
  const char* word;
  bool leaders_only;    // roles 2 and 3 only
  bool full_rights_tail;  // "&role=1" for roles 2 and 3
};

const QueryCommand kQueryCommands[] = {
    {"query_tm", "query_tm", false, false},         {"query_mt", "query_mt", false, false},
    {"search_phrase", "search_phrase", false, false}, {"store_tm", "store_tm", false, true},
    {"store_mt", "store_mt", false, true},          {"get_tm_records", "get_tm_record", false, true},
    {"get_mt_records", "get_mt_record", false, true}, {"update_tm", "update_tm", false, true},
    {"update_mt", "update_mt", false, true},        {"confirm_tm", "confirm_tm", true, false},
    {"confirm_mt", "confirm_mt", true, false},      {"remove_tm", "remove_tm", false, true},
    {"remove_mt", "remove_mt", false, true},
};

bool LanguageInRange(int32_t code) { return code >= 1 && code <= 8; }

// "new_tm_database" and "new_mt_database": the pair's Chinese side (2) is
// the memory's target, or either side of a term base.
bool QueueNewDatabase(const ProjectRequest& r, const char* word, bool memory) {
  const std::string* src_text = r.Value("src");
  const std::string* tar_text = r.Value("tar");
  if (src_text == nullptr || tar_text == nullptr) return false;
  const int32_t src = LeadingInt(src_text);
  const int32_t tar = LeadingInt(tar_text);
  if (!LanguageInRange(src) || !LanguageInRange(tar) || src == tar) return false;
  if (memory ? tar != 2 : (src != 2 && tar != 2)) return false;
  return PostProjectCommand(r.link, r.server, r.connection, word, (src << 16) | tar);
}

std::string ProjectNameHtml(const ProjectRequest& r) { return HtmlEscapeWide(r.group_name); }

bool AnswerPage(const ProjectRequest& r, const CHtmlTemplate& page, std::string init_variables) {
  TemplateValues values;
  values[kInitVariablesMarker] = std::move(init_variables);
  values[kProjectNameMarker] = ProjectNameHtml(r);
  std::string html;
  page.Render(&html, values);
  return AnswerText(r.server, r.connection, std::move(html), "text/html");
}

bool AnswerBrowsePage(const ProjectRequest& r, const CHtmlTemplate& page, const char* type_name) {
  const std::string* src = r.Value("src");
  const std::string* tar = r.Value("tar");
  const std::string* type = r.Value("type");
  if (src == nullptr || tar == nullptr || type == nullptr) return false;
  int32_t user_id = 0;
  if (const std::string* user = r.Value("user")) user_id = r.host->user_store().FindUserIdByName(Utf8ToUtf16(*user));
  // Only numbers reach the page script.
  std::string text = "current_group=" + std::to_string(r.group_id) + "; source_language=" +
                     std::to_string(LeadingInt(src)) + "; target_language=" + std::to_string(LeadingInt(tar)) + "; " +
                     type_name + "=" + std::to_string(LeadingInt(type)) + "; role=" + std::to_string(r.role) +
                     "; userid=" + std::to_string(user_id) + ";";
  return AnswerPage(r, page, std::move(text));
}

bool AnswerMemberList(const ProjectRequest& r) {
  std::vector<CSimpleUserInfo> rows;
  r.host->user_store().GetGroupMembers(&rows, r.group_id);
  std::vector<MemberListEntry> entries;
  entries.reserve(rows.size());
  for (const CSimpleUserInfo& row : rows) entries.push_back({row.id, row.role, row.name});
  std::string body;
  BinaryWriter writer(&body);
  if (!WriteMemberList(entries, &writer)) return false;
  return AnswerText(r.server, r.connection, std::move(body), "application/member_list");
}

std::string FilesPath(const ProjectRequest& r, const char* prefix, int64_t file_id) {
  return r.host->program_folder() + "files/" + prefix + std::to_string(file_id) + "." + std::to_string(r.group_id);
}

bool DispatchGet(const ProjectRequest& r, const std::string& command) {
  for (const QueryCommand& entry : kQueryCommands) {
    if (command != entry.command) continue;
    if (entry.leaders_only && !r.leader_or_reviewer()) return false;
    if (r.query.empty()) return false;
    return r.Queue(entry.word, r.QueryWithTail(entry.full_rights_tail && r.leader_or_reviewer()), r.user_id);
  }
  if (command == "mt_list" || command == "tm_list") {
    return PostProjectCommand(r.link, r.server, r.connection, command, r.leader_or_reviewer() ? 0 : r.user_id);
  }
  if (command == "new_tm_database") return QueueNewDatabase(r, "new_tm_database", true);
  if (command == "new_mt_database") return QueueNewDatabase(r, "new_mt_database", false);
  if (command == "browse_tm") return AnswerBrowsePage(r, *r.browse_tm, "tm_type");
  if (command == "browse_mt") return AnswerBrowsePage(r, *r.browse_mt, "mt_type");
  if (command == "get_member_list") return AnswerMemberList(r);
  if (command == "get_file_content") {
    const std::string* id = r.Value("id");
    if (id == nullptr) return false;
    return r.server->SendFile(r.connection, FilesPath(r, "VC", LeadingInt(id)), "application/file_content");
  }
  if (command == "support_remote_file") return AnswerText(r.server, r.connection, ">NOT_SUPPORT", "text/html");
  // Project files: the worker checks assignments itself; a leader's
  // requests carry full rights ("&role=1" for get_file, parameter 0 for the
  // lists, which then show every file).
  if (command == "get_file_list") {
    return PostProjectCommand(r.link, r.server, r.connection, "get_file_list", r.leader() ? 0 : r.user_id);
  }
  if (command == "get_file_info") return r.Queue("get_file_info", r.query, r.leader() ? 0 : r.user_id);
  if (command == "get_file") {
    if (r.query.empty()) return false;
    return r.Queue("get_file", r.QueryWithTail(r.leader()), r.user_id);
  }
  if (command == "remove_file") {
    if (!r.leader()) return false;
    return r.Queue("remove_file", r.query, r.user_id);
  }
  return false;
}

// The upload step: the body posted to a confirmed slot's URL is checked,
// inflated and stored as the worker's document file (and the header part
// as the server's own file); then the worker is told that the upload is
// complete, and its answer goes to the client.
bool HandleUpload(const ProjectRequest& r) {
  const std::string* id_text = r.Value("id");
  if (!r.leader() || r.body->empty() || id_text == nullptr) return false;
  TakenUploadSlot slot;
  if (!r.host->upload_slots().TakeUploadSlot(*id_text, r.group_id, r.user_id, &slot)) {
    return AnswerText(r.server, r.connection, kUploadMsgTimeout);
  }
  const std::string& body = *r.body;
  if (slot.data_size == 0 || body.size() != static_cast<uint64_t>(slot.header_size) + slot.data_size) {
    return AnswerText(r.server, r.connection, kUploadMsgBadInfo);
  }
  const std::string_view header(body.data(), slot.header_size);
  const std::string_view data(body.data() + slot.header_size, slot.data_size);
  if (Utf8ToUtf16(UploadDigestText(header, data)) != slot.file_key) {
    return AnswerText(r.server, r.connection, kUploadMsgBadInfo);
  }
  std::string document;
  if (InflateBuffer(&document, data.data(), data.size()) != 0) {
    return AnswerText(r.server, r.connection, kUploadMsgCannotSave);
  }
  const uint32_t file_id = static_cast<uint32_t>(slot.file_id);
  if (!CProjectDispatch::SaveFile(FilesPath(r, "VD", file_id), document,
                                  std::string_view(kUploadDocumentHead, sizeof(kUploadDocumentHead)))) {
    return AnswerText(r.server, r.connection, kUploadMsgCannotSave);
  }
  const std::string header_path = FilesPath(r, "VC", file_id);
  if (!header.empty()) {
    if (!CProjectDispatch::SaveFile(header_path, header, {})) {
      return AnswerText(r.server, r.connection, kUploadMsgCannotSave);
    }
  } else {
    // A header file left by an earlier upload of this file id would be
    // served as this one's.
    RemoveFile(header_path);
  }
  return r.Queue("upload_completed", Utf16ToUtf8(slot.file_key), slot.file_id);
}

bool DispatchPost(const ProjectRequest& r, const std::string& command) {
  const bool has_body = !r.body->empty();
  if (command == "store_mt" || command == "store_tm") {
    if (r.query.empty() || !has_body) return false;
    return r.QueueWithBody(command == "store_mt" ? "upload_mt" : "upload_tm", r.QueryWithTail(r.leader_or_reviewer()),
                           r.user_id);
  }
  if (command == "get_terms" || command == "get_sentences") {
    if (r.query.empty() || !has_body) return false;
    return r.QueueWithBody(command, r.query, r.user_id);
  }
  if (command == "request_upload") {
    if (!has_body) return false;
    if (!r.leader()) return AnswerText(r.server, r.connection, kUploadMsgNoRight);
    BinaryReader reader(r.body->data(), r.body->size());
    FileInfo record;
    if (!reader.ReadFileInfo(&record)) return false;
    if (const char* message = r.host->upload_slots().ReserveUploadSlot(record, r.group_id, r.user_id)) {
      return AnswerText(r.server, r.connection, message);
    }
    // The worker records the upload and gives the file id; its reply
    // confirms the slot and answers the client (">" and the slot's id).
    return r.QueueWithBody("upload_file", r.query, r.user_id);
  }
  if (command == "upload") return HandleUpload(r);
  if (command == "sync_file") {
    if (r.query.empty() || !has_body) return false;
    return r.QueueWithBody("sync_file", r.QueryWithTail(r.leader()), r.user_id);
  }
  if (command == "update_file_info") {
    if (!r.leader() || !has_body) return false;
    return r.QueueWithBody("update_file_info", r.query, r.user_id);
  }
  return false;
}

// The pages a browser opens: the project page (no command) and the two
// browse pages. Only these get a worded refusal; the other commands are
// called by programs, which go by the status alone.
bool IsPageRequest(const std::string& rest) {
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return true;
  const std::string command = rest.substr(slash + 1, rest.find('?', slash + 1) - slash - 1);
  return command == "browse_tm" || command == "browse_mt";
}

// A caller who is not a member still gets the refusal's status (400), but
// a person in a browser is told why instead of seeing a bare error. An
// administrator may see the group's name, since his group list shows it
// anyway; anybody else learns nothing about a group he is not in.
bool AnswerNotMember(CWebServer* server, CServerBase::CConnection* connection, const COnlineUser& caller,
                     const std::u16string& group_name) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"zh\">\n<head><meta charset=\"utf-8\"><title>不能进入项目</title>"
      "<link rel=\"icon\" href=\"data:,\"><link rel=\"stylesheet\" href=\"/css/base.css\"></head>\n"
      "<body class=\"page\">\n"
      "<h2>不能进入项目</h2>\n<p id=\"reason\">";
  if (caller.HasAdminRole()) {
    html += "您是管理员，但不是项目组“" + HtmlEscapeWide(group_name) +
            "”的成员。只有项目组的成员才能进入项目页面：请先在“群组管理”中把自己加入这个组，再进入项目。";
  } else {
    html += "您不是这个项目组的成员。只有项目组的成员才能进入项目页面：请与项目负责人或管理员联系。";
  }
  html += "</p>\n<p><a href=\"/home?start\">返回首页</a></p>\n</body>\n</html>\n";
  CHttpResponse& response = CWebServer::GetContext(connection)->response();
  response.SetStatus(400, false);
  response.SetBody(std::move(html));
  response.AddHeader("Content-Type", "text/html");
  server->SendResponse(connection);
  return true;
}

// The group id at the start of the rest; 0 when there is none or it is out
// of range.
int32_t LeadingGroupId(const std::string& rest, size_t* end) {
  int64_t value = 0;
  size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
    value = value * 10 + (rest[i] - '0');
    if (value > std::numeric_limits<int32_t>::max()) return 0;
    ++i;
  }
  *end = i;
  return static_cast<int32_t>(value);
}

}  // namespace

void CProjectDispatch::LoadFiles(const std::string& program_folder) {
  struct Page {
    CHtmlTemplate* page;
    const char* file;
  };
  for (const Page& entry : {Page{&project_info_, "project_info.htm"}, Page{&browse_tm_, "browse_tm.htm"},
                            Page{&browse_mt_, "browse_mt.htm"}}) {
    // A page that cannot be read renders as empty text.
    entry.page->Load(program_folder + "templates/" + entry.file);
    entry.page->RegisterPlaceholders({kInitVariablesMarker, kProjectNameMarker});
  }
}

bool CProjectDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection, const std::string& path,
                                const std::string* rest) {
  (void)path;
  CHttpContext* context = CWebServer::GetContext(connection);
  CProjectServerInterface* host = g_project_modules.server();
  if (rest == nullptr || context == nullptr || host == nullptr) return false;
  const std::string& method = context->request().method();
  if (method != "GET" && method != "POST") return false;

  CSessionInfo session;
  if (host->GetSession(connection, &session) == nullptr || session.online_user == nullptr) return false;
  ProjectRequest r;
  r.server = server;
  r.connection = connection;
  r.host = host;
  r.user_id = session.online_user->user_id();
  size_t after_id = 0;
  r.group_id = LeadingGroupId(*rest, &after_id);
  if (r.group_id == 0) return false;
  GROUP_INFO_RECORD group;
  if (!host->user_store().CopyGroupById(r.group_id, &group)) return false;
  r.role = group.GetMemberRole(r.user_id);
  if (r.role == kRoleNone) {
    if (method == "GET" && IsPageRequest(*rest)) {
      return AnswerNotMember(server, connection, *session.online_user, group.name);
    }
    return false;
  }
  r.group_name = group.name;
  r.link = g_project_modules.GetOrStart(r.group_id);
  if (r.link == nullptr) return false;
  r.body = &context->request().body();
  r.project_info = &project_info_;
  r.browse_tm = &browse_tm_;
  r.browse_mt = &browse_mt_;

  const size_t slash = rest->find('/');
  if (slash == std::string::npos) {
    if (method != "GET") return false;
    return AnswerPage(r, project_info_,
                      "current_group=" + std::to_string(r.group_id) + ";" +
                          (r.role == kRoleLeader ? " is_admin=true;" : " is_admin=false;"));
  }
  const size_t mark = rest->find('?', slash + 1);
  const std::string command =
      rest->substr(slash + 1, mark == std::string::npos ? std::string::npos : mark - slash - 1);
  if (mark != std::string::npos) r.query = rest->substr(mark + 1);
  for (char& c : r.query) {
    if (c == '+') c = ' ';
  }
  ParseQueryString(&r.pairs, r.query);
  // Rights come from the session, never from the client's query.
  if (GetQueryValue(r.pairs, "role") != nullptr) r.query.clear();
  return method == "GET" ? DispatchGet(r, command) : DispatchPost(r, command);
}

bool CProjectDispatch::SaveFile(const std::string& path, std::string_view data, std::string_view header) {
  CFile file;
  if (!file.Open(path, CFile::Mode::kCreate)) return false;
  if (!header.empty() && !file.Write(header.data(), header.size())) return false;
  return file.Write(data.data(), data.size());
}

bool IsProjectPageUrl(const std::string* rest) {
  if (rest == nullptr) return false;
  size_t end = 0;
  if (LeadingGroupId(*rest, &end) == 0) return false;
  const std::string_view tail = std::string_view(*rest).substr(end);
  const std::string_view command = tail.substr(0, tail.find('?'));
  return command.empty() || command == "/browse_tm" || command == "/browse_mt";
}

CHttpDispatch* RegisterProjectHandler(CProjectServerInterface* server) {
  g_project_modules.SetServer(server);
  return &g_project_dispatch;
}

int InflateBuffer(std::string* out, const void* bytes, size_t length) {
  return UncompressBuffer(bytes, length, out, kMaxInflatedUploadBytes);
}

}  // namespace vorn
