// Commands that a browser sends on a page's behalf without its script
// asking (pictures, style sheets, links followed, frames, forms) or from a
// page of another site or another port of the portal's host, with the
// headers Chromium sends on plain HTTP and on localhost, against the real
// server: refused before the handler unless the request carries the header
// that only the portal's own scripts send.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using ForgedRequestTest = PortalTest;

TEST_F(ForgedRequestTest, OnlyTheScriptHeaderOfTheSameOriginReachesACommand) {
  const int id = AddUser("victim", "&note=original");
  const std::string own = "vorn.lan:" + std::to_string(port());
  const std::string self = "Host: " + own + "\r\n";
  const std::string xrw = kScriptHeaderLine;
  struct Case {
    const char* what;
    std::string headers;
    bool served;
  };
  const std::vector<Case> cases = {
      // Without the header nothing is served, whatever else is said.
      {"curl", "", false},
      {"curl with a host", self, false},
      {"posted <img> on plain HTTP", self + "Referer: http://" + own + "/message/public\r\n",
       false},
      {"link followed from another site", self + "Referer: http://evil.example/\r\n", false},
      {"form posted from another port", self + "Origin: http://vorn.lan:1\r\n", false},
      {"referrer dropped", self, false},
      {"posted <img> on localhost",
       self + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n",
       false},
      {"address typed in",
       self + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n",
       false},
      // The portal's scripts, as jQuery sends their calls.
      {"portal script on plain HTTP", self + "Referer: http://" + own + "/\r\n" + xrw, true},
      {"portal script on localhost",
       self + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n" +
           xrw,
       true},
      {"script header alone", xrw, true},
      // What browsers do say is still heeded with the header.
      {"header from another port", self + "Origin: http://vorn.lan:1\r\n" + xrw, false},
      {"header from a sibling subdomain",
       self + "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\n" + xrw, false},
      {"header on a picture", self + "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n" + xrw,
       false},
  };
  for (const Case& c : cases) {
    const std::string note = c.served ? "served" : "forged";
    RawReply reply = CallAsIs(
        admin_, "/set_user_comment?note=" + note + "&userid=" + std::to_string(id), c.headers);
    EXPECT_EQ(reply.StatusLine(), c.served ? kOk : kBad) << c.what;
    EXPECT_EQ(Admin("/getuserlist?sSearch=victim").Body().find("forged"), std::string::npos)
        << c.what;
  }
  // Every command of the report, as a posted picture asks for it.
  const std::string picture = self + "Referer: http://" + own + "/articles/1\r\n";
  const std::vector<std::string> urls = {"/set_password?password=x",
                                         "/remove_user?userid=" + std::to_string(id),
                                         "/disable_user?userid=" + std::to_string(id),
                                         "/add_user?username=x&usertype=2",
                                         "/clear_message?group=public",
                                         "/logout?x=1",
                                         "/homepage?sid=0000"};
  for (const std::string& url : urls) {
    EXPECT_EQ(CallAsIs(admin_, url, picture + "Referer: http://evil.example/\r\n").StatusLine(),
              kBad)
        << url;
    EXPECT_EQ(CallAsIs(admin_, url, "Origin: http://evil.example\r\n" + self).StatusLine(), kBad)
        << url;
  }
  for (const std::string& url : urls) {
    if (url.rfind("/logout", 0) == 0 || url.rfind("/homepage", 0) == 0) continue;
    EXPECT_EQ(CallAsIs(admin_, url, picture).StatusLine(), kBad) << url;
  }
  // A form of another site posts rich text.
  const std::string body = "group=public&content=forged";
  EXPECT_EQ(SendAsIs("POST /send_message HTTP/1.0\r\n" + self +
                     "Origin: http://evil.example\r\nCookie: SESSIONID=" + admin_ +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body)
                .StatusLine(),
            kBad);
  EXPECT_FALSE(Login("admin", kAdminPassword).empty());
  EXPECT_NE(Admin("/getuserlist?sSearch=victim").Body().find("\"victim\""), std::string::npos);
  EXPECT_EQ(Admin("/getuserlist?sSearch=x").Body().find("\"x\""), std::string::npos);
  const std::string log = StopAndReadLog();
  EXPECT_EQ(log.find("password by admin"), std::string::npos) << log;
  EXPECT_EQ(log.find("removed by admin"), std::string::npos) << log;
  EXPECT_EQ(log.find("disabled by admin"), std::string::npos) << log;
  EXPECT_EQ(log.find(" logout from "), std::string::npos) << log;
  EXPECT_EQ(log.find("forged"), std::string::npos) << log;
}

// "/login" and "/logout" serve the clients that send no browser header, as
// the curl lines of OPERATIONS.md do; a browser's need the scripts' header,
// a GET of "/login" typed into the address bar or loaded as a picture
// included.
// Only the login panel's script gets cookies: no navigation that a page
// starts can replace the session that the browser holds.
TEST_F(ForgedRequestTest, LoginAndLogoutServeClientsAndScriptsOnly) {
  const std::string self = "Host: vorn.lan:" + std::to_string(port()) + "\r\n";
  const std::string body = "username=admin&password=" + std::string(kAdminPassword);
  auto login = [&](const std::string& headers) {
    return SendAsIs("POST /login HTTP/1.0\r\n" + headers +
                    "Content-Type: application/x-www-form-urlencoded\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  const std::string language = "Accept-Language: en-US,en;q=0.9\r\n";
  struct Case {
    const char* what;
    bool get;
    std::string headers;
    bool served;
    bool cookies;
  };
  const std::vector<Case> cases = {
      {"client POST", false, "", true, false},
      {"client GET", true, "", true, false},
      {"address bar", true, self + language, false, false},
      {"link of another site", true, self + language + "Referer: http://evil.example/\r\n", false,
       false},
      {"picture posted in the portal", true,
       self + language + "Referer: http://vorn.lan/chat\r\nCookie: VORNPAGE=1\r\n", false, false},
      {"login panel", false, self + language + "Referer: http://vorn.lan/\r\n" + kScriptHeaderLine,
       true, true},
      {"login panel, GET", true, self + language + kScriptHeaderLine, true, true},
      {"form of another site", false, self + "Origin: http://evil.example\r\n", false, false},
      {"form of another port", false, self + "Origin: http://vorn.lan:1\r\n", false, false},
      {"form of the portal", false,
       self + "Origin: http://vorn.lan:" + std::to_string(port()) + "\r\n", false, false},
      {"navigation marked cross-site", true, self + language + "Sec-Fetch-Site: cross-site\r\n",
       false, false},
      {"POST without the header", false, self + language, false, false},
  };
  for (const Case& c : cases) {
    RawReply reply = c.get ? SendAsIs("GET /login?" + body + " HTTP/1.0\r\n" + c.headers + "\r\n")
                           : login(c.headers);
    EXPECT_EQ(reply.StatusLine(), c.served ? kOk : kBad) << c.what;
    if (!c.served) continue;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8") << c.what;
    if (c.cookies) {
      EXPECT_EQ(reply.Header("Set-Cookie"),
                "SESSIONID=" + reply.Body() + "; Path=/; HttpOnly; SameSite=Strict")
          << c.what;
      EXPECT_NE(reply.Head().find("Set-Cookie: VORNPAGE=1; Path=/; HttpOnly; SameSite=Strict\r\n"),
                std::string::npos)
          << c.what;
    } else {
      EXPECT_EQ(reply.Header("Set-Cookie"), "(none)") << c.what;
    }
  }

  const std::string session = Login("admin", kAdminPassword);
  EXPECT_EQ(
      CallAsIs(session, "/logout?x=1", self + "Referer: http://evil.example/\r\n").StatusLine(),
      kBad);
  EXPECT_EQ(CallAsIs(session, "/logout?x=1", self + language).StatusLine(), kBad);
  EXPECT_EQ(CallAsIs(session, "/getuserlist?sSearch=admin", "").StatusLine(), kOk);
  EXPECT_EQ(CallAsIs(session, "/logout?x=1", "").Body(), "OK");
}

// Any page can make its visitors' browsers load "/login" with a wrong
// password, four times a second, as a picture: that must neither log in
// nor block the address, or nobody behind it (an office's NAT, the desktop
// clients included) could log in while the page is open. Each picture is
// followed at once by a right login, which a block would refuse.
TEST_F(ForgedRequestTest, BrowserLoginsWithoutTheScriptNeitherLogInNorBlock) {
  const std::string self = "Host: vorn.lan:" + std::to_string(port()) + "\r\n";
  const std::string language = "Accept-Language: en-US,en;q=0.9\r\n";
  const std::vector<std::string> pictures = {
      self + language,
      self + language + "Referer: http://evil.example/\r\n",
      self + language + "Cookie: VORNPAGE=1\r\n",
      self + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n",
      self + "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n" + kScriptHeaderLine,
  };
  for (int round = 0; round < 12; ++round) {
    const std::string& headers = pictures[round % pictures.size()];
    for (const char* password : {"x", kAdminPassword}) {
      RawReply picture = SendAsIs("GET /login?username=admin&password=" + std::string(password) +
                                  " HTTP/1.0\r\n" + headers + "\r\n");
      EXPECT_EQ(picture.StatusLine(), kBad) << headers;
      EXPECT_EQ(picture.Header("Set-Cookie"), "(none)") << headers;
    }
    EXPECT_FALSE(Login("admin", kAdminPassword).empty()) << "blocked after " << headers;
  }
  const std::string log = StopAndReadLog();
  EXPECT_NE(log.find("Refused GET /login user 0: cross-site guard: a browser's login not sent "
                     "by the login panel's script"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kAdminPassword), std::string::npos) << "a password reached the log";
}

// After a page on another port of the host name set a second session
// cookie for the host's name, the login panel's login expires the session
// cookie for each path and domain that reaches "/login", and says in
// Chinese what happened and what to do; a client's is refused as before.
TEST_F(ForgedRequestTest, TwoSessionCookiesAtTheLoginPanelAreExpiredAndExplained) {
  const std::string self = "Host: Portal.Vorn.Lan:" + std::to_string(port()) + "\r\n";
  const std::string two = "Cookie: SESSIONID=" + admin_ + "; VORNPAGE=1; SESSIONID=planted\r\n";
  const std::string body = "username=admin&password=" + std::string(kAdminPassword);
  const std::string post =
      "POST /login HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n";
  RawReply panel = SendAsIs(post + self + two + "Accept-Language: zh-CN\r\n" + kScriptHeaderLine +
                            "\r\n" + body);
  EXPECT_EQ(panel.StatusLine(), "HTTP/1.0 409 Conflict");
  EXPECT_EQ(panel.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(panel.Body().find("两个名为 SESSIONID 的会话 Cookie"), std::string::npos)
      << panel.Body();
  EXPECT_NE(panel.Body().find("删除站点“portal.vorn.lan”的全部 Cookie"), std::string::npos)
      << panel.Body();
  const std::string expired = "SESSIONID=; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0";
  std::vector<std::string> expiries;
  for (const char* domain : {"", "; Domain=portal.vorn.lan", "; Domain=vorn.lan"}) {
    for (const char* path : {"/", "/login"}) {
      expiries.push_back("Set-Cookie: " + expired + domain + "; Path=" + path + "\r\n");
    }
  }
  for (const std::string& line : expiries) {
    EXPECT_NE(panel.Head().find(line), std::string::npos) << line << panel.Head();
  }
  EXPECT_EQ(panel.Head().find("Domain=lan"), std::string::npos) << panel.Head();
  EXPECT_EQ(SessionSetBy(panel), "") << "a two-cookie answer logged in";

  // The panel's next login carries one cookie and gets in.
  RawReply again =
      SendAsIs(post + self + "Cookie: VORNPAGE=1\r\n" + kScriptHeaderLine + "\r\n" + body);
  EXPECT_EQ(again.StatusLine(), kOk);
  EXPECT_NE(SessionSetBy(again), "");

  // A client that sends two is refused as before.
  EXPECT_EQ(SendAsIs(post + two + "\r\n" + body).StatusLine(), kBad);
  EXPECT_NE(StopAndReadLog().find("met two session cookies"), std::string::npos);
}

// A page on another port of the portal's host name, with its referrer kept
// back, sends no "Referer", "Origin" or "Sec-Fetch-*" on plain HTTP, and it
// may delete the browser's own cookie (cookies are not kept per port). What
// the browser still sends with a picture, a frame, a navigation or a no-cors
// fetch is its "Accept-Language": such a request is a browser's, which
// needs the scripts' header on the clients' routes.
TEST_F(ForgedRequestTest, TheBrowsersMarksNeedTheScriptHeaderOnTheClientsRoutes) {
  const std::string self = "Host: vorn.lan:" + std::to_string(port()) + "\r\n";
  const std::string picture =
      self + "Accept: image/avif,image/webp,*/*;q=0.8\r\nAccept-Encoding: gzip, deflate\r\n";
  struct Case {
    const char* what;
    std::string headers;  // behind the session cookie
    bool served;
  };
  const std::vector<Case> cases = {
      {"a client", "\r\n", true},
      {"curl", "\r\n" + self + "User-Agent: curl/8\r\nAccept: */*\r\n", true},
      {"a picture, the browser's cookie deleted",
       "\r\n" + picture + "Accept-Language: en-US,en;q=0.9\r\n", false},
      {"a fetch that sets its own language", "\r\n" + self + "Accept-Language: x\r\n", false},
      {"a browser that sends no language", "; VORNPAGE=1\r\n" + self, false},
      {"the portal's script", "\r\n" + self + "Accept-Language: en\r\n" + kScriptHeaderLine, true},
  };
  std::string session = Login("admin", kAdminPassword);
  for (const Case& c : cases) {
    RawReply reply =
        SendAsIs("GET /logout?x=1 HTTP/1.0\r\nCookie: SESSIONID=" + session + c.headers + "\r\n");
    EXPECT_EQ(reply.StatusLine(), c.served ? kOk : kBad) << c.what;
    const bool live = CallAsIs(session, "/user_panel").Body().find("admin") != std::string::npos;
    EXPECT_EQ(live, !c.served) << c.what;
    if (!live) session = Login("admin", kAdminPassword);
  }
  // A language set empty makes the request bad before any route.
  EXPECT_EQ(SendAsIs("GET /logout?x=1 HTTP/1.0\r\nCookie: SESSIONID=" + session +
                     "\r\nAccept-Language: \r\n\r\n")
                .StatusLine(),
            kBad);
  EXPECT_NE(CallAsIs(session, "/user_panel").Body().find("admin"), std::string::npos);
}

// A page on another port of the host name sets a second "SESSIONID" for a
// deeper path, which the browser sends first: whichever the server took,
// it would not know whose request it is. Refused on every guarded route,
// with the reason in the log, and no session counts for the others.
TEST_F(ForgedRequestTest, TwoSessionCookiesAreRefused) {
  AddUser("mal");
  const std::string mal = Login("mal", kFirstPassword);
  ASSERT_FALSE(mal.empty());
  const std::string both = "Cookie: SESSIONID=" + mal + "; SESSIONID=" + admin_ + "\r\n";
  for (const std::string& url :
       {std::string("/logout?x=1"), std::string("/project/2/store_tm?src=1&tar=2"),
        std::string("/set_user_comment?note=forged&userid=1")}) {
    EXPECT_EQ(
        SendAsIs("GET " + url + " HTTP/1.0\r\n" + both + kScriptHeaderLine + "\r\n").StatusLine(),
        kBad)
        << url;
  }
  RawReply read = SendAsIs("GET /user_panel HTTP/1.0\r\n" + both + kScriptHeaderLine + "\r\n");
  EXPECT_EQ(read.Body().find("mal"), std::string::npos) << read.Body();
  EXPECT_EQ(read.Header("Set-Cookie"), "(none)") << "a session cookie was expired";
  EXPECT_EQ(Admin("/getuserlist?sSearch=admin").StatusLine(), kOk);
  EXPECT_NE(Call(mal, "/user_panel").Body().find("mal"), std::string::npos);
  const std::string log = StopAndReadLog();
  EXPECT_NE(log.find("Refused GET /logout user 0: cross-site guard: two session cookies"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(" logout from "), std::string::npos) << log;
  EXPECT_EQ(log.find("forged"), std::string::npos) << log;
}

// No page of another origin, another port of the host name included, may
// show the portal's pages in a frame of its own.
TEST_F(ForgedRequestTest, EveryAnswerForbidsFramesOfOtherOrigins) {
  for (const std::string& url :
       {std::string("/"), std::string("/home?x"), std::string("/getuserlist?sSearch=admin"),
        std::string("/no-such-file.htm"), std::string("/homepage")}) {
    RawReply reply = Admin(url);
    EXPECT_EQ(reply.Header("X-Frame-Options"), "SAMEORIGIN") << url;
    EXPECT_EQ(reply.Header("Content-Security-Policy"), "frame-ancestors 'self'") << url;
  }
}

}  // namespace
}  // namespace vorn::test
