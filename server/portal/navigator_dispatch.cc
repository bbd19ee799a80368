/*
 * Builds the menu blocks of the navigation column and the user box as HTML fragments.
 * CNavigatorDispatch takes the block number from the query, and AppendMenu collects the entries
 * from the fixed tables, the caller's groups and his tags. The panels are all written by
 * AppendPanelHtml, which inserts captions and links as they are, so whoever builds an entry must
 * escape it first. A string that stays empty means there is no such menu for the caller and
 * becomes a refusal.
 */
#include "server/portal/navigator_dispatch.h"

#include "server/portal/tag_lists.h"
#include "server/web/html/html_entities.h"

namespace vorn {

CNavigatorDispatch g_navigator_dispatch;
CUserPanelDispatch g_user_panel_dispatch;

namespace {

// The order matters: AppendMenu takes entry 1 alone for a group leader who is no administrator.
const NavMenuItem kNavUserManagement[] = {
    {"用户管理", nullptr, "user_manager.htm"},
    {"群组管理", nullptr, "group_manager.htm"},
};
// An entry with a command id and no address becomes a link to "#" that the page's script finds by
// its id. This one gives "<a href='#' id='set_user_password'>".
const NavMenuItem kNavPersonalSettings[] = {{"修改密码", "set_user_password", ""}};
const NavMenuItem kNavMail[] = {
    {"收件箱", nullptr, "/mail/inbox/list"},
    {"发件箱", nullptr, "/mail/outbox/list"},
};
const NavMenuItem kNavHelpTopics[] = {
    {"登录服务器", "help_1_1", ""},     {"添加用户", "help_1_2", ""},
    {"创建翻译项目组", "help_1_3", ""}, {"连接服务器", "help_2_1", ""},
    {"记忆库和术语库", "help_2_2", ""}, {"审校与翻译同步", "help_2_3", ""},
    {"邮件和即时信息", "help_3_1", ""}, {"文档管理", "help_4_1", ""},
    {"论坛", "help_5_1", ""},           {"服务器管理", "help_6_1", ""},
};

// The array's length is deduced, so a row added to a table needs no count changed elsewhere.
template <size_t N>
void AppendPanel(std::string* out, const char* header, const NavMenuItem (&entries)[N]) {
  AppendPanelHtml(out, header, entries, N);
}

// One entry per group of the caller, in the store's order of his groups.
std::vector<NavMenuItem> GroupEntries(CPortalRequest& request, const char* url_format) {
  std::vector<CSimpleGroupInfo> groups;
  request.users().GetGroupList(&groups, request.caller_id(), false, false);
  std::vector<NavMenuItem> entries;
  for (const CSimpleGroupInfo& group : groups) {
    // url_format must hold exactly one "%u" and nothing else to fill in. The longest one used
    // here, "/forum/group/%u/list", needs 28 characters with a ten-digit id, well within the
    // buffer.
    char url[64];
    snprintf(url, sizeof url, url_format, static_cast<unsigned>(group.id));
    entries.emplace_back(HtmlEscapeWide(group.name), nullptr, url);
  }
  return entries;
}

// Appends nothing for an unknown id, which the handler relies on to tell that there is no menu.
void AppendMenu(CPortalRequest& request, int32_t id, std::string* html) {
  COnlineUser& caller = request.caller();
  switch (id) {
    case 1:
      // An administrator gets both management entries, a leader only the one for groups, and
      // others none. The personal settings follow for all of them, so block 1 is never empty.
      if (caller.HasAdminRole()) {
        AppendPanel(html, "用户管理", kNavUserManagement);
      } else if (caller.leader()) {
        AppendPanelHtml(html, "用户管理", &kNavUserManagement[1], 1);
      }
      AppendPanel(html, "个人设置", kNavPersonalSettings);
      break;
    case 2: {
      std::vector<NavMenuItem> entries = GroupEntries(request, "/project/%u");
      // Without this test a caller who has no groups would get a panel with only a header; as it
      // is, the block stays empty and the request is refused. Blocks 4 and 5 need no such test,
      // since they start with a fixed public entry.
      if (!entries.empty()) AppendPanelListHtml(html, "项目管理", entries);
      break;
    }
    case 3: {
      std::vector<NavMenuItem> documents = {
          {"我的文档", nullptr,
           "/articles/user/" + std::to_string(static_cast<uint32_t>(caller.user_id())) + "/list"},
          {"公共文档", nullptr, "/articles/public/list"}};
      AppendPanelListHtml(html, "文档管理", documents);
      std::vector<NavMenuItem> tags = {{"分类设置", "article_tags", "#"}};
      std::vector<int32_t> ids;
      CTagDictionary& dictionary = request.portal().tags();
      GetUserTagIds(dictionary, caller.user_id(), &ids);
      for (int32_t tag : ids) {
        std::string text = dictionary.GetTagName(tag);
        // A tag id whose name comes back empty is skipped, as its link would have no caption to
        // click.
        if (text.empty()) continue;
        tags.emplace_back(HtmlEscape(text), nullptr,
                          "/articles/tag/" + std::to_string(static_cast<uint32_t>(tag)) + "/list");
      }
      AppendPanelListHtml(html, "文档分类", tags);
      break;
    }
    case 4: {
      std::vector<NavMenuItem> entries = {{"公共信息", nullptr, "/forum/public/list"}};
      // The loop keeps the returned vector alive until it ends, and nothing else uses it, so its
      // entries can be moved out.
      for (NavMenuItem& entry : GroupEntries(request, "/forum/group/%u/list"))
        entries.push_back(std::move(entry));
      AppendPanelListHtml(html, "论坛信息", entries);
      break;
    }
    case 5: {
      AppendPanel(html, "邮件管理", kNavMail);
      std::vector<NavMenuItem> entries = {{"公共信息", nullptr, "/message/public"}};
      for (NavMenuItem& entry : GroupEntries(request, "/message/%u"))
        entries.push_back(std::move(entry));
      AppendPanelListHtml(html, "即时信息", entries);
      break;
    }
    case 6:
      AppendPanel(html, "操作说明", kNavHelpTopics);
      break;
    default:
      break;
  }
}

}  // namespace

// Nothing is escaped here. Addresses and ids stand between single quotes, so they must not contain
// one. With a count of 0 the panel is still written, as a header over an empty box.
void AppendPanelHtml(std::string* out, const char* header, const NavMenuItem* entries,
                     size_t count) {
  *out +=
      "<div style='margin:0 0 5px;'><div class='ui-widget-header ui-corner-top' style='padding:2px "
      "5px 0;'>";
  *out += header;
  *out += "</div><div class='ui-widget-content ui-corner-bottom'>";
  for (size_t i = 0; i < count; ++i) {
    const NavMenuItem& entry = entries[i];
    *out +=
        "<div class='ui-state-default' style='height:1.2em;'><span class='ui-icon ui-icon-extlink' "
        "style='float:left;margin:0.5px;'></span>";
    *out += entry.url.empty() ? "<a href='#'" : "<a href='" + entry.url + "'";
    if (entry.command_id != nullptr) {
      *out += " id='";
      *out += entry.command_id;
      *out += "'";
    }
    *out += ">" + entry.caption + "</a></div>";
  }
  *out += "</div></div>";
}

void AppendPanelListHtml(std::string* out, const char* header,
                         const std::vector<NavMenuItem>& entries) {
  AppendPanelHtml(out, header, entries.data(), entries.size());
}

// A missing "id" reads as -1, which matches no block and ends in the refusal below.
bool CNavigatorDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET")) return false;
  if (request.argument() == nullptr || request.argument()->empty())
    return request.Refuse("no query");
  request.ReadQuery(request.argument());
  int32_t id = request.Number("id", -1);
  std::string html;
  // Without a session only the help block is answered, so it can be read before logging in.
  if (request.FindSession()) {
    AppendMenu(request, id, &html);
  } else if (id == 6) {
    AppendPanel(&html, "操作说明", kNavHelpTopics);
  }
  if (html.empty()) return request.Refuse("no such menu for the caller");
  return request.Answer(html, kTextHtml);
}

// Asks the portal for the session directly, because having none is a normal case here: it is
// answered with the login link and not refused.
bool CUserPanelDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET")) return false;
  CSessionInfo session;
  if (request.portal().GetSession(request.connection(), &session) == nullptr) {
    return request.Answer(
        "<a href='#' id='login'>[用户登录]</a><div id='login_dialog' style='font-size:0.75em;' "
        "title='用户登录' />",
        kTextHtml);
  }
  // A session may be found without its online user, whose name is needed below.
  if (session.online_user == nullptr) return request.Refuse("the session has no online user");
  // Valid account names hold nothing that escaping changes; the escape is
  // there for names the store got by other ways.
  return request.Answer("<div><span>" + HtmlEscape(session.online_user->name()) +
                            "<span><span><a href='#' id='logout'>[退出]</a></span></div>",
                        kTextHtml);
}

}  // namespace vorn
