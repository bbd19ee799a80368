/*
 * Serves the mail boxes as pages, sends a mail, returns one mail as JSON, removes it for the
 * caller's side and lists new mail as table rows. List rows come from the message store, and small
 * helpers append their HTML piece by piece; the helpers open and close each other's table cells,
 * so they work only in the order sender, icon, title, links. The read flag is set when the
 * receiver opens a mail, not when it is listed.
 */
#include "server/portal/mail_dispatch.h"

#include "platform/utf.h"
#include "server/portal/portal_pages.h"
#include "server/portal/text_limits.h"
#include "server/store/user_store.h"
#include "server/web/html/html_entities.h"
#include "server/web/html/posted_html.h"
#include "server/web/util/request_helpers.h"
#include "shared/json.h"

namespace vorn {

CMailDispatch g_mail_dispatch;
CSendMailDispatch g_send_mail_dispatch;
CGetMailDispatch g_get_mail_dispatch;
CRemoveMailDispatch g_remove_mail_dispatch;
CNewMailDispatch g_new_mail_dispatch;

namespace {

// Ends the name's cell and opens the next, which the caller fills with the icon and
// AppendTitleLink with the title. The name is inserted as given, so callers pass the form NameHtml
// returns.
void AppendSenderLink(std::string* out, const std::string& name) {
  *out += "<a href='#' onclick=\"send_mail('','" + name + "','');\">" + name + "</a></td><td>";
}

// The title is clipped before it is escaped; the other way round, the cut could fall inside an
// entity such as "&amp;". The operations cell stays open for the links and is closed, with the
// row, by AppendRemoveLink.
void AppendTitleLink(std::string* out, const CMailInfo& row) {
  *out += "<span><a href='#' onclick=\"show_mail($(this),'" + std::to_string(row.id) + "');\">" +
          HtmlEscape(ClipForList(row.title)) + "</a></span></td><td>" + PackedTimeText(row.date) +
          "</td><td class='op'>";
}

constexpr const char* kReplyLink = "<a href='#' onclick='reply_mail($(this));'>[回复]</a>";

void AppendRemoveLink(std::string* out, int64_t id) {
  *out += "<a href='#' onclick=\"remove_mail('" + std::to_string(id) + "');\">[删除]</a></td></tr>";
}

// The mail id of a "/get_mail" or "/remove_mail" request; 0 when missing.
int64_t MailId(const CPortalRequest& request) {
  const std::string* id = request.Value("id");
  return id == nullptr ? 0 : ParsePortalNumber64(*id);
}

}  // namespace

// Replaces what `out` held, so no rows at all give an empty string.
void AppendMailRowsHtml(std::string* out, CUserNameCache* names, const std::vector<CMailInfo>& rows,
                        int box) {
  out->clear();
  for (const CMailInfo& row : rows) {
    *out += "<tr><td>";
    // The name shown is the other party: the sender in the inbox, the receiver in the outbox. For
    // the same reason only inbox rows get a reply link.
    AppendSenderLink(out, names->NameHtml(box == kInbox ? row.sender : row.receiver));
    if ((row.state & kMailRead) != 0) {
      *out +=
          "<span class='ui-icon ui-icon-mail-open' style='float:left;margin:0.5px;'>&nbsp;</span>";
    } else {
      *out +=
          "<span class='ui-icon ui-icon-mail-closed' "
          "style='float:left;margin:0.5px;'>&nbsp;</span>";
    }
    AppendTitleLink(out, row);
    if (box == kInbox) *out += kReplyLink;
    AppendRemoveLink(out, row.id);
  }
}

void CMailDispatch::LoadFiles(const std::string& program_folder) {
  // Both templates register the same two markers, so Handle can fill one set of values and render
  // either page. The folder is joined without a separator and must end with one.
  for (auto [page, name] : {std::pair{&inbox_, "inbox.htm"}, std::pair{&outbox_, "outbox.htm"}}) {
    page->Load(program_folder + "templates/" + name);
    page->RegisterPlaceholders({kTopicListMarker, kPageNavMarker});
  }
}

bool CMailDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET") || !request.FindSession()) return false;
  // "inbox/list" or "outbox/list".
  const std::span<const std::string> rest = request.rest();
  if (rest.empty()) return request.Refuse("no mail path");
  if (rest.size() != 2 || rest[1] != "list") return request.Refuse("bad mail path");
  const std::string& box = rest[0];
  if (box != "inbox" && box != "outbox") return request.Refuse("bad mail box");
  bool inbox = box == "inbox";

  // This handler checks a path with parts after the prefix and does not go through BeginExactGet,
  // so it reads the query itself before asking for `page`.
  request.ReadQuery(request.argument());
  int32_t page = ReadPageNumber(request.Value("page"));
  int64_t offset = MessagePageOffset(page, kMailPageSize);
  std::vector<CMailInfo> rows;
  CMessageStore& messages = request.portal().messages();
  int32_t total = inbox ? messages.ListInbox(&rows, request.caller_id(), offset, kMailPageSize)
                        : messages.ListOutbox(&rows, request.caller_id(), offset, kMailPageSize);
  TemplateValues values;
  // An empty box leaves the row marker without a value and fills only the navigation. A page past
  // the end of a box that has mail gets an empty row text instead.
  if (total > 0) {
    CUserNameCache names(&request.users());
    AppendMailRowsHtml(&values[kTopicListMarker], &names, rows, inbox ? kInbox : kOutbox);
  }
  values[kPageNavMarker] =
      PageNavScript(page, total, kMailPageSize, inbox ? "/mail/inbox/list" : "/mail/outbox/list");
  std::string body;
  (inbox ? inbox_ : outbox_).Render(&body, values);
  return request.Answer(body, kTextHtml);
}

bool CSendMailDispatch::Handle(CPortalRequest& request) {
  QueryParamList params;
  if (!BeginPostedForm(request, &params)) return false;
  const std::string* title = GetQueryValue(params, "title");
  if (title == nullptr) return request.Refuse("missing parameter: title");

  CUserStore& users = request.users();
  int32_t receiver = 0;
  // An id takes precedence over a name, with no falling back: an unknown `user_id` is answered as
  // no such user even when a valid `user_name` came along. GetUserName serves only to test that
  // the account exists.
  if (const std::string* id = GetQueryValue(params, "user_id")) {
    receiver = ParsePortalNumber(*id);
    std::u16string name;
    if (receiver != 0 && !users.GetUserName(receiver, &name)) receiver = 0;
  } else if (const std::string* name = GetQueryValue(params, "user_name")) {
    receiver = users.FindUserIdByName(Utf8ToUtf16(*name));
  }
  if (receiver == 0) return request.Answer("用户不存在。", nullptr);

  const std::string* content = FindQueryValue(params, "content");
  if (content == nullptr) return request.Refuse("missing parameter: content");
  if (const char* refusal = RefusePostedText(PostedText::kTitle, *title))
    return request.Answer(refusal, kTextHtml);
  if (const char* refusal = RefusePostedText(PostedText::kMail, *content))
    return request.Answer(refusal, kTextHtml);
  std::set<int> images;
  // The check is given the address of `content` and may point it at another text, so the mail must
  // be sent from `*content` after this call, not from a copy taken earlier.
  if (const char* refusal = request.CheckPostedHtml(&images, &content))
    return request.Answer(refusal, kTextHtml);
  int64_t id = request.portal().messages().SendMail(request.caller_id(), receiver, GetPackedTime(),
                                                    *title, *content);
  if (id == 0) return request.Answer("无法发送邮件。", kTextHtml);
  // A disabled receiver does not stop the mail. The sender gets the id on the first line, such as
  // ">57", and the notice on a second.
  std::string answer = ">" + std::to_string(id);
  USER_INFO_RECORD account;
  if (users.CopyUserById(receiver, &account) && account.IsDisabled())
    answer += std::string("\n") + kDisabledReceiverNotice;
  return request.Answer(answer, kTextHtml);
}

bool CGetMailDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int64_t id = MailId(request);
  CMessageStore& messages = request.portal().messages();
  CMailDetail mail;
  if (id == 0 || !messages.GetMail(&mail, id)) return request.Refuse("no such mail");
  int32_t caller = request.caller_id();
  // Only the two parties may read a mail; administrators get no exception.
  if (caller != mail.sender && caller != mail.receiver)
    return request.Refuse("missing right: sender or receiver");
  // A sender looking at his own mail leaves it unread. The local state changes only when the store
  // took the flag, so the answer reports what is stored, and a failure there still shows the mail.
  if (caller == mail.receiver && (mail.state & kMailRead) == 0 &&
      messages.SetMailState(id, kMailRead, 0)) {
    mail.state |= kMailRead;
  }
  CUserStore& users = request.users();
  JsonObject answer{{"content", mail.text},
                    {"date", PackedTimeText(mail.date)},
                    {"receiver", UserNameText(users, mail.receiver)},
                    {"sender", UserNameText(users, mail.sender)},
                    {"state", mail.state},
                    {"title", mail.title}};
  std::string body;
  WriteJsonObject(&body, answer);
  return request.Answer(body, kApplicationJson);
}

bool CRemoveMailDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int64_t id = MailId(request);
  CMessageStore& messages = request.portal().messages();
  int32_t sender = 0;
  int32_t receiver = 0;
  if (id == 0 || !messages.GetMailParties(id, &sender, &receiver))
    return request.Refuse("no such mail");
  // Somebody who wrote to himself gets both bits and removes both sides with one request. A
  // stranger gets 0 and is refused before the store is asked to remove anything.
  int32_t sides = (request.caller_id() == sender ? kMailRemovedBySender : 0) |
                  (request.caller_id() == receiver ? kMailRemovedByReceiver : 0);
  if (sides == 0 || !messages.RemoveMail(sides, id)) {
    return request.Refuse("not a party of the mail, or the store did not remove it");
  }
  return request.Answer(">OK", kTextHtml);
}

bool CNewMailDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET")) return false;
  // Without a session the answer is an empty body, the same as for no new mail, rather than a
  // refusal.
  if (!request.FindSession()) return request.Answer("", kTextHtml);
  std::vector<CMailInfo> rows;
  request.portal().messages().ListNewMail(&rows, request.caller_id(), kMailPageSize);
  CUserNameCache names(&request.users());
  std::string body;
  // The pieces follow the same order as in AppendMailRowsHtml. The icon is the closed one for
  // every row, and the reply link is always there because the caller is the receiver.
  for (const CMailInfo& row : rows) {
    body += "<tr><td>";
    AppendSenderLink(&body, names.NameHtml(row.sender));
    body +=
        "<span class='ui-icon ui-icon-mail-closed' style='float:left;margin:0.5px;'>&nbsp;</span>";
    AppendTitleLink(&body, row);
    body += kReplyLink;
    AppendRemoveLink(&body, row.id);
  }
  return request.Answer(body, kTextHtml);
}

}  // namespace vorn
