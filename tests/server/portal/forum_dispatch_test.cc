// The forum over HTTP against the real server: topic lists of 20 by tag,
// topic pages of 10 floors (page 1: the topic and nine replies), the
// rights of members, leaders, administrators and guests, locking, removal,
// and the newest topics.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/portal/message_harness.h"

namespace vorn::test {
namespace {

// Drives the forum through HTTP requests and checks the status lines, headers and page fragments
// that come back. The fixture makes one group with a leader and an ordinary member, plus a user
// outside it, and keeps a logged-in session for each. The two helpers write topics and replies and
// hand back their ids, which the tests paste into later URLs and form bodies. Pages are read
// through Marker, which picks out a named part, so each check looks at one region only. Most tests
// build up state step by step, so the order of their requests matters.
class ForumDispatchTest : public MessagePortalTest {
 protected:
  // The base class goes first, because the users, groups and sessions below are made with its
  // helpers. Users exist before they join the group or log in.
  void SetUp() override {
    MessagePortalTest::SetUp();
    gid_ = std::to_string(AddGroup("proj"));
    AddUser("lead");
    AddUser("member");
    AddUser("outsider");
    // The last argument sets the two users apart: the one added with 2 may lock the group's topics
    // in RightsTable, the one added with 1 may not.
    AddMember("proj", "lead", 2);
    AddMember("proj", "member", 1);
    lead_ = Login("lead", kFirstPassword);
    member_ = Login("member", kFirstPassword);
    outsider_ = Login("outsider", kFirstPassword);
  }

  // The new topic's id.
  std::string NewTopic(const std::string& session, const std::string& group,
                       const std::string& title, const std::string& tag = "") {
    // Title, content and tag are form-escaped because tests pass markup, blanks and Chinese text.
    // The group goes in as it is, being either a numeric id or the word public. An empty tag
    // leaves the field out altogether instead of sending it blank.
    RawReply reply = Post(session, "/new_topic",
                          "title=" + Escape(title) + "&groupid=" + group +
                              "&content=" + Escape("<p>body of " + title + "</p>") +
                              (tag.empty() ? "" : "&tag=" + Escape(tag)));
    // A successful answer is ">" followed by the new id, so the id is whatever comes after the
    // first character. The check is an EXPECT because the fatal ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_EQ(reply.Body().substr(0, 1), ">") << reply.Body();
    return reply.Body().substr(1);
  }
  // Returns the reply's own id, which /remove_reply needs together with the id of its topic.
  std::string Reply(const std::string& session, const std::string& topic, const std::string& text) {
    RawReply reply =
        Post(session, "/new_reply", "id=" + topic + "&content=" + Escape("<p>" + text + "</p>"));
    EXPECT_EQ(reply.Body().substr(0, 1), ">") << reply.Body();
    return reply.Body().substr(1);
  }

  // Kept as text since it is only ever joined into URLs, form bodies and expected markup.
  std::string gid_;
  std::string lead_;
  std::string member_;
  std::string outsider_;
};

TEST_F(ForumDispatchTest, TopicListsHoldTwentyByTag) {
  // The leader sets the group's tag list, which feeds the tag bar checked below. The tag holds
  // angle brackets and non-ASCII characters so that both URL and HTML escaping are exercised.
  EXPECT_EQ(Call(lead_, "/set_tag_list?groupid=" + gid_ + "&tag_name[]=" + Escape("术<语>")).Body(),
            ">OK");
  // With the tagged topic that follows, this makes 25 topics: 20 on page 1 and 5 on page 2. The
  // tagged one is written last so that it heads the list, and the blanks around its tag must be
  // gone when it is shown.
  for (int i = 0; i < 24; ++i) NewTopic(member_, gid_, "t" + std::to_string(i));
  NewTopic(member_, gid_, "tagged <x>", "  术<语> ");
  std::string list = "/forum/group/" + gid_ + "/list";
  struct Case {
    std::string query;
    size_t rows;
    std::string nav;
  };
  // The two numbers in pageNav.go are the current page and the page count. Page 0 is taken as page
  // 1. Page 7 gives no rows while the navigation stays at page 2 of 2, unlike a topic page, which
  // falls back to the last page's floors.
  const std::vector<Case> cases = {
      {"", 20,
       "pageNav.go(1,2); pageNav.fn=function(p,pn){location.href='" + list + "?page='+p;};"},
      {"?page=2", 5, "pageNav.go(2,2);"},
      {"?page=7", 0, "pageNav.go(2,2);"},
      {"?page=0", 20, "pageNav.go(1,2);"},
  };
  for (const Case& c : cases) {
    std::string page = Call(member_, list + c.query).Body();
    EXPECT_EQ(CountOf(Marker(page, "topic_list"), "<tr>"), c.rows) << c.query;
    // Only as much of the navigation as the case spells out is compared, so a case may leave off
    // the function that follows the page numbers.
    EXPECT_EQ(Marker(page, "page_nav").substr(0, c.nav.size()), c.nav) << c.query;
  }
  std::string page = Call(member_, list).Body();
  std::string rows = Marker(page, "topic_list");
  // Newest first; the tag links to its list; title and tag escaped.
  EXPECT_EQ(rows.find("<tr><td>[<a href='" + list + "?tag="), 0u) << rows;
  EXPECT_NE(rows.find("'>术&lt;语&gt;</a>]<a href='/forum/"), std::string::npos) << rows;
  // With no reply yet the count is 0 and the last column names the topic's author.
  EXPECT_NE(rows.find("'>tagged &lt;x&gt;</a></td><td>member</td><td>0</td><td>member<br/>"),
            std::string::npos);
  EXPECT_EQ(Marker(page, "project_name"), "proj");
  EXPECT_EQ(Marker(page, "post_button"), "<button id='new_topic'>发贴</button>");
  EXPECT_EQ(Marker(page, "init_variables"), "var groupid=" + gid_ + ";");
  std::string bar = Marker(page, "tag_list");
  EXPECT_EQ(bar.find("<ul><li class='selected'><a href='" + list + "'>全部</a></li><li><a href='" +
                     list + "?tag="),
            0u)
      << bar;
  // An ordinary member gets the tag bar without the link for editing it; the leader's page has
  // that link.
  EXPECT_EQ(bar.find("edit_tags"), std::string::npos);
  EXPECT_NE(
      Marker(Call(lead_, list).Body(), "tag_list").find("<a id='edit_tags' href='#'>[设置]</a>"),
      std::string::npos);

  // One tag selected: one topic, that tag's item selected.
  size_t at = bar.find("?tag=") + 5;
  // The tag's value is cut from the link the server wrote, up to the closing quote, so the test
  // follows the page's own link and needs no knowledge of how the value is formed.
  std::string tag = bar.substr(at, bar.find('\'', at) - at);
  std::string by_tag = Call(member_, list + "?tag=" + tag).Body();
  EXPECT_EQ(CountOf(Marker(by_tag, "topic_list"), "<tr>"), 1u);
  EXPECT_NE(
      Marker(by_tag, "tag_list").find("<li class='selected'><a href='" + list + "?tag=" + tag),
      std::string::npos);
}

TEST_F(ForumDispatchTest, TopicPagesHoldTenFloors) {
  std::string topic = NewTopic(member_, gid_, "paged");
  std::string url = "/forum/" + topic;
  // The topic is floor 1, so nine replies fill floors 2 to 10. This is the boundary case: the page
  // is exactly full and there must still be only one page.
  for (int i = 1; i <= 9; ++i) Reply(lead_, topic, "reply " + std::to_string(i));
  std::string nine = Call(member_, url).Body();
  EXPECT_EQ(CountOf(Marker(nine, "topic_content"), "<tr class='info'>"), 10u);
  EXPECT_NE(nine.find("10<sup>#</sup>"), std::string::npos);
  EXPECT_EQ(
      Marker(nine, "page_nav"),
      "pageNav.go(1,1); pageNav.fn=function(p,pn){location.href='/forum/" + topic + "?page='+p;};");
  // The count covers replies only, so it is one less than the number of floors.
  EXPECT_EQ(Marker(nine, "reply_count"), "9");

  // Two more replies make twelve floors. Reply n stands on floor n + 1, so page 2 opens with
  // "reply 10" on floor 11 and ends with floor 12.
  Reply(lead_, topic, "reply 10");
  Reply(lead_, topic, "reply 11");
  struct Case {
    std::string query;
    std::vector<std::string> floors;  // floor numbers shown
    std::string first_text;           // content of the first floor shown
    std::string nav;
  };
  const std::vector<Case> cases = {
      {"", {"1", "10"}, "<p>body of paged</p>", "pageNav.go(1,2);"},
      {"?page=2", {"11", "12"}, "<p>reply 10</p>", "pageNav.go(2,2);"},
      // Beyond the end: the last page's floors, which is where the reply
      // form sends the writer of a new reply.
      {"?page=5", {"11", "12"}, "<p>reply 10</p>", "pageNav.go(2,2);"},
      {"?page=1000000", {"11", "12"}, "<p>reply 10</p>", "pageNav.go(2,2);"},
  };
  for (const Case& c : cases) {
    std::string content = Marker(Call(member_, url + c.query).Body(), "topic_content");
    if (c.floors.empty()) {
      EXPECT_EQ(content, "") << c.query;
    } else {
      EXPECT_NE(content.find(c.floors[0] + "<sup>#</sup>"), std::string::npos) << c.query;
      EXPECT_NE(content.find(c.floors[1] + "<sup>#</sup>"), std::string::npos) << c.query;
      // The floor after the last expected one must be absent: 11 on page 1, and 13 on page 2,
      // which only has floors 11 and 12.
      EXPECT_EQ(content.find((c.floors[1] == "10" ? "11" : "13") + std::string("<sup>#</sup>")),
                std::string::npos);
      EXPECT_NE(content.find("<td>" + c.first_text + "</td>"), std::string::npos) << content;
    }
    EXPECT_EQ(Marker(Call(member_, url + c.query).Body(), "page_nav").substr(0, c.nav.size()),
              c.nav);
  }
  std::string page2 = Marker(Call(member_, url + "?page=2").Body(), "topic_content");
  EXPECT_EQ(CountOf(page2, "<tr class='info'>"), 2u);
  // The author sees edit links on his own floors, the others a mail link.
  page2 = Marker(Call(lead_, url + "?page=2").Body(), "topic_content");
  // Both floors on page 2 were written by the leader, so he must find edit links there and no link
  // to mail himself. The member's check uses page 1, where the leader's first nine replies stand.
  EXPECT_NE(page2.find("edit_reply($(this)," + topic + ","), std::string::npos);
  EXPECT_EQ(page2.find("send_mail(\"lead\""), std::string::npos);
  EXPECT_NE(Marker(Call(member_, url).Body(), "topic_content")
                .find("send_mail(\"lead\",\"\");'>lead</a>"),
            std::string::npos);

  // A topic with three replies, asked for page 5: page 1 with the topic
  // and its three replies, one page.
  std::string small = NewTopic(member_, gid_, "small");
  for (int i = 0; i < 3; ++i) Reply(member_, small, "r");
  std::string five = Call(member_, "/forum/" + small + "?page=5").Body();
  EXPECT_EQ(CountOf(Marker(five, "topic_content"), "<tr class='info'>"), 4u);
  EXPECT_NE(Marker(five, "topic_content").find("<td><p>body of small</p></td>"), std::string::npos);
  // The 16 characters are exactly the length of "pageNav.go(1,1);", so what follows is not
  // compared.
  EXPECT_EQ(Marker(five, "page_nav").substr(0, 16), "pageNav.go(1,1);");
  // No replies: no navigation target.
  EXPECT_EQ(Marker(Call(member_, "/forum/" + NewTopic(member_, gid_, "bare")).Body(), "page_nav"),
            "pageNav.go(1,1);");
}

TEST_F(ForumDispatchTest, RightsTable) {
  std::string group_topic = NewTopic(member_, gid_, "g");
  std::string public_topic = NewTopic(admin_, "public", "p");
  // The order must match kCallers and the columns of both tables, because one index runs through
  // all three. An empty session stands for a guest.
  std::string sessions[] = {admin_, lead_, member_, outsider_, ""};
  const char* const kCallers[] = {"admin", "lead", "member", "outsider", "none"};
  struct Case {
    std::string url;
    bool allowed[5];  // admin (no member of the group), lead, member, outsider, no session
  };
  // The administrator, not being in the group, may open its topic but not its list, and may not
  // lock there. The lock requests use val=0, so the allowed ones leave both topics open for the
  // posts tested afterwards. Unknown groups and malformed paths are refused to everyone.
  const std::vector<Case> cases = {
      {"/forum/group/" + gid_ + "/list", {false, true, true, false, false}},
      {"/forum/group/999/list", {false, false, false, false, false}},
      {"/forum/public/list", {true, true, true, true, true}},
      {"/forum/" + group_topic, {true, true, true, false, false}},
      {"/forum/" + public_topic, {true, true, true, true, true}},
      {"/forum/0", {false, false, false, false, false}},
      {"/forum/group/" + gid_ + "/lists", {false, false, false, false, false}},
      {"/forum/private/list", {false, false, false, false, false}},
      {"/forum/a/b/c/d", {false, false, false, false, false}},
      {"/recent_topics", {true, true, true, true, true}},
      {"/set_topic_attr?id=" + group_topic + "&attr=lock&val=0",
       {false, true, false, false, false}},
      {"/set_topic_attr?id=" + public_topic + "&attr=lock&val=0",
       {true, false, false, false, false}},
      {"/set_topic_attr?id=" + public_topic + "&attr=public&val=1",
       {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) {
      // Every refusal is expected to carry the same status line, whether the caller lacks the
      // right or the target does not exist.
      EXPECT_EQ(Call(sessions[i], c.url).StatusLine(), c.allowed[i] ? kOk : kBad)
          << kCallers[i] << " " << c.url;
    }
  }
  struct PostCase {
    std::string url;
    std::string body;
    bool allowed[5];
  };
  // Editing belongs to the author alone: the group topic is the member's, so even the leader is
  // refused, and the public one is the administrator's. Any logged-in user may reply in public,
  // but only the administrator may open a topic there. A missing title is refused even to him.
  const std::vector<PostCase> posts = {
      {"/new_topic", "title=t&groupid=public&content=x", {true, false, false, false, false}},
      {"/new_topic", "title=t&groupid=" + gid_ + "&content=x", {false, true, true, false, false}},
      {"/new_topic", "title=t&groupid=0&content=x", {false, false, false, false, false}},
      {"/new_topic", "groupid=public&content=x", {false, false, false, false, false}},
      {"/new_reply", "id=" + group_topic + "&content=x", {false, true, true, false, false}},
      {"/new_reply", "id=" + public_topic + "&content=x", {true, true, true, true, false}},
      {"/new_reply", "id=999999&content=x", {false, false, false, false, false}},
      {"/update_topic", "id=" + group_topic + "&title=t2", {false, false, true, false, false}},
      {"/update_topic", "id=" + public_topic + "&title=p2", {true, false, false, false, false}},
  };
  for (const PostCase& c : posts) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(Post(sessions[i], c.url, c.body).StatusLine(), c.allowed[i] ? kOk : kBad)
          << kCallers[i] << " " << c.url << " " << c.body;
    }
  }
  // Who sees the reply button and the leader's links.
  std::string guest = Call("", "/forum/" + public_topic).Body();
  EXPECT_EQ(Marker(guest, "reply_button"), "");
  EXPECT_EQ(Marker(guest, "topic_content").find("send_mail"), std::string::npos);
  EXPECT_EQ(Marker(Call(outsider_, "/forum/" + public_topic).Body(), "reply_button"),
            "<button onclick='new_reply(" + public_topic + ");'>回复</button>");
  // The page's links and the right to make a request are checked separately: an administrator
  // outside the group is shown the lock link and the reply button, while the tables above refuse
  // him both requests on this topic.
  std::string by_admin = Call(admin_, "/forum/" + group_topic).Body();
  EXPECT_NE(Marker(by_admin, "topic_title").find("lock_topic(" + group_topic + ",1);'>[锁定]"),
            std::string::npos);
  EXPECT_NE(Marker(by_admin, "reply_button"), "");
  EXPECT_EQ(Marker(Call(member_, "/forum/" + group_topic).Body(), "topic_title").find("lock_topic"),
            std::string::npos);
}

TEST_F(ForumDispatchTest, LockingAndRemoval) {
  std::string topic = NewTopic(member_, gid_, "locked one");
  std::string reply = Reply(member_, topic, "first");
  // The author cannot remove a topic with replies; the leader can lock it.
  EXPECT_EQ(Call(member_, "/remove_topic?id=" + topic).StatusLine(), kBad);
  RawReply lock = Call(lead_, "/set_topic_attr?id=" + topic + "&attr=lock&val=1");
  EXPECT_EQ(lock.Body(), ">OK");
  EXPECT_EQ(lock.Header("Content-Type"), "text/plain; charset=utf-8");
  // Locking a topic that is already locked succeeds as well.
  EXPECT_EQ(Call(lead_, "/set_topic_attr?id=" + topic + "&attr=lock&val=1").Body(), ">OK");

  // The member wrote both the topic and its reply, so the missing edit and remove links come from
  // the lock and not from a lack of ownership.
  std::string page = Call(member_, "/forum/" + topic).Body();
  EXPECT_EQ(Marker(page, "topic_state"), "[已锁]");
  EXPECT_EQ(Marker(page, "reply_button"), "");
  EXPECT_EQ(Marker(page, "topic_content").find("[删除]"), std::string::npos);
  EXPECT_EQ(Marker(page, "topic_content").find("[编辑]"), std::string::npos);
  EXPECT_NE(Marker(Call(lead_, "/forum/" + topic).Body(), "topic_title").find("[解锁]"),
            std::string::npos);
  // The lock must also hold for direct requests, not just hide the links: replying, editing and
  // removing a reply are all refused to the author.
  EXPECT_EQ(Post(member_, "/new_reply", "id=" + topic + "&content=x").StatusLine(), kBad);
  EXPECT_EQ(Post(member_, "/update_topic", "id=" + topic + "&title=x").StatusLine(), kBad);
  EXPECT_EQ(Call(member_, "/remove_reply?topic_id=" + topic + "&id=" + reply).StatusLine(), kBad);
  EXPECT_NE(Call(lead_, "/recent_topics")
                .Body()
                .find("<tr class='locked'><td><a href='/forum/group/" + gid_ +
                      "/list'>proj</a></td><td>"),
            std::string::npos);

  // Unlocked again, the reply goes by its author; the leader removes the
  // topic.
  EXPECT_EQ(Call(lead_, "/set_topic_attr?id=" + topic + "&attr=lock&val=0").Body(), ">OK");
  // The outsider tries while the reply still exists, so the refusal is about his rights. After the
  // author has removed it, the same request from the author fails because the reply is gone.
  EXPECT_EQ(Call(outsider_, "/remove_reply?topic_id=" + topic + "&id=" + reply).StatusLine(), kBad);
  RawReply removed = Call(member_, "/remove_reply?topic_id=" + topic + "&id=" + reply);
  EXPECT_EQ(removed.Body(), ">OK");
  EXPECT_EQ(removed.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Call(member_, "/remove_reply?topic_id=" + topic + "&id=" + reply).StatusLine(), kBad);
  EXPECT_EQ(Call(lead_, "/remove_topic?id=" + topic).Body(), ">OK");
  // A removed topic still yields a page whose script puts the message in place of the forum, with
  // no floors in it.
  std::string gone = Call(member_, "/forum/" + topic).Body();
  EXPECT_EQ(Marker(gone, "init_content").find("$('#forum').html(\"<div class='ui-widget'>"), 0u)
      << gone;
  EXPECT_NE(Marker(gone, "init_content").find("帖子不存在或者已经删除。</p></div></div>\");"),
            std::string::npos);
  EXPECT_EQ(Marker(gone, "topic_content"), "");

  // An author removes his own bare topic; an administrator any topic.
  std::string bare = NewTopic(member_, gid_, "bare");
  EXPECT_NE(Marker(Call(member_, "/forum/" + bare).Body(), "topic_title")
                .find("remove_topic(" + bare + ")"),
            std::string::npos);
  EXPECT_EQ(Call(member_, "/remove_topic?id=" + bare).Body(), ">OK");
  std::string busy = NewTopic(member_, gid_, "busy");
  // The reply takes the topic out of its author's reach, as shown at the top of this test, so the
  // removal that follows rests on the administrator's right alone. He is not in the group.
  Reply(member_, busy, "x");
  EXPECT_EQ(Call(admin_, "/remove_topic?id=" + busy).Body(), ">OK");
}

TEST_F(ForumDispatchTest, EditsAndRecentTopics) {
  // Two topics in the group and one in public, so each caller's share of the newest topics can be
  // told apart below.
  std::string topic = NewTopic(member_, gid_, "old");
  std::string second = NewTopic(lead_, gid_, "second");
  std::string pub = NewTopic(admin_, "public", "pub");
  EXPECT_EQ(Post(member_, "/update_topic",
                 "id=" + topic + "&title=" + Escape("new <t>") +
                     "&content=" + Escape("<p>changed</p>") + "&tag=x")
                .Body(),
            ">OK");
  std::string page = Call(member_, "/forum/" + topic).Body();
  // The title is shown as escaped text, whereas the content keeps its paragraph markup.
  EXPECT_NE(Marker(page, "topic_title")
                .find("<span class='tag'>[x]</span><span class='title'>new &lt;t&gt;</span>"),
            std::string::npos)
      << Marker(page, "topic_title");
  EXPECT_NE(Marker(page, "topic_content").find("更新于 "), std::string::npos);
  EXPECT_NE(Marker(page, "topic_content").find("<td><p>changed</p></td>"), std::string::npos);
  // A script element makes the update fail, and the body is then the message itself, without the
  // leading ">" of a success.
  EXPECT_EQ(Post(member_, "/update_topic",
                 "id=" + topic + "&title=t&content=" + Escape("<script>x</script>"))
                .Body(),
            "文档中不能含有脚本（script 元素）。");

  // Without a session only the public forum; the group's topics share one
  // group cell.
  std::string guest = Call("", "/recent_topics").Body();
  EXPECT_EQ(CountOf(guest, "<tr>"), 1u);
  EXPECT_EQ(
      guest.find("<tr><td><a href='/forum/public/list'>公共信息</a></td><td><a href='/forum/" +
                 pub + "'>"),
      0u)
      << guest;
  // The member sees both group topics, so the link to the group's list occurs twice. The tag from
  // the accepted edit stands before the title as plain text, not as a link as in the group's list.
  std::string member = Call(member_, "/recent_topics").Body();
  EXPECT_EQ(CountOf(member, "<a href='/forum/group/" + gid_ + "/list'>proj</a>"), 2u) << member;
  EXPECT_NE(member.find("[x]<a href='/forum/" + topic + "'>"), std::string::npos);
  // Being logged in adds nothing by itself: a user outside the group gets exactly the guest's
  // page.
  EXPECT_EQ(Call(outsider_, "/recent_topics").Body(), guest);
}

}  // namespace
}  // namespace vorn::test
