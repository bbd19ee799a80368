#include "server/portal/user_dispatch.h"

#include <algorithm>
#include <vector>

#include "platform/utf.h"
#include "server/portal/tag_lists.h"
#include "server/portal/text_limits.h"
#include "server/store/password_hash.h"
#include "server/web/connection_hold.h"
#include "server/web/html/html_entities.h"
#include "server/web/session/login_dispatch.h"
#include "server/web/util/request_helpers.h"
#include "server/web/util/server_char_tables.h"
#include "shared/json.h"

namespace vorn {

CGetUserlistDispatch g_get_userlist_dispatch;
CAddUserDispatch g_add_user_dispatch;
CRemoveUserDispatch g_remove_user_dispatch;
CDisableUserDispatch g_disable_user_dispatch;
CEnableUserDispatch g_enable_user_dispatch;
CSetPasswordDispatch g_set_password_dispatch;
CSetUserCommentDispatch g_set_user_comment_dispatch;

namespace {

// Character classes of the server's tables.
constexpr uint32_t kClassControl = 1;
constexpr uint32_t kClassBlank = 2;
constexpr uint32_t kClassPunctuation = 4;
constexpr uint32_t kClassQuotation = 8;

// The account list's page size is held to this range.
constexpr int32_t kMinPageRows = 10;
constexpr int32_t kMaxPageRows = 100;

const char* StateText(int32_t state) { return (state & kUserDisabledBit) != 0 ? "停用" : "正常"; }

std::string Utf8Of(std::u16string_view text) { return WideToUtf8(text); }

// The target of "/set_password" and "/set_user_comment": "userid", else the
// caller; 0 when refused (another account by a non-administrator), the
// refusal recorded.
int32_t OwnOrAdministeredTarget(CPortalRequest& request) {
  int32_t target = request.Number("userid", request.caller_id());
  if (target == 0) {
    request.Refuse("bad parameter: userid");
    return 0;
  }
  if (target != request.caller_id() && !request.caller_is_admin()) {
    request.Refuse("missing right: administrator (another account)");
    return 0;
  }
  return target;
}

// The account whose password or note is to change, copied into *account;
// the refusal in words, or null when the change may go on.
// Steps 5 to 8 of "/add_user", with the record complete: stores the
// account, makes an administrator one a member of the administrators'
// group and answers. Runs on an engine thread or, after hashing a first
// password, on the password-check pool. Always true.
bool AddAccount(CPortalServerInterface* portal, CWebServer* server,
                CServerBase::CConnection* connection, const std::string& caller_name,
                int32_t user_type, USER_INFO_RECORD record) {
  CHttpContext* context = CWebServer::GetContext(connection);
  if (context == nullptr) return true;
  auto answer = [&](const std::string& body) {
    context->response().AddHeader("Content-Type", kTextPlain);
    context->response().SetBody(body);
    server->SendResponse(connection);
  };
  CUserStore& users = portal->user_store();
  // Again: the name may have been taken while the password was hashed.
  if (users.FindUserIdByName(record.name) != 0) {
    answer("已存在同名的帐户。");
    return true;
  }
  int32_t id = users.AddUser(record);
  if (id == 0) {
    answer("系统错误，无法新建帐户。");
    return true;
  }
  if (user_type != 0) {
    users.SetMembership(kAdminGroupId, id,
                        user_type == 2 ? kRoleSuperAdministrator : kRoleAdministrator);
  }
  answer(">" + std::to_string(id));
  server->LogString("New account " + Utf8Of(record.name) + " add by " + caller_name);
  return true;
}

const char* RefuseSettingsChange(CPortalRequest& request, int32_t target,
                                 USER_INFO_RECORD* account) {
  CUserStore& users = request.users();
  if (!users.CopyUserById(target, account)) return "指定的帐户不存在。";
  if (target != request.caller_id() && users.GetAdminRole(target) != 0 &&
      !request.caller_is_super_admin()) {
    return "当前用户没有修改管理员帐户设置的权限。";
  }
  return nullptr;
}

// The three account commands that share their first steps.
enum class AccountChange { kRemove, kDisable, kEnable };

bool ChangeAccount(AccountChange change, CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  if (!request.caller_is_admin()) return request.Refuse("missing right: administrator");
  int32_t id = request.Number("userid");
  if (id == 0) return request.Refuse("missing parameter: userid");
  CUserStore& users = request.users();
  USER_INFO_RECORD account;
  if (!users.CopyUserById(id, &account)) return request.Answer("指定的帐户不存在。", kTextPlain);
  if (users.GetAdminRole(id) != 0 && !request.caller_is_super_admin()) {
    static const char* const kRights[] = {"当前用户没有删除管理员帐户的权限。",
                                          "当前用户没有停用管理员帐户的权限。",
                                          "当前用户没有启用管理员帐户的权限。"};
    return request.Answer(kRights[static_cast<int>(change)], kTextPlain);
  }
  if (id == request.caller_id()) {
    if (change == AccountChange::kRemove) return request.Answer("不能删除当前帐户。", kTextPlain);
    if (change == AccountChange::kDisable) return request.Answer("不能停用当前帐户。", kTextPlain);
  }
  CPortalServerInterface& portal = request.portal();
  const char* done = nullptr;
  // The account's access generation after the change: a login that
  // checked it before opens no session once the sessions are ended.
  uint64_t generation = 0;
  switch (change) {
    case AccountChange::kRemove:
      if (!users.RemoveUser(id, &generation))
        return request.Answer("系统错误，无法删除帐户。", kTextPlain);
      // Each store commits on its own; a later failure leaves the earlier
      // steps done, and the account itself is already gone.
      portal.documents().RemoveDocumentsOfUser(id);
      portal.sessions().RemoveUserSession(
          id, SessionEnd::Of(SessionEnd::kRemoved, request.caller().name()), generation);
      ClearUserTagList(portal.tags(), id);
      portal.messages().RemoveMailOfUser(id);
      done = " removed by ";
      break;
    case AccountChange::kDisable:
      if (!users.SetUserEnabled(id, false, &generation))
        return request.Answer("系统错误，无法停用帐户。", kTextPlain);
      portal.sessions().RemoveUserSession(
          id, SessionEnd::Of(SessionEnd::kDisabled, request.caller().name()), generation);
      done = " disabled by ";
      break;
    case AccountChange::kEnable:
      if (!users.SetUserEnabled(id, true))
        return request.Answer("系统错误，无法启用帐户。", kTextPlain);
      done = " enabled by ";
      break;
  }
  request.Answer(">OK", kTextPlain);
  request.Log("Account " + Utf8Of(account.name) + done + request.caller().name());
  return true;
}

}  // namespace

bool IsValidUserName(std::u16string_view name) {
  if (name.empty()) return false;
  static constexpr std::u16string_view kRefused = u"<>/\\:|&*?!";
  for (char16_t unit : name) {
    uint32_t classes = GetCharClass(unit);
    if (classes == 0 || (classes & (kClassControl | kClassBlank | kClassQuotation)) != 0)
      return false;
    if ((classes & kClassPunctuation) != 0 && kRefused.find(unit) != std::u16string_view::npos)
      return false;
  }
  return true;
}

bool CGetUserlistDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  if (!request.caller_is_admin()) return request.Refuse("missing right: administrator");
  int32_t start = std::max(request.Number("iDisplayStart", 0), 0);
  int32_t length =
      std::clamp(request.Number("iDisplayLength", kMinPageRows), kMinPageRows, kMaxPageRows);
  const std::string* search = request.Value("sSearch");
  const char* search_text = search != nullptr && !search->empty() ? search->c_str() : nullptr;

  CUserStore& users = request.users();
  std::vector<CSimpleUserInfo> rows;
  int32_t matches = users.GetUserPage(&rows, start, length, search_text);

  JsonArray data;
  for (const CSimpleUserInfo& row : rows) {
    std::string groups;
    for (const std::u16string& group : row.group_names) {
      if (!groups.empty()) groups += ", ";
      groups += HtmlEscapeWide(group);
    }
    data.push_back(JsonArray{row.id, Utf8Of(row.name), groups, PackedTimeText(row.last_login_time),
                             IPv4Text(row.last_login_address), StateText(row.state),
                             HtmlEscapeWide(row.note)});
  }
  JsonObject answer;
  if (const std::string* echo = request.Value("sEcho")) answer["sEcho"] = *echo;
  answer["iTotalRecords"] = search_text != nullptr ? users.GetUserCount() : matches;
  answer["iTotalDisplayRecords"] = matches;
  answer["aaData"] = std::move(data);
  std::string body;
  WriteJsonObject(&body, answer);
  return request.Answer(body, kApplicationJson);
}

bool CAddUserDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  if (!request.caller_is_admin()) return request.Refuse("missing right: administrator");
  const std::string* name_text = request.Value("username");
  if (name_text == nullptr) return request.Refuse("missing parameter: username");
  if (name_text->size() > kMaxUserNameBytes || !IsValidUtf8(*name_text)) {
    return request.Answer("不正确的用户名。", kTextPlain);
  }
  std::u16string name = Utf8ToUtf16(*name_text);
  if (!IsValidUserName(name)) return request.Answer("不正确的用户名。", kTextPlain);
  int32_t user_type = request.Number("usertype");
  if (user_type != 0 && !request.caller_is_super_admin()) {
    return request.Answer("当前用户没有新建管理员帐户的权限。", kTextPlain);
  }
  CUserStore& users = request.users();
  if (users.FindUserIdByName(name) != 0) return request.Answer("已存在同名的帐户。", kTextPlain);
  if (const std::string* note = request.Value("note")) {
    if (const char* refusal = RefusePostedText(PostedText::kNote, *note))
      return request.Answer(refusal, kTextPlain);
  }

  USER_INFO_RECORD record;
  record.name = name;
  if (const std::string* note = request.Value("note")) record.note = Utf8ToUtf16(*note);
  record.dt_register = GetPackedTime();
  if (user_type != 0) {
    const PasswordDigest& digest = request.portal().DefaultAdminDigest();
    record.password.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  const std::string* password = request.Value("password");
  if (password == nullptr || password->empty()) {
    // Without a first password an ordinary account cannot be entered
    // until an administrator sets one.
    return AddAccount(&request.portal(), request.server(), request.connection(),
                      request.caller().name(), user_type, std::move(record));
  }

  // The first password is hashed on the password-check pool; the job keeps
  // the connection and the caller's session until it has answered.
  CPortalServerInterface* portal = &request.portal();
  const bool posted = portal->password_checks().Post(
      request.connection()->peer_ipv4(), CPasswordCheckPool::Lane::kKnown,
      [server = request.server(), portal, hold = CConnectionHold(request.connection()),
       session = request.session(), user_type, record = std::move(record),
       text = *password]() mutable {
        CServerBase::CConnection* held = hold.get();
        CHttpContext* context = CWebServer::GetContext(held);
        if (context == nullptr) return;
        record.password = MakePasswordField(text);
        if (record.password.empty()) {
          context->response().AddHeader("Content-Type", kTextPlain);
          context->response().SetBody("系统错误，无法新建帐户。");
          server->SendResponse(held);
          return;
        }
        AddAccount(portal, server, held, session.online_user->name(), user_type, std::move(record));
      });
  return posted || request.Refuse("the password checks are stopping");
}

bool CRemoveUserDispatch::Handle(CPortalRequest& request) {
  return ChangeAccount(AccountChange::kRemove, request);
}

bool CDisableUserDispatch::Handle(CPortalRequest& request) {
  return ChangeAccount(AccountChange::kDisable, request);
}

bool CEnableUserDispatch::Handle(CPortalRequest& request) {
  return ChangeAccount(AccountChange::kEnable, request);
}

bool CSetPasswordDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int32_t target = OwnOrAdministeredTarget(request);
  if (target == 0) return false;
  USER_INFO_RECORD account;
  if (const char* refusal = RefuseSettingsChange(request, target, &account))
    return request.Answer(refusal, kTextPlain);
  // An account without a password has none to ask for: whoever passed the
  // rights test above (the account itself, an administrator) sets its
  // first one.
  const bool check_old = !request.caller_is_super_admin() && !IsNoPasswordField(account.password);
  const std::string* old_password = request.Value("old_password");
  if (check_old && old_password == nullptr) return request.Answer("不正确的用户密码。", kTextPlain);
  const std::string* password = request.Value("password");
  // An empty password would leave the account open to anyone who knows
  // its name.
  if (password == nullptr || password->empty())
    return request.Answer("新密码不能为空。", kTextPlain);

  // A changed password ends the account's other sessions; the caller's
  // own, when the account is the caller's, goes on under a new id.
  std::string own_session;
  if (target == request.caller_id())
    request.context()->request().GetCookie(kSessionCookie, &own_session);

  // The check of the old password and the new hash run on the
  // password-check pool; the job keeps the connection and the caller's
  // session (and with it the caller's online entry) until it has answered.
  CPortalServerInterface* portal = &request.portal();
  const uint32_t address = request.connection()->peer_ipv4();
  const bool posted = portal->password_checks().Post(
      address, CPasswordCheckPool::Lane::kKnown,
      [server = request.server(), portal, hold = CConnectionHold(request.connection()),
       session = request.session(), target, name = Utf8Of(account.name), field = account.password,
       check_old, old_text = check_old ? TrimText(*old_password) : std::string(),
       new_text = *password, own_session, address] {
        CServerBase::CConnection* held = hold.get();
        CHttpContext* context = CWebServer::GetContext(held);
        if (context == nullptr) return;
        auto answer = [&](const char* body) {
          context->response().SetBody(body);
          context->response().AddHeader("Content-Type", kTextPlain);
          server->SendResponse(held);
        };
        bool answered = false;
        try {
          // As a C string, as the form has always compared it.
          if (check_old && !CheckPasswordField(field, std::string_view(old_text.c_str()))) {
            answered = true;
            return answer("不正确的用户密码。");
          }
          uint64_t generation = 0;
          bool changed = portal->user_store().SetPassword(target, new_text.c_str(), &generation);
          answered = true;
          if (!changed) return answer("系统错误，无法修改用户设置。");
          // Whoever logged in with the old password (another browser, a
          // desktop client, someone who learnt it) is out from the next
          // request on, and so is whoever is still logging in with it.
          const std::string renewed = portal->sessions().EndUserSessions(
              target, own_session, address, generation,
              target == session.online_user->user_id() ? std::string()
                                                       : session.online_user->name());
          if (!renewed.empty()) context->response().SetCookie(kSessionCookie, renewed, 0);
          answer(">OK");
          server->LogString("Update " + name + " password by " + session.online_user->name());
        } catch (...) {
          // The request's boundary: the response is not touched once its
          // send has begun.
          server->LogFailure(context, CurrentExceptionText());
          if (!answered) {
            context->response().Clear();
            server->SendStatus(held, 500);
          }
        }
      });
  return posted || request.Refuse("the password checks are stopping");
}

bool CSetUserCommentDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  const std::string* note_text = request.Value("note");
  if (note_text == nullptr) return request.Refuse("missing parameter: note");
  if (const char* refusal = RefusePostedText(PostedText::kNote, *note_text))
    return request.Answer(refusal, kTextPlain);
  std::u16string note = TrimWide(Utf8ToUtf16(*note_text));
  int32_t target = OwnOrAdministeredTarget(request);
  if (target == 0) return false;
  CUserStore& users = request.users();
  USER_INFO_RECORD account;
  if (const char* refusal = RefuseSettingsChange(request, target, &account))
    return request.Answer(refusal, kTextPlain);
  if (!users.SetUserNote(target, note))
    return request.Answer("系统错误，无法修改用户设置。", kTextPlain);
  request.portal().online_users().Refresh(target);
  request.Answer(">OK", kTextPlain);
  request.Log("Update " + Utf8Of(account.name) + " comment by " + request.caller().name());
  return true;
}

}  // namespace vorn
