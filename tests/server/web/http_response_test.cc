/*
 * Checks the exact bytes an HTTP/1.0 answer head is made of, and how a request's headers and
 * cookies are read. On the answer side a test fills a CHttpResponse through its setters and
 * compares what BuildHead writes: status line, headers, cookies, blank line. On the request side
 * raw text goes through CHttpRequest::Feed or ParseCookieHeader and the parsed fields are
 * compared. The tests share no objects, so their order does not matter.
 */
#include "server/web/http_response.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "server/web/http_request.h"

namespace vorn {
namespace {

TEST(HttpResponseTest, StatusLinesAsClientsKnowThem) {
  // The last two rows show the fallback: a code without a line of its own, such as 405 or 0, gets
  // the 500 line.
  const std::pair<int, const char*> cases[] = {
      {200, "HTTP/1.0 200 OK"},
      {201, "HTTP/1.0 201 Created"},
      {202, "HTTP/1.0 202 Accepted"},
      {204, "HTTP/1.0 204 No Content"},
      {300, "HTTP/1.0 300 Multiple Choice"},
      {301, "HTTP/1.0 301 Move Permanently"},
      {302, "HTTP/1.0 302 Move Temporarity"},
      {304, "HTTP/1.0 304 Not Modified"},
      {400, "HTTP/1.0 400 Bad Request"},
      {401, "HTTP/1.0 401 Unauthorized"},
      {403, "HTTP/1.0 403 Forbidden"},
      {404, "HTTP/1.0 404 Not Found"},
      {501, "HTTP/1.0 501 Not Implemented"},
      {502, "HTTP/1.0 502 Bad Gateway"},
      {503, "HTTP/1.0 503 Service Unavailable"},
      {405, "HTTP/1.0 500 Internal Server Error"},
      {0, "HTTP/1.0 500 Internal Server Error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(GetStatusLine(c.first), c.second) << c.first;

  CHttpResponse response;
  // With true the status line and its line break also become the body: 24 characters plus 2 make
  // 26. The 404 line is 22 plus 2, so 24 after the second call shows that the body is replaced,
  // not appended to.
  response.SetStatus(400, true);
  EXPECT_EQ(response.body(), "HTTP/1.0 400 Bad Request\r\n");
  EXPECT_EQ(response.body().size(), 26u);
  response.SetStatus(404, true);
  EXPECT_EQ(response.body().size(), 24u);
}

TEST(HttpResponseTest, TextTypesCarryTheirCharset) {
  const std::pair<const char*, const char*> cases[] = {
      {"text/plain", "text/plain; charset=utf-8"},
      {"text/html", "text/html; charset=utf-8"},
      {"text/css", "text/css; charset=utf-8"},
      {"application/json", "application/json; charset=utf-8"},
      {"application/x-javascript", "application/x-javascript; charset=utf-8"},
      {"text/plain; charset=gbk", "text/plain; charset=gbk"},
      {"image/png", "image/png"},
      {"application/tm_record", "application/tm_record"},
  };
  for (const auto& [given, sent] : cases) {
    CHttpResponse response;
    // Both spellings must get the charset, yet each goes out as it was given. AddHeader keeps the
    // two side by side, so one head serves both checks.
    for (const char* name : {"Content-Type", "content-type"}) response.AddHeader(name, given);
    response.AddHeader("X-Other", "text/plain");
    std::string head;
    response.BuildHead(&head);
    // The line break in the search text pins the end of the value: a charset added to image/png
    // would make the search fail.
    EXPECT_NE(head.find(std::string("Content-Type: ") + sent + "\r\n"), std::string::npos) << given;
    EXPECT_NE(head.find(std::string("content-type: ") + sent + "\r\n"), std::string::npos) << given;
    EXPECT_NE(head.find("X-Other: text/plain\r\n"), std::string::npos);
  }
}

TEST(HttpResponseTest, HeadListsHeadersThenCookiesAndCountsOnlyABody) {
  CHttpResponse empty;
  empty.AddHeader("Content-Type", "text/plain");
  empty.AddHeader("X-Twice", "1");
  empty.AddHeader("X-Twice", "2");
  std::string head;
  size_t length = empty.BuildHead(&head);
  EXPECT_EQ(length, head.size());
  EXPECT_EQ(head,
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nX-Twice: 1\r\nX-Twice: "
            "2\r\n\r\n");

  CHttpResponse with_body;
  with_body.SetStatus(201, false);
  with_body.AddHeader("Content-Type", "text/html");
  with_body.SetCookie("SESSIONID", "abc", 0);
  // The lifetime counts in minutes from the time passed last: 784111777 is 08:49:37, so -1 gives
  // 08:48:37. A lifetime of 0, as for SESSIONID above, writes no expires.
  with_body.SetCookieAt("old", "x", -1, 784111777);
  with_body.SetBody("12345");
  with_body.BuildHead(&head);
  EXPECT_EQ(
      head,
      "HTTP/1.0 201 Created\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 5\r\n"
      "Set-Cookie: SESSIONID=abc; Path=/; HttpOnly; SameSite=Strict\r\n"
      "Set-Cookie: old=x; expires=Sun, 06 Nov 1994 08:48:37 GMT; Path=/; HttpOnly; "
      "SameSite=Strict\r\n\r\n");
}

TEST(HttpResponseTest, LineBreaksInHeadersAndCookiesAreRefused) {
  const struct {
    std::string name;
    std::string value;
  } kCases[] = {
      {"Location", "/a\r\nSet-Cookie: session=stolen"},
      {"Location", "/a\rX: y"},
      {"Location", "/a\nX: y"},
      {"X-Split\r\nX", "v"},
      {"Location", "\r\n\r\nHTTP/1.0 200 OK"},
  };
  for (const auto& c : kCases) {
    CHttpResponse response;
    EXPECT_FALSE(response.AddHeader(c.name, c.value)) << c.value;
    EXPECT_FALSE(response.SetCookieAt(c.name, c.value, 0, 0)) << c.value;
    // The value is harmless here and the joined name holds the break, so the name must be checked
    // as well as the value.
    EXPECT_FALSE(response.SetCookieAt(c.name + c.value, "v", 5, 0)) << c.value;
    EXPECT_TRUE(response.AddHeader("X-Kept", "a value: with colon"));
    std::string head;
    response.BuildHead(&head);
    // A refused call must leave nothing behind and must not spoil the response: the one accepted
    // header is all that follows the status line.
    EXPECT_EQ(head, "HTTP/1.0 200 OK\r\nX-Kept: a value: with colon\r\n\r\n");
  }
}

TEST(HttpResponseTest, CookieDatesAreRfc1123InEnglish) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(1356998399), "Mon, 31 Dec 2012 23:59:59 GMT");
  CHttpResponse response;
  // Thirty minutes after 23:59:59 on 31 December 2012 is 00:29:59 on 1 January 2013, so weekday,
  // day, month and year all roll over.
  response.SetCookieAt("s", "v", 30, 1356998399);
  EXPECT_EQ(response.cookies().at(0).second,
            "v; expires=Tue, 01 Jan 2013 00:29:59 GMT; Path=/; HttpOnly; SameSite=Strict");
}

TEST(HttpRequestTest, CookieHeaderItems) {
  struct Case {
    const char* text;
    HttpFieldList expected;
  };
  // An item splits at its first "=", so c keeps "x=y", and b without one gets an empty value.
  // Spaces around name and value go, quotes stay, and an item that is empty or has no name is
  // dropped.
  const Case cases[] = {
      {"a=1; b; c=x=y", {{"a", "1"}, {"b", ""}, {"c", "x=y"}}},
      {" SESSIONID = 42 ;;x=\"q\"", {{"SESSIONID", "42"}, {"x", "\"q\""}}},
      {"", {}},
      {"=v; n=1", {{"n", "1"}}},
  };
  for (const Case& c : cases) {
    // The stale entry must vanish, even for empty text: the parser replaces the list.
    HttpFieldList list = {{"stale", "1"}};
    EXPECT_EQ(ParseCookieHeader(&list, c.text, ';'), c.expected.size()) << c.text;
    EXPECT_EQ(list, c.expected) << c.text;
  }
}

TEST(HttpRequestTest, HeadersAndCookiesOfAParsedRequest) {
  CHttpRequest request;
  // Names repeat on purpose: the first header or cookie wins, so SESSIONID is 7. Header names
  // match in any case, cookie names only exactly, so "sessionid" is not found.
  const std::string text =
      "GET /x?y HTTP/1.1\r\nHost: a\r\nX-Dup: first\r\nx-dup: second\r\n"
      "Cookie: SESSIONID=7; theme=dark\r\nCookie: SESSIONID=8\r\n\r\n";
  request.Feed(nullptr, text.data(), text.size());
  ASSERT_TRUE(request.complete());
  ASSERT_FALSE(request.bad());
  EXPECT_EQ(request.method(), "GET");
  EXPECT_EQ(request.url(), "/x?y");
  EXPECT_EQ(request.version(), "HTTP/1.1");
  ASSERT_NE(request.GetHeader("X-DUP"), nullptr);
  EXPECT_EQ(*request.GetHeader("X-DUP"), "first");
  EXPECT_EQ(request.GetHeader("Missing"), nullptr);
  std::string value;
  EXPECT_TRUE(request.GetCookie("SESSIONID", &value));
  EXPECT_EQ(value, "7");
  EXPECT_TRUE(request.GetCookie("theme", &value));
  EXPECT_EQ(value, "dark");
  EXPECT_FALSE(request.GetCookie("sessionid", &value));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Clear() is how a refusal replaces a handler's answer: the handler's
// headers, cookies and body go, the exchange's lasting cookie stays, and a
// cookie of the same name that the handler set afterwards comes last in the
// head, so it is the one the browser keeps.
TEST(HttpResponseTest, LastingCookieSurvivesClearAndPrecedesTheHandlersOwn) {
  CHttpResponse response;
  ASSERT_TRUE(response.SetLastingCookie("SESSIONID", "", -1));
  ASSERT_TRUE(response.SetCookie("SESSIONID", "new", 0));
  response.AddHeader("X-Handler", "1");
  std::string head;
  response.BuildHead(&head);
  size_t expired = head.find("Set-Cookie: SESSIONID=; expires=");
  size_t fresh = head.find("Set-Cookie: SESSIONID=new; Path=/");
  // Both searches must succeed before the order is compared: a missing fresh cookie would give
  // npos, the largest size_t, and the order check would pass.
  ASSERT_NE(expired, std::string::npos) << head;
  ASSERT_NE(fresh, std::string::npos) << head;
  EXPECT_LT(expired, fresh);

  response.Clear();
  response.BuildHead(&head);
  EXPECT_NE(head.find("Set-Cookie: SESSIONID=; expires="), std::string::npos) << head;
  EXPECT_EQ(head.find("SESSIONID=new"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Handler"), std::string::npos) << head;
}

}  // namespace
}  // namespace vorn
