// Account administration over HTTP against the real server: the account
// list, creating, removing, disabling and enabling accounts, passwords and
// notes, with their messages, content types and log lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using UserDispatchTest = PortalTest;

TEST_F(UserDispatchTest, UserListPagesClampsSearchesAndEchoes) {
  for (int i = 0; i < 12; ++i) AddUser("user" + std::to_string(i));
  struct Case {
    std::string query;
    std::string expected_part;
  };
  const std::vector<Case> cases = {
      // 13 accounts; a page below 10 rows is raised to 10.
      {"iDisplayLength=5&sEcho=7",
       "\"iTotalDisplayRecords\":13,\"iTotalRecords\":13,\"sEcho\":\"7\"}"},
      {"iDisplayStart=-3&iDisplayLength=500", "\"aaData\":[[1,\"admin\",\"admin\",\""},
      {"sSearch=user1",
       "\"iTotalDisplayRecords\":3,\"iTotalRecords\":13}"},  // user1, user10, user11
      {"sSearch=nobody&sEcho=2",
       "{\"aaData\":[],\"iTotalDisplayRecords\":0,\"iTotalRecords\":13,\"sEcho\":\"2\"}"},
  };
  for (const Case& c : cases) {
    RawReply reply = Admin("/getuserlist?" + c.query);
    EXPECT_EQ(reply.StatusLine(), kOk) << c.query;
    EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8") << c.query;
    EXPECT_NE(reply.Body().find(c.expected_part), std::string::npos) << c.query << "\n"
                                                                     << reply.Body();
  }
  // Row counts: 10 for a length of 5, 13 (all) for 500.
  auto rows = [](const std::string& body) {
    size_t n = 0;
    for (size_t at = body.find("],["); at != std::string::npos; at = body.find("],[", at + 1)) ++n;
    return body.find("\"aaData\":[]") != std::string::npos ? 0 : n + 1;
  };
  EXPECT_EQ(rows(Admin("/getuserlist?iDisplayLength=5").Body()), 10u);
  EXPECT_EQ(rows(Admin("/getuserlist?iDisplayLength=500").Body()), 13u);
  EXPECT_EQ(rows(Admin("/getuserlist?iDisplayStart=10").Body()), 3u);
  EXPECT_EQ(Admin("/getuserlist").StatusLine(), kBad) << "the frame needs a pair";
  // Members come in the order of their names.
  std::string echoed = Admin("/getuserlist?sEcho=1").Body();
  EXPECT_EQ(echoed.substr(echoed.size() - 13), ",\"sEcho\":\"1\"}") << echoed;
}

TEST_F(UserDispatchTest, UserListShowsNamesRawAndNotesEscaped) {
  int id = AddUser("中文名", "&note=" + Escape("<b>&\"x\""));
  std::string body = Admin("/getuserlist?sSearch=" + Escape("中文")).Body();
  EXPECT_NE(body.find("[" + std::to_string(id) +
                      ",\"中文名\",\"\",\"\",\"\",\"正常\",\"&lt;b&gt;&amp;&quot;x&quot;\"]"),
            std::string::npos)
      << body;
}

TEST_F(UserDispatchTest, NewAccountNamesAreChecked) {
  struct Case {
    std::string name;
    std::string answer;  // ">" for a new id
  };
  std::vector<Case> cases = {
      {std::string(80, 'a'), ">"},
      {std::string(81, 'b'), "不正确的用户名。"},
      {"two words", "不正确的用户名。"},
      {"ideo\u3000space", "不正确的用户名。"},
      {"quote\"d", "不正确的用户名。"},
      {"apos'd", "不正确的用户名。"},
      {"tab\tname", "不正确的用户名。"},
      {"mixed-name_1.x", ">"},
      {"译员甲", ">"},
      {"译员甲", "已存在同名的帐户。"},
  };
  for (char c : std::string("<>/\\:|&*?!"))
    cases.push_back({std::string("bad") + c, "不正确的用户名。"});
  for (const Case& c : cases) {
    RawReply reply = Admin("/add_user?username=" + Escape(c.name));
    EXPECT_EQ(reply.StatusLine(), kOk) << c.name;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(reply.Body().substr(0, c.answer.size()), c.answer) << c.name;
  }
  EXPECT_EQ(Admin("/add_user?note=x").StatusLine(), kBad) << "no username";
}

TEST_F(UserDispatchTest, AdministratorAccountsNeedASuperAdministrator) {
  int super = AddUser("super2", "&usertype=2");
  int plain_admin = AddUser("admin1", "&usertype=3");
  // New administrators made without a first password start with the
  // configured default; with one, with theirs.
  std::string session = Login("admin1", kAdminPassword);
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(Admin("/add_user?username=admin2&usertype=1&password=own-Pass2").Body().substr(0, 1),
            ">");
  // A failed login blocks its address for a while: tried from another.
  EXPECT_TRUE(Login("admin2", kAdminPassword, "127.0.0.3").empty());
  EXPECT_FALSE(Login("admin2", "own-Pass2").empty());
  EXPECT_EQ(Call(session, "/add_user?username=x&usertype=1").Body(),
            "当前用户没有新建管理员帐户的权限。");
  std::string list = Admin("/getuserlist?sSearch=" + Escape("super2")).Body();
  EXPECT_NE(list.find("\"super2\",\"admin\""), std::string::npos) << list;
  int target = AddUser("plainuser");

  struct Case {
    std::string caller;  // "super" (built-in admin), "admin1"
    std::string url;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"admin1", "/remove_user?userid=" + std::to_string(super),
       "当前用户没有删除管理员帐户的权限。"},
      {"admin1", "/disable_user?userid=" + std::to_string(super),
       "当前用户没有停用管理员帐户的权限。"},
      {"admin1", "/enable_user?userid=" + std::to_string(super),
       "当前用户没有启用管理员帐户的权限。"},
      {"admin1", "/remove_user?userid=" + std::to_string(plain_admin),
       "当前用户没有删除管理员帐户的权限。"},
      {"admin1", "/disable_user?userid=" + std::to_string(plain_admin),
       "当前用户没有停用管理员帐户的权限。"},
      {"admin1", "/set_user_comment?note=x&userid=" + std::to_string(super),
       "当前用户没有修改管理员帐户设置的权限。"},
      {"admin1", "/set_password?password=y&userid=" + std::to_string(super),
       "当前用户没有修改管理员帐户设置的权限。"},
      {"admin1", "/disable_user?userid=" + std::to_string(target), ">OK"},
      {"admin1", "/enable_user?userid=" + std::to_string(target), ">OK"},
      {"admin1", "/enable_user?userid=" + std::to_string(target), ">OK"},  // not disabled: still OK
      {"super", "/remove_user?userid=1", "不能删除当前帐户。"},
      {"super", "/disable_user?userid=1", "不能停用当前帐户。"},
      {"super", "/remove_user?userid=999", "指定的帐户不存在。"},
      {"super", "/disable_user?userid=" + std::to_string(super), ">OK"},
      {"super", "/enable_user?userid=" + std::to_string(super), ">OK"},
      {"super", "/remove_user?userid=" + std::to_string(plain_admin), ">OK"},
  };
  for (const Case& c : cases) {
    RawReply reply = Call(c.caller == "super" ? admin_ : session, c.url);
    EXPECT_EQ(reply.StatusLine(), kOk) << c.url;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8") << c.url;
    EXPECT_EQ(reply.Body(), c.answer) << c.caller << " " << c.url;
  }
  // The removed administrator's session ended with his account.
  EXPECT_NE(Call(session, "/user_panel").Body().find("id='login'"), std::string::npos);
  EXPECT_EQ(Admin("/remove_user?userid=0").StatusLine(), kBad);
  EXPECT_EQ(Admin("/remove_user?userid=abc").StatusLine(), kBad);
}

TEST_F(UserDispatchTest, DisablingEndsTheSessionAndBlocksTheLogin) {
  int id = AddUser("worker");
  std::string session = Login("worker", kFirstPassword);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Call(session, "/getgrouplist?type=0").StatusLine(), kOk);
  EXPECT_EQ(Admin("/disable_user?userid=" + std::to_string(id)).Body(), ">OK");
  EXPECT_EQ(Call(session, "/getgrouplist?type=0").StatusLine(), kBad);
  EXPECT_NE(Admin("/getuserlist?sSearch=worker").Body().find("\"停用\""), std::string::npos);
}

TEST_F(UserDispatchTest, PasswordsAndNotes) {
  int id = AddUser("translator");
  std::string session = Login("translator", kFirstPassword);
  ASSERT_FALSE(session.empty());
  // Own password: the old one is needed, compared without surrounding blanks.
  const std::string first = Escape(kFirstPassword);
  EXPECT_EQ(Call(session, "/set_password?password=new1").Body(), "不正确的用户密码。");
  EXPECT_EQ(Call(session, "/set_password?old_password=wrong&password=new1").Body(),
            "不正确的用户密码。");
  EXPECT_EQ(Call(session, "/set_password?old_password=&password=new1").Body(),
            "不正确的用户密码。");
  // Each change goes on with the session its answer renews.
  RawReply changed = Call(session, "/set_password?old_password=" + first + "&password=new1");
  EXPECT_EQ(changed.Body(), ">OK");
  session = SessionSetBy(changed);
  changed = Call(session, "/set_password?old_password=%20new1%20&password=" + Escape("密码 2"));
  EXPECT_EQ(changed.Body(), ">OK");
  session = SessionSetBy(changed);
  // Another account is not his to change.
  EXPECT_EQ(Call(session, "/set_password?userid=1&old_password=x&password=y").StatusLine(), kBad);
  EXPECT_EQ(Call(session, "/set_user_comment?userid=1&note=x").StatusLine(), kBad);
  // No empty password, from anybody: it would open the account to all.
  for (const std::string& url : {"/set_password?userid=" + std::to_string(id),
                                 "/set_password?password=&userid=" + std::to_string(id)}) {
    EXPECT_EQ(Admin(url).Body(), "新密码不能为空。") << url;
  }
  EXPECT_EQ(Call(session, "/set_password?old_password=" + Escape("密码 2") + "&password=").Body(),
            "新密码不能为空。");
  EXPECT_TRUE(Login("translator", "", "127.0.0.3").empty());
  // The super administrator needs no old password.
  EXPECT_EQ(Admin("/set_password?password=" + first + "&userid=" + std::to_string(id)).Body(),
            ">OK");
  EXPECT_FALSE(Login("translator", kFirstPassword).empty());
  EXPECT_EQ(Admin("/set_password?userid=999&password=x").Body(), "指定的帐户不存在。");

  // Notes: decoded once and trimmed; an empty note is allowed.
  struct Case {
    std::string sent;
    std::string shown;  // as the list shows it (HTML-escaped)
  };
  const std::vector<Case> cases = {
      {"a%26b", "a&amp;b"}, {"100%25", "100%"},           {"%20%20", ""},
      {"+x+y+", "x y"},     {Escape("  说明  "), "说明"},
  };
  for (const Case& c : cases) {
    session = Login("translator", kFirstPassword);
    EXPECT_EQ(Call(session, "/set_user_comment?note=" + c.sent).Body(), ">OK") << c.sent;
    std::string list = Admin("/getuserlist?sSearch=translator").Body();
    EXPECT_NE(list.find("\"正常\",\"" + c.shown + "\"]"), std::string::npos) << c.sent << "\n"
                                                                             << list;
  }
  EXPECT_EQ(Call(session, "/set_user_comment?userid=1").StatusLine(), kBad) << "no note";
}

// A changed password ends every session of the account but the changer's,
// which goes on under a new id: a second browser or a desktop client on the
// same address shares the user's session id, and must log in again. An
// administrator's change of another account ends all of its sessions and
// none of his own.
TEST_F(UserDispatchTest, AChangedPasswordEndsTheAccountsOtherSessions) {
  const int id = AddUser("changer");
  struct Case {
    const char* what;
    bool by_administrator;
  } cases[] = {{"修改密码 by the user", false}, {"设置密码 by the administrator", true}};
  std::string password = kFirstPassword;
  for (const Case& c : cases) {
    const std::string browser = Login("changer", password);
    const std::string second_browser = Login("changer", password);
    const std::string client = Login("changer", password, "127.0.0.1");
    ASSERT_FALSE(browser.empty()) << c.what;
    ASSERT_EQ(second_browser, browser) << c.what << ": one session per user and address";
    ASSERT_EQ(client, browser) << c.what;
    const std::string next = password + "x";
    RawReply reply =
        c.by_administrator
            ? Admin("/set_password?userid=" + std::to_string(id) + "&password=" + Escape(next))
            : Call(browser,
                   "/set_password?old_password=" + Escape(password) + "&password=" + Escape(next));
    ASSERT_EQ(reply.Body(), ">OK") << c.what;
    password = next;
    EXPECT_EQ(Call(second_browser, "/getgrouplist?type=0").StatusLine(), kBad) << c.what;
    EXPECT_EQ(Call(client, "/getgrouplist?type=0").StatusLine(), kBad) << c.what;
    const std::string renewed = SessionSetBy(reply);
    if (c.by_administrator) {
      EXPECT_EQ(renewed, "") << c.what << ": the administrator's session is not renewed";
    } else {
      EXPECT_NE(renewed, "") << c.what;
      EXPECT_NE(renewed, browser) << c.what;
      EXPECT_EQ(reply.Header("Set-Cookie"),
                "SESSIONID=" + renewed + "; Path=/; HttpOnly; SameSite=Strict");
      EXPECT_EQ(Call(renewed, "/getgrouplist?type=0").StatusLine(), kOk) << c.what;
    }
    EXPECT_EQ(Admin("/getgrouplist?type=0").StatusLine(), kOk) << c.what;
  }
  EXPECT_FALSE(Login("changer", password).empty());
}

// An account made without a first password (as every ordinary account of
// earlier versions was) cannot be entered with any password until an
// administrator gives it one; he needs no old password for that.
TEST_F(UserDispatchTest, AnAccountWithoutAPasswordWaitsForAnAdministrator) {
  RawReply made = Admin("/add_user?username=locked");
  ASSERT_EQ(made.Body().substr(0, 1), ">") << made.Body();
  const std::string id = made.Body().substr(1);
  ASSERT_EQ(Admin("/add_user?username=blank&password=").Body().substr(0, 1), ">");
  // Each from its own address: a failed login blocks its address a while.
  int from = 10;
  for (const char* name : {"locked", "blank"}) {
    for (const char* password : {"", " ", "x", kFirstPassword}) {
      const std::string address = "127.0.0." + std::to_string(from++);
      EXPECT_TRUE(Login(name, password, address.c_str()).empty())
          << name << " with \"" << password << "\"";
    }
  }
  AddUser("admin1", "&usertype=1");
  std::string plain_admin = Login("admin1", kAdminPassword);
  ASSERT_FALSE(plain_admin.empty());
  EXPECT_EQ(Call(plain_admin, "/set_password?userid=" + id + "&password=given-1").Body(), ">OK");
  EXPECT_FALSE(Login("locked", "given-1").empty());
  // From now on the old password is asked for again.
  EXPECT_EQ(Call(plain_admin, "/set_password?userid=" + id + "&password=given-2").Body(),
            "不正确的用户密码。");
}

TEST_F(UserDispatchTest, ChangesWriteTheirLogLines) {
  int id = AddUser("张三");
  ASSERT_EQ(Admin("/set_user_comment?note=n&userid=" + std::to_string(id)).Body(), ">OK");
  ASSERT_EQ(Admin("/set_password?password=p&userid=" + std::to_string(id)).Body(), ">OK");
  ASSERT_EQ(Admin("/disable_user?userid=" + std::to_string(id)).Body(), ">OK");
  ASSERT_EQ(Admin("/enable_user?userid=" + std::to_string(id)).Body(), ">OK");
  ASSERT_EQ(Admin("/remove_user?userid=" + std::to_string(id)).Body(), ">OK");
  ASSERT_EQ(Admin("/add_user?username=" + Escape("张三")).Body().substr(0, 1), ">");
  ASSERT_EQ(Admin("/add_user?username=" + Escape("张 三")).Body(), "不正确的用户名。");
  std::string log = StopAndReadLog();
  for (const char* line :
       {"New account 张三 add by admin\r\n", "Update 张三 comment by admin\r\n",
        "Update 张三 password by admin\r\n", "Account 张三 disabled by admin\r\n",
        "Account 张三 enabled by admin\r\n", "Account 张三 removed by admin\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("张 三"), std::string::npos) << "a refused change was logged";
  EXPECT_EQ(log.find("password=p"), std::string::npos);
}

TEST_F(UserDispatchTest, CrossSiteRemovalIsRefused) {
  int id = AddUser("victim");
  std::string url = "/remove_user?userid=" + std::to_string(id);
  EXPECT_EQ(Call(admin_, url, "Origin: http://evil.example\r\n").StatusLine(), kBad);
  EXPECT_EQ(Call(admin_, url, "Sec-Fetch-Site: cross-site\r\n").StatusLine(), kBad);
  EXPECT_NE(Admin("/getuserlist?sSearch=victim").Body().find("\"victim\""), std::string::npos);
  std::string site = "127.0.0.1:" + std::to_string(port());
  EXPECT_EQ(Call(admin_, url, "Host: " + site + "\r\nOrigin: http://" + site + "\r\n").Body(),
            ">OK");
}

}  // namespace
}  // namespace vorn::test
