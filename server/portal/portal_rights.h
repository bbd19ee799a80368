// The rights tests that several handler families share, so that a page
// which lists documents, topics or comments across families asks the same
// question the family's own pages ask.
//
// Stateless functions, any thread.

#ifndef VORN_SERVER_PORTAL_PORTAL_RIGHTS_H_
#define VORN_SERVER_PORTAL_PORTAL_RIGHTS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

class CPortalRequest;

// The group id of the public forum, which belongs to no group.
constexpr int32_t kPublicForum = 0;

// Whether `viewer` (0: nobody logged in) may read a document of `owner`
// in `state` (kDocument* bits): a public one, or his own.
bool Readable(int32_t state, int32_t owner, int32_t viewer);

// The caller's forum role for a topic of `group_id`: his role in the group
// (kRoleNone for the public forum), and the leader's for an administrator
// when `admin_counts`. REQUIRES: the request found its session.
int32_t ForumRole(CPortalRequest& request, int32_t group_id, bool admin_counts);

// Refuses a request for a group the caller does not have (no such group,
// or no role in it). When he had it (the group was removed while he was a
// member, or he was taken out of it; an administrator hears of every
// removed group), he is told which and why in words, "群组“X”已被删除。"
// or "您已不是群组“X”的成员。" (CHttpContext::SetRefusalText); anybody
// else gets the bare refusal. `reason` goes to the refusal log as ever.
// Always false. REQUIRES: the request found its session.
bool RefuseLostGroup(CPortalRequest& request, int32_t group_id, std::string reason);
// The same for a group named by a parameter that names no group now.
bool RefuseLostGroupNamed(CPortalRequest& request, std::u16string_view name, std::string reason);

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_PORTAL_RIGHTS_H_
