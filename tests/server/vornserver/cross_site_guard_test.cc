#include "server/vornserver/cross_site_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(CrossSiteGuardTest, OriginAndFetchSiteTable) {
  struct Case {
    const char* headers;
    bool cross_site;
  } cases[] = {
      {"", false},
      {"Host: portal:9001\r\n", false},
      {"Host: portal:9001\r\nOrigin: http://portal:9001\r\n", false},
      {"Host: PORTAL:9001\r\nOrigin: http://portal:9001\r\n", false},
      {"Host: portal\r\nOrigin: http://portal:80\r\n", false},
      {"Host: portal:443\r\nOrigin: https://portal\r\n", false},
      {"Host: portal:9001\r\nOrigin: http://portal:9001/some/path\r\n", false},
      {"Host: portal:9001\r\nSec-Fetch-Site: none\r\n", false},
      {"Host: portal:9001\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"Host: portal:9001\r\nSec-Fetch-Site: Same-Origin \r\n", false},
      // Another port or a sibling subdomain: same site, but not the portal.
      {"Host: portal:9001\r\nSec-Fetch-Site: same-site\r\n", true},
      {"Host: portal:9001\r\nSec-Fetch-Site: something-new\r\n", true},
      {"Host: portal:9001\r\nOrigin: http://portal:9002\r\n", true},
      {"Host: portal:9001\r\nOrigin: http://evil.example\r\n", true},
      {"Host: portal:9001\r\nOrigin: http://portal.evil.example:9001\r\n", true},
      {"Host: portal\r\nOrigin: https://portal:80\r\n", true},
      {"Host: portal:9001\r\nOrigin: null\r\n", true},
      {"Host: portal:9001\r\nOrigin: garbage\r\n", true},
      {"Origin: http://portal:9001\r\n", true},
      {"Host: portal:9001\r\nSec-Fetch-Site: cross-site\r\n", true},
      {"Host: portal:9001\r\nSec-Fetch-Site: Cross-Site\r\n", true},
  };
  for (const Case& c : cases) {
    CHttpRequest request;
    std::string bytes = std::string("GET /login?username=a HTTP/1.0\r\n") + c.headers + "\r\n";
    request.Feed(nullptr, bytes.data(), bytes.size());
    ASSERT_TRUE(request.complete()) << c.headers;
    EXPECT_EQ(IsCrossSiteRequest(request), c.cross_site) << c.headers;
  }
}

// What Chromium sends for each way a page can make it request a URL.
TEST(CrossSiteGuardTest, ScriptRequestsTable) {
  struct Case {
    const char* headers;
    bool non_script;
  } cases[] = {
      {"", false},  // curl, the project clients
      // XMLHttpRequest and fetch of the portal's own scripts.
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n", false},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: same-origin\r\nSec-Fetch-Dest: empty\r\n", false},
      {"Sec-Fetch-Mode: CORS\r\nSec-Fetch-Dest: Empty\r\n", false},
      // <img>, srcset, background, <link>, url(...), <a> followed, frames.
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n", true},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: style\r\n", true},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n", true},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n", true},
      {"Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n", true},
      // sendBeacon and fetch(..., {mode: "no-cors"}).
      {"Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\n", true},
      {"Sec-Fetch-Dest: script\r\n", true},
      {"Sec-Fetch-Mode: navigate\r\n", true},
  };
  for (const Case& c : cases) {
    CHttpRequest request;
    std::string bytes = std::string("GET /set_password?password=x HTTP/1.0\r\nHost: portal:9001\r\n") + c.headers +
                        "\r\n";
    request.Feed(nullptr, bytes.data(), bytes.size());
    ASSERT_TRUE(request.complete()) << c.headers;
    EXPECT_EQ(IsNonScriptRequest(request), c.non_script) << c.headers;
  }
}

}  // namespace
}  // namespace vorn
