// CGroupEndings: the project groups removed and the memberships ended since
// the server started, so that a page or a command of a group that is gone
// can tell its former members why ("群组“X”已被删除。", "您已不是群组“X”的
// 成员。") instead of a bare refusal. The name is the one the group had when
// it ended; a group's id is never given out again while the server runs.
//
// Bounded: the oldest endings are forgotten first (kMaxRemovedGroups,
// kMaxEndedMemberships), and nothing is kept over a restart; a forgotten
// ending gives the bare refusal it gave before.
//
// Not thread-safe: owned by the user store and used under its lock.

#ifndef VORN_SERVER_STORE_GROUP_ENDINGS_H_
#define VORN_SERVER_STORE_GROUP_ENDINGS_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct GroupEnding {
  enum Kind { kNone, kGroupRemoved, kMembershipEnded };
  Kind kind = kNone;
  int32_t group_id = 0;
  std::u16string group_name;

  // What the former member is told, UTF-8 (the name as text, not markup);
  // empty for kNone.
  std::string Words() const;
};

class CGroupEndings {
 public:
  // Groups remembered: a team removes a few a month.
  static constexpr size_t kMaxRemovedGroups = 256;
  // Memberships remembered, those of removed groups not counted.
  static constexpr size_t kMaxEndedMemberships = 1024;

  void GroupRemoved(int32_t group_id, std::u16string name, std::vector<int32_t> members);
  void MembershipEnded(int32_t group_id, std::u16string name, int32_t user_id);
  // The user is a member again: no ending of his for that group remains.
  void MembershipBegun(int32_t group_id, int32_t user_id);

  // Why `user_id` no longer has the group `group_id` (or, by name, the
  // group that had `name`): the group was removed while he was a member
  // (or, for `told_every_group`, an administrator, who sees every group's
  // name anyway), or he was taken out of it. kNone for anybody else: a
  // group he never belonged to stays unnamed.
  GroupEnding Find(int32_t group_id, int32_t user_id, bool told_every_group) const;
  GroupEnding FindByName(std::u16string_view name, int32_t user_id, bool told_every_group) const;

 private:
  struct RemovedGroup {
    int32_t group_id;
    std::u16string name;
    std::vector<int32_t> members;
  };
  struct EndedMembership {
    int32_t group_id;
    int32_t user_id;
    std::u16string name;
  };

  bool WasMember(int32_t group_id, int32_t user_id) const;
  GroupEnding Removed(const RemovedGroup& group, int32_t user_id, bool told_every_group) const;

  std::deque<RemovedGroup> groups_;          // oldest first
  std::deque<EndedMembership> memberships_;  // oldest first
};

}  // namespace vorn

#endif  // VORN_SERVER_STORE_GROUP_ENDINGS_H_
