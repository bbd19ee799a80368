/*
 * Looks up and edits a group's members by binary search and maps project roles to their display
 * names. SetMember, RemoveMember and GetMemberRole all rely on members being sorted by ascending
 * user id with one entry per user, so code that fills the vector directly must keep that order.
 */
#include "server/store/user_records.h"

#include <algorithm>

namespace vorn {
namespace {

// Finds the first member whose id is not below user_id, which is also the place to insert it. For
// ids 2, 5, 9, a search for 6 gives the element 9, so callers must compare the id themselves.
std::vector<MemberPair>::iterator LowerBound(std::vector<MemberPair>& members, int32_t user_id) {
  return std::lower_bound(members.begin(), members.end(), user_id,
                          [](const MemberPair& pair, int32_t id) { return pair.first < id; });
}

}  // namespace

void CopyUserInfo(const USER_INFO_RECORD& source, USER_INFO_RECORD* destination) {
  *destination = source;
}

bool CheckPassword(const USER_INFO_RECORD& record, const char* password) {
  return CheckPasswordField(record.password,
                            password == nullptr ? std::string_view() : std::string_view(password));
}

bool GROUP_INFO_RECORD::SetMember(int32_t user_id, int32_t role) {
  auto it = LowerBound(members, user_id);
  if (it == members.end() || it->first != user_id) {
    members.insert(it, MemberPair(user_id, role));
    return true;
  }
  // False tells the caller that nothing changed; a new member or a different role gives true.
  if (it->second == role) return false;
  it->second = role;
  return true;
}

bool GROUP_INFO_RECORD::RemoveMember(int32_t user_id) {
  auto it = LowerBound(members, user_id);
  if (it == members.end() || it->first != user_id) return false;
  members.erase(it);
  return true;
}

int32_t GROUP_INFO_RECORD::GetMemberRole(int32_t user_id) const {
  auto it = std::lower_bound(members.begin(), members.end(), user_id,
                             [](const MemberPair& pair, int32_t id) { return pair.first < id; });
  return it != members.end() && it->first == user_id ? it->second : kRoleNone;
}

bool IsValidMemberRole(int32_t group_type, int32_t role) {
  return group_type == kGroupTypeProject && role >= 1 && role <= 3;
}

std::string_view GetRoleNameA(int32_t group_type, int32_t role) {
  if (group_type != kGroupTypeProject) return {};
  switch (role) {
    case kRoleTranslator:
      return "译员";
    case kRoleLeader:
      return "组长";
    case kRoleReviewer:
      return "审校";
    default:
      return {};
  }
}

// The wide names differ from the narrow ones for leader and reviewer, so neither set can be
// produced by converting the other.
std::u16string_view GetRoleNameW(int32_t group_type, int32_t role) {
  if (group_type != kGroupTypeProject) return {};
  switch (role) {
    case kRoleTranslator:
      return u"译员";
    case kRoleLeader:
      return u"项目组长";
    case kRoleReviewer:
      return u"审核";
    default:
      return {};
  }
}

}  // namespace vorn
