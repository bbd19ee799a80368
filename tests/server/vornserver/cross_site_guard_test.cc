/*
 * Table-driven checks of three functions that judge a parsed request by its headers. Each test
 * builds the text of a bodiless HTTP/1.0 request from a table row, feeds it to a new CHttpRequest
 * in one call, requires that it parsed completely and compares the verdict with the row's. The
 * first two tests take the yes/no answers of IsCrossSiteRequest and IsNonScriptRequest. The third
 * takes the reason GuardRefusal gives under each GuardRule, where null means the request passes.
 */
#include "server/vornserver/cross_site_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(CrossSiteGuardTest, OriginAndFetchSiteTable) {
  struct Case {
    // Complete header lines, each with its own CRLF; the loop adds just the blank line that ends
    // the head.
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
    // A new parser for each row, so no header of an earlier row can reach a later verdict.
    CHttpRequest request;
    std::string bytes = std::string("GET /login?username=a HTTP/1.0\r\n") + c.headers + "\r\n";
    request.Feed(nullptr, bytes.data(), bytes.size());
    // ASSERT ends the whole test at the first row that does not parse, because a verdict on a
    // half-read request would mean nothing. The EXPECT below lets the remaining rows run, and the
    // streamed headers tell which row failed.
    ASSERT_TRUE(request.complete()) << c.headers;
    EXPECT_EQ(IsCrossSiteRequest(request), c.cross_site) << c.headers;
  }
}

// What Chromium sends for each way a page can make it request a URL.
TEST(CrossSiteGuardTest, ScriptRequestsTable) {
  struct Case {
    const char* headers;
    // True as soon as Sec-Fetch-Mode or Sec-Fetch-Dest is present with a value that the table does
    // not grant to scripts: "cors" or "same-origin" for the mode, "empty" for the destination, in
    // either case of letters. One wrong header is enough: "no-cors" with "empty" is true. False
    // does not prove a script, since a request without these headers gives false as well.
    bool non_script;
  } cases[] = {
      {"", false},  // curl, the project clients
      // XMLHttpRequest and fetch of the portal's own scripts.
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n", false},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: same-origin\r\nSec-Fetch-Dest: empty\r\n",
       false},
      {"Sec-Fetch-Mode: CORS\r\nSec-Fetch-Dest: Empty\r\n", false},
      // <img>, srcset, background, <link>, url(...), <a> followed, frames.
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n", true},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: style\r\n", true},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n",
       true},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n",
       true},
      {"Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n", true},
      // sendBeacon and fetch(..., {mode: "no-cors"}).
      {"Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\n", true},
      {"Sec-Fetch-Dest: script\r\n", true},
      {"Sec-Fetch-Mode: navigate\r\n", true},
  };
  for (const Case& c : cases) {
    CHttpRequest request;
    // Host is the same for all rows, so the Sec-Fetch headers alone decide the result.
    std::string bytes =
        std::string("GET /set_password?password=x HTTP/1.0\r\nHost: portal:9001\r\n") + c.headers +
        "\r\n";
    request.Feed(nullptr, bytes.data(), bytes.size());
    ASSERT_TRUE(request.complete()) << c.headers;
    EXPECT_EQ(IsNonScriptRequest(request), c.non_script) << c.headers;
  }
}

// Each rule against what clients, the portal's scripts and other pages
// send, with the reason a refusal gives.
TEST(CrossSiteGuardTest, RulesAndReasons) {
  // The reasons are compared by their text, so rewording one in the guard fails the rows that
  // expect it.
  const char* const kNoHeader = "no script header";
  const char* const kCross = "cross-origin";
  const char* const kNotScript = "not a script request";
  const char* const kTwoSessions = "two session cookies";
  const char* const kNotPanel = "a browser's login not sent by the login panel's script";
  const std::string host = "Host: vorn.lan:9001\r\n";
  const std::string xrw = "X-Requested-With: XMLHttpRequest\r\n";
  // Starts with the Host line already, as do evil_referer, other_port and picture; a row that puts
  // `host` before one of them would send Host twice.
  const std::string own_referer = host + "Referer: http://vorn.lan:9001/\r\n";
  const std::string evil_referer = host + "Referer: http://evil.example/\r\n";
  const std::string other_port = host + "Origin: http://vorn.lan:9002\r\n";
  // VORNPAGE is what marks a browser here: under kClientsOrScript the same SESSIONID alone passes,
  // and with VORNPAGE it is refused for lack of the script header.
  const std::string browser_cookie = "Cookie: SESSIONID=abc; VORNPAGE=1\r\n";
  // Same-origin on purpose: the cross-origin check has nothing to object to, so a refusal must
  // come from the mode and destination, even when the script header is there.
  const std::string picture =
      host + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n";
  struct Case {
    GuardRule rule;
    const char* method;
    // Passed to GuardRefusal as its third argument. Under kClientsOrScript it lets a GET through
    // with a foreign Referer or a browser's cookie, but neither a POST without the script header
    // nor a GET marked cross-site.
    bool page;
    std::string headers;
    // Where several reasons apply, the row fixes which one wins. A kSessionHandover request marked
    // "same-site" without the script header gives kCross, not "opened by a page"; a cross-site
    // kLogin gives "cross-origin login", not kNotPanel.
    const char* reason;  // null: passes
  } cases[] = {
      {GuardRule::kNone, "GET", false, evil_referer, nullptr},
      // Portal commands.
      {GuardRule::kScriptOnly, "GET", false, "", kNoHeader},
      {GuardRule::kScriptOnly, "GET", false, own_referer, kNoHeader},
      {GuardRule::kScriptOnly, "POST", false, host, kNoHeader},
      {GuardRule::kScriptOnly, "GET", false, own_referer + xrw, nullptr},
      {GuardRule::kScriptOnly, "GET", false, xrw, nullptr},
      {GuardRule::kScriptOnly, "GET", false, host + "X-Requested-With: xmlhttprequest\r\n",
       nullptr},
      {GuardRule::kScriptOnly, "GET", false, host + "X-Requested-With: fetch\r\n", kNoHeader},
      {GuardRule::kScriptOnly, "POST", false, other_port + xrw, kCross},
      {GuardRule::kScriptOnly, "GET", false, picture + xrw, kNotScript},
      // Image upload and download.
      {GuardRule::kScriptOnlyWrites, "GET", false, evil_referer, nullptr},
      {GuardRule::kScriptOnlyWrites, "POST", false, own_referer, kNoHeader},
      {GuardRule::kScriptOnlyWrites, "POST", false, own_referer + xrw, nullptr},
      // Project routes and "/logout".
      {GuardRule::kClientsOrScript, "GET", false, "", nullptr},
      {GuardRule::kClientsOrScript, "POST", false, host, nullptr},
      {GuardRule::kClientsOrScript, "GET", false, own_referer, kNoHeader},
      {GuardRule::kClientsOrScript, "POST", false, host + "Origin: http://vorn.lan:9001\r\n",
       kNoHeader},
      {GuardRule::kClientsOrScript, "GET", false, host + "Sec-Fetch-Dest: empty\r\n", kNoHeader},
      {GuardRule::kClientsOrScript, "GET", false, own_referer + xrw, nullptr},
      {GuardRule::kClientsOrScript, "GET", false, other_port + xrw, kCross},
      {GuardRule::kClientsOrScript, "GET", true, evil_referer, nullptr},
      {GuardRule::kClientsOrScript, "GET", true, host + "Sec-Fetch-Site: cross-site\r\n", kCross},
      {GuardRule::kClientsOrScript, "POST", true, own_referer, kNoHeader},
      // A page on another port that keeps its referrer back: on plain HTTP
      // nothing but the browser's cookie tells it from a client.
      {GuardRule::kClientsOrScript, "GET", false, host + browser_cookie, kNoHeader},
      {GuardRule::kClientsOrScript, "POST", false, host + browser_cookie, kNoHeader},
      {GuardRule::kClientsOrScript, "GET", false, host + browser_cookie + xrw, nullptr},
      {GuardRule::kClientsOrScript, "GET", true, host + browser_cookie, nullptr},
      {GuardRule::kClientsOrScript, "GET", false, host + "Cookie: SESSIONID=abc\r\n", nullptr},
      // The same page after deleting that cookie: the browser's language
      // still tells, which no page can take away.
      {GuardRule::kClientsOrScript, "GET", false,
       host + "Cookie: SESSIONID=abc\r\nAccept-Language: en-US,en;q=0.9\r\n", kNoHeader},
      {GuardRule::kClientsOrScript, "GET", false, host + "Accept-Language: x\r\n" + xrw, nullptr},
      {GuardRule::kClientsOrScript, "GET", true, host + "Accept-Language: en\r\n", nullptr},
      {GuardRule::kClientsOrScript, "GET", false,
       host + "User-Agent: curl/8\r\nAccept: */*\r\nAccept-Encoding: gzip\r\n", nullptr},
      // A second session cookie, set for a deeper path from another port.
      {GuardRule::kClientsOrScript, "GET", false, "Cookie: SESSIONID=a; SESSIONID=b\r\n",
       kTwoSessions},
      {GuardRule::kScriptOnly, "GET", false, "Cookie: SESSIONID=a; x=1; SESSIONID=b\r\n" + xrw,
       kTwoSessions},
      {GuardRule::kNone, "GET", false, "Cookie: SESSIONID=a; SESSIONID=b\r\n", nullptr},
      // "/login": a client, or the login panel's script; no picture, frame
      // or navigation, which any page can make a browser send. Two session
      // cookies are the login's to answer.
      {GuardRule::kLogin, "GET", false, "", nullptr},
      {GuardRule::kLogin, "POST", false, host + "User-Agent: curl/8\r\n", nullptr},
      {GuardRule::kLogin, "POST", false, own_referer + xrw, nullptr},
      {GuardRule::kLogin, "GET", false, host + "Accept-Language: en\r\n", kNotPanel},
      {GuardRule::kLogin, "GET", false, own_referer, kNotPanel},
      {GuardRule::kLogin, "GET", false, host + browser_cookie, kNotPanel},
      {GuardRule::kLogin, "GET", false, picture, kNotPanel},
      {GuardRule::kLogin, "GET", false, picture + xrw, kNotPanel},
      {GuardRule::kLogin, "POST", false, other_port + xrw, "cross-origin login"},
      {GuardRule::kLogin, "GET", false, evil_referer + "Sec-Fetch-Site: cross-site\r\n",
       "cross-origin login"},
      {GuardRule::kLogin, "POST", false, own_referer + "Cookie: SESSIONID=a; SESSIONID=b\r\n" + xrw,
       nullptr},
      {GuardRule::kLogin, "POST", false, "Cookie: SESSIONID=a; SESSIONID=b\r\n", nullptr},
      // "/homepage".
      {GuardRule::kSessionHandover, "GET", false, "", nullptr},
      {GuardRule::kSessionHandover, "GET", false, host + "Sec-Fetch-Site: none\r\n", nullptr},
      {GuardRule::kSessionHandover, "GET", false, own_referer, "opened by a page"},
      {GuardRule::kSessionHandover, "GET", false, host + "Sec-Fetch-Site: same-origin\r\n",
       "opened by a page"},
      {GuardRule::kSessionHandover, "GET", false, evil_referer, "opened by a page"},
      {GuardRule::kSessionHandover, "GET", false, host + "Sec-Fetch-Site: same-site\r\n", kCross},
      // Its page's script completes it.
      {GuardRule::kSessionHandover, "GET", false, own_referer + xrw, nullptr},
      {GuardRule::kSessionHandover, "GET", false, other_port + xrw, kCross},
      {GuardRule::kSessionHandover, "GET", false, picture + xrw, kNotScript},
  };
  for (const Case& c : cases) {
    CHttpRequest request;
    // The path is the same for every row, so the verdict can depend on the rule passed in but not
    // on the route. POST rows carry no Content-Length and must still count as complete.
    std::string bytes = std::string(c.method) + " /x HTTP/1.0\r\n" + c.headers + "\r\n";
    request.Feed(nullptr, bytes.data(), bytes.size());
    ASSERT_TRUE(request.complete()) << c.headers;
    const char* reason = GuardRefusal(request, c.rule, c.page);
    // Null is turned into "passes" on both sides, so a failure reads as "passes" against a reason.
    // The rule is printed as its number.
    EXPECT_STREQ(reason == nullptr ? "passes" : reason, c.reason == nullptr ? "passes" : c.reason)
        << static_cast<int>(c.rule) << " " << c.method << "\n"
        << c.headers;
  }
}

}  // namespace
}  // namespace vorn
