// "/get_tag_list" and "/set_tag_list": read and replace the tag list of the
// caller ("user=current"), of a project group ("groupname" or "groupid") or
// of the public forum ("groupid=public").
//
// Rights: any logged-in user for his own list and for reading the public
// one; a group's list is read by its members and administrators and
// replaced by its leader and administrators; the public list is replaced by
// administrators only. Every refusal is a 400.
//
// Both are GET handlers, one process-wide object each, stateless.

#ifndef VORN_SERVER_PORTAL_TAG_LIST_DISPATCH_H_
#define VORN_SERVER_PORTAL_TAG_LIST_DISPATCH_H_

#include "server/portal/portal_request.h"

namespace vorn {

VORN_DECLARE_PORTAL_DISPATCH(CGetTagListDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CSetTagListDispatch);

extern CGetTagListDispatch g_get_tag_list_dispatch;
extern CSetTagListDispatch g_set_tag_list_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_TAG_LIST_DISPATCH_H_
