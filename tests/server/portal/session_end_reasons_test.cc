// Why a browser's session ended reaches the browser that held it: the
// portal's scripts read it from the answer's headers, a page opened by
// navigation says it, and the cookie that names the ended session stays
// in the browser so that the next request still learns why. The pages of
// a refused login in the address and of two session cookies say what to
// do, and the refusal of two cookies drops the second one, for the deeper
// path a page of another port set it for too, but never the portal's own.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using SessionEndReasonsTest = PortalTest;

constexpr const char* kBrowser = "127.0.0.2";  // the user's browser
constexpr const char* kNavigation =
    "Accept: text/html,application/xhtml+xml\r\nAccept-Language: zh-CN\r\n";
// Any expiry of the session cookie, and one for another server's domain or
// path.
constexpr const char* kAnyExpiry = "Set-Cookie: SESSIONID=; expires=";
constexpr const char* kExpiredCookie =
    "Set-Cookie: SESSIONID=; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0";

TEST_F(SessionEndReasonsTest, TheBrowserThatHeldTheSessionLearnsWhyItEnded) {
  struct Case {
    const char* what;
    // Ends the session `id` of user `name` (account id `user`); the cookie
    // the browser then sends.
    std::function<std::string(const std::string& id, const std::string& name, int user)> end;
    const char* code;
    std::string said;  // a piece of the text
    bool kept;         // the cookie stays in the browser
  };
  const std::vector<Case> cases = {
      {"password set by the administrator",
       [&](const std::string& id, const std::string&, int user) {
         EXPECT_EQ(Admin("/set_password?userid=" + std::to_string(user) + "&password=neu-2").Body(),
                   ">OK");
         return id;
       },
       "password", "管理员“admin”修改了帐户", true},
      {"own password changed where the session was shared",
       [&](const std::string& id, const std::string&, int) {
         // A second browser of the same address shares the session.
         EXPECT_EQ(
             Call(id,
                  "/set_password?old_password=" + std::string(kFirstPassword) + "&password=neu-3",
                  "", kBrowser)
                 .Body(),
             ">OK");
         return id;
       },
       "password", "的密码已在另一个浏览器或程序中修改", true},
      {"login from another address",
       [&](const std::string& id, const std::string& name, int) {
         EXPECT_FALSE(Login(name, kFirstPassword, "127.0.0.3").empty());
         return id;
       },
       "login_elsewhere", "已从另一个地址（127.0.0.3）登录", true},
      {"disabled",
       [&](const std::string& id, const std::string&, int user) {
         EXPECT_EQ(Admin("/disable_user?userid=" + std::to_string(user)).Body(), ">OK");
         return id;
       },
       "disabled", "管理员“admin”停用了帐户", true},
      {"logout of a client that shared it",
       [&](const std::string& id, const std::string&, int) {
         EXPECT_EQ(CallAsIs(id, "/logout?x=1", "", kBrowser).Body(), "OK");
         return id;
       },
       "logout", "已在另一个窗口或程序中退出", true},
      {"an id the server never gave out",
       [&](const std::string&, const std::string&, int) { return std::string("5eed"); }, "unknown",
       "多半是因为服务器重新启动过", false},
      {"the session of another address",
       [&](const std::string&, const std::string&, int) { return admin_; }, "other_address",
       "从另一个网络地址登录的", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "walker" + std::to_string(++n);
    const int user = AddUser(name);
    const std::string id = Login(name, kFirstPassword, kBrowser);
    ASSERT_FALSE(id.empty());
    const std::string cookie = c.end(id, name, user);

    RawReply script = Call(cookie, "/user_panel", "", kBrowser);
    EXPECT_EQ(script.StatusLine(), kOk);
    EXPECT_NE(script.Body().find("id='login'"), std::string::npos) << script.Body();
    EXPECT_EQ(script.Header("X-Session-End"), c.code) << script.Head();
    EXPECT_NE(script.Header("X-Session-End-Text").find(Escape(c.said)), std::string::npos)
        << script.Head();
    if (c.kept) {
      EXPECT_EQ(script.Header("X-Session-End-Account"), name);
    }
    EXPECT_EQ(script.Head().find(kAnyExpiry) == std::string::npos, c.kept) << script.Head();

    // A refused command tells the script as well.
    RawReply refused = Call(cookie, "/send_mail?user_name=admin&title=t&content=c", "", kBrowser);
    EXPECT_EQ(refused.StatusLine(), kBad);
    EXPECT_EQ(refused.Header("X-Session-End"), c.code) << refused.Head();

    // The page of a bookmark says it, and leads back to the page.
    RawReply page =
        CallAsIs(cookie, "/forum/group/1/list?page=2&x=%E4%B8%AD", kNavigation, kBrowser);
    EXPECT_EQ(page.StatusLine(), kBad);
    EXPECT_NE(page.Body().find("<h2>需要登录</h2>"), std::string::npos) << page.Body();
    EXPECT_NE(page.Body().find(c.said), std::string::npos) << page.Body();
    EXPECT_EQ(page.Body().find("30 分钟"), std::string::npos) << "a reason that did not happen";
    EXPECT_NE(page.Body().find(
                  "<a id=\"back\" href=\"/#/forum/group/1/list?page=2&amp;x=%25E4%25B8%25AD\" "
                  "target=\"_top\">"),
              std::string::npos)
        << page.Body();
    // A client gets the status line alone.
    EXPECT_EQ(CallAsIs(cookie, "/forum/group/1/list", "", kBrowser).Body(),
              "HTTP/1.0 400 Bad Request\r\n");
  }
  // Without a cookie the script hears that none came.
  EXPECT_EQ(Call("", "/user_panel").Header("X-Session-End"), "no_cookie");
}

// A login typed into the address is refused by design: its page says where
// to log in, and nothing of the query comes back.
TEST_F(SessionEndReasonsTest, ALoginTypedIntoTheAddressSaysWhereToLogIn) {
  for (const std::string& session : {std::string(), admin_}) {
    RawReply page = CallAsIs(
        session, "/login?username=admin&password=" + std::string(kAdminPassword), kNavigation);
    EXPECT_EQ(page.StatusLine(), kBad);
    EXPECT_NE(page.Body().find("在地址栏中输入的登录"), std::string::npos) << page.Body();
    EXPECT_NE(page.Body().find("“用户登录”窗口"), std::string::npos) << page.Body();
    EXPECT_NE(page.Body().find("<a id=\"start\" href=\"/\" target=\"_top\">"), std::string::npos);
    EXPECT_EQ(page.Body().find(kAdminPassword), std::string::npos) << "the password came back";
    EXPECT_EQ(page.Body().find("id=\"back\""), std::string::npos);
  }
}

// A page on another port of the host name set a second session cookie for
// the project's path, where the login never meets it: the project page's
// refusal expires it for the host's name at that path, leaves the portal's
// own cookie (the host's, at "/"), and says which cookie to delete if the
// browser keeps it.
TEST_F(SessionEndReasonsTest, TwoSessionCookiesOnADeeperPathAreDroppedByTheRefusal) {
  const std::string host = "Host: Portal.Vorn.Lan:" + std::to_string(port()) + "\r\n";
  const std::string both = "Cookie: SESSIONID=planted; SESSIONID=" + admin_ + "\r\n";
  RawReply page = SendAsIs("GET /project/2 HTTP/1.0\r\n" + host + both + kNavigation + "\r\n");
  EXPECT_EQ(page.StatusLine(), kBad);
  EXPECT_NE(page.Body().find("两个名为 SESSIONID 的会话 Cookie"), std::string::npos) << page.Body();
  EXPECT_NE(page.Body().find("站点“portal.vorn.lan”的名为 SESSIONID、路径为 /project/2"),
            std::string::npos)
      << page.Body();
  EXPECT_NE(page.Body().find("<a id=\"again\" href=\"/project/2\">"), std::string::npos);
  for (const char* expiry :
       {"; Domain=portal.vorn.lan; Path=/project/2\r\n", "; Domain=vorn.lan; Path=/project/2\r\n",
        "; Domain=portal.vorn.lan; Path=/\r\n", "; Path=/project/2\r\n", "; Path=/project/\r\n"}) {
    EXPECT_NE(page.Head().find(kExpiredCookie + std::string(expiry)), std::string::npos)
        << expiry << page.Head();
  }
  EXPECT_EQ(page.Head().find(kExpiredCookie + std::string("; Path=/\r\n")), std::string::npos)
      << "the portal's own cookie was dropped\n"
      << page.Head();
  EXPECT_EQ(page.Head().find("Domain=lan"), std::string::npos) << page.Head();

  // A path that begins with two slashes is never linked as another host.
  RawReply odd = SendAsIs("GET //evil.example/x HTTP/1.0\r\n" + host + both + kNavigation + "\r\n");
  EXPECT_EQ(odd.Body().find("href=\"//"), std::string::npos) << odd.Body();

  // The portal's scripts hear it too, and the session itself goes on.
  RawReply script = SendAsIs("GET /project/2/store_tm?src=1&tar=2 HTTP/1.0\r\n" + host + both +
                             "Accept-Language: zh-CN\r\n" + kScriptHeaderLine + "\r\n");
  EXPECT_EQ(script.StatusLine(), kBad);
  EXPECT_EQ(script.Header("X-Session-End"), "two_cookies") << script.Head();
  EXPECT_NE(Admin("/user_panel").Body().find("admin"), std::string::npos);
}

}  // namespace
}  // namespace vorn::test
