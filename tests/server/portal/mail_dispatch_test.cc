// Mail over HTTP against the real server: sending, the two boxes with their
// paging, reading (which marks a received mail read), removal by either
// side and by both, the unread rows, and the refusals.

#include "server/portal/mail_dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/web/html/posted_html.h"
#include "tests/server/portal/message_harness.h"

namespace vorn::test {
namespace {

class MailDispatchTest : public MessagePortalTest {
 protected:
  void SetUp() override {
    MessagePortalTest::SetUp();
    alice_id_ = AddUser("alice");
    bob_id_ = AddUser("bob");
    alice_ = Login("alice", kFirstPassword);
    bob_ = Login("bob", kFirstPassword);
  }

  // The new mail's id as the answer gives it.
  std::string SendMail(const std::string& from, const std::string& to, const std::string& title,
                       const std::string& content = "<p>hi</p>") {
    RawReply reply =
        Post(from, "/send_mail",
             "title=" + Escape(title) + "&user_name=" + Escape(to) + "&content=" + Escape(content));
    EXPECT_EQ(reply.Body().substr(0, 1), ">") << reply.Body();
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
    return reply.Body().substr(1);
  }

  int alice_id_ = 0;
  int bob_id_ = 0;
  std::string alice_;
  std::string bob_;
};

TEST_F(MailDispatchTest, SentMailIsReadOnceAndRemovedBySides) {
  std::string id = SendMail(alice_, "bob", "<b>Hello</b> & 你好", "<p>text</p>");
  // The title is stored as posted and escaped in the boxes.
  std::string inbox = Call(bob_, "/mail/inbox/list").Body();
  std::string rows = Marker(inbox, "topic_list");
  EXPECT_NE(rows.find("&lt;b&gt;Hello&lt;/b&gt; &amp; 你好"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("<b>Hello"), std::string::npos);
  EXPECT_NE(rows.find("send_mail('','alice','');\">alice</a>"), std::string::npos) << rows;
  EXPECT_NE(rows.find("ui-icon-mail-closed"), std::string::npos);
  EXPECT_NE(rows.find("[回复]"), std::string::npos);
  EXPECT_NE(rows.find("remove_mail('" + id + "')"), std::string::npos);
  EXPECT_EQ(
      Marker(inbox, "page_nav"),
      "pageNav.go(1,1); pageNav.fn=function(p,pn){location.href='/mail/inbox/list?page='+p;};");
  std::string outbox = Marker(Call(alice_, "/mail/outbox/list").Body(), "topic_list");
  EXPECT_NE(outbox.find(">bob</a>"), std::string::npos) << outbox;
  EXPECT_EQ(outbox.find("[回复]"), std::string::npos);
  EXPECT_EQ(Marker(Call(bob_, "/mail/outbox/list").Body(), "topic_list"), "");
  EXPECT_NE(Call(bob_, "/new_mail").Body().find("show_mail($(this),'" + id + "')"),
            std::string::npos);

  // The sender's reading leaves it unread; the receiver's marks it read.
  RawReply by_sender = Call(alice_, "/get_mail?id=" + id);
  EXPECT_EQ(by_sender.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(by_sender.Body().find("\"state\":0,"), std::string::npos) << by_sender.Body();
  RawReply by_receiver = Call(bob_, "/get_mail?id=" + id);
  EXPECT_NE(by_receiver.Body().find("{\"content\":\"<p>text<\\/p>\""), std::string::npos)
      << by_receiver.Body();
  EXPECT_NE(by_receiver.Body().find("\"receiver\":\"bob\",\"sender\":\"alice\",\"state\":256,"
                                    "\"title\":\"<b>Hello<\\/b> & 你好\"}"),
            std::string::npos)
      << by_receiver.Body();
  EXPECT_EQ(Call(bob_, "/new_mail").Body(), "");
  EXPECT_NE(
      Marker(Call(alice_, "/mail/outbox/list").Body(), "topic_list").find("ui-icon-mail-open"),
      std::string::npos);

  // A third user can neither read nor remove it.
  AddUser("carol");
  std::string carol = Login("carol", kFirstPassword);
  EXPECT_EQ(Call(carol, "/get_mail?id=" + id).StatusLine(), kBad);
  EXPECT_EQ(Call(carol, "/remove_mail?id=" + id).StatusLine(), kBad);

  // The receiver removes it: gone from his inbox, still in the outbox.
  RawReply removed = Call(bob_, "/remove_mail?id=" + id);
  EXPECT_EQ(removed.Body(), ">OK");
  EXPECT_EQ(removed.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Marker(Call(bob_, "/mail/inbox/list").Body(), "page_nav"), "pageNav.go(1,1);");
  EXPECT_NE(Marker(Call(alice_, "/mail/outbox/list").Body(), "topic_list"), "");
  EXPECT_EQ(Call(alice_, "/get_mail?id=" + id).StatusLine(), kOk);
  // The sender removes it too: the mail is deleted.
  EXPECT_EQ(Call(alice_, "/remove_mail?id=" + id).Body(), ">OK");
  EXPECT_EQ(Marker(Call(alice_, "/mail/outbox/list").Body(), "topic_list"), "");
  EXPECT_EQ(Call(alice_, "/get_mail?id=" + id).StatusLine(), kBad);
  EXPECT_EQ(Call(alice_, "/remove_mail?id=" + id).StatusLine(), kBad);
}

TEST_F(MailDispatchTest, MailToOneselfIsInBothBoxesAndOneRemovalDeletesIt) {
  std::string id = SendMail(alice_, "alice", "self");
  EXPECT_NE(Marker(Call(alice_, "/mail/inbox/list").Body(), "topic_list"), "");
  EXPECT_NE(Marker(Call(alice_, "/mail/outbox/list").Body(), "topic_list"), "");
  EXPECT_EQ(Call(alice_, "/remove_mail?id=" + id).Body(), ">OK");
  EXPECT_EQ(Call(alice_, "/get_mail?id=" + id).StatusLine(), kBad);
  EXPECT_EQ(Marker(Call(alice_, "/mail/inbox/list").Body(), "topic_list"), "");
}

TEST_F(MailDispatchTest, BoxPagesHold25AndAPageBeyondTheEndShowsTheLast) {
  for (int i = 0; i < 30; ++i) SendMail(alice_, "bob", "m" + std::to_string(i));
  struct Case {
    std::string query;
    size_t rows;
    std::string nav;
  };
  const std::vector<Case> cases = {
      {"", 25, "pageNav.go(1,2);"},         {"?page=0", 25, "pageNav.go(1,2);"},
      {"?page=2", 5, "pageNav.go(2,2);"},   {"?page=99", 0, "pageNav.go(2,2);"},
      {"?page=-5", 25, "pageNav.go(1,2);"}, {"?page=99999999999", 0, "pageNav.go(2,2);"},
  };
  for (const Case& c : cases) {
    std::string page = Call(bob_, "/mail/inbox/list" + c.query).Body();
    EXPECT_EQ(CountOf(Marker(page, "topic_list"), "<tr>"), c.rows) << c.query;
    EXPECT_EQ(Marker(page, "page_nav").substr(0, c.nav.size()), c.nav) << c.query;
  }
  // Newest first: page 1 starts with the last mail sent.
  EXPECT_NE(Marker(Call(bob_, "/mail/inbox/list").Body(), "topic_list").find("m29"),
            std::string::npos);
  EXPECT_EQ(CountOf(Call(bob_, "/new_mail").Body(), "<tr>"), 25u);
}

TEST_F(MailDispatchTest, RefusalsAndReceivers) {
  struct Case {
    std::string session_of;  // "alice" or "none"
    std::string url;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"alice", "/mail/inbox", kBad},
      {"alice", "/mail/trash/list", kBad},
      {"alice", "/mail/inbox/lists", kBad},
      {"alice", "/mail/inbox/list?page=2", kOk},
      {"none", "/mail/inbox/list", kBad},
      {"alice", "/get_mail?id=0", kBad},
      {"alice", "/get_mail?id=12345", kBad},
      {"alice", "/remove_mail?x=1", kBad},
      {"none", "/new_mail", kOk},
      {"alice", "/new_mail", kOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.session_of == "alice" ? alice_ : "", c.url).StatusLine(), c.status) << c.url;
  }
  EXPECT_EQ(Call("", "/new_mail").Body(), "");

  // A present user_id wins over user_name; unknown receivers are refused in
  // words, without a content type.
  RawReply zero = Post(alice_, "/send_mail", "title=t&user_id=0&user_name=bob&content=x");
  EXPECT_EQ(zero.Body(), "用户不存在。");
  EXPECT_EQ(zero.Header("Content-Type"), "(none)");
  EXPECT_EQ(Post(alice_, "/send_mail", "title=t&user_id=999&content=x").Body(), "用户不存在。");
  EXPECT_EQ(Post(alice_, "/send_mail", "title=t&user_name=nobody&content=x").Body(),
            "用户不存在。");
  EXPECT_EQ(Post(alice_, "/send_mail", "title=t&content=x").Body(), "用户不存在。");
  EXPECT_EQ(Post(alice_, "/send_mail", "title=t&user_id=" + std::to_string(bob_id_) + "&content=x")
                .Body()
                .substr(0, 1),
            ">");
  EXPECT_EQ(Post(alice_, "/send_mail", "user_name=bob&content=x").StatusLine(), kBad);
  EXPECT_EQ(Post(alice_, "/send_mail", "title=t&user_name=bob").StatusLine(), kBad);
  EXPECT_EQ(Post("", "/send_mail", "title=t&user_name=bob&content=x").StatusLine(), kBad);
  EXPECT_EQ(Call(alice_, "/send_mail?title=t&user_name=bob&content=x").StatusLine(), kBad);
  // A post from another site is refused before the handler.
  std::string body = "title=t&user_name=bob&content=x";
  RawReply cross = Send(
      "POST /send_mail HTTP/1.0\r\nHost: 127.0.0.1\r\nOrigin: http://other.example\r\nCookie: "
      "SESSIONID=" +
      alice_ + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(cross.StatusLine(), kBad);
  // Script in the text is refused with the check's message and not stored.
  RawReply script =
      Post(alice_, "/send_mail", "title=t&user_name=bob&content=" + Escape("<script>x()</script>"));
  EXPECT_EQ(script.Body(), "文档中不能含有脚本（script 元素）。");
  EXPECT_EQ(CountOf(Call(bob_, "/new_mail").Body(), "<tr>"), 1u);
}

// A mail to a disabled account is kept, and the answer says that nobody
// will read it before the account is enabled again; by name or by id alike.
// The answer still starts with the id, as every sent mail's does.
TEST_F(MailDispatchTest, MailToADisabledAccountIsKeptAndTheAnswerSaysSo) {
  ASSERT_EQ(Admin("/disable_user?userid=" + std::to_string(bob_id_)).Body(), ">OK");
  for (const std::string& receiver :
       {std::string("user_name=bob"), "user_id=" + std::to_string(bob_id_)}) {
    RawReply reply = Post(alice_, "/send_mail", "title=t&" + receiver + "&content=x");
    const std::string body = reply.Body();
    const size_t line = body.find('\n');
    ASSERT_NE(line, std::string::npos) << body;
    EXPECT_EQ(body.substr(0, 1), ">") << body;
    EXPECT_GT(std::atoll(body.c_str() + 1), 0) << body;
    EXPECT_EQ(body.substr(line + 1), kDisabledReceiverNotice);
    EXPECT_NE(body.find("停用"), std::string::npos);
  }
  ASSERT_EQ(Admin("/enable_user?userid=" + std::to_string(bob_id_)).Body(), ">OK");
  bob_ = Login("bob", kFirstPassword);
  EXPECT_EQ(CountOf(Call(bob_, "/new_mail").Body(), "<tr>"), 2u);
  // An enabled receiver's answer is the id alone.
  const std::string again = Post(alice_, "/send_mail", "title=t&user_name=bob&content=x").Body();
  EXPECT_EQ(again.find('\n'), std::string::npos) << again;
}

// Posted pictures and links may not name the server's commands, under any
// "Host": the post is refused and says why. Were one stored behind the
// check's back, it still could not run one, since the commands answer only
// the portal's scripts. Posted ids and names are not kept.
TEST_F(MailDispatchTest, PostedCommandAddressesAreRefusedAndRunNothing) {
  const std::string host = "127.0.0.1:" + std::to_string(port());
  const std::string picture =
      "<img src=\"http://" + host + "/set_user_comment?userid=1&amp;note=forged\">";
  for (const std::string& host_line :
       {"Host: " + host + "\r\n", std::string("Host: attacker.example\r\n"), std::string()}) {
    const std::string body = "title=t&user_name=bob&content=" + Escape(picture);
    RawReply reply =
        Send("POST /send_mail HTTP/1.0\r\n" + host_line + "Cookie: SESSIONID=" + alice_ +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.Body(), kHtmlCommandMessage) << host_line;
  }
  EXPECT_EQ(CountOf(Call(bob_, "/new_mail").Body(), "<tr>"), 0u);
  // What bob's browser would send for that picture on the portal's page.
  EXPECT_EQ(CallAsIs(bob_, "/set_user_comment?userid=1&note=forged",
                     "Host: " + host + "\r\nReferer: http://" + host + "/mail/inbox/list\r\n")
                .StatusLine(),
            kBad);
  EXPECT_EQ(Admin("/getuserlist?sSearch=admin").Body().find("forged"), std::string::npos);

  const std::string id =
      SendMail(alice_, "bob", "t", "<p id=\"input\" class=\"c\">x<a name=\"pageNav\">y</a></p>");
  EXPECT_NE(Call(bob_, "/get_mail?id=" + id)
                .Body()
                .find("{\"content\":\"<p  class=\\\"c\\\">x<a >y<\\/a><\\/p>\""),
            std::string::npos)
      << Call(bob_, "/get_mail?id=" + id).Body();
}

}  // namespace
}  // namespace vorn::test
