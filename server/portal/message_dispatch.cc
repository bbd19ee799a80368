/*
 * Answers the chat pages and the requests their scripts send. The page handler turns the path into
 * a group id and writes it into the page as a script variable; the data handlers read the chat
 * from "group" instead. Polling, history and posting settle it through ChatOfRequest, which tests
 * the membership, while clearing asks for a higher right and tests it itself. Messages and
 * presence live in the portal's message store, so the handlers keep no chat state between
 * requests. Rows come from the store newest first and leave in MessageObjects oldest first.
 */
#include "server/portal/message_dispatch.h"

#include <algorithm>
#include <vector>

#include "server/portal/portal_pages.h"
#include "server/portal/portal_rights.h"
#include "server/portal/text_limits.h"
#include "server/web/html/html_entities.h"
#include "server/web/html/posted_html.h"
#include "server/web/util/request_helpers.h"
#include "shared/json.h"

namespace vorn {

CMessageDispatch g_message_dispatch;
CGetNewMessageDispatch g_get_new_message_dispatch;
CGetMessageDispatch g_get_message_dispatch;
CSendMessageDispatch g_send_message_dispatch;
CClearMessageDispatch g_clear_message_dispatch;

namespace {

// Filled only on the history page, and only for a caller who may clear that chat.
constexpr const char* kExtraButtonsMarker = "<!--#include extra_buttons-->";

// Group id 0 is the public chat, and a numeric id that comes out as 0 is refused wherever one is
// read here. Without those tests a bad group id would fall through to the public chat.
constexpr int32_t kPublicChat = 0;

// The caller's role in a group; 0 when there is no such group or he has
// none.
int32_t RoleInGroup(CPortalRequest& request, int32_t group_id, GROUP_INFO_RECORD* group) {
  if (!request.users().CopyGroupById(group_id, group)) return kRoleNone;
  return group->GetMemberRole(request.caller_id());
}

// The chat a data request names in "group", when the caller is its member:
// 0 for "public", else the group id. -1: refused.
int32_t ChatOfRequest(CPortalRequest& request, const QueryParamList& params) {
  // Callers must test for a result below 0 and not for 0, because 0 is the valid answer for
  // "public". The role is looked up on each request, so a user who loses his role in the group is
  // refused at his next one.
  const std::string* group = GetQueryValue(params, "group");
  if (group == nullptr) return -1;
  if (*group == "public") return kPublicChat;
  int32_t id = ParsePortalNumber(*group);
  GROUP_INFO_RECORD record;
  if (id == 0) return -1;
  if (RoleInGroup(request, id, &record) == kRoleNone) {
    // The caller's refusal follows; the words for a former member stay.
    RefuseLostGroup(request, id, "not a member of the group");
    return -1;
  }
  return id;
}

// The messages, given newest first, as JSON objects oldest first.
JsonArray MessageObjects(CUserNameCache* names, const std::vector<CChatMessage>& rows) {
  // Names are escaped by the cache, but the text goes out as stored: it is HTML that passed the
  // check when CSendMessageDispatch took it. Anything else that writes chat messages has to run
  // the same check first.
  JsonArray objects;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    std::string when = PackedTimeText(it->date);
    // The time text is split at its first blank into date and time. Without a blank the whole text
    // becomes the date and the time stays empty.
    size_t blank = when.find(' ');
    std::string date = blank == std::string::npos ? when : when.substr(0, blank);
    std::string time = blank == std::string::npos ? std::string() : when.substr(blank + 1);
    objects.push_back(JsonObject{{"content", it->text},
                                 {"date", date},
                                 {"id", std::to_string(it->id)},
                                 {"time", time},
                                 {"username", names->NameHtml(it->sender)}});
  }
  return objects;
}

// Gives "current_group='public';" or, for group 12, "current_group=12;". The number is printed
// from the parsed id, so no text from the request path gets into the script.
std::string InitVariables(int32_t group) {
  return group == kPublicChat ? "current_group='public';"
                              : "current_group=" + std::to_string(group) + ";";
}

bool AnswerJson(CPortalRequest& request, const JsonObject& answer) {
  std::string body;
  WriteJsonObject(&body, answer);
  return request.Answer(body, kApplicationJson);
}

}  // namespace

void CMessageDispatch::LoadFiles(const std::string& program_folder) {
  discuss_.Load(program_folder + "templates/discuss.htm");
  discuss_.RegisterPlaceholders({kInitVariablesMarker, kProjectNameMarker});
  history_.Load(program_folder + "templates/show_message.htm");
  history_.RegisterPlaceholders({kInitVariablesMarker, kExtraButtonsMarker});
}

// One path part opens the chat page, two parts open the history. The chat page is answered even to
// a caller without a role, but the history page needs one.
bool CMessageDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET") || !request.FindSession()) return false;
  // "public", "<group id>", "history/public" or "history/<group id>"; the
  // query is read by nothing.
  const std::span<const std::string> rest = request.rest();
  if (rest.empty()) return request.Refuse("no chat path");
  TemplateValues values;
  std::string body;
  if (rest.size() == 1) {
    int32_t group = kPublicChat;
    if (rest[0] == "public") {
      values[kProjectNameMarker] = "公共信息";
    } else {
      group = ParsePortalNumber(rest[0]);
      if (group == 0) return request.Refuse("bad group id");
      // The page itself is open to everybody (its data requests test the
      // membership), but a group's name is shown only to those who may
      // see the group.
      GROUP_INFO_RECORD record;
      if (RoleInGroup(request, group, &record) != kRoleNone || request.caller_is_admin()) {
        values[kProjectNameMarker] = HtmlEscapeWide(record.name);
      }
    }
    values[kInitVariablesMarker] = InitVariables(group);
    discuss_.Render(&body, values);
    return request.Answer(body, kTextHtml);
  }

  if (rest.size() != 2 || rest[0] != "history") return request.Refuse("bad chat path");
  const std::string& target = rest[1];
  int32_t group = kPublicChat;
  int32_t right = kRoleNone;
  // For the public chat the roles only stand for rights: an administrator counts as leader and
  // gets the clear button, and everybody else counts as translator, which is enough to read. For a
  // group the real role decides, so an administrator without one is refused. A bad group id leaves
  // the right at kRoleNone and ends in the same refusal.
  if (target == "public") {
    right = request.caller_is_admin() ? kRoleLeader : kRoleTranslator;
  } else {
    group = ParsePortalNumber(target);
    GROUP_INFO_RECORD record;
    if (group != 0) right = RoleInGroup(request, group, &record);
  }
  if (right == kRoleNone) return RefuseLostGroup(request, group, "not a member of the group");
  values[kInitVariablesMarker] = InitVariables(group);
  // Showing the button grants nothing; CClearMessageDispatch tests the right again when the
  // request comes.
  if (right == kRoleLeader)
    values[kExtraButtonsMarker] = "<button id='clear_message'>清除所有记录</button>";
  history_.Render(&body, values);
  return request.Answer(body, kTextHtml);
}

// One poll does two jobs: it fetches messages later than "last_message" and reports the caller as
// present. Each part of the answer is left out when it has nothing new, so a quiet poll answers an
// object without members.
bool CGetNewMessageDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int32_t group = ChatOfRequest(request, request.params());
  const std::string* last_message = request.Value("last_message");
  const std::string* last_state = request.Value("last_state");
  if (group < 0 || last_message == nullptr || last_state == nullptr) {
    return request.Refuse("bad chat, or missing last_message or last_state");
  }
  int64_t known_id = ParsePortalNumber64(*last_message);
  int32_t known_version = ParsePortalNumber(*last_state);

  CMessageStore& messages = request.portal().messages();
  CUserNameCache names(&request.users());
  JsonObject answer;
  std::vector<CChatMessage> rows;
  // A "last_message" of 0 marks a first poll, which gets at most 5 messages; later polls may catch
  // up on as many as 200.
  int32_t limit = known_id != 0 ? kLaterPollMessages : kFirstPollMessages;
  if (messages.GetNewChatMessages(&rows, group, known_id, limit) > 0 && !rows.empty()) {
    // Newest first: the oldest go when the answer would carry too much.
    size_t keep = 0;
    // Counts text bytes from the newest message on and stops before the one that passes the limit.
    // Were the limit 100, texts of 60, 30 and 20 bytes would give keep = 2, as the third raises
    // the sum to 110. The test for keep > 0 lets a single oversized message through, so at least
    // one row stays and rows.front() below is valid.
    for (size_t bytes = 0; keep < rows.size(); ++keep) {
      bytes += rows[keep].text.size();
      if (keep > 0 && bytes > kMaxPollTextBytes) break;
    }
    rows.resize(keep);
    answer["last_message"] = std::to_string(rows.front().id);
    answer["message"] = MessageObjects(&names, rows);
  }
  std::vector<int32_t> present;
  // Called on every accepted poll, also when there are no messages, because this call is what
  // keeps the caller in the presence list. The list is sent only when its version differs from the
  // one the client named, together with the new version for its next poll.
  int32_t version =
      messages.UpdateChatPresence(&present, group, request.caller_id(), known_version);
  if (version != known_version) {
    JsonArray users;
    for (int32_t id : present)
      users.push_back(JsonObject{{"id", id}, {"name", names.NameHtml(id)}});
    answer["userlist"] = std::move(users);
    answer["last_state"] = std::to_string(version);
  }
  return AnswerJson(request, answer);
}

bool CGetMessageDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int32_t group = ChatOfRequest(request, request.params());
  const std::string* page_text = request.Value("page");
  if (group < 0 || page_text == nullptr) return request.Refuse("bad chat, or missing page");
  // Computed in 64 bits and held to the first page, so that no page number
  // can make the offset wrap or go below zero.
  int64_t page = std::max<int64_t>(ParsePortalNumber64(*page_text), 1);
  std::vector<CChatMessage> rows;
  int32_t total = request.portal().messages().ListChatMessages(
      &rows, group, MessagePageOffset(page, kChatPageSize), kChatPageSize);
  // The page count rounds up: 41 messages give (41 + 19) / 20 = 3 pages, 40 give 2 and none give
  // 0. A page past the end still gets both totals, but no "message" member.
  JsonObject answer{{"max_page", (total + kChatPageSize - 1) / kChatPageSize}, {"max_rec", total}};
  if (!rows.empty()) {
    CUserNameCache names(&request.users());
    answer["message"] = MessageObjects(&names, rows);
  }
  return AnswerJson(request, answer);
}

// The limits for chat text are tested before the HTML check, and the store is reached only when
// both pass. A refused text is answered with the words of the refusal, a kept one with ">" and its
// id, such as ">57".
bool CSendMessageDispatch::Handle(CPortalRequest& request) {
  QueryParamList params;
  if (!BeginPostedForm(request, &params)) return false;
  int32_t group = ChatOfRequest(request, params);
  const std::string* content = FindQueryValue(params, "content");
  if (group < 0 || content == nullptr) return request.Refuse("bad chat, or missing content");
  if (const char* refusal = RefusePostedText(PostedText::kChatMessage, *content)) {
    return request.Answer(refusal, kTextHtml);
  }
  std::set<int> images;
  // The check takes the address of the pointer and may set it to another text, so the store must
  // be given *content as it stands after this call.
  if (const char* refusal = request.CheckPostedHtml(&images, &content))
    return request.Answer(refusal, kTextHtml);
  int64_t id = request.portal().messages().SendChatMessage(request.caller_id(), group,
                                                           GetPackedTime(), *content);
  if (id == 0) return request.Refuse("the store did not keep the message");
  return request.Answer(">" + std::to_string(id), kTextHtml);
}

// ChatOfRequest is not used here, because it lets plain members pass. The public chat needs an
// administrator and a group chat needs its leader; an administrator who does not lead the group is
// refused.
bool CClearMessageDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  const std::string* group_text = request.Value("group");
  if (group_text == nullptr) return request.Refuse("missing parameter: group");
  int32_t group = kPublicChat;
  if (*group_text == "public") {
    if (!request.caller_is_admin()) return request.Refuse("missing right: administrator");
  } else {
    group = ParsePortalNumber(*group_text);
    GROUP_INFO_RECORD record;
    if (group == 0 || RoleInGroup(request, group, &record) != kRoleLeader) {
      return request.Refuse("missing right: project leader");
    }
  }
  if (!request.portal().messages().ClearChat(group))
    return request.Refuse("the store did not clear the chat");
  return request.Answer(">OK", kApplicationJson);
}

}  // namespace vorn
