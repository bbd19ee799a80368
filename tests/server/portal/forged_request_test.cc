// Commands that a browser sends on a page's behalf without its script
// asking (pictures, style sheets, links followed, frames) or from a page of
// another port of the same host, with the exact headers Chromium sends,
// against the real server: refused before the handler, while the portal's
// own script requests and clients without those headers are served.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using ForgedRequestTest = PortalTest;

TEST_F(ForgedRequestTest, OnlyScriptRequestsOfTheSameOriginReachACommand) {
  const int id = AddUser("victim", "&note=original");
  const std::string self = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string other_port = "Host: 127.0.0.1:" + std::to_string(port()) +
                                 "\r\nOrigin: http://127.0.0.1:" + std::to_string(port() + 1) + "\r\n";
  struct Case {
    const char* what;
    std::string headers;
    bool served;
  };
  const std::vector<Case> cases = {
      {"curl", "", true},
      {"portal script", self + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n",
       true},
      {"posted <img>", self + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n",
       false},
      {"posted <link>", self + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: style\r\n",
       false},
      {"posted <a> followed",
       self + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n"
              "Sec-Fetch-User: ?1\r\n",
       false},
      {"address typed in", self + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n",
       false},
      {"<img> on another port",
       self + "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n", false},
      {"script on another port",
       other_port + "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n", false},
      {"script on a sibling subdomain", self + "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\n", false},
  };
  for (const Case& c : cases) {
    const std::string note = c.served ? "served" : "forged";
    RawReply reply = Call(admin_, "/set_user_comment?note=" + note + "&userid=" + std::to_string(id), c.headers);
    EXPECT_EQ(reply.StatusLine(), c.served ? kOk : kBad) << c.what;
    EXPECT_EQ(Admin("/getuserlist?sSearch=victim").Body().find("forged"), std::string::npos) << c.what;
  }
  // The same for the commands of the report: none reaches its handler.
  const std::string image = self + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n";
  const std::vector<std::string> urls = {"/set_password?password=x", "/remove_user?userid=" + std::to_string(id),
                                         "/logout?x=1", "/disable_user?userid=" + std::to_string(id),
                                         "/clear_message?group=public"};
  for (const std::string& url : urls) {
    EXPECT_EQ(Call(admin_, url, image).StatusLine(), kBad) << url;
  }
  EXPECT_FALSE(Login("admin", kAdminPassword).empty());
  EXPECT_NE(Admin("/getuserlist?sSearch=victim").Body().find("\"victim\""), std::string::npos);
  const std::string log = StopAndReadLog();
  EXPECT_EQ(log.find("password by admin"), std::string::npos) << log;
  EXPECT_EQ(log.find("removed by admin"), std::string::npos) << log;
  EXPECT_EQ(log.find("disabled by admin"), std::string::npos) << log;
  EXPECT_EQ(log.find("logout"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorn::test
