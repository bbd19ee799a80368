// Every kind of refusal of the portal's handler families, as the operator
// sees it: the client gets the bare 400 it always got, and with
// LOG_REFUSALS switched on the server log holds one line with the route,
// the user and the reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using RefusalReasonsTest = PortalTest;

constexpr int32_t kAdminId = 1;  // the built-in super administrator

TEST_F(RefusalReasonsTest, EachRefusalIsLoggedWithItsReason) {
  const int32_t ann_id = AddUser("ann");
  const int32_t bob_id = AddUser("bob");
  const std::string ann = Login("ann", kFirstPassword);
  ASSERT_FALSE(ann.empty());
  AddGroup("G");
  const std::string other = "/set_password?userid=" + std::to_string(bob_id) + "&password=x";

  enum Who { kNobody, kAdmin, kAnn };
  struct Case {
    Who who;
    std::string request;  // a URL (GET), or a whole request when it starts with "POST "
    std::string reason;
    // Refused before the session was looked up: the line names user 0.
    bool before_session = false;
  };
  const Case cases[] = {
      // The common steps.
      {kAdmin, "/add_user", "no query", true},
      {kNobody, "/getuserlist?x=1", "no session"},
      {kAdmin, "POST /add_user?username=x HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
       "method is not GET", true},
      // Accounts.
      {kAnn, "/add_user?username=x", "missing right: administrator"},
      {kAdmin, "/add_user?x=1", "missing parameter: username"},
      {kAdmin, "/remove_user?userid=abc", "missing parameter: userid"},
      {kAnn, other, "missing right: administrator (another account)"},
      {kAnn, "/set_user_comment?x=1", "missing parameter: note"},
      // Groups.
      {kAdmin, "/getgroupinfo?x=1", "missing parameter: name"},
      {kAdmin, "/getgroupinfo?name=nosuch", "no such group"},
      {kAnn, "/getgroupinfo?name=G", "missing right: administrator or group member"},
      {kAnn, "/add_group?groupname=H&grouptype=1", "missing right: administrator"},
      {kAdmin, "/add_group?groupname=H&grouptype=5", "bad parameter: grouptype"},
      {kAnn, "/add_member?groupname=G&membername=ann&membertype=1",
       "missing right: administrator or project leader"},
      {kAdmin, "/add_member?groupname=G&membername=ann&membertype=99", "bad parameter: membertype"},
      {kAdmin, "/remove_group?name=admin", "the administrators' group stays"},
      // Articles.
      {kAdmin, "/articles/abc", "bad article path"},
      {kAdmin, "/articles/foo/list", "bad article list path"},
      {kAnn, "/set_article_attr?id=999", "no such article of the caller"},
      {kAnn, "/remove_article?id=999", "no such article"},
      {kAnn, "/get_comment_info?page=1", "missing parameter: page or document_id", true},
      // Forum.
      {kAnn, "/forum/x/y", "bad forum path", true},
      {kAnn, "/forum/group/0/list", "bad group id", true},
      {kAnn, "/remove_topic?id=999", "no such topic"},
      {kAnn, "/remove_reply?topic_id=999", "no such topic"},
      // Mail.
      {kAnn, "/mail/inbox", "bad mail path"},
      {kAnn, "/mail/foo/list", "bad mail box"},
      {kAnn, "/get_mail?id=999", "no such mail"},
      // Chat.
      {kAnn, "/message/foo/bar", "bad chat path"},
      {kAnn, "/message/history/0", "not a member of the group"},
      {kAnn, "/clear_message?x=1", "missing parameter: group"},
      {kAnn, "/clear_message?group=public", "missing right: administrator"},
      {kAnn, "/get_new_message?x=1", "bad chat, or missing last_message or last_state"},
      // The login.
      {kNobody, "/login?x=1", "missing parameter: username"},
      // Navigation and start pages.
      {kNobody, "/navigator?id=99", "no such menu for the caller"},
      {kNobody, "/homepage?x=1", "missing parameter: sid"},
      {kNobody, "/homepage?sid=00112233", "no such session from this address"},
      // Tag lists.
      {kAnn, "/get_tag_list?x=1", "no list named (groupname, groupid, user)"},
      {kAnn, "/get_tag_list?groupname=nosuch", "no such group"},
      {kAnn, "/set_tag_list?groupid=public", "missing right: administrator"},
      // Pictures.
      {kAnn, "/upload/foo", "bad upload path", true},
      {kAnn, "/upload/image/999", "no such picture", true},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string& session = c.who == kAdmin ? admin_ : c.who == kAnn ? ann : std::string();
    const int32_t user = c.before_session  ? 0
                         : c.who == kAdmin ? kAdminId
                         : c.who == kAnn   ? ann_id
                                           : 0;
    std::string method = "GET";
    std::string url = c.request;
    RawReply reply;
    if (c.request.rfind("POST ", 0) == 0) {
      method = "POST";
      url = c.request.substr(5, c.request.find(' ', 5) - 5);
      const std::string cookie = "Cookie: SESSIONID=" + session + "\r\n";
      const size_t head_end = c.request.find("\r\n") + 2;
      reply = Send(c.request.substr(0, head_end) + cookie + c.request.substr(head_end));
    } else {
      reply = Call(session, url);
    }
    EXPECT_EQ(reply.StatusLine(), kBad);
    lines.push_back(" Refused " + method + " " + url.substr(0, url.find('?')) + " user " +
                    std::to_string(user) + ": " + c.reason + "\r\n");
  }
  const std::string log = StopAndReadLog();
  for (const std::string& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << log;
  // The query stays out of the log: it may carry a password.
  EXPECT_EQ(log.find("password=x"), std::string::npos);
}

class RefusalLogOffTest : public PortalTest {
 protected:
  RefusalLogOffTest() { log_refusals_ = false; }
};

// Off by default: the same refusals leave no line.
TEST_F(RefusalLogOffTest, RefusalsAreNotLoggedUnlessSwitchedOn) {
  EXPECT_EQ(Admin("/add_user?x=1").StatusLine(), kBad);
  EXPECT_EQ(Call("", "/getuserlist?x=1").StatusLine(), kBad);
  EXPECT_EQ(StopAndReadLog().find("Refused"), std::string::npos);
}

}  // namespace
}  // namespace vorn::test
