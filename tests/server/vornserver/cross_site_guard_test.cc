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
      {"Host: portal:9001\r\nSec-Fetch-Site: same-site\r\n", false},
      {"Host: portal:9001\r\nSec-Fetch-Site: none\r\n", false},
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

}  // namespace
}  // namespace vorn
