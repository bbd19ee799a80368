// The start pages over HTTP against the real server: the session hand-over
// of "/homepage" with its encoded id, "/version", and "/home" with the
// newest documents for a viewer and for a visitor.

#include "server/portal/start_page_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/store/message_store.h"
#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

// Encodes `id` for "sid" with the free first byte `b0`, lower-case hex.
std::string EncodeSid(const std::string& id, uint8_t b0) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  uint8_t previous = b0;
  auto put = [&](uint8_t byte) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  };
  put(b0);
  for (char c : id) {
    previous = static_cast<uint8_t>(previous ^ static_cast<uint8_t>(c));
    put(previous);
  }
  return out;
}

TEST(DecodeSessionParameterTest, Table) {
  struct Case {
    std::string sid;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", ""},     // fewer than four characters
      {"0041", "A"},   // 0x00 ^ 0x41
      {"00414", "A"},  // a fifth character is ignored
      {"ff"
       "be",
       "A"},  // 0xff ^ 0xbe
      {"0041"
       "03",
       "AB"},  // 0x41 ^ 0x03
      {"00"
       "4A",
       std::string(
           1, static_cast<char>((('4' - 48) * 16 + ('A' - 87)) & 0xFF))},  // upper case differs
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeSessionParameter(c.sid), c.id) << c.sid;
  for (uint8_t b0 : {0, 0x5a, 0xff})
    EXPECT_EQ(DecodeSessionParameter(EncodeSid("session-id-1", b0)), "session-id-1");
}

class StartPageTest : public PortalTest {
 protected:
  void SetUp() override {
    server_.temp().WriteFile("templates/home.htm",
                             "HOME MAIL[<!--#include new_mail-->]ART[<!--#include new_articles-->]"
                             "TOP[<!--#include new_topics-->]");
    server_.temp().WriteFile(
        "templates/intro.htm",
        "INTRO ART[<!--#include new_articles-->]TOP[<!--#include new_topics-->]");
    PortalTest::SetUp();
  }
  RawReply Post(const std::string& session, const std::string& url, const std::string& form) {
    return Send("POST " + url + " HTTP/1.0\r\nCookie: SESSIONID=" + session +
                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n\r\n" + form);
  }
  int NewArticle(const std::string& session, const std::string& title, const std::string& tag,
                 bool publish) {
    RawReply reply =
        Post(session, "/new_article", "title=" + Escape(title) + "&content=x&tag=" + Escape(tag));
    int id = std::atoi(reply.Body().c_str() + 1);
    if (publish) {
      EXPECT_EQ(
          Call(session, "/set_article_attr?attr=public&val=1&id=" + std::to_string(id)).Body(),
          ">OK");
    }
    return id;
  }
};

// A page of another site may send the browser to "/homepage" with a
// colleague's session; its navigation carries none of the portal's Strict
// cookies. The address answers a page that sets no cookie; that page's own
// script asks again with the script header, which brings the browser's
// cookies, and a live session of another user is then not swapped.
TEST_F(StartPageTest, HomepageDoesNotSwapAnotherUsersLiveSession) {
  AddUser("colleague");
  const std::string colleague = Login("colleague", kFirstPassword);
  ASSERT_FALSE(colleague.empty());
  const std::string to_colleague = "/homepage?sid=" + EncodeSid(colleague, 0x21);
  for (const std::string& held : {admin_, std::string(), colleague}) {
    RawReply navigation = CallAsIs(held, to_colleague);
    EXPECT_EQ(navigation.StatusLine(), kOk);
    EXPECT_EQ(navigation.Body(), kHandoverPage);
    EXPECT_EQ(navigation.Header("Set-Cookie"), "(none)");
  }
  EXPECT_EQ(Call(admin_, to_colleague).StatusLine(), kBad);
  EXPECT_EQ(Call("", to_colleague).StatusLine(), kOk);
  EXPECT_EQ(Call(colleague, to_colleague).StatusLine(), kOk);
  EXPECT_EQ(Call("stale", "/homepage?sid=" + EncodeSid(admin_, 0x21)).StatusLine(), kOk);
}

TEST_F(StartPageTest, HomepageHandsTheSessionOverFromItsOwnAddressOnly) {
  std::string url = "/homepage?sid=" + EncodeSid(admin_, 0x37);
  RawReply page = CallAsIs("", url);
  ASSERT_EQ(page.StatusLine(), kOk);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Body(), kHandoverPage);
  EXPECT_EQ(page.Header("Set-Cookie"), "(none)");
  // The page's script.
  RawReply reply = Call("", url);
  ASSERT_EQ(reply.StatusLine(), kOk);
  EXPECT_EQ(reply.Body(), ">OK");
  std::string cookie = reply.Header("Set-Cookie");
  EXPECT_EQ(cookie.find("SESSIONID=" + admin_), 0u) << cookie;
  EXPECT_EQ(cookie.find("expires"), std::string::npos);
  // No other site's navigation carries it, and no script reads it.
  EXPECT_EQ(cookie, "SESSIONID=" + admin_ + "; Path=/; HttpOnly; SameSite=Strict");
  // And the browser's own cookie, which makes its requests a browser's.
  EXPECT_NE(reply.Head().find("Set-Cookie: VORNPAGE=1; Path=/; HttpOnly; SameSite=Strict\r\n"),
            std::string::npos);
  struct Case {
    std::string url;
    const char* from;
  };
  // Upper case changes only the letters: pick a first byte that gives one.
  std::string upper = EncodeSid(admin_, 0xab);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> refused = {
      {url, "127.0.0.2"},
      {"/homepage?sid=" + upper, nullptr},
      {"/homepage?sid=" + EncodeSid("no-such-session", 1), nullptr},
      {"/homepage?sid=abc", nullptr},
      {"/homepage?other=1", nullptr},
      {"/homepage", nullptr},
  };
  for (const Case& c : refused) {
    for (bool script : {false, true}) {
      RawReply bad = script ? Call("", c.url, "", c.from) : CallAsIs("", c.url, "", c.from);
      EXPECT_EQ(bad.StatusLine(), kBad) << c.url;
      EXPECT_EQ(bad.Header("Set-Cookie"), "(none)") << c.url;
    }
  }
}

// The desktop client opens the browser at "/homepage": a navigation the user
// started. No page, of another site, of another port of this host or of
// the portal itself (a posted link), may hand its visitor someone else's
// session that way; only the hand-over page's own script completes it.
TEST_F(StartPageTest, HomepageOpenedByAnotherPageIsRefused) {
  const std::string url = "/homepage?sid=" + EncodeSid(admin_, 0x37);
  const std::string navigate = "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n";
  const std::string lan = "vorn.lan:" + std::to_string(port());
  const std::string host = "Host: " + lan + "\r\n";
  struct Case {
    std::string headers;
    bool script;
    const char* answer;  // the page, the hand-over, or null: refused
  };
  const std::vector<Case> cases = {
      {"Sec-Fetch-Site: none\r\n" + navigate, false, kHandoverPage},
      // A link on one of the portal's own pages (a posted one) neither.
      {"Sec-Fetch-Site: same-origin\r\n" + navigate, false, nullptr},
      {"Sec-Fetch-Site: cross-site\r\n" + navigate, false, nullptr},
      {"Sec-Fetch-Site: same-site\r\n" + navigate, false, nullptr},
      {"Host: 127.0.0.1:" + std::to_string(port()) + "\r\nOrigin: http://evil.example\r\n", false,
       nullptr},
      // On plain HTTP at a LAN name only the "Referer" tells.
      {host, false, kHandoverPage},
      {host + "Referer: http://" + lan + "/help.htm\r\n", false, nullptr},
      {host + "Referer: http://evil.example/page\r\n", false, nullptr},
      {host + "Referer: http://vorn.lan:1/\r\n", false, nullptr},
      {host + "Referer: garbage\r\n", false, nullptr},
      // The hand-over page's script, from the page itself.
      {host + "Referer: http://" + lan + url + "\r\n", true, ">OK"},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n", true,
       ">OK"},
      // The header does not make a navigation or another origin's request
      // a script's.
      {"Sec-Fetch-Site: same-origin\r\n" + navigate, true, nullptr},
      {host + "Origin: http://vorn.lan:1\r\n", true, nullptr},
      {"Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\n", true, nullptr},
  };
  for (const Case& c : cases) {
    RawReply reply = c.script ? Call("", url, c.headers) : CallAsIs("", url, c.headers);
    EXPECT_EQ(reply.StatusLine(), c.answer != nullptr ? kOk : kBad) << c.headers;
    if (c.answer != nullptr) {
      EXPECT_EQ(reply.Body(), c.answer) << c.headers;
    }
    EXPECT_EQ(reply.Header("Set-Cookie") != "(none)", c.answer != nullptr && c.script) << c.headers;
  }
}

TEST_F(StartPageTest, VersionAnswersEveryMethod) {
  for (const char* method : {"GET", "POST"}) {
    RawReply reply = Send(std::string(method) + " /version HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(reply.Body(), kVersionBanner) << method;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(StartPageTest, HomeListsTheNewestDocumentsTheViewerMayRead) {
  EXPECT_EQ(Call("", "/home").StatusLine(), kBad);
  EXPECT_EQ(Call(admin_, "/home").StatusLine(), kBad);
  RawReply empty = Call("", "/home?x");
  EXPECT_EQ(empty.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(
      empty.Body(),
      "INTRO ART[<div class='empty'>暂无最新文章</div>]TOP[<div class='empty'>暂无最新帖子</div>]");

  int reader = AddUser("reader");
  std::string session = Login("reader", kFirstPassword);
  int tagged = NewArticle(admin_, "<b>tagged</b>", "术语", true);
  for (int i = 0; i < 5; ++i) NewArticle(admin_, "public " + std::to_string(i), "", true);
  int hidden = NewArticle(session, "mine hidden", "", false);
  NewArticle(admin_, "admin hidden", "", false);

  std::string intro = Call("", "/home?1").Body();
  EXPECT_EQ(intro.find("INTRO "), 0u);
  EXPECT_NE(intro.find("<li><a href='/articles/"), std::string::npos);
  EXPECT_EQ(intro.find("hidden"), std::string::npos);
  EXPECT_EQ(intro.find("tagged"), std::string::npos);  // sixth newest public one
  EXPECT_NE(intro.find("<li><a href='/articles/"), std::string::npos);
  size_t items = 0;
  for (size_t at = intro.find("<li>"); at != std::string::npos; at = intro.find("<li>", at + 1))
    ++items;
  EXPECT_EQ(items, 5u);

  std::string home = Call(session, "/home?1").Body();
  EXPECT_EQ(home.find("HOME MAIL[]ART[<ul><li><a href='/articles/" + std::to_string(hidden) +
                      "'>mine hidden</a></li>"),
            0u)
      << home;
  EXPECT_EQ(home.find("admin hidden"), std::string::npos);

  // Tag spans and escaping: the tagged one is the newest once it is edited.
  EXPECT_EQ(Post(admin_, "/update_article",
                 "id=" + std::to_string(tagged) + "&title=" + Escape("<b>tagged</b>") +
                     "&tag=" + Escape("术语"))
                .Body(),
            ">OK");
  EXPECT_NE(Call("", "/home?1")
                .Body()
                .find("<li><a href='/articles/" + std::to_string(tagged) +
                      "'><span class='tag'>[术语]</span>&lt;b&gt;tagged&lt;/b&gt;</a></li>"),
            std::string::npos);

  // Three new mails show in the viewer's notice.
  {
    CMessageStore mail;
    ASSERT_TRUE(mail.CreateDatabase(server_.temp().Path("database/message.dbf")));
    ASSERT_TRUE(mail.OpenThreadMessageConnection());
    for (int i = 0; i < 3; ++i) ASSERT_NE(mail.SendMail(1, reader, 0, "t", "x"), 0);
    mail.CloseThreadMessageConnection();
    mail.Close();
  }
  EXPECT_NE(
      Call(session, "/home?1").Body().find("MAIL[您目前有3封<a href='/message.htm'>新邮件</a>。]"),
      std::string::npos);
  EXPECT_EQ(Call(admin_, "/home?1").Body().find("MAIL[]"), 5u);
}

}  // namespace
}  // namespace vorn::test
