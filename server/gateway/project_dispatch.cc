/*
 * Turns an HTTP request for a project group into an answer sent at once or a message queued for
 * the group's worker. Dispatch establishes the caller, the target, the group and the membership,
 * obtains the worker link, and then lets the table row decide: a row with a handler runs it, any
 * other goes through QueueCommand. The same row serves the way back, when the link's threads call
 * its format function to turn a binary reply into the response body. An upload needs two commands
 * in order: the first reserves a slot that the worker's reply confirms, the second takes that
 * slot, stores the files and tells the worker.
 */
#include "server/gateway/project_dispatch.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/utf.h"
#include "server/gateway/module_interface.h"
#include "server/gateway/project_commands.h"
#include "server/gateway/project_module_registry.h"
#include "server/gateway/project_replies.h"
#include "server/gateway/project_server.h"
#include "server/gateway/project_target.h"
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
#include "shared/pipe_message.h"
#include "shared/query_string.h"

namespace vorn {

// The one instance, handed out by RegisterProjectHandler. It holds the page templates that
// LoadFiles fills, and Dispatch lends pointers to them to the browse handlers.
CProjectDispatch g_project_dispatch;

const char kUploadMsgNoRight[] = "当前用户没有上传文件的权限。";
// Written in front of the inflated document by HandleUpload. It holds zero bytes and has no
// terminator, so its length must come from sizeof; read as a C string it would end after two
// bytes.
const char kUploadDocumentHead[16] = {'D', 'B', 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
                                      'F', 'I', 'L',  'E',  0x00, 0x00, 0x00, 0x00};

namespace {

// LoadFiles registers these two texts with each template and AnswerPage uses them as keys for the
// values, so the template files and both functions depend on the exact spelling.
constexpr const char* kInitVariablesMarker = "<!--#include init_variables-->";
constexpr const char* kProjectNameMarker = "<!--#include project_name-->";
// Appended to a forwarded query for callers with full rights.
constexpr const char* kRoleTail = "&role=1";

// The signed decimal integer a text begins with; 0 when it begins with
// none. Values beyond 32 bits are clamped.
int32_t LeadingInt(const std::string* text) {
  // A missing parameter reads as 0, just like text without a leading number, so callers that must
  // tell the two apart test the pointer first.
  if (text == nullptr) return 0;
  errno = 0;
  // Parsing stops at the first character that is no digit: "12abc" gives 12 and "abc" gives 0. A
  // number too large even for 64 bits comes back as the largest long long, so the clamp below
  // still turns it into 2147483647.
  long long value = std::strtoll(text->c_str(), nullptr, 10);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Sends the response before it returns. The result is always true, so a handler can return it
// directly as "this request has been answered".
bool AnswerText(CWebServer* server, CServerBase::CConnection* connection, std::string text,
                const char* content_type = "text/plain") {
  CHttpResponse& response = CWebServer::GetContext(connection)->response();
  response.SetBody(std::move(text));
  response.AddHeader("Content-Type", content_type);
  server->SendResponse(connection);
  return true;
}

}  // namespace

// Everything a command needs about one request.
struct ProjectRequest {
  CWebServer* server = nullptr;
  CServerBase::CConnection* connection = nullptr;
  CHttpContext* context = nullptr;
  CProjectServerInterface* host = nullptr;
  // Set before a handler runs: Dispatch refuses the request when the registry gives no link, so
  // handlers use it without a null check.
  CModuleInterface* link = nullptr;
  int32_t group_id = 0;
  int32_t user_id = 0;
  // Taken from the group's own record for the session's user, not from anything the client sends.
  int32_t role = 0;
  std::u16string group_name;
  std::string query;  // after "+" -> blank and the "role" rule; %-escapes kept
  // Parsed before the "role" rule empties the query text, so a handler can still find its values
  // here when query is empty.
  QueryParamList pairs;
  // Points into the request held by the context and is set before a handler runs; a request
  // without a body gives an empty string, not null.
  const std::string* body = nullptr;
  const CHtmlTemplate* browse_tm = nullptr;
  const CHtmlTemplate* browse_mt = nullptr;

  // kNobody admits no role, so a row whose right column is left at its default is closed to
  // leaders too. The same test serves both the row's right and its full_rights column.
  bool Has(ProjectRight right) const {
    switch (right) {
      case ProjectRight::kNobody:
        return false;
      case ProjectRight::kMember:
        return role != kRoleNone;
      case ProjectRight::kLeaderOrReviewer:
        return role == kRoleLeader || role == kRoleReviewer;
      case ProjectRight::kLeader:
        return role == kRoleLeader;
    }
    // Reached only by a value outside the enumeration, which then grants nothing.
    return false;
  }
  // Null when the query lacks the name. Test for that before LeadingInt where the parameter is
  // required, because LeadingInt reads a missing one as 0.
  const std::string* Value(std::string_view name) const { return GetQueryValue(pairs, name); }
  // False, with the reason the server log gives for the 400.
  bool Refuse(std::string reason) const { return context->Refuse(std::move(reason), user_id); }
  // A queued request, or the refusal of a link that takes none now.
  bool Queued(bool posted) const {
    // Refuse runs only when posting failed. After a successful post the answer belongs to the link
    // and may already be on its way from another thread, so nothing more may be sent for this
    // request here.
    return posted || Refuse("the worker link takes no request (ending or full)");
  }
};

namespace {

// The lower bound also catches text without a number, which LeadingInt turns into 0. The upper
// bound keeps a code well within the 16 bits that QueueNewDatabase gives it.
bool LanguageInRange(int32_t code) { return code >= 1 && code <= 8; }

// "new_tm_database" and "new_mt_database": the pair's Chinese side (2) is
// the memory's target, or either side of a term base.
bool QueueNewDatabase(const ProjectRequest& r, const ProjectCommand& command) {
  const std::string* src_text = r.Value("src");
  const std::string* tar_text = r.Value("tar");
  if (src_text == nullptr || tar_text == nullptr) return r.Refuse("missing src or tar");
  const int32_t src = LeadingInt(src_text);
  const int32_t tar = LeadingInt(tar_text);
  if (!LanguageInRange(src) || !LanguageInRange(tar) || src == tar)
    return r.Refuse("bad language pair");
  // Two table rows share this handler, and the message type tells them apart.
  const bool memory = command.type == kMsgNewTmDatabase;
  // From 1 to 2 is accepted for both kinds. From 2 to 3 is accepted for a term base, since one
  // side is 2, but refused for a memory, whose target must be 2.
  if (memory ? tar != 2 : (src != 2 && tar != 2))
    return r.Refuse("language pair without Chinese where needed");
  // The pair travels in the parameter alone, because neither row sends a payload: the source in
  // the upper 16 bits, the target in the lower. From 1 to 2 gives 65536 + 2 = 65538. The worker
  // therefore does not get the user's id with this message.
  return r.Queued(PostProjectCommand(r.link, r.server, r.connection, command, (src << 16) | tar));
}

// The name may hold characters that mean something in HTML, so it is escaped before AnswerPage
// puts it into the page.
std::string ProjectNameHtml(const ProjectRequest& r) { return HtmlEscapeWide(r.group_name); }

// init_variables is passed on without escaping, so a caller must build it from numbers and fixed
// words, as the project page and AnswerBrowsePage do.
bool AnswerPage(const ProjectRequest& r, const CHtmlTemplate& page, std::string init_variables) {
  TemplateValues values;
  values[kInitVariablesMarker] = std::move(init_variables);
  values[kProjectNameMarker] = ProjectNameHtml(r);
  std::string html;
  page.Render(&html, values);
  return AnswerText(r.server, r.connection, std::move(html), "text/html");
}

// type_name is the script variable that receives the "type" value; it is what differs between the
// two browse pages. For group 7 with src=1, tar=2 and type=3, the term memory page gets
// "current_group=7; source_language=1; target_language=2; tm_type=3;" followed by the role and the
// user id.
bool AnswerBrowsePage(const ProjectRequest& r, const CHtmlTemplate& page, const char* type_name) {
  const std::string* src = r.Value("src");
  const std::string* tar = r.Value("tar");
  const std::string* type = r.Value("type");
  if (src == nullptr || tar == nullptr || type == nullptr)
    return r.Refuse("missing src, tar or type");
  // "user" is optional; without it the page script gets userid=0.
  int32_t user_id = 0;
  if (const std::string* user = r.Value("user"))
    user_id = r.host->user_store().FindUserIdByName(Utf8ToUtf16(*user));
  // Only numbers reach the page script.
  std::string text = "current_group=" + std::to_string(r.group_id) +
                     "; source_language=" + std::to_string(LeadingInt(src)) +
                     "; target_language=" + std::to_string(LeadingInt(tar)) + "; " + type_name +
                     "=" + std::to_string(LeadingInt(type)) + "; role=" + std::to_string(r.role) +
                     "; userid=" + std::to_string(user_id) + ";";
  // The text is complete at this point, and each value in it went through std::to_string, so a
  // parameter such as "1abc" has reached the script as 1.
  return AnswerPage(r, page, std::move(text));
}

bool AnswerBrowseTm(const ProjectRequest& r, const ProjectCommand&) {
  return AnswerBrowsePage(r, *r.browse_tm, "tm_type");
}

bool AnswerBrowseMt(const ProjectRequest& r, const ProjectCommand&) {
  return AnswerBrowsePage(r, *r.browse_mt, "mt_type");
}

// Answered from the server's user store, without a message to the worker.
bool AnswerMemberList(const ProjectRequest& r, const ProjectCommand&) {
  std::vector<CSimpleUserInfo> rows;
  r.host->user_store().GetGroupMembers(&rows, r.group_id);
  std::vector<MemberListEntry> entries;
  entries.reserve(rows.size());
  for (const CSimpleUserInfo& row : rows) entries.push_back({row.id, row.role, row.name});
  std::string body;
  BinaryWriter writer(&body);
  // The whole list is built in memory before anything is sent, so a failed write can still end in
  // a refusal instead of half a list.
  if (!WriteMemberList(entries, &writer)) return r.Refuse("member list too long to write");
  return AnswerText(r.server, r.connection, std::move(body), "application/member_list");
}

// The folder must end with a slash, since "files/" is appended directly. Prefix "VC", file 12 and
// group 5 give "files/VC12.5" below it. The group id in the name keeps equal file ids of different
// groups apart.
std::string FilesPath(const ProjectRequest& r, const char* prefix, int64_t file_id) {
  return r.host->program_folder() + "files/" + prefix + std::to_string(file_id) + "." +
         std::to_string(r.group_id);
}

bool AnswerFileContent(const ProjectRequest& r, const ProjectCommand&) {
  const std::string* id = r.Value("id");
  if (id == nullptr) return r.Refuse("missing id");
  // Serves the header part that HandleUpload stored under the "VC" prefix. Only the number read
  // from the id enters the path, and the group part comes from the checked target, so a member
  // reaches only files of this group.
  return r.server->SendFile(r.connection, FilesPath(r, "VC", LeadingInt(id)),
                            "application/file_content");
}

// A fixed answer that reads neither the query nor the worker.
bool AnswerRemoteFile(const ProjectRequest& r, const ProjectCommand&) {
  return AnswerText(r.server, r.connection, ">NOT_SUPPORT", "text/html");
}

// The worker records the upload and gives the file id; its reply confirms
// the slot and answers the client (">" and the slot's id).
bool HandleRequestUpload(const ProjectRequest& r, const ProjectCommand& command) {
  if (r.body->empty()) return r.Refuse("no body");
  // The table admits every member to this command, so that one who is not a leader gets this
  // readable message as a normal answer; a stricter right column would end in a bare refusal in
  // Dispatch.
  if (!r.Has(ProjectRight::kLeader)) return AnswerText(r.server, r.connection, kUploadMsgNoRight);
  // The record is decoded only to reserve the slot. The worker gets the body's bytes as the client
  // sent them.
  BinaryReader reader(r.body->data(), r.body->size());
  FileInfo record;
  if (!reader.ReadFileInfo(&record)) return r.Refuse("body is no file record");
  // Null means the slot is reserved; otherwise the result is the text for the client. The
  // reservation must precede the post, because the reply that confirms the slot is handled on a
  // link thread and can arrive before this function returns.
  if (const char* message =
          r.host->upload_slots().ReserveUploadSlot(record, r.group_id, r.user_id)) {
    return AnswerText(r.server, r.connection, message);
  }
  return r.Queued(PostProjectRequestWithBody(r.link, r.server, r.connection, command, r.query,
                                             r.user_id, *r.body));
}

// The upload step: the body posted to a confirmed slot's URL is checked,
// inflated and stored as the worker's document file (and the header part
// as the server's own file); then the worker is told that the upload is
// complete, and its answer goes to the client.
bool HandleUpload(const ProjectRequest& r, const ProjectCommand& command) {
  const std::string* id_text = r.Value("id");
  if (r.body->empty()) return r.Refuse("no body");
  if (id_text == nullptr) return r.Refuse("missing id");
  TakenUploadSlot slot;
  // The slot's id comes from the client, but the group and the user come from the checked request,
  // so all three take part in finding the slot.
  if (!r.host->upload_slots().TakeUploadSlot(*id_text, r.group_id, r.user_id, &slot)) {
    return AnswerText(r.server, r.connection, kUploadMsgTimeout);
  }
  const std::string& body = *r.body;
  // The lengths must match exactly, which also keeps the two views below inside the body. The sum
  // is made in 64 bits: in 32 bits, 4294967295 + 2 would wrap to 1 and match a body of one byte.
  if (slot.data_size == 0 ||
      body.size() != static_cast<uint64_t>(slot.header_size) + slot.data_size) {
    return AnswerText(r.server, r.connection, kUploadMsgBadInfo);
  }
  // Both views point into the request's body without copying it, so they are valid only as long as
  // that body is.
  const std::string_view header(body.data(), slot.header_size);
  const std::string_view data(body.data() + slot.header_size, slot.data_size);
  // The digest covers both parts and must equal the key kept in the slot. It is compared before
  // anything is inflated or written, so a body that does not match leaves the files of an earlier
  // upload untouched.
  if (Utf8ToUtf16(UploadDigestText(header, data)) != slot.file_key) {
    return AnswerText(r.server, r.connection, kUploadMsgBadInfo);
  }
  std::string document;
  // Only the data part is compressed; the header part is stored as it came.
  if (InflateBuffer(&document, data.data(), data.size()) != 0) {
    return AnswerText(r.server, r.connection, kUploadMsgCannotSave);
  }
  const uint32_t file_id = static_cast<uint32_t>(slot.file_id);
  // Files first, message last: each failure from here on returns before the post, so the worker is
  // not told of an upload whose files could not be written.
  if (!CProjectDispatch::SaveFile(
          FilesPath(r, "VD", file_id), document,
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
  // The file's bytes do not go through the pipe. The worker gets the key as payload and the file
  // id as parameter, where most other commands carry the user's id.
  return r.Queued(PostProjectRequest(r.link, r.server, r.connection, command,
                                     Utf16ToUtf8(slot.file_key), slot.file_id));
}

// ---- The answers to the worker's binary replies (the table's reply columns).

bool FormatRecordPageReply(CProjectServerInterface& host, std::string* payload, std::string* body) {
  // One name look-up per user and page.
  std::map<uint32_t, std::string> cache;
  // Returns the text by value, and a user the store does not know becomes "UID" and the number,
  // for example "UID42". That fallback is cached as well, so an unknown id costs one look-up per
  // page too.
  auto user_name = [&](uint32_t id) {
    auto it = cache.find(id);
    if (it != cache.end()) return it->second;
    std::u16string name;
    std::string text = host.user_store().GetUserName(static_cast<int32_t>(id), &name)
                           ? Utf16ToUtf8(name)
                           : "UID" + std::to_string(id);
    cache.emplace(id, text);
    return text;
  };
  return FormatRecordPage(*payload, user_name, body);
}

bool FormatSearchResultsReply(CProjectServerInterface& host, std::string* payload,
                              std::string* body) {
  // An unknown user is reported as no value, which leaves the wording to FormatSearchResults; the
  // record page above supplies its own "UID" text instead.
  auto user_name = [&](uint32_t id) -> std::optional<std::u16string> {
    std::u16string name;
    if (!host.user_store().GetUserName(static_cast<int32_t>(id), &name)) return std::nullopt;
    return name;
  };
  return FormatSearchResults(*payload, user_name, body);
}

// A zero byte and the file record the worker stored: the slot is confirmed
// and the client gets its id (or why not); any other first byte comes
// before the worker's own message.
bool FormatNewUploadReply(CProjectServerInterface& host, std::string* payload, std::string* body) {
  if (payload->empty()) return false;
  // The zero byte is only a marker, so the record is read from the second byte on. Confirming the
  // slot happens here, on a link thread, and its result becomes the client's answer.
  if ((*payload)[0] == 0) {
    BinaryReader reader(payload->data() + 1, payload->size() - 1);
    FileInfo info;
    if (!reader.ReadFileInfo(&info)) return false;
    *body = host.upload_slots().ConfirmUploadSlot(info);
    return true;
  }
  // A marker with no message behind it would give the client an empty answer, so it counts as
  // unreadable.
  if (payload->size() == 1) return false;
  *body = payload->substr(1);
  return true;
}

// An empty payload is a valid reply here and gives an empty body. The payload's bytes are moved
// out, so the caller must not rely on its contents afterwards.
bool TakeReplyBytes(CProjectServerInterface&, std::string* payload, std::string* body) {
  *body = std::move(*payload);
  return true;
}

// The file replies always carry at least a record or a length.
bool TakeNonEmptyReplyBytes(CProjectServerInterface&, std::string* payload, std::string* body) {
  // Refusing an empty payload makes the reply count as unreadable, so the client does not take an
  // empty body for a file or a list.
  if (payload->empty()) return false;
  *body = std::move(*payload);
  return true;
}

using M = ProjectMethod;
using R = ProjectRight;
using G = ProjectGrant;

// The content types that several rows answer with.
constexpr const char* kTmRecord = "application/tm_record";
constexpr const char* kDataFile = "application/data_file";

// Project files: the worker checks assignments itself; a leader's requests
// carry full rights ("&role=1" for get_file, parameter 0 for the lists,
// which then show every file).
const ProjectCommand kProjectCommands[] = {
    // clang-format off
    {.word = "mt_list", .type = kMsgMtList, .sends_param = true, .method = M::kGet, .url_word = "mt_list",
     .right = R::kMember, .grant = G::kAllUsers, .full_rights = R::kLeaderOrReviewer},
    {.word = "tm_list", .type = kMsgTmList, .sends_param = true, .method = M::kGet, .url_word = "tm_list",
     .right = R::kMember, .grant = G::kAllUsers, .full_rights = R::kLeaderOrReviewer},
    {.word = "query_tm", .type = kMsgQueryTm, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "query_tm", .right = R::kMember, .needs_query = true,
     .reply = kMsgSearchResults, .format = FormatSearchResultsReply, .content_type = kTmRecord},
    {.word = "query_mt", .type = kMsgQueryMt, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "query_mt", .right = R::kMember, .needs_query = true,
     .reply = kMsgSearchResults, .format = FormatSearchResultsReply, .content_type = kTmRecord},
    {.word = "search_phrase", .type = kMsgSearchPhrase, .sends_param = true, .sends_payload = true,
     .method = M::kGet, .url_word = "search_phrase", .right = R::kMember, .needs_query = true,
     .reply = kMsgSearchResults, .format = FormatSearchResultsReply, .content_type = kTmRecord},
    {.word = "store_tm", .type = kMsgStoreTm, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "store_tm", .right = R::kMember, .grant = G::kRoleTail, .full_rights = R::kLeaderOrReviewer,
     .needs_query = true},
    {.word = "store_mt", .type = kMsgStoreMt, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "store_mt", .right = R::kMember, .grant = G::kRoleTail, .full_rights = R::kLeaderOrReviewer,
     .needs_query = true},
    {.word = "get_tm_record", .type = kMsgGetTmRecord, .sends_param = true, .sends_payload = true,
     .method = M::kGet, .url_word = "get_tm_records", .right = R::kMember, .grant = G::kRoleTail,
     .full_rights = R::kLeaderOrReviewer, .needs_query = true,
     .reply = kMsgRecordPage, .format = FormatRecordPageReply, .content_type = "application/json"},
    {.word = "get_mt_record", .type = kMsgGetMtRecord, .sends_param = true, .sends_payload = true,
     .method = M::kGet, .url_word = "get_mt_records", .right = R::kMember, .grant = G::kRoleTail,
     .full_rights = R::kLeaderOrReviewer, .needs_query = true,
     .reply = kMsgRecordPage, .format = FormatRecordPageReply, .content_type = "application/json"},
    {.word = "update_tm", .type = kMsgUpdateTm, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "update_tm", .right = R::kMember, .grant = G::kRoleTail, .full_rights = R::kLeaderOrReviewer,
     .needs_query = true},
    {.word = "update_mt", .type = kMsgUpdateMt, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "update_mt", .right = R::kMember, .grant = G::kRoleTail, .full_rights = R::kLeaderOrReviewer,
     .needs_query = true},
    {.word = "confirm_tm", .type = kMsgConfirmTm, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "confirm_tm", .right = R::kLeaderOrReviewer, .needs_query = true},
    {.word = "confirm_mt", .type = kMsgConfirmMt, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "confirm_mt", .right = R::kLeaderOrReviewer, .needs_query = true},
    {.word = "remove_tm", .type = kMsgRemoveTm, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "remove_tm", .right = R::kMember, .grant = G::kRoleTail, .full_rights = R::kLeaderOrReviewer,
     .needs_query = true},
    {.word = "remove_mt", .type = kMsgRemoveMt, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "remove_mt", .right = R::kMember, .grant = G::kRoleTail, .full_rights = R::kLeaderOrReviewer,
     .needs_query = true},
    {.word = "upload_mt", .type = kMsgUploadMt, .sends_param = true, .sends_payload = true, .method = M::kPost,
     .url_word = "store_mt", .right = R::kMember, .grant = G::kRoleTail, .full_rights = R::kLeaderOrReviewer,
     .needs_query = true, .needs_body = true},
    {.word = "upload_tm", .type = kMsgUploadTm, .sends_param = true, .sends_payload = true, .method = M::kPost,
     .url_word = "store_tm", .right = R::kMember, .grant = G::kRoleTail, .full_rights = R::kLeaderOrReviewer,
     .needs_query = true, .needs_body = true},
    {.word = "get_terms", .type = kMsgGetTerms, .sends_param = true, .sends_payload = true, .method = M::kPost,
     .url_word = "get_terms", .right = R::kMember, .needs_query = true, .needs_body = true,
     .reply = kMsgRecordList, .format = TakeReplyBytes, .content_type = kTmRecord},
    {.word = "get_sentences", .type = kMsgGetSentences, .sends_param = true, .sends_payload = true,
     .method = M::kPost, .url_word = "get_sentences", .right = R::kMember, .needs_query = true,
     .needs_body = true,
     .reply = kMsgRecordList, .format = TakeReplyBytes, .content_type = kTmRecord},
    {.word = "new_tm_database", .type = kMsgNewTmDatabase, .sends_param = true, .method = M::kGet,
     .url_word = "new_tm_database", .right = R::kMember, .handler = QueueNewDatabase},
    {.word = "new_mt_database", .type = kMsgNewMtDatabase, .sends_param = true, .method = M::kGet,
     .url_word = "new_mt_database", .right = R::kMember, .handler = QueueNewDatabase},
    {.word = "func_get_mt_list", .type = kMsgFuncGetMtList},
    {.word = "func_get_tm_list", .type = kMsgFuncGetTmList},
    {.word = "func_get_ext_tm_list", .type = kMsgFuncGetExtTmList},
    {.word = "func_add_ext_tm", .type = kMsgFuncAddExtTm, .sends_payload = true},
    {.word = "func_remove_ext_tm", .type = kMsgFuncRemoveExtTm, .sends_payload = true},
    {.word = "func_export_term_database", .type = kMsgFuncExportTermDatabase, .sends_param = true,
     .sends_payload = true},
    {.word = "func_import_term_database", .type = kMsgFuncImportTermDatabase, .sends_param = true,
     .sends_payload = true},
    {.word = "func_remove_terms", .type = kMsgFuncRemoveTerms, .sends_param = true},
    {.word = "func_export_sentences", .type = kMsgFuncExportSentences, .sends_param = true, .sends_payload = true},
    {.word = "func_import_sentences", .type = kMsgFuncImportSentences, .sends_param = true, .sends_payload = true},
    {.word = "func_remove_sentences", .type = kMsgFuncRemoveSentences, .sends_param = true},
    {.word = "sync_file", .type = kMsgSyncFile, .sends_param = true, .sends_payload = true, .method = M::kPost,
     .url_word = "sync_file", .right = R::kMember, .grant = G::kRoleTail, .full_rights = R::kLeader,
     .needs_query = true, .needs_body = true,
     .reply = kMsgFileData, .format = TakeNonEmptyReplyBytes, .content_type = kDataFile},
    {.word = "upload_file", .type = kMsgUploadFile, .sends_param = true, .sends_payload = true,
     .method = M::kPost, .url_word = "request_upload", .right = R::kMember, .handler = HandleRequestUpload,
     .reply = kMsgNewUpload, .format = FormatNewUploadReply, .content_type = "text/plain"},
    {.word = "upload_completed", .type = kMsgUploadCompleted, .sends_param = true, .sends_payload = true,
     .method = M::kPost, .url_word = "upload", .right = R::kLeader, .handler = HandleUpload},
    {.word = "get_file_list", .type = kMsgGetFileList, .sends_param = true, .method = M::kGet,
     .url_word = "get_file_list", .right = R::kMember, .grant = G::kAllUsers, .full_rights = R::kLeader,
     .reply = kMsgFileList, .format = TakeNonEmptyReplyBytes, .content_type = "application/file_list"},
    {.word = "get_file_info", .type = kMsgGetFileInfo, .sends_param = true, .sends_payload = true,
     .method = M::kGet, .url_word = "get_file_info", .right = R::kMember, .grant = G::kAllUsers,
     .full_rights = R::kLeader,
     .reply = kMsgFileData, .format = TakeNonEmptyReplyBytes, .content_type = kDataFile},
    {.word = "update_file_info", .type = kMsgUpdateFileInfo, .sends_param = true, .sends_payload = true,
     .method = M::kPost, .url_word = "update_file_info", .right = R::kLeader, .needs_body = true},
    {.word = "get_file", .type = kMsgGetFile, .sends_param = true, .sends_payload = true, .method = M::kGet,
     .url_word = "get_file", .right = R::kMember, .grant = G::kRoleTail, .full_rights = R::kLeader,
     .needs_query = true,
     .reply = kMsgFileData, .format = TakeNonEmptyReplyBytes, .content_type = kDataFile},
    {.word = "remove_file", .type = kMsgRemoveFile, .sends_param = true, .sends_payload = true,
     .method = M::kGet, .url_word = "remove_file", .right = R::kLeader},
    // Answered by the server alone.
    {.method = M::kGet, .url_word = "browse_tm", .right = R::kMember, .handler = AnswerBrowseTm},
    {.method = M::kGet, .url_word = "browse_mt", .right = R::kMember, .handler = AnswerBrowseMt},
    {.method = M::kGet, .url_word = "get_member_list", .right = R::kMember, .handler = AnswerMemberList},
    {.method = M::kGet, .url_word = "get_file_content", .right = R::kMember, .handler = AnswerFileContent},
    {.method = M::kGet, .url_word = "support_remote_file", .right = R::kMember, .handler = AnswerRemoteFile},
    // clang-format on
};

// Gives the reason for the refusal only; the decision is made by ProjectRequest::Has. kNobody
// shares the text of kMember.
const char* MissingRight(ProjectRight right) {
  switch (right) {
    case ProjectRight::kLeader:
      return "missing right: project leader";
    case ProjectRight::kLeaderOrReviewer:
      return "missing right: project leader or reviewer";
    default:
      return "missing right: member";
  }
}

// A command the worker answers, as the table describes it.
bool QueueCommand(const ProjectRequest& r, const ProjectCommand& command) {
  // The query is also empty when Dispatch cleared it because it named a role, hence the two causes
  // in one reason.
  if (command.needs_query && r.query.empty()) return r.Refuse("no query, or one that names a role");
  if (command.needs_body && r.body->empty()) return r.Refuse("no body");
  // Full rights need both a grant in the row and a role that the row's full_rights column admits.
  const bool full = command.grant != ProjectGrant::kNone && r.Has(command.full_rights);
  // For "mt_list", a leader with user id 12 sends 0 and gets every user's rows, while an ordinary
  // member with id 12 sends 12.
  const int32_t param = full && command.grant == ProjectGrant::kAllUsers ? 0 : r.user_id;
  // A leader's "id=5" becomes "id=5&role=1". Each row with kRoleTail also sets needs_query, so the
  // tail always follows other parameters; a new row should keep that pairing. Dispatch has already
  // emptied a query that named a role, so the client cannot supply this parameter itself.
  const std::string query =
      full && command.grant == ProjectGrant::kRoleTail ? r.query + kRoleTail : r.query;
  // The two calls build different payloads: the query alone for GET, the query with the body
  // behind it for POST. The row still decides whether the payload and the parameter go out at all.
  if (command.method == ProjectMethod::kPost) {
    return r.Queued(
        PostProjectRequestWithBody(r.link, r.server, r.connection, command, query, param, *r.body));
  }
  return r.Queued(PostProjectRequest(r.link, r.server, r.connection, command, query, param));
}

// A caller who is not a member still gets the refusal's status (400) and
// its log line, but a person in a browser is told why instead of seeing a
// bare error. An administrator may see the group's name, since his group
// list shows it anyway; anybody else learns nothing about a group he is not in.
bool AnswerNotMember(CWebServer* server, CServerBase::CConnection* connection,
                     const COnlineUser& caller, const std::u16string& group_name) {
  // The page is built here in full rather than from a template, so it does not depend on what
  // LoadFiles read.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"zh\">\n<head><meta "
      "charset=\"utf-8\"><title>不能进入项目</title>"
      "<link rel=\"icon\" href=\"data:,\"><link rel=\"stylesheet\" href=\"/css/base.css\"></head>\n"
      "<body class=\"page\">\n"
      "<h2>不能进入项目</h2>\n<p id=\"reason\">";
  if (caller.HasAdminRole()) {
    html += "您是管理员，但不是群组“" + HtmlEscapeWide(group_name) +
            "”的成员。只有群组的成员才能进入项目页面：请先在“群组管理”中把自己加入这个群组，再进入"
            "项目。";
  } else {
    html += "您不是这个群组的成员。只有群组的成员才能进入项目页面：请与组长或管理员联系。";
  }
  html += "</p>\n<p><a href=\"/home?start\">返回首页</a></p>\n</body>\n</html>\n";
  CHttpContext* context = CWebServer::GetContext(connection);
  // The true returned below tells the server that the request is answered, so the refusal that
  // Dispatch has already noted in the context is logged here.
  server->LogRefusal(context);
  CHttpResponse& response = context->response();
  response.SetStatus(400, false);
  response.SetBody(std::move(html));
  response.AddHeader("Content-Type", "text/html");
  server->SendResponse(connection);
  return true;
}

// A former member of the group is told what happened to it, for a page
// or a command alike (CHttpContext::SetRefusalText); true when he is one.
bool SayGroupEnding(CProjectServerInterface* host, CHttpContext* context, int32_t group_id,
                    const COnlineUser& caller) {
  // Whether the caller is an administrator is passed along with his id, because the store takes
  // both into account when it chooses the ending.
  const GroupEnding ending =
      host->user_store().FindGroupEnding(group_id, caller.user_id(), caller.HasAdminRole());
  // Without an ending nothing is changed in the context. This function sends nothing itself: it
  // only sets the text, and the caller must still refuse.
  if (ending.kind == GroupEnding::kNone) return false;
  context->SetRefusalText(ending.Words());
  return true;
}

}  // namespace

// Must run before pages are served, since Dispatch renders these members directly. The folder must
// end with a slash.
void CProjectDispatch::LoadFiles(const std::string& program_folder) {
  struct Page {
    CHtmlTemplate* page;
    const char* file;
  };
  for (const Page& entry :
       {Page{&project_info_, "project_info.htm"}, Page{&browse_tm_, "browse_tm.htm"},
        Page{&browse_mt_, "browse_mt.htm"}}) {
    // A page that cannot be read renders as empty text.
    entry.page->Load(program_folder + "templates/" + entry.file);
    entry.page->RegisterPlaceholders({kInitVariablesMarker, kProjectNameMarker});
  }
}

// True means the request was answered or handed to the link, false that it was refused. Each check
// relies on the ones before it: the role needs the group, the group needs the target, and the
// row's right needs the role.
bool CProjectDispatch::Dispatch(CWebServer* server, CServerBase::CConnection* connection,
                                const std::string& path, const std::string* query) {
  (void)path;
  CHttpContext* context = CWebServer::GetContext(connection);
  CProjectServerInterface* host = g_project_modules.server();
  // Without a context there is nothing to record a reason in, so this case returns without one.
  if (context == nullptr) return false;
  // User id 0 marks a caller who is not identified yet; once the session is read, r.Refuse passes
  // the real id.
  if (host == nullptr) return context->Refuse("no project server", 0);
  // What the target names is read from the request's one reading
  // (ReadProjectTarget), as the cross-site guard reads it.
  if (context->rest_segments().empty()) return context->Refuse("no group id", 0);
  const std::string& method = context->request().method();
  if (method != "GET" && method != "POST")
    return context->Refuse("method is neither GET nor POST", 0);

  CSessionInfo session;
  if (host->GetSession(connection, &session) == nullptr || session.online_user == nullptr) {
    return context->Refuse("no session", 0);
  }
  ProjectRequest r;
  r.server = server;
  r.connection = connection;
  r.context = context;
  r.host = host;
  r.user_id = session.online_user->user_id();
  context->set_user_id(r.user_id);
  ProjectTarget target;
  // A null result means success and a filled target. For a command the target must also carry its
  // table row, which is used below without a null check.
  if (const char* reason = ReadProjectTarget(context->target(), method, &target))
    return r.Refuse(reason);
  r.group_id = target.group_id;
  GROUP_INFO_RECORD group;
  if (!host->user_store().CopyGroupById(r.group_id, &group)) {
    // The result can be ignored: the request is refused either way, and only the words shown to a
    // former member differ.
    SayGroupEnding(host, context, r.group_id, *session.online_user);
    return r.Refuse("no such group");
  }
  r.role = group.GetMemberRole(r.user_id);
  if (r.role == kRoleNone) {
    // The result is dropped because the answer is still open. The reason is noted first; then a
    // former member gets the words about the group's end, other callers of a page get
    // AnswerNotMember, and a command is simply refused.
    r.Refuse("not a member of the group");
    if (SayGroupEnding(host, context, r.group_id, *session.online_user)) return false;
    if (target.kind != ProjectTarget::kCommand) {
      return AnswerNotMember(server, connection, *session.online_user, group.name);
    }
    return false;
  }
  r.group_name = group.name;
  // This may start a worker process, so it comes after the membership check: a request from
  // outside the group starts none. Pages and commands that the server answers alone pass through
  // here too and fail when the worker cannot start.
  r.link = g_project_modules.GetOrStart(r.group_id);
  if (r.link == nullptr) return r.Refuse("the group's worker cannot start");
  r.body = &context->request().body();
  r.browse_tm = &browse_tm_;
  r.browse_mt = &browse_mt_;

  // The project page is answered before the query is read, so its parameters have no effect.
  if (target.kind == ProjectTarget::kPage) {
    return AnswerPage(r, project_info_,
                      "current_group=" + std::to_string(r.group_id) + ";" +
                          (r.role == kRoleLeader ? " is_admin=true;" : " is_admin=false;") +
                          " role=" + std::to_string(r.role) + ";");
  }
  // A copy of the caller's query, because ParseQueryString and the role rule below change the
  // text.
  r.query = query != nullptr ? *query : std::string();
  ParseQueryString(&r.pairs, r.query);
  // Rights come from the session, never from the client's query.
  if (GetQueryValue(r.pairs, "role") != nullptr) r.query.clear();
  const ProjectCommand* row = target.command;
  if (!r.Has(row->right)) return r.Refuse(MissingRight(row->right));
  return row->handler != nullptr ? row->handler(r, *row) : QueueCommand(r, *row);
}

// Writes the header, if there is one, and then the data, so the caller need not join the two in
// memory first. True only when the file was opened and every write succeeded.
bool CProjectDispatch::SaveFile(const std::string& path, std::string_view data,
                                std::string_view header) {
  CFile file;
  if (!file.Open(path, CFile::Mode::kCreate)) return false;
  if (!header.empty() && !file.Write(header.data(), header.size())) return false;
  return file.Write(data.data(), data.size());
}

// Rows answered by the server alone have no word, and comparing a string_view with a null pointer
// would be undefined, so they are skipped. The result points into the static table and stays valid
// for the whole run.
const ProjectCommand* FindProjectCommand(std::string_view word) {
  for (const ProjectCommand& command : kProjectCommands) {
    if (command.word != nullptr && word == command.word) return &command;
  }
  return nullptr;
}

// The method is part of the key: "store_tm" reaches the row store_tm with GET but upload_tm with
// POST. The first match wins, so a method and URL word pair must stay unique in the table. Rows
// without a URL word are not found, even with kNone.
const ProjectCommand* FindProjectUrlCommand(ProjectMethod method, std::string_view url_word) {
  for (const ProjectCommand& command : kProjectCommands) {
    if (command.method == method && command.url_word != nullptr && url_word == command.url_word)
      return &command;
  }
  return nullptr;
}

// For an unknown word the outputs are left untouched. Otherwise the row overrides the caller:
// "func_get_mt_list" with parameter 5 and some payload gives parameter 0 and no payload. A
// negative parameter keeps its bits, so -1 becomes 4294967295.
bool EncodeProjectCommand(std::string_view word, int32_t param, std::string_view payload,
                          uint32_t* type, uint32_t* param_word, std::string* payload_bytes) {
  const ProjectCommand* command = FindProjectCommand(word);
  if (command == nullptr) return false;
  *type = command->type;
  *param_word = command->sends_param ? static_cast<uint32_t>(param) : 0;
  if (command->sends_payload) {
    payload_bytes->assign(payload);
  } else {
    // Cleared explicitly, so that text left in a string the caller uses again does not go out with
    // this message.
    payload_bytes->clear();
  }
  return true;
}

// Must be called before requests arrive, because Dispatch refuses them while the registry has no
// server. The result points to a global object, so the caller must not delete it.
CHttpDispatch* RegisterProjectHandler(CProjectServerInterface* server) {
  g_project_modules.SetServer(server);
  return &g_project_dispatch;
}

// The limit bounds the memory one upload can take, since a small compressed body can inflate to
// many times its size. HandleUpload treats any result but 0 as a failure.
int InflateBuffer(std::string* out, const void* bytes, size_t length) {
  return UncompressBuffer(bytes, length, out, kMaxInflatedUploadBytes);
}

}  // namespace vorn
