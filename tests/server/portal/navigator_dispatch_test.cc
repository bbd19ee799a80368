// The navigation menu and the user box over HTTP against the real server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using NavigatorDispatchTest = PortalTest;

// Leaves its outer div open: each use appends the link and then the closing "</div>" itself.
const std::string kEntry =
    "<div class='ui-state-default' style='height:1.2em;'><span class='ui-icon ui-icon-extlink' "
    "style='float:left;margin:0.5px;'></span>";

// Puts `header` and `entries` in as they are, so a caller passes names already escaped for HTML.
// Panels that follow each other in one answer are joined with + and nothing between them.
std::string Panel(const std::string& header, const std::string& entries) {
  return "<div style='margin:0 0 5px;'><div class='ui-widget-header ui-corner-top' "
         "style='padding:2px 5px 0;'>" +
         header + "</div><div class='ui-widget-content ui-corner-bottom'>" + entries +
         "</div></div>";
}

TEST_F(NavigatorDispatchTest, MenusByRightsAndMemberships) {
  // The name holds markup so that the menus which show it, id=2 and id=5, must escape it. The
  // returned id is the one their links end in.
  int g = AddGroup("<i>proj</i>");
  int lead_id = AddUser("lead");
  AddUser("plain");
  // This membership is what separates lead from plain in the id=1, id=2 and id=5 menus; plain
  // belongs to no group.
  AddMember("<i>proj</i>", "lead", 2);
  std::string lead = Login("lead", kFirstPassword);
  std::string plain = Login("plain", kFirstPassword);
  // Must run before the cases: the id=3 menu lists these tags in the order given here, linked by
  // position, so the script name becomes tag/1 and "b" tag/2.
  ASSERT_EQ(Call(lead, "/set_tag_list?user=current&tag_name[]=" + Escape("<script>x</script>") +
                           "&tag_name[]=b")
                .Body(),
            ">OK");
  const std::string settings =
      Panel("个人设置", kEntry + "<a href='#' id='set_user_password'>修改密码</a></div>");
  const std::string group = "&lt;i&gt;proj&lt;/i&gt;";
  struct Case {
    std::string session;
    std::string query;
    std::string body;  // "400" for a refusal
  };
  // The same query is asked by different sessions to show what rights change. For id=1 admin gets
  // both management entries, lead only the groups, and plain just the settings panel. For id=2
  // plain, without a project, is refused instead of getting an empty panel. The last three rows
  // are refused for an id without a menu, a missing id and a missing session.
  const std::vector<Case> cases = {
      {admin_, "id=1",
       Panel("用户管理", kEntry + "<a href='user_manager.htm'>用户管理</a></div>" + kEntry +
                             "<a href='group_manager.htm'>群组管理</a></div>") +
           settings},
      {lead, "id=1",
       Panel("用户管理", kEntry + "<a href='group_manager.htm'>群组管理</a></div>") + settings},
      {plain, "id=1", settings},
      {lead, "id=2",
       Panel("项目管理",
             kEntry + "<a href='/project/" + std::to_string(g) + "'>" + group + "</a></div>")},
      {plain, "id=2", "400"},
      {lead, "id=3",
       Panel("文档管理", kEntry + "<a href='/articles/user/" + std::to_string(lead_id) +
                             "/list'>我的文档</a></div>" + kEntry +
                             "<a href='/articles/public/list'>公共文档</a></div>") +
           Panel("文档分类",
                 kEntry + "<a href='#' id='article_tags'>分类设置</a></div>" + kEntry +
                     "<a href='/articles/tag/1/list'>&lt;script&gt;x&lt;/script&gt;</a></div>" +
                     kEntry + "<a href='/articles/tag/2/list'>b</a></div>")},
      {plain, "id=4",
       Panel("论坛信息", kEntry + "<a href='/forum/public/list'>公共信息</a></div>")},
      {lead, "id=5",
       Panel("邮件管理", kEntry + "<a href='/mail/inbox/list'>收件箱</a></div>" + kEntry +
                             "<a href='/mail/outbox/list'>发件箱</a></div>") +
           Panel("即时信息", kEntry + "<a href='/message/public'>公共信息</a></div>" + kEntry +
                                 "<a href='/message/" + std::to_string(g) + "'>" + group +
                                 "</a></div>")},
      {plain, "id=7", "400"},
      {plain, "x=1", "400"},
      {"", "id=1", "400"},
  };
  for (const Case& c : cases) {
    RawReply reply = Call(c.session, "/navigator?" + c.query);
    // "400" is a mark and not an expected body: only the status line is compared for a refusal.
    if (c.body == "400") {
      EXPECT_EQ(reply.StatusLine(), kBad) << c.query;
      continue;
    }
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8") << c.query;
    EXPECT_EQ(reply.Body(), c.body) << c.query;
  }
  // Help: the same panel with and without a session.
  RawReply help = Call("", "/navigator?id=6");
  EXPECT_EQ(help.StatusLine(), kOk);
  EXPECT_EQ(help.Body(), Call(plain, "/navigator?id=6").Body());
  // The comparison above would also hold for two equally empty answers, so one known entry is
  // looked for as well.
  EXPECT_NE(help.Body().find("<a href='#' id='help_6_1'>服务器管理</a>"), std::string::npos);
  EXPECT_EQ(Call("", "/navigator").StatusLine(), kBad);
}

TEST_F(NavigatorDispatchTest, UserPanelWithAndWithoutSession) {
  // Kept as the yardstick for the call from another address below.
  RawReply anonymous = Call("", "/user_panel");
  EXPECT_EQ(anonymous.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(anonymous.Body(),
            "<a href='#' id='login'>[用户登录]</a><div id='login_dialog' style='font-size:0.75em;' "
            "title='用户登录' />");
  EXPECT_EQ(Call(admin_, "/user_panel").Body(),
            "<div><span>admin<span><span><a href='#' id='logout'>[退出]</a></span></div>");
  // A session cookie from another address counts as none.
  EXPECT_EQ(Call(admin_, "/user_panel", "", "127.0.0.2").Body(), anonymous.Body());
  // Position 0 means that the header's value begins with the session cookie; an answer that sets
  // none would fail here.
  EXPECT_EQ(Call(admin_, "/user_panel", "", "127.0.0.2").Header("Set-Cookie").find("SESSIONID="),
            0u);
  // The admin session logged in from the default address, so the menu it gets there is refused
  // here, as it is without a session.
  EXPECT_EQ(Call(admin_, "/navigator?id=1", "", "127.0.0.2").StatusLine(), kBad);
}

}  // namespace
}  // namespace vorn::test
