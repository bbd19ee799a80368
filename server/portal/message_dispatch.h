// Short-message chats: one public chat for every logged-in user (group 0)
// and one per project group for its members. The chat page and the history
// page (prefix "/message", from "templates/discuss.htm" and
// "templates/show_message.htm"), the poll for new messages and presence,
// the history's pages of 20 messages, posting and clearing.
//
// A chat member is any logged-in user for the public chat and a user with
// a role in the group for a group's chat; administrators have no wider
// access to group chats. Clearing is for administrators in the public chat
// and for the group's project leaders in a group chat. Messages pass the
// posted-HTML check; presence lives in the message store, which drops a
// user 30 s after his last poll.
//
// One process-wide object each; the templates are read once before the
// first request and only read afterwards.

#ifndef VORN_SERVER_PORTAL_MESSAGE_DISPATCH_H_
#define VORN_SERVER_PORTAL_MESSAGE_DISPATCH_H_

#include <string>

#include "server/portal/portal_request.h"
#include "server/web/html/html_template.h"
#include "server/web/program_folder_dispatch.h"

namespace vorn {

// Messages a history page.
constexpr int32_t kChatPageSize = 20;
// Messages the first poll of a page gets, and every later one at most.
constexpr int32_t kFirstPollMessages = 5;
constexpr int32_t kLaterPollMessages = 200;

// "/message/public", "/message/<group>" and "/message/history/<public or
// group>".
class CMessageDispatch : public CPortalDispatch, public CProgramFolderDispatchInterface {
 public:
  void LoadFiles(const std::string& program_folder) override;
  bool Handle(CPortalRequest& request) override;

 private:
  CHtmlTemplate discuss_;
  CHtmlTemplate history_;
};

VORN_DECLARE_PORTAL_DISPATCH(CGetNewMessageDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CGetMessageDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CSendMessageDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CClearMessageDispatch);

extern CMessageDispatch g_message_dispatch;
extern CGetNewMessageDispatch g_get_new_message_dispatch;
extern CGetMessageDispatch g_get_message_dispatch;
extern CSendMessageDispatch g_send_message_dispatch;
extern CClearMessageDispatch g_clear_message_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_MESSAGE_DISPATCH_H_
