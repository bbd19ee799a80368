// Mail between the portal's users: the inbox and outbox pages (prefix
// "/mail", 25 mails a page, from "templates/inbox.htm" and
// "templates/outbox.htm"), sending, reading (which marks a received mail
// read), removing a mail from one's own box, and the rows of unread mail
// for the start page.
//
// Only the mail's sender and receiver may read or remove it; removal by one
// side hides the mail from that side's box, and the store deletes it once
// both sides removed it. Titles are stored as posted and escaped wherever
// they go into a page; the text passes the posted-HTML check.
//
// One process-wide object each; the templates are read once before the
// first request and only read afterwards, so both completion threads run
// the handlers at once.

#ifndef VORN_SERVER_PORTAL_MAIL_DISPATCH_H_
#define VORN_SERVER_PORTAL_MAIL_DISPATCH_H_

#include <string>
#include <vector>

#include "server/portal/portal_pages.h"
#include "server/portal/portal_request.h"
#include "server/web/html/html_template.h"
#include "server/web/program_folder_dispatch.h"

namespace vorn {

// Mails a page in the inbox and the outbox, and rows of "/new_mail".
constexpr int32_t kMailPageSize = 25;

// The box a row list is built for.
constexpr int kOutbox = 1;
constexpr int kInbox = 2;

// The table rows of a mail list; *out is cleared first.
void AppendMailRowsHtml(std::string* out, CUserNameCache* names, const std::vector<CMailInfo>& rows,
                        int box);

// "/mail/inbox/list" and "/mail/outbox/list".
class CMailDispatch : public CPortalDispatch, public CProgramFolderDispatchInterface {
 public:
  void LoadFiles(const std::string& program_folder) override;
  bool Handle(CPortalRequest& request) override;

 private:
  CHtmlTemplate inbox_;
  CHtmlTemplate outbox_;
};

// The line that follows the new id in the answer of "/send_mail" when the
// receiver's account is disabled: the mail is kept (an administrator may
// enable the account again), but the sender must not believe it was read
// or will be soon. The answer still begins with ">" and the id, so that
// whatever reads only those finds them unchanged.
constexpr const char* kDisabledReceiverNotice =
    "邮件已保存，但收件人的帐户已停用：帐户重新启用之前，对方无法登录阅读。";

VORN_DECLARE_PORTAL_DISPATCH(CSendMailDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CGetMailDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CRemoveMailDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CNewMailDispatch);

extern CMailDispatch g_mail_dispatch;
extern CSendMailDispatch g_send_mail_dispatch;
extern CGetMailDispatch g_get_mail_dispatch;
extern CRemoveMailDispatch g_remove_mail_dispatch;
extern CNewMailDispatch g_new_mail_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_MAIL_DISPATCH_H_
