// Project groups and their members from the portal: the group list, one
// group's information, creating, renaming and removing groups, adding a
// member or changing his role, removing a member, and the member list.
//
// Rights: administrators may do everything; a project leader (role 2 in the
// group) manages his own group's information and members but cannot change
// his own role or remove himself. The administrators' group (id 1, type 0)
// is no project group: it has no members to add and no member list here,
// and only a super administrator takes an account out of it.
//
// Removing a group also removes its documents, its tag list and its chat,
// and asks the gateway to stop the group's worker when that is idle.
//
// All are GET handlers, one process-wide object each, stateless.

#ifndef VORN_SERVER_PORTAL_GROUP_DISPATCH_H_
#define VORN_SERVER_PORTAL_GROUP_DISPATCH_H_

#include "server/portal/portal_request.h"

namespace vorn {

VORN_DECLARE_PORTAL_DISPATCH(CGetGroupListDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CGetGroupInfoDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CAddGroupDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CRemoveGroupDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CUpdateGroupInfoDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CAddGroupMemberDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CRemoveGroupMemberDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CGetMemberListDispatch);

extern CGetGroupListDispatch g_get_group_list_dispatch;
extern CGetGroupInfoDispatch g_get_group_info_dispatch;
extern CAddGroupDispatch g_add_group_dispatch;
extern CRemoveGroupDispatch g_remove_group_dispatch;
extern CUpdateGroupInfoDispatch g_update_group_info_dispatch;
extern CAddGroupMemberDispatch g_add_group_member_dispatch;
extern CRemoveGroupMemberDispatch g_remove_group_member_dispatch;
extern CGetMemberListDispatch g_get_member_list_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_GROUP_DISPATCH_H_
