// Account administration from the portal: the account list in the
// DataTables server-side form, creating, removing, disabling and enabling
// accounts, and setting an account's password or note.
//
// Rights: administrators (admin role 1 or 2) manage accounts; only a super
// administrator (role 2) creates, removes, disables or enables an
// administrator account or changes another administrator's password or
// note; everybody may change his own password (knowing the old one) and
// note. Refusals in words are 200 answers with one Chinese text; everything
// else that fails is refused with 400. A changed password ends every
// session of the account but the caller's own, which goes on under a new
// id (its cookie comes with the answer), since another browser or client
// may share its old one.
//
// All are GET handlers, one process-wide object each, stateless; both
// completion threads run them at once.

#ifndef VORN_SERVER_PORTAL_USER_DISPATCH_H_
#define VORN_SERVER_PORTAL_USER_DISPATCH_H_

#include <string>
#include <string_view>

#include "server/portal/portal_request.h"

namespace vorn {

// Names are at most this long in UTF-8 bytes.
constexpr size_t kMaxUserNameBytes = 80;

// The rule for new account names: not empty; no control character, blank
// or quotation mark, and none of < > / \ : | & * ? !; every unit classified
// in the character tables. Such a name can go into a page, a cookie-free
// log line or a path without escaping.
bool IsValidUserName(std::u16string_view name);

VORN_DECLARE_PORTAL_DISPATCH(CGetUserlistDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CAddUserDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CRemoveUserDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CDisableUserDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CEnableUserDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CSetPasswordDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CSetUserCommentDispatch);

extern CGetUserlistDispatch g_get_userlist_dispatch;
extern CAddUserDispatch g_add_user_dispatch;
extern CRemoveUserDispatch g_remove_user_dispatch;
extern CDisableUserDispatch g_disable_user_dispatch;
extern CEnableUserDispatch g_enable_user_dispatch;
extern CSetPasswordDispatch g_set_password_dispatch;
extern CSetUserCommentDispatch g_set_user_comment_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_USER_DISPATCH_H_
