/*
 * Answers the requests that read and replace a tag list. ChooseList turns the request's parameters
 * into one list and tests the caller's rights to it; both handlers rely on it before they touch a
 * stored list. Reading then loads the names under that list's key and writes them as a JSON array.
 * Replacing first checks the posted texts, turns them into dictionary ids, and stores these once
 * the list is chosen. Refusals go through the request and end in false, except for bad or too many
 * tags, which are answered as plain text for the user.
 */
#include "server/portal/tag_list_dispatch.h"

#include <vector>

#include "platform/utf.h"
#include "server/portal/portal_rights.h"
#include "server/portal/tag_lists.h"
#include "server/portal/text_limits.h"
#include "server/web/html/html_entities.h"
#include "shared/json.h"

namespace vorn {

CGetTagListDispatch g_get_tag_list_dispatch;
CSetTagListDispatch g_set_tag_list_dispatch;

namespace {

// The group record is filled for kGroup alone; for the caller's own list and the public one it
// stays as constructed and its id means nothing.
struct ChosenList {
  enum Kind { kOwn, kGroup, kPublic };
  Kind kind = kOwn;
  GROUP_INFO_RECORD group;
};

// Which list a request names, and whether the caller may have it: reading
// needs any role in a group, replacing needs the leader's. False with the
// refusal recorded.
bool ChooseList(CPortalRequest& request, bool for_update, ChosenList* chosen) {
  CUserStore& users = request.users();
  // The first parameter present decides: "groupname" before "groupid" before "user". With
  // "groupname=A&groupid=public" the list is that of group A, and the public branch is not
  // reached.
  if (const std::string* name = request.Value("groupname")) {
    if (!users.CopyGroupByName(Utf8ToUtf16(*name), &chosen->group))
      return RefuseLostGroupNamed(request, Utf8ToUtf16(*name), "no such group");
  } else if (const std::string* id = request.Value("groupid")) {
    // The word is tested before the number is parsed, and this branch returns without a group
    // lookup, as the public list has no group record.
    if (*id == "public") {
      chosen->kind = ChosenList::kPublic;
      return !for_update || request.caller_is_admin() ||
             request.Refuse("missing right: administrator");
    }
    int32_t group_id = ParsePortalNumber(*id);
    // Zero is refused before any lookup, because group 0 is the key of the public list, which has
    // its own rights test above.
    if (group_id == 0) return request.Refuse("no such group");
    if (!users.CopyGroupById(group_id, &chosen->group))
      return RefuseLostGroup(request, group_id, "no such group");
  } else {
    const std::string* user = request.Value("user");
    chosen->kind = ChosenList::kOwn;
    // Only the caller's own list can be asked for this way; any other value of "user" is refused
    // like a missing one.
    return (user != nullptr && *user == "current") ||
           request.Refuse("no list named (groupname, groupid, user)");
  }
  chosen->kind = ChosenList::kGroup;
  // This stands before the administrator's shortcut, so administrators are refused here too.
  if (chosen->group.group_type == kGroupTypeAdmin)
    return request.Refuse("the administrators' group has no tags");
  if (request.caller_is_admin()) return true;
  // Role 0 means that the caller is no member; any other role is enough for reading.
  int32_t role = chosen->group.GetMemberRole(request.caller_id());
  const int32_t group_id = chosen->group.id;
  if (for_update)
    return role == kRoleLeader ||
           RefuseLostGroup(request, group_id, "missing right: project leader");
  return role != 0 || RefuseLostGroup(request, group_id, "not a member of the group");
}

}  // namespace

bool CGetTagListDispatch::Handle(CPortalRequest& request) {
  ChosenList chosen;
  if (!request.BeginExactGet() || !ChooseList(request, false, &chosen)) return false;
  const std::string* encode = request.Value("encode");
  // Names are escaped for HTML unless the request says "encode=text": a tag R&D goes out as
  // R&amp;D by default and unchanged with that parameter.
  bool escape = encode == nullptr || *encode != "text";
  CTagDictionary& tags = request.portal().tags();
  std::vector<std::string> names;
  if (chosen.kind == ChosenList::kOwn) {
    LoadUserTagNames(tags, request.caller_id(), &names);
  } else {
    LoadGroupTagNames(tags, chosen.kind == ChosenList::kPublic ? 0 : chosen.group.id, &names);
  }
  JsonArray answer;
  for (const std::string& name : names)
    answer.push_back(JsonObject{{"name", escape ? HtmlEscape(name) : name}});
  std::string body;
  WriteJsonArrayCompact(&body, answer);
  return request.Answer(body, kApplicationJson);
}

// Runs in two passes over the parameters, so that one bad entry refuses the request before any tag
// of it is created. A request without usable entries stores an empty list, which clears the old
// one.
bool CSetTagListDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  CTagDictionary& tags = request.portal().tags();
  // Tags are created before the rights test, as the dictionary keeps every
  // text it was given; an unused one goes at the next start.
  size_t entries = 0;
  for (const QueryParam& param : request.params()) {
    if (param.name != "tag_name[]") continue;
    // Blank and repeated entries count too; the 100th passes and the 101st is refused.
    if (++entries > kMaxTagListEntries) {
      return request.Answer("标签太多，最多" + std::to_string(kMaxTagListEntries) + "个。",
                            kTextPlain);
    }
    // The trimmed text is measured because the second pass stores it trimmed; blanks around a tag
    // do not use up its limit.
    if (const char* refusal = RefusePostedText(PostedText::kTag, TrimText(param.value))) {
      return request.Answer(refusal, kTextPlain);
    }
  }
  std::vector<int32_t> ids;
  for (const QueryParam& param : request.params()) {
    if (param.name != "tag_name[]") continue;
    std::string text = TrimText(param.value);
    if (text.empty()) continue;
    int32_t id = tags.GetTagId(text, false);
    // The ids keep the order of the parameters, and repeats stay in; an entry that got no id is
    // left out.
    if (id != 0) ids.push_back(id);
  }
  ChosenList chosen;
  if (!ChooseList(request, true, &chosen)) return false;
  bool stored = chosen.kind == ChosenList::kOwn ? SetUserTagList(tags, request.caller_id(), ids)
                : chosen.kind == ChosenList::kPublic ? SetGroupTagList(tags, 0, ids)
                                                     : SetGroupTagList(tags, chosen.group.id, ids);
  if (!stored) return request.Refuse("the store did not keep the list");
  request.Answer(">OK", kTextPlain);
  if (chosen.kind == ChosenList::kOwn) {
    request.Log("Update user tag_list by " + request.caller().name());
  } else {
    // A group named by its id is logged by its stored name.
    const std::string* name = request.Value("groupname");
    std::string group = name != nullptr                      ? *name
                        : chosen.kind == ChosenList::kPublic ? std::string("public")
                                                             : WideToUtf8(chosen.group.name);
    request.Log("Update group " + group + " tag_list by " + request.caller().name());
  }
  return true;
}

}  // namespace vorn
