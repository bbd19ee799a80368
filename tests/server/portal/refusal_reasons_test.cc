// Every kind of refusal of the portal's handler families, as the operator
// sees it: the client gets the bare 400 it always got, and with
// LOG_REFUSALS switched on the server log holds one line with the route,
// the user and the reason.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

constexpr int32_t kAdminId = 1;  // the built-in super administrator

// A table row: who asks, the request, and the reason the log must give.
enum Who { kNobody, kAdmin, kAnn, kBob, kCarl };
struct RefusalRow {
  Who who;
  // A URL (GET), or a whole request when it starts with a method and a
  // blank ("POST /x HTTP/1.0\r\n..."); the session's cookie goes behind
  // its first line.
  std::string request;
  std::string reason;
  // Refused before the session was looked up: the line names user 0.
  bool before_session = false;
};

class RefusalReasonsTest : public PortalTest {
 protected:
  void SetUp() override {
    PortalTest::SetUp();
    if (HasFatalFailure()) return;
    ids_[kAdmin] = kAdminId;
    ids_[kAnn] = AddUser("ann");
    ids_[kBob] = AddUser("bob");
    sessions_[kAnn] = Login("ann", kFirstPassword);
    sessions_[kBob] = Login("bob", kFirstPassword);
    sessions_[kAdmin] = admin_;
    ASSERT_FALSE(sessions_[kAnn].empty() || sessions_[kBob].empty());
  }

  // A posted form, as the portal's scripts post it.
  static std::string Form(const std::string& url, const std::string& body) {
    return "POST " + url +
           " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // The answer's body after a 200, else its status line.
  std::string Answer(Who who, const std::string& request) {
    RawReply reply = Ask(who, request);
    return reply.StatusLine() == kOk ? reply.Body() : reply.StatusLine();
  }

  // Sends every row, each answered the bare 400, then stops the server and
  // finds each row's line in its log.
  void ExpectRefusals(const std::vector<RefusalRow>& rows) {
    std::vector<std::string> lines;
    for (const RefusalRow& row : rows) {
      SCOPED_TRACE(row.request);
      RawReply reply = Ask(row.who, row.request);
      EXPECT_EQ(reply.StatusLine(), kBad);
      EXPECT_EQ(reply.Body(), std::string(kBad) + "\r\n");
      const bool whole = row.request[0] != '/';
      const std::string method = whole ? row.request.substr(0, row.request.find(' ')) : "GET";
      const std::string url =
          whole ? row.request.substr(method.size() + 1,
                                     row.request.find(' ', method.size() + 1) - method.size() - 1)
                : row.request;
      lines.push_back(" Refused " + method + " " + url.substr(0, url.find('?')) + " user " +
                      std::to_string(row.before_session ? 0 : ids_[row.who]) + ": " + row.reason +
                      "\r\n");
    }
    const std::string log = StopAndReadLog();
    for (const std::string& line : lines) {
      EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
  }

  RawReply Ask(Who who, const std::string& request) {
    const std::string& session = sessions_[who];
    if (request[0] == '/') return Call(session, request);
    const size_t head_end = request.find("\r\n") + 2;
    const std::string cookie = session.empty() ? "" : "Cookie: SESSIONID=" + session + "\r\n";
    return Send(request.substr(0, head_end) + cookie + request.substr(head_end));
  }

  std::string sessions_[kCarl + 1];
  int32_t ids_[kCarl + 1] = {};
};

TEST_F(RefusalReasonsTest, EachRefusalIsLoggedWithItsReason) {
  AddGroup("G");
  const std::string other = "/set_password?userid=" + std::to_string(ids_[kBob]) + "&password=x";
  ExpectRefusals({
      // The common steps.
      {kAdmin, "/add_user", "no query", true},
      {kNobody, "/getuserlist?x=1", "no session"},
      {kAdmin, "POST /add_user?username=x HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
       "method is not GET", true},
      {kAdmin, Form("/new_article", "title=x&content=y").replace(0, 5, "GET "),
       "method is not POST", true},
      {kAdmin, "/getuserlist?=1", "no parameter in the query"},
      // The HTTP core's own refusal: a request it cannot read.
      {kAdmin, "get /getuserlist?x=1 HTTP/1.0\r\n\r\n", "malformed request", true},
      // The cross-site guard, before any session, with the route and the
      // command it refused.
      {kAdmin, "GET /remove_user?userid=2 HTTP/1.0\r\nOrigin: http://evil.example\r\n\r\n",
       "cross-site guard: cross-origin; route /remove_user, command /remove_user", true},
      // Accounts.
      {kAnn, "/add_user?username=x", "missing right: administrator"},
      {kAdmin, "/add_user?x=1", "missing parameter: username"},
      {kAdmin, "/remove_user?userid=abc", "missing parameter: userid"},
      {kAnn, other, "missing right: administrator (another account)"},
      {kAnn, "/set_user_comment?x=1", "missing parameter: note"},
      {kAnn, "/set_user_comment?userid=abc&note=x", "bad parameter: userid"},
      // Groups.
      {kAdmin, "/getgroupinfo?x=1", "missing parameter: name"},
      {kAdmin, "/getgroupinfo?name=nosuch", "no such group"},
      {kAnn, "/getgroupinfo?name=G", "missing right: administrator or group member"},
      {kAnn, "/add_group?groupname=H&grouptype=1", "missing right: administrator"},
      {kAdmin, "/add_group?grouptype=1", "missing parameter: groupname"},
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
  });
  // The query stays out of the log: it may carry a password.
  EXPECT_EQ(server_.ReadLog().find("password=x"), std::string::npos);
}

// The prefix routes with nothing behind their slash, the pictures' paths
// and bodies, and the start pages.
TEST_F(RefusalReasonsTest, PathsPicturesAndStartPages) {
  const std::string not_a_picture =
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n"
      "Content-Type: image/png\r\n\r\nnot a picture\r\n--B--\r\n";
  // "sid" as the desktop client writes it: the first byte free, then each
  // byte of the id xor the byte before.
  std::string sid = "00";
  unsigned char previous = 0;
  for (unsigned char c : sessions_[kAnn]) {
    previous ^= c;
    static const char kHex[] = "0123456789abcdef";
    sid += kHex[previous >> 4];
    sid += kHex[previous & 15];
  }
  ExpectRefusals({
      {kAnn, "/articles/", "no article path", true},
      {kAnn, "/articles/0", "bad article id"},
      {kAnn, "/forum/", "no forum path", true},
      {kAnn, "/forum/0", "bad topic id", true},
      {kAnn, "/mail/", "no mail path"},
      {kAnn, "/message/", "no chat path"},
      {kAnn, "/upload/", "no upload path", true},
      {kAnn, "HEAD /upload/image/1 HTTP/1.0\r\n\r\n", "method is neither GET nor POST", true},
      {kAnn, "/upload/image/999999999", "bad picture id", true},
      {kAnn, "POST /upload/image/ HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "bad posted body"},
      {kAnn,
       "POST /upload/image/ HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=B\r\n"
       "Content-Length: " +
           std::to_string(not_a_picture.size()) + "\r\n\r\n" + not_a_picture,
       "no picture part, or not a picture"},
      // Another user's session handed to a browser that holds one.
      {kAdmin, "/homepage?sid=" + sid, "the browser holds another user's session", true},
  });
}

// Articles and their comments: the admin's hidden article, commented by
// him, meets another account.
TEST_F(RefusalReasonsTest, ArticlesAndComments) {
  const std::string article = Answer(kAdmin, Form("/new_article", "title=t&content=c")).substr(1);
  ASSERT_GT(std::atoi(article.c_str()), 0) << article;
  const std::string comment =
      Answer(kAdmin, Form("/new_comment", "id=" + article + "&content=c")).substr(1);
  ASSERT_GT(std::atoi(comment.c_str()), 0) << comment;
  ExpectRefusals({
      {kAdmin, Form("/new_article", "=1"), "bad posted form"},
      {kAdmin, Form("/new_article", "title=x"), "missing parameter: title or content"},
      {kAnn, Form("/update_article", "title=x"), "missing parameter: id or title"},
      {kAdmin, "/set_article_attr?id=" + article, "missing parameter: attr or val"},
      {kAdmin, "/set_article_attr?id=" + article + "&attr=color&val=1", "bad parameter: attr"},
      {kAnn, "/remove_article?id=" + article, "missing right: owner or administrator"},
      {kAnn, Form("/new_comment", "id=" + article + "&content=x"),
       "no such article, locked, or not readable"},
      {kAdmin, Form("/new_comment", "id=" + article), "missing parameter: content"},
      {kAdmin, Form("/update_comment", "id=" + comment), "missing parameter: document_id or id"},
      {kAnn, Form("/update_comment", "document_id=" + article + "&id=" + comment + "&content=x"),
       "no such comment of the caller"},
      {kAdmin, Form("/update_comment", "document_id=" + article + "&id=" + comment),
       "missing parameter: content"},
      {kAdmin, "/remove_comment?id=" + comment, "missing parameter: document_id or id"},
      {kAdmin, "/remove_comment?document_id=" + article + "&id=999", "no such comment"},
      {kAnn, "/remove_comment?document_id=" + article + "&id=" + comment,
       "missing right: comment author or article owner"},
      {kAdmin, "/get_comment_info", "no query", true},
      {kAdmin, "/get_comment_info?=1", "no parameter in the query", true},
      {kAdmin, "/get_comment_info?page=2&document_id=" + article, "no such comment page", true},
      {kAnn, "/get_comment_info?page=1&document_id=" + article, "no such article, or not readable"},
  });
}

// The forum: bob leads group G and has a topic there; the admin has an
// open and a locked public topic, the open one with a reply.
TEST_F(RefusalReasonsTest, ForumTopicsAndReplies) {
  const int32_t group = AddGroup("G");
  AddMember("G", "bob", 2);  // leader
  const std::string g = std::to_string(group);
  const std::string in_group =
      Answer(kBob, Form("/new_topic", "title=t&groupid=" + g + "&content=c")).substr(1);
  const std::string open =
      Answer(kAdmin, Form("/new_topic", "title=t&groupid=public&content=c")).substr(1);
  const std::string locked =
      Answer(kAdmin, Form("/new_topic", "title=t&groupid=public&content=c")).substr(1);
  const std::string reply =
      Answer(kAdmin, Form("/new_reply", "id=" + open + "&content=r")).substr(1);
  ASSERT_EQ(Answer(kAdmin, "/set_topic_attr?id=" + locked + "&attr=lock&val=1"), ">OK");
  for (const std::string* id : {&in_group, &open, &locked, &reply})
    ASSERT_GT(std::atoi(id->c_str()), 0) << *id;
  ExpectRefusals({
      {kNobody, "/forum/group/" + g + "/list", "no session, or no such group", true},
      {kAnn, "/forum/group/999999/list", "no session, or no such group"},
      {kAnn, "/forum/group/" + g + "/list", "not a member of the group"},
      {kAnn, Form("/new_topic", "title=x"), "missing parameter: title or groupid"},
      {kAnn, Form("/new_topic", "title=x&groupid=" + g + "&content=c"),
       "bad group, or not a member of it"},
      {kAdmin, Form("/new_topic", "title=x&groupid=public"), "missing parameter: content"},
      {kAnn, Form("/update_topic", "title=x"), "missing parameter: id or title"},
      {kAnn, Form("/update_topic", "id=" + open + "&title=x"), "no such topic of the caller"},
      {kAdmin, Form("/update_topic", "id=" + locked + "&title=x"), "the topic is locked"},
      {kAnn, Form("/new_reply", "content=x"), "missing parameter: id"},
      {kAnn, Form("/new_reply", "id=999999&content=x"), "no such topic"},
      {kAnn, Form("/new_reply", "id=" + in_group + "&content=x"), "not a member of the group"},
      {kAnn, Form("/new_reply", "id=" + locked + "&content=x"), "the topic is locked"},
      {kAnn, Form("/new_reply", "id=" + open), "missing parameter: content"},
      {kAnn, "/set_topic_attr?id=999999&attr=lock&val=1", "no such topic"},
      {kAnn, "/set_topic_attr?id=" + open + "&attr=lock&val=1",
       "missing right, or bad attr or val"},
      {kAnn, "/remove_topic?id=" + open,
       "missing right: project leader, or author of a bare topic"},
      {kAnn, "/remove_reply?topic_id=" + locked + "&id=1", "the topic is locked"},
      {kAnn, "/remove_reply?topic_id=" + open + "&id=999999", "no such reply"},
      {kAnn, "/remove_reply?topic_id=" + open + "&id=" + reply, "missing right: author or leader"},
  });
}

// Groups and members: bob leads G, carl is an administrator but not the
// super administrator.
TEST_F(RefusalReasonsTest, GroupsAndMembers) {
  const int32_t group = AddGroup("G");
  AddMember("G", "bob", 2);  // leader
  ids_[kCarl] = AddUser("carl", "&usertype=1");
  sessions_[kCarl] = Login("carl", kAdminPassword);
  ASSERT_FALSE(sessions_[kCarl].empty());
  const std::string g = std::to_string(group);
  ExpectRefusals({
      {kAdmin, "/update_group_info?id=999999&name=x", "no such group"},
      {kAdmin, "/update_group_info?id=" + g + "&note=x", "missing parameter: name"},
      {kAdmin, "/update_group_info?id=" + g + "&name=%20", "bad parameter: name"},
      {kAdmin, "/add_member?groupname=G", "missing parameter: membername"},
      {kAdmin, "/add_member?groupname=admin&membername=ann&membertype=1",
       "the administrators' group is changed elsewhere"},
      {kAdmin, "/add_member?groupname=G&membername=ann", "missing parameter: membertype"},
      {kAdmin, "/remove_member?groupname=G", "missing parameter: userid"},
      {kBob, "/remove_member?groupname=G&userid=" + std::to_string(ids_[kBob]),
       "a leader cannot remove himself"},
      {kCarl, "/remove_member?groupname=admin&userid=" + std::to_string(ids_[kCarl]),
       "missing right: super administrator"},
      {kAdmin, "/remove_member?groupname=admin&userid=1",
       "the last super administrator stays, or the store failed"},
      {kAdmin, "/get_member_list?groupname=admin", "the administrators' group is listed elsewhere"},
      {kAdmin, "/get_tag_list?groupname=admin", "the administrators' group has no tags"},
  });
}

// Mail and chat: a mail from the admin to bob, which ann is no party of.
TEST_F(RefusalReasonsTest, MailAndChat) {
  const std::string mail =
      Answer(kAdmin, Form("/send_mail", "title=t&user_name=bob&content=c")).substr(1);
  ASSERT_GT(std::atoi(mail.c_str()), 0) << mail;
  ExpectRefusals({
      {kAnn, Form("/send_mail", "user_name=bob&content=c"), "missing parameter: title"},
      {kAnn, Form("/send_mail", "title=t&user_name=bob"), "missing parameter: content"},
      {kAnn, "/get_mail?id=" + mail, "missing right: sender or receiver"},
      {kAnn, "/remove_mail?id=" + mail, "not a party of the mail, or the store did not remove it"},
      {kAnn, "/get_message?group=public", "bad chat, or missing page"},
      {kAnn, Form("/send_message", "group=public"), "bad chat, or missing content"},
  });
}

// The login and the logout, on a server of their own: a failed login
// blocks the address for the logins after it.
TEST_F(RefusalReasonsTest, LoginAndLogout) {
  ExpectRefusals({
      {kNobody, "/login", "no login parameters", true},
      {kNobody, "/logout", "not a GET with a query and a session cookie", true},
      {kNobody, "/login?username=nosuch&password=x", "wrong user name or password", true},
  });
}

// A request line the server cannot read is logged with its path, but
// what stands in the method's place only when it is a word.
TEST_F(RefusalReasonsTest, AnUnreadableRequestLineKeepsItsJunkOutOfTheLog) {
  EXPECT_EQ(SendAsIs("user=ann&password=secret /getuserlist?x=1 HTTP/1.0\r\n\r\n").StatusLine(),
            kBad);
  EXPECT_EQ(SendAsIs("DELETE /getuserlist?x=1 HTTP/1.0\r\n\r\n").StatusLine(), kBad);
  // An escaped "?" hides a query from the split at "?": what follows an
  // escape stays out of the log too.
  EXPECT_EQ(SendAsIs("GET /project/1/store_tm%3Fpassword=secret HTTP/1.0\r\n\r\n").StatusLine(),
            kBad);
  const std::string log = StopAndReadLog();
  EXPECT_NE(log.find(" Refused GET /project/1/store_tm%... user 0: "), std::string::npos) << log;
  EXPECT_NE(log.find(" Refused - /getuserlist user 0: malformed request\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" Refused DELETE /getuserlist user 0: malformed request\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// Refusals that no request can reach, each the guard of a state the
// server does not get into, with why:
//   "no portal server": every route is served by the portal's server.
//   "no start page": the program folder is set before the server listens.
//   "no home page": likewise.
//   "the session has no online user": a session is made with its user.
//   "the password checks are stopping": only while the server stops.
//   "no session id could be drawn": only when the random source fails.
//   "too many password checks waiting": only under a flood of logins that
//     outruns the checks (the password-check pool's tests fill it).
//   "address blocked after a failed login": the block lasts until the next
//     reset, about a second, so no test could count on meeting it (the
//     login's own tests hold the block).
//   "password changed while it was checked", "account disabled while its
//     password was checked", "account removed while its password was
//     checked": only when that change comes between a login's check and
//     its session (the login's own tests force that order).
//   "no comments on the page": the page was counted a moment before.
//   "picture of unknown kind": only pictures of known kinds are stored.
// And the store's failures, when the database cannot write:
//   "the store did not change the article"
//   "the store did not remove the article"
//   "the store did not change the topic"
//   "the store did not remove the topic"
//   "the store did not remove the group"
//   "the store did not update the group"
//   "the store did not change the membership"
//   "the store did not keep the list"
//   "the store did not keep the message"
//   "the store did not clear the chat"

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

// The literal reasons in a source: the first string of each Refuse call,
// also where the call composes the reason (`std::string("missing
// parameter: ") + name`) or is the login's own (`Refuse(attempt, "...")`),
// and the rights a helper names for Refuse ("missing right: ...").
void CollectReasons(const std::string& text, std::set<std::string>* reasons) {
  auto string_at = [&](size_t at) {  // the string whose quote is at `at`
    return text.substr(at + 1, text.find('"', at + 1) - at - 1);
  };
  constexpr std::string_view kCall = "Refuse(";
  for (size_t at = text.find(kCall); at != std::string::npos; at = text.find(kCall, at + 1)) {
    size_t quote = at + kCall.size();
    for (std::string_view skip : {"attempt, ", "std::string("}) {
      if (text.compare(quote, skip.size(), skip) == 0) quote += skip.size();
    }
    if (text[quote] == '"') reasons->insert(string_at(quote));
  }
  constexpr std::string_view kRight = "\"missing right: ";
  for (size_t at = text.find(kRight); at != std::string::npos; at = text.find(kRight, at + 1))
    reasons->insert(string_at(at));
}

// A refusal added without a row in a reason table fails here: every literal
// reason in the handlers' sources must appear, as the start of a string, in
// one of the tables' sources (a reason no request can reach is named there
// in a comment that says why).
TEST(RefusalReasonSourceTest, EveryReasonInTheSourceHasATableRow) {
  const std::string root = std::string(VORN_SOURCE_DIR) + "/";
  std::set<std::string> reasons;
  for (const char* folder :
       {"server/portal", "server/gateway", "server/web/session", "server/vornserver"}) {
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(root + folder, &names)) << folder;
    for (const std::string& name : names) {
      if (name.size() < 3 || name.substr(name.size() - 3) != ".cc") continue;
      std::string text;
      ASSERT_TRUE(ReadFileToString(root + folder + "/" + name, &text)) << name;
      CollectReasons(text, &reasons);
    }
  }
  ASSERT_GT(reasons.size(), 100u);

  std::string tables;
  for (const char* file : {"tests/server/portal/refusal_reasons_test.cc",
                           "tests/server/gateway/project_dispatch_test.cc",
                           "tests/server/vornserver/cross_site_guard_test.cc"}) {
    std::string text;
    ASSERT_TRUE(ReadFileToString(root + file, &text)) << file;
    tables += text;
  }
  for (const std::string& reason : reasons) {
    EXPECT_NE(tables.find("\"" + reason), std::string::npos)
        << "no table row refuses with \"" << reason << "\"";
  }
}

}  // namespace
}  // namespace vorn::test
