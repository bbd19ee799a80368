/*
 * Keeps two bounded queues, one of removed groups and one of single ended memberships, and answers
 * from them why a given user lost a group. Removing a group folds its ended memberships into that
 * group's own member list, so lookups ask the removed groups first and the memberships after. A
 * lookup that finds nothing for the user gives kNone, whose words are empty.
 */
#include "server/store/group_endings.h"

#include <algorithm>
#include <utility>

#include "platform/utf.h"

namespace vorn {

std::string GroupEnding::Words() const {
  switch (kind) {
    case kGroupRemoved:
      return "群组“" + Utf16ToUtf8(group_name) + "”已被删除。";
    case kMembershipEnded:
      return "您已不是群组“" + Utf16ToUtf8(group_name) + "”的成员。";
    case kNone:
      break;
  }
  return std::string();
}

void CGroupEndings::GroupRemoved(int32_t group_id, std::u16string name,
                                 std::vector<int32_t> members) {
  // Those taken out of the group earlier are its former members too.
  for (const EndedMembership& ended : memberships_) {
    if (ended.group_id == group_id) members.push_back(ended.user_id);
  }
  // Their users are in `members` by now; left here, the entries would only take room from the
  // endings of other groups.
  std::erase_if(memberships_,
                [group_id](const EndedMembership& ended) { return ended.group_id == group_id; });
  // Removed() looks the user up by binary search, which needs this order; a user listed twice does
  // not change its result.
  std::sort(members.begin(), members.end());
  groups_.push_back(RemovedGroup{group_id, std::move(name), std::move(members)});
  if (groups_.size() > kMaxRemovedGroups) groups_.pop_front();
}

void CGroupEndings::MembershipEnded(int32_t group_id, std::u16string name, int32_t user_id) {
  // Drops an earlier ending of the same pair, so a user taken out twice has one entry, at the back
  // and with the latest name.
  MembershipBegun(group_id, user_id);
  memberships_.push_back(EndedMembership{group_id, user_id, std::move(name)});
  if (memberships_.size() > kMaxEndedMemberships) memberships_.pop_front();
}

void CGroupEndings::MembershipBegun(int32_t group_id, int32_t user_id) {
  std::erase_if(memberships_, [&](const EndedMembership& ended) {
    return ended.group_id == group_id && ended.user_id == user_id;
  });
}

GroupEnding CGroupEndings::Removed(const RemovedGroup& group, int32_t user_id,
                                   bool told_every_group) const {
  GroupEnding ending;
  if (!told_every_group &&
      !std::binary_search(group.members.begin(), group.members.end(), user_id)) {
    return ending;
  }
  ending.kind = GroupEnding::kGroupRemoved;
  ending.group_id = group.group_id;
  ending.group_name = group.name;
  return ending;
}

GroupEnding CGroupEndings::Find(int32_t group_id, int32_t user_id, bool told_every_group) const {
  for (const RemovedGroup& group : groups_) {
    // Group ids are not reused, so the first match settles the answer, kNone included.
    if (group.group_id == group_id) return Removed(group, user_id, told_every_group);
  }
  GroupEnding ending;
  for (const EndedMembership& ended : memberships_) {
    if (ended.group_id == group_id && ended.user_id == user_id) {
      ending.kind = GroupEnding::kMembershipEnded;
      ending.group_id = group_id;
      ending.group_name = ended.name;
    }
  }
  return ending;
}

GroupEnding CGroupEndings::FindByName(std::u16string_view name, int32_t user_id,
                                      bool told_every_group) const {
  // The newest group of that name: a name may be given again after removal.
  for (auto group = groups_.rbegin(); group != groups_.rend(); ++group) {
    // The newest removal of that name decides alone, kNone included, before the memberships are
    // looked at.
    if (group->name == name) return Removed(*group, user_id, told_every_group);
  }
  for (auto ended = memberships_.rbegin(); ended != memberships_.rend(); ++ended) {
    if (ended->name == name && ended->user_id == user_id)
      return Find(ended->group_id, user_id, false);
  }
  return GroupEnding();
}

}  // namespace vorn
