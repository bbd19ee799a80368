// The common frame of the portal's handlers: number and trim rules in
// process, and over HTTP the method, query, session and one-time decoding
// rules that every handler shares.

#include "server/portal/portal_request.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

TEST(PortalNumberTest, ReadsLikeTheClients) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"42", 42},
      {"  -7x", -7},
      {"+5", 5},
      {"", 0},
      {"abc", 0},
      {"12abc", 12},
      {" \t9", 9},
      {"-", 0},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePortalNumber(c.text), c.value) << c.text;
  EXPECT_EQ(ParsePortalNumber64("9000000000"), 9000000000LL);
}

TEST(PortalTrimTest, TrimsBlanksButNotPartsOfCharacters) {
  EXPECT_EQ(TrimText(" \t a b \r\n"), "a b");
  // "\xC2\xA0" is a no-break space in UTF-8; its second byte must not be
  // taken for a blank on its own.
  EXPECT_EQ(TrimText("x\xC2\xA0"), "x\xC2\xA0");
  EXPECT_EQ(TrimWide(u"\u3000\u00A0 名 \u3000"), u"名");
  EXPECT_TRUE(HasControlCharacter(u"a\u0085"));
  EXPECT_FALSE(HasControlCharacter(u"名字 a"));
}

using PortalFrameTest = PortalTest;

TEST_F(PortalFrameTest, MethodQueryAndSessionComeFirst) {
  struct Case {
    std::string request;
    bool with_session;
  };
  const std::vector<Case> refused = {
      {"HEAD /getgrouplist?type=0 HTTP/1.0\r\n", true},
      {"get /getgrouplist?type=0 HTTP/1.0\r\n", true},
      {"POST /getgrouplist?type=0 HTTP/1.0\r\n", true},
      {"GET /getgrouplist HTTP/1.0\r\n", true},
      {"GET /getgrouplist? HTTP/1.0\r\n", true},
      {"GET /getgrouplist?type HTTP/1.0\r\n", true},     // no pair at all
      {"GET /getgrouplist?=1 HTTP/1.0\r\n", true},       // empty name: dropped
      {"GET /getgrouplist?type=0 HTTP/1.0\r\n", false},  // no session
  };
  for (const Case& c : refused) {
    std::string cookie = c.with_session ? "Cookie: SESSIONID=" + admin_ + "\r\n" : "";
    RawReply reply = Send(c.request + cookie + "\r\n");
    EXPECT_EQ(reply.StatusLine(), kBad) << c.request;
    EXPECT_EQ(reply.Body(), "HTTP/1.0 400 Bad Request\r\n") << c.request;
  }
  EXPECT_EQ(Admin("/getgrouplist?x&type=0").StatusLine(), kOk);
  EXPECT_EQ(Call("", "/user_panel").StatusLine(), kOk) << "needs no query";
}

TEST_F(PortalFrameTest, ParametersAreDecodedExactlyOnce) {
  int id = AddUser("decoder");
  std::string target = "&userid=" + std::to_string(id);
  struct Case {
    std::string note;   // as sent
    std::string shown;  // as the account list shows it (HTML-escaped)
  };
  const std::vector<Case> cases = {
      {"a%26b", "a&amp;b"},  // the "&" is data, not a separator
      {"100%25", "100%"},    // no second decoding
      {"%2541", "%41"},
      {"x+y%2B", "x y+"},              // blank from "+", plus sign from its escape
      {"%E4%B8%AD%E6%96%87", "中文"},  // Chinese arrives as Chinese
      {"first&note=second", "first"},  // the first pair counts
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Admin("/set_user_comment?note=" + c.note + target).Body(), ">OK") << c.note;
    std::string list = Admin("/getuserlist?sSearch=decoder").Body();
    EXPECT_NE(list.find(",\"" + c.shown + "\"]"), std::string::npos) << c.note << "\n" << list;
  }
  // Names too: a Chinese group name given %-encoded is stored as Chinese.
  AddGroup("中文组");
  EXPECT_NE(Admin("/getgrouplist?type=0").Body().find("\"name\":\"中文组\""), std::string::npos);
}

// Back after a logout must not show the last user's pages from the
// browser's cache: whatever looks at the session is marked not to be
// stored, logged in or not; static files stay cacheable.
TEST_F(PortalFrameTest, AnswersThatDependOnTheSessionAreNotStored) {
  AddUser("reader");
  std::string reader = Login("reader", kFirstPassword);
  ASSERT_FALSE(reader.empty());
  struct Case {
    std::string session;
    std::string url;
    std::string cache_control;
  };
  const std::vector<Case> cases = {
      {reader, "/mail/inbox/list", "no-store"},
      {reader, "/mail/outbox/list", "no-store"},
      {reader, "/new_mail", "no-store"},
      {reader, "/user_panel", "no-store"},
      {"", "/user_panel", "no-store"},
      {reader, "/navigator?id=5", "no-store"},
      {reader, "/home?start", "no-store"},
      {reader, "/articles/public/list", "no-store"},
      {reader, "/forum/public/list", "no-store"},
      {reader, "/get_tag_list?user=current", "no-store"},
      {"", "/index.htm", "(none)"},
  };
  for (const Case& c : cases) {
    RawReply reply = Call(c.session, c.url);
    EXPECT_EQ(reply.StatusLine(), kOk) << c.url;
    EXPECT_EQ(reply.Header("Cache-Control"), c.cache_control) << c.url << "\n" << reply.Head();
    EXPECT_EQ(reply.Head().find("Cache-Control", reply.Head().find("Cache-Control") + 1),
              std::string::npos)
        << "one header only: " << c.url;
  }
}

// A handler that fails: the client gets the 500, and the log one error line
// with the route (never the query) and the user, although the refusal log
// is off; an exception's text stays on its line.
class CPlantedFailureDispatch : public CPortalDispatch {
 protected:
  bool Handle(CPortalRequest&) override { throw std::runtime_error("planted\nfailure"); }
};

class CLoggingWebServer : public CWebServer {
 public:
  bool LogString(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(text);
    return true;
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(PortalFailureTest, AnExceptionInAHandlerIsAnsweredAndLoggedOnce) {
  CLoggingWebServer server;
  CPlantedFailureDispatch planted;
  server.AddExactRoute("/planted", &planted);
  ASSERT_TRUE(server.StartServer(0));
  ASSERT_FALSE(server.log_refusals());
  RawReply reply = Get(server.port(), "/planted?password=secret");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 500 Internal Server Error");
  server.Stop();
  EXPECT_EQ(server.lines(),
            std::vector<std::string>{"Error GET /planted user 0: exception: planted failure"});
}

}  // namespace
}  // namespace vorn::test
