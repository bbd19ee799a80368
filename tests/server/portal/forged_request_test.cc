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
// the README's curl lines do; a browser's need the scripts' header.
TEST_F(ForgedRequestTest, LoginAndLogoutServeClientsAndScriptsOnly) {
  const std::string self = "Host: vorn.lan:" + std::to_string(port()) + "\r\n";
  const std::string body = "username=admin&password=" + std::string(kAdminPassword);
  auto login = [&](const std::string& headers) {
    return SendAsIs("POST /login HTTP/1.0\r\n" + headers +
                    "Content-Type: application/x-www-form-urlencoded\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  RawReply curl = login("");
  EXPECT_EQ(curl.StatusLine(), kOk);
  // The session cookie is set by the server, out of every script's reach.
  EXPECT_EQ(curl.Header("Set-Cookie"),
            "SESSIONID=" + curl.Body() + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(login(self + "Origin: http://evil.example\r\n").StatusLine(), kBad);
  EXPECT_EQ(login(self + "Referer: http://evil.example/\r\n").StatusLine(), kBad);
  EXPECT_EQ(login(self + "Origin: http://vorn.lan:" + std::to_string(port()) + "\r\n").StatusLine(),
            kBad);
  EXPECT_EQ(
      login(self + "Origin: http://vorn.lan:" + std::to_string(port()) + "\r\n" + kScriptHeaderLine)
          .StatusLine(),
      kOk);

  const std::string session = curl.Body();
  EXPECT_EQ(
      CallAsIs(session, "/logout?x=1", self + "Referer: http://evil.example/\r\n").StatusLine(),
      kBad);
  EXPECT_EQ(CallAsIs(session, "/getuserlist?sSearch=admin", "").StatusLine(), kOk);
  EXPECT_EQ(CallAsIs(session, "/logout?x=1", "").Body(), "OK");
}

// A page on another port of the portal's host, with its referrer kept
// back, sends no browser header on plain HTTP, but the browser still sends
// its cookies: the one only browsers get makes it a browser's request.
TEST_F(ForgedRequestTest, TheBrowsersCookieNeedsTheScriptHeaderOnTheClientsRoutes) {
  const std::string body = "username=admin&password=" + std::string(kAdminPassword);
  auto login = [&](const std::string& headers) {
    return SendAsIs("POST /login HTTP/1.0\r\n" + headers +
                    "Content-Type: application/x-www-form-urlencoded\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  RawReply script = login(kScriptHeaderLine);
  ASSERT_EQ(script.StatusLine(), kOk);
  EXPECT_NE(script.Head().find("Set-Cookie: VORNPAGE=1; Path=/; HttpOnly; SameSite=Strict\r\n"),
            std::string::npos);
  EXPECT_EQ(login("").Head().find("VORNPAGE"), std::string::npos)
      << "a client gets the browser's cookie";

  const std::string session = script.Body();
  const std::string browser = "Cookie: SESSIONID=" + session + "; VORNPAGE=1\r\n";
  auto logout = [&](const std::string& headers) {
    return SendAsIs("GET /logout?x=1 HTTP/1.0\r\n" + browser + headers + "\r\n");
  };
  EXPECT_EQ(logout("").StatusLine(), kBad);
  EXPECT_EQ(CallAsIs(session, "/getuserlist?sSearch=admin", "").StatusLine(), kOk)
      << "the session ended";
  EXPECT_EQ(logout(kScriptHeaderLine).Body(), "OK");
}

}  // namespace
}  // namespace vorn::test
