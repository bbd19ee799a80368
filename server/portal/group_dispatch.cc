/*
 * Answers the portal's group commands and lists. A command that works on an existing group copies
 * its record into a local GROUP_INFO_RECORD, tests the caller's right against that copy, checks
 * the remaining parameters, changes the user store and only then answers and writes the log line.
 * Refusals go through Refuse or the lost-group helpers; mistakes the user can mend, such as a name
 * already taken, are answered as plain text, and success of a change begins with ">". After a
 * change of membership the online users concerned are refreshed, so that their cached rights
 * follow the store.
 */
#include "server/portal/group_dispatch.h"

#include <vector>

#include "platform/utf.h"
#include "server/gateway/project_module_registry.h"
#include "server/portal/portal_rights.h"
#include "server/portal/tag_lists.h"
#include "server/portal/text_limits.h"
#include "server/web/html/html_entities.h"
#include "server/web/util/request_helpers.h"
#include "shared/json.h"

namespace vorn {

CGetGroupListDispatch g_get_group_list_dispatch;
CGetGroupInfoDispatch g_get_group_info_dispatch;
CAddGroupDispatch g_add_group_dispatch;
CRemoveGroupDispatch g_remove_group_dispatch;
CUpdateGroupInfoDispatch g_update_group_info_dispatch;
CAddGroupMemberDispatch g_add_group_member_dispatch;
CRemoveGroupMemberDispatch g_remove_group_member_dispatch;
CGetMemberListDispatch g_get_member_list_dispatch;

namespace {

// The group named by the parameter `name` (not trimmed); false (the
// refusal recorded) when the parameter is missing or no group has that name.
bool CopyNamedGroup(CPortalRequest& request, const char* name, GROUP_INFO_RECORD* group) {
  const std::string* text = request.Value(name);
  if (text == nullptr) return request.Refuse(std::string("missing parameter: ") + name);
  std::u16string wide = Utf8ToUtf16(*text);
  // The refusal runs only when the lookup fails, and its result becomes this function's result. A
  // caller that gets false therefore returns at once and adds no answer of its own.
  return request.users().CopyGroupByName(wide, group) ||
         RefuseLostGroupNamed(request, wide, "no such group");
}

// An administrator passes whatever his role in the group; anybody else needs the leader's role in
// this very group. The role is read from the copied record, so leading another group does not
// help.
bool IsAdminOrLeader(CPortalRequest& request, const GROUP_INFO_RECORD& group) {
  return request.caller_is_admin() || group.GetMemberRole(request.caller_id()) == kRoleLeader;
}

}  // namespace

bool CGetGroupListDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int32_t type = request.Number("type");
  // Type 2 asks for the caller's own memberships, so it switches `all` off even for an
  // administrator. An administrator sending type 0 gets `all` true, with type 2 he gets false; for
  // an ordinary user it is false with either.
  bool all = type != 2 && request.caller_is_admin();
  std::vector<CSimpleGroupInfo> rows;
  request.users().GetGroupList(&rows, request.caller_id(), all, type == 1);
  JsonArray answer;
  for (const CSimpleGroupInfo& row : rows) {
    // Name and note leave here already escaped for HTML. A client that escapes them again would
    // show the entities as text.
    JsonObject item{
        {"id", row.id}, {"name", HtmlEscapeWide(row.name)}, {"note", HtmlEscapeWide(row.note)}};
    if (type == 2) {
      item["user_id"] = request.caller_id();
      item["role"] = row.role;
    }
    answer.push_back(std::move(item));
  }
  std::string body;
  WriteJsonArrayCompact(&body, answer);
  return request.Answer(body, kApplicationJson);
}

bool CGetGroupInfoDispatch::Handle(CPortalRequest& request) {
  GROUP_INFO_RECORD group;
  if (!request.BeginExactGet() || !CopyNamedGroup(request, "name", &group)) return false;
  // Role 0 means no membership. Every other role is enough to read the information, whereas
  // changing it takes a leader or an administrator.
  if (!request.caller_is_admin() && group.GetMemberRole(request.caller_id()) == 0) {
    return RefuseLostGroup(request, group.id, "missing right: administrator or group member");
  }
  JsonObject answer{{"id", group.id}, {"note", HtmlEscapeWide(group.note)}};
  // What goes with the group when it is removed, for the administrator's
  // question before he removes it: only what the server holds counted (the
  // memories, term bases and project files are the worker's).
  if (request.Value("counts") != nullptr && request.caller_is_admin()) {
    // Only the returned total is wanted; the vector is there because the call needs a place for
    // rows.
    std::vector<CDocumentInfo> none;
    answer["topics"] = request.portal().documents().ListTopics(&none, group.id, 0, 0, 0);
    answer["chat"] = request.portal().messages().GetChatCount(group.id);
  }
  std::string body;
  WriteJsonObject(&body, answer);
  return request.Answer(body, kTextPlain);
}

bool CAddGroupDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  if (!request.caller_is_admin()) return request.Refuse("missing right: administrator");
  const std::string* name_text = request.Value("groupname");
  if (name_text == nullptr) return request.Refuse("missing parameter: groupname");
  if (request.Number("grouptype") != kGroupTypeProject)
    return request.Refuse("bad parameter: grouptype");
  // The bytes are tested before the conversion, so a broken sequence is answered as a bad name and
  // never reaches the store in some converted form.
  if (!IsValidUtf8(*name_text)) return request.Answer("不正确的群组名称。", kTextPlain);
  std::u16string sent = Utf8ToUtf16(*name_text);
  // Two forms of the name are kept: the trimmed one is compared and stored, the sent one is tested
  // for control characters because the log line below writes it untrimmed.
  std::u16string name = TrimWide(sent);
  // The name as sent goes into the log line: no control character may
  // start a line of its own there.
  if (name.empty() || HasControlCharacter(sent))
    return request.Answer("不正确的群组名称。", kTextPlain);
  CUserStore& users = request.users();
  // The comparison uses the trimmed name, so " Alpha " is taken for a duplicate of an existing
  // "Alpha". Later commands look the group up untrimmed and must send the name exactly as it is
  // stored.
  if (users.FindGroupIdByName(name) != 0) return request.Answer("已存在同名的群组。", kTextPlain);
  // The note is tested before the record is built, so a refused note creates no group. A missing
  // note is allowed and leaves the field as the new record has it.
  if (const std::string* note = request.Value("note")) {
    if (const char* refusal = RefusePostedText(PostedText::kNote, *note))
      return request.Answer(refusal, kTextPlain);
  }
  GROUP_INFO_RECORD group;
  group.name = name;
  group.group_type = kGroupTypeProject;
  group.dt_create = GetPackedTime();
  if (const std::string* note = request.Value("note")) group.note = Utf8ToUtf16(*note);
  // Id 0 is the store's sign of failure. Otherwise the client learns the new id from the answer:
  // group 17 is answered as ">17".
  int32_t id = users.AddGroup(group);
  if (id == 0) return request.Answer("系统错误，无法新建群组。", kTextPlain);
  request.Answer(">" + std::to_string(id), kTextPlain);
  request.Log("New group " + *name_text + " add by " + request.caller().name());
  return true;
}

bool CRemoveGroupDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  if (!request.caller_is_admin()) return request.Refuse("missing right: administrator");
  // This copy is taken before the removal and outlives it: the members to refresh are read from it
  // when the store no longer has the group.
  GROUP_INFO_RECORD group;
  if (!CopyNamedGroup(request, "name", &group)) return false;
  // The administrators' group is found by its name like any other, so this type test is what keeps
  // it from being removed.
  if (group.group_type == kGroupTypeAdmin) return request.Refuse("the administrators' group stays");
  // The group record goes first. If the store fails here, the topics, tags, chat and worker are
  // still untouched and the group goes on as before.
  if (!request.users().RemoveGroup(group.id))
    return request.Refuse("the store did not remove the group");
  CPortalServerInterface& portal = request.portal();
  // A leader of this group may have lost his only leadership.
  for (const auto& [member, role] : group.members) portal.online_users().Refresh(member);
  portal.documents().RemoveDocumentsOfGroup(group.id);
  ClearGroupTagList(portal.tags(), group.id);
  portal.messages().ClearChat(group.id);
  // A busy worker ends once its last request is done.
  StopProjectWhenIdle(group.id);
  request.Answer(">OK", kTextPlain);
  // The parameter can be dereferenced without a test, because CopyNamedGroup has already refused a
  // request that lacks it.
  request.Log("Group " + *request.Value("name") + " removed by " + request.caller().name());
  return true;
}

bool CUpdateGroupInfoDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  // The group is named by its id here, since `name` carries the new name. Id 0 is refused without
  // asking the store.
  int32_t id = request.Number("id");
  GROUP_INFO_RECORD group;
  if (id == 0) return request.Refuse("no such group");
  if (!request.users().CopyGroupById(id, &group))
    return RefuseLostGroup(request, id, "no such group");
  if (!IsAdminOrLeader(request, group))
    return RefuseLostGroup(request, id, "missing right: administrator or project leader");
  const std::string* name_text = request.Value("name");
  if (name_text == nullptr) return request.Refuse("missing parameter: name");
  if (!IsValidUtf8(*name_text)) return request.Answer("不正确的群组名称。", kTextPlain);
  std::u16string sent = Utf8ToUtf16(*name_text);
  std::u16string name = TrimWide(sent);
  if (name.empty() || HasControlCharacter(sent)) return request.Refuse("bad parameter: name");
  // A missing note is passed to the store as an empty string, exactly like a note sent empty. A
  // client that changes only the name should send the present note along.
  std::u16string note;
  if (const std::string* note_text = request.Value("note")) {
    if (const char* refusal = RefusePostedText(PostedText::kNote, *note_text)) {
      return request.Answer(refusal, kTextPlain);
    }
    note = Utf8ToUtf16(*note_text);
  }
  // The store tests for a duplicate name itself and reports three outcomes: below 0 it failed, 0
  // means the name is taken, above 0 the change is made. Creating a group asks for the duplicate
  // beforehand instead.
  int32_t result = request.users().UpdateGroupInfo(id, name, note);
  if (result < 0) return request.Refuse("the store did not update the group");
  if (result == 0) return request.Answer("已存在同名的群组。", kTextPlain);
  request.Answer(">OK", kTextPlain);
  request.Log("Group " + *name_text + " updated by " + request.caller().name());
  return true;
}

bool CAddGroupMemberDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  const std::string* member_name = request.Value("membername");
  if (member_name == nullptr) return request.Refuse("missing parameter: membername");
  CUserStore& users = request.users();
  // The unknown account is told before the group and rights tests.
  int32_t member = users.FindUserIdByName(Utf8ToUtf16(*member_name));
  if (member == 0) return request.Answer("用户不存在。", kTextPlain);
  GROUP_INFO_RECORD group;
  if (!CopyNamedGroup(request, "groupname", &group)) return false;
  if (!IsAdminOrLeader(request, group))
    return RefuseLostGroup(request, group.id, "missing right: administrator or project leader");
  if (group.group_type == kGroupTypeAdmin)
    return request.Refuse("the administrators' group is changed elsewhere");
  // Presence is tested apart from the value, so that a missing role and an invalid one get
  // different refusals. Which roles are valid depends on the type of the group.
  if (request.Value("membertype") == nullptr)
    return request.Refuse("missing parameter: membertype");
  int32_t role = request.Number("membertype");
  if (!IsValidMemberRole(group.group_type, role))
    return request.Refuse("bad parameter: membertype");
  // The role before the change, 0 for no member. It serves twice: to notice that nothing changes,
  // and later to choose between the "Update" and "Add member" log lines.
  int32_t current = group.GetMemberRole(member);
  // Asking for the role the member already has succeeds without a store write, a refresh or a log
  // line. A leader (2) set to 2 again ends here.
  if (role == current) return request.Answer(">OK", kTextPlain);
  // A leader cannot change his own role.
  if (!request.caller_is_admin() && member == request.caller_id())
    return request.Answer(">OK", kTextPlain);
  if (!users.SetMembership(group.id, member, role))
    return request.Refuse("the store did not change the membership");
  // Before the answer: the client's next request may come at once, and the
  // member's rights count from there.
  request.portal().online_users().Refresh(member);
  request.Answer(">OK", kTextPlain);
  const std::string& group_name = *request.Value("groupname");
  if (current != 0) {
    request.Log("Update " + group_name + " member " + *member_name + " settings by " +
                request.caller().name());
  } else {
    request.Log("Add member " + *member_name + " to " + group_name + " by " +
                request.caller().name());
  }
  return true;
}

bool CRemoveGroupMemberDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int32_t member = request.Number("userid");
  GROUP_INFO_RECORD group;
  if (member == 0) return request.Refuse("missing parameter: userid");
  if (!CopyNamedGroup(request, "groupname", &group)) return false;
  // For the administrators' group this test alone is not enough: an ordinary administrator passes
  // it and is stopped by the super administrator test further down.
  if (!IsAdminOrLeader(request, group))
    return RefuseLostGroup(request, group.id, "missing right: administrator or project leader");
  // This binds leaders only. An administrator may take himself out of a project group, even one he
  // leads.
  if (!request.caller_is_admin() && member == request.caller_id()) {
    return request.Refuse("a leader cannot remove himself");
  }
  // Taking an account out of the administrators' group changes an
  // administrator account.
  if (group.group_type == kGroupTypeAdmin && !request.caller_is_super_admin()) {
    return request.Refuse("missing right: super administrator");
  }
  CUserStore& users = request.users();
  // Taking out an account that is no member succeeds; what fails is the
  // last enabled super administrator, or the store.
  if (!users.RemoveMembership(group.id, member))
    return request.Refuse("the last super administrator stays, or the store failed");
  request.portal().online_users().Refresh(member);
  request.Answer(">OK", kTextPlain);
  std::u16string stored;
  // Only the membership is gone, so an existing account still has its name for the log. When the
  // store knows no name for the id, say 7, the line says "UID7".
  std::string member_text =
      users.GetUserName(member, &stored) ? WideToUtf8(stored) : "UID" + std::to_string(member);
  request.Log("Remove " + *request.Value("groupname") + " member " + member_text + " by " +
              request.caller().name());
  return true;
}

bool CGetMemberListDispatch::Handle(CPortalRequest& request) {
  GROUP_INFO_RECORD group;
  if (!request.BeginExactGet() || !CopyNamedGroup(request, "groupname", &group)) return false;
  // The type is tested before the right, so even an administrator gets this refusal.
  if (group.group_type == kGroupTypeAdmin)
    return request.Refuse("the administrators' group is listed elsewhere");
  // Plain members are refused here although they may read the group's information: the rows hold
  // login times and addresses.
  if (!IsAdminOrLeader(request, group))
    return RefuseLostGroup(request, group.id, "missing right: administrator or project leader");
  std::vector<CSimpleUserInfo> rows;
  request.users().GetGroupMembers(&rows, group.id);
  JsonArray answer;
  // Times and addresses are turned into text here, and the account state is reduced to its
  // disabled bit; no other state bit reaches the client.
  for (const CSimpleUserInfo& row : rows) {
    answer.push_back(JsonObject{{"id", row.id},
                                {"name", WideToUtf8(row.name)},
                                {"role", std::string(GetRoleNameA(group.group_type, row.role))},
                                {"login", PackedTimeText(row.last_login_time)},
                                {"ip", IPv4Text(row.last_login_address)},
                                {"state", (row.state & kUserDisabledBit) != 0 ? "停用" : "正常"},
                                {"note", HtmlEscapeWide(row.note)}});
  }
  std::string body;
  WriteJsonArrayCompact(&body, answer);
  return request.Answer(body, kApplicationJson);
}

}  // namespace vorn
