// Chats over HTTP against the real server: who may read, post and clear
// which chat, the polls with their message limits and presence versions,
// the history pages, and the chat and history pages' pieces. (Presence
// ending after 30 s of silence is tested on the store with an injected
// clock, and in the browser test in real time.)

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/portal/message_harness.h"

namespace vorn::test {
namespace {

class MessageDispatchTest : public MessagePortalTest {
 protected:
  void SetUp() override {
    MessagePortalTest::SetUp();
    group_ = AddGroup("proj<1>");
    gid_ = std::to_string(group_);
    AddUser("lead");
    AddUser("member");
    AddUser("outsider");
    AddMember("proj<1>", "lead", 2);
    AddMember("proj<1>", "member", 1);
    lead_ = Login("lead", kFirstPassword);
    member_ = Login("member", kFirstPassword);
    outsider_ = Login("outsider", kFirstPassword);
  }

  std::string Say(const std::string& session, const std::string& group, const std::string& text) {
    RawReply reply = Post(session, "/send_message", "group=" + group + "&content=" + Escape(text));
    EXPECT_EQ(reply.Body().substr(0, 1), ">") << reply.Body();
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
    return reply.Body().substr(1);
  }
  std::string Poll(const std::string& session, const std::string& group,
                   const std::string& last_message, const std::string& last_state) {
    RawReply reply =
        Call(session, "/get_new_message?group=" + group + "&last_message=" + last_message +
                          "&last_state=" + last_state);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8")
        << reply.StatusLine();
    return reply.Body();
  }

  int group_ = 0;
  std::string gid_;
  std::string lead_;
  std::string member_;
  std::string outsider_;
};

TEST_F(MessageDispatchTest, RightsTable) {
  std::string sessions[] = {admin_, lead_, member_, outsider_, ""};
  const char* const kCallers[] = {"admin", "lead", "member", "outsider", "none"};
  struct Case {
    std::string url;
    bool allowed[5];  // admin (no member of the group), lead, member, outsider, no session
  };
  const std::vector<Case> cases = {
      {"/message/public", {true, true, true, true, false}},
      {"/message/" + gid_, {true, true, true, true, false}},
      {"/message/0", {false, false, false, false, false}},
      {"/message/history/public", {true, true, true, true, false}},
      {"/message/history/" + gid_, {false, true, true, false, false}},
      {"/message/history/999", {false, false, false, false, false}},
      {"/message/archive/public", {false, false, false, false, false}},
      {"/get_new_message?group=public&last_message=0&last_state=0",
       {true, true, true, true, false}},
      {"/get_new_message?group=" + gid_ + "&last_message=0&last_state=0",
       {false, true, true, false, false}},
      {"/get_new_message?group=" + gid_ + "&last_message=0", {false, false, false, false, false}},
      {"/get_new_message?group=0&last_message=0&last_state=0", {false, false, false, false, false}},
      {"/get_message?group=public&page=1", {true, true, true, true, false}},
      {"/get_message?group=" + gid_ + "&page=1", {false, true, true, false, false}},
      {"/get_message?group=public", {false, false, false, false, false}},
      {"/clear_message?group=" + gid_, {false, true, false, false, false}},
      {"/clear_message?group=public", {true, false, false, false, false}},
      {"/clear_message?group=999", {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(Call(sessions[i], c.url).StatusLine(), c.allowed[i] ? kOk : kBad)
          << kCallers[i] << " " << c.url;
    }
  }
  for (int i = 0; i < 5; ++i) {
    bool member = i == 1 || i == 2;
    EXPECT_EQ(Post(sessions[i], "/send_message", "group=" + gid_ + "&content=x").StatusLine(),
              member ? kOk : kBad)
        << kCallers[i];
    EXPECT_EQ(Post(sessions[i], "/send_message", "group=public&content=x").StatusLine(),
              i < 4 ? kOk : kBad)
        << kCallers[i];
  }
  EXPECT_EQ(Post(member_, "/send_message", "group=public").StatusLine(), kBad);
  EXPECT_EQ(Call(member_, "/send_message?group=public&content=x").StatusLine(), kBad);
}

TEST_F(MessageDispatchTest, PagePieces) {
  std::string chat = Call(member_, "/message/public").Body();
  EXPECT_EQ(Marker(chat, "init_variables"), "current_group='public';");
  EXPECT_EQ(Marker(chat, "project_name"), "公共信息");
  // The group's name, escaped, to its members and administrators only.
  std::string group_chat = Call(member_, "/message/" + gid_ + "?x=1").Body();
  EXPECT_EQ(Marker(group_chat, "init_variables"), "current_group=" + gid_ + ";");
  EXPECT_EQ(Marker(group_chat, "project_name"), "proj&lt;1&gt;");
  EXPECT_EQ(Marker(Call(admin_, "/message/" + gid_).Body(), "project_name"), "proj&lt;1&gt;");
  EXPECT_EQ(Marker(Call(outsider_, "/message/" + gid_).Body(), "project_name"), "");
  EXPECT_EQ(Marker(Call(member_, "/message/999").Body(), "project_name"), "");

  const std::string kClear = "<button id='clear_message'>清除所有记录</button>";
  EXPECT_EQ(Marker(Call(admin_, "/message/history/public").Body(), "extra_buttons"), kClear);
  EXPECT_EQ(Marker(Call(lead_, "/message/history/public").Body(), "extra_buttons"), "");
  EXPECT_EQ(Marker(Call(lead_, "/message/history/" + gid_).Body(), "extra_buttons"), kClear);
  std::string member_history = Call(member_, "/message/history/" + gid_).Body();
  EXPECT_EQ(Marker(member_history, "extra_buttons"), "");
  EXPECT_EQ(Marker(member_history, "init_variables"), "current_group=" + gid_ + ";");
}

TEST_F(MessageDispatchTest, PollsGetFiveFirstThenWhatIsNewAndPresenceVersions) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 7; ++i)
    ids.push_back(Say(member_, gid_, "<b>m" + std::to_string(i) + "</b>"));

  // The first poll: the five newest, oldest first; the caller comes in.
  std::string first = Poll(lead_, gid_, "0", "0");
  EXPECT_EQ(CountOf(first, "\"content\""), 5u) << first;
  EXPECT_LT(first.find("m3"), first.find("m7"));
  EXPECT_EQ(first.find("m2"), std::string::npos);
  EXPECT_NE(first.find("\"last_message\":\"" + ids[6] + "\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"content\":\"<b>m7<\\/b>\""), std::string::npos);
  EXPECT_NE(first.find("\"username\":\"member\""), std::string::npos);
  EXPECT_NE(first.find("\"last_state\":\"1\""), std::string::npos);
  EXPECT_NE(first.find("\"userlist\":[{\"id\":"), std::string::npos);
  EXPECT_NE(first.find("\"name\":\"lead\""), std::string::npos);

  // Nothing new and the same presence: an empty object.
  EXPECT_EQ(Poll(lead_, gid_, ids[6], "1"), "{}");
  // Another user comes: the version rises and both are listed, by id.
  std::string second = Poll(member_, gid_, ids[6], "0");
  EXPECT_EQ(second.find("\"message\""), std::string::npos);
  EXPECT_NE(second.find("\"last_state\":\"2\""), std::string::npos) << second;
  EXPECT_LT(second.find("\"name\":\"lead\""), second.find("\"name\":\"member\""));
  std::string again = Poll(lead_, gid_, ids[6], "1");
  EXPECT_NE(again.find("\"name\":\"member\""), std::string::npos) << again;

  // Later polls get all newer messages, up to 200.
  std::string seen = ids[1];
  std::string later = Poll(lead_, gid_, seen, "2");
  EXPECT_EQ(CountOf(later, "\"content\""), 5u) << later;
  EXPECT_EQ(later.find("\"userlist\""), std::string::npos);
  // An id above every message (a cleared and refilled chat): the newest
  // again.
  std::string beyond = Poll(lead_, gid_, "99999999", "2");
  EXPECT_EQ(CountOf(beyond, "\"content\""), 7u) << beyond;

  // Clearing empties the history; the public chat was never touched.
  EXPECT_EQ(Call(lead_, "/clear_message?group=" + gid_).Body(), ">OK");
  EXPECT_EQ(Call(lead_, "/clear_message?group=" + gid_).Header("Content-Type"),
            "application/json; charset=utf-8");
  EXPECT_EQ(Call(lead_, "/get_message?group=" + gid_ + "&page=1").Body(),
            "{\"max_page\":0,\"max_rec\":0}");
  std::string refill = Say(member_, gid_, "after");
  std::string after_clear = Poll(lead_, gid_, ids[6], "2");
  EXPECT_NE(after_clear.find("\"last_message\":\"" + refill + "\""), std::string::npos)
      << after_clear;
}

TEST_F(MessageDispatchTest, HistoryPagesOfTwenty) {
  for (int i = 1; i <= 45; ++i) Say(admin_, "public", "n" + std::to_string(i) + "!");
  struct Case {
    std::string page;
    size_t count;
    std::string first;  // the oldest message of the page
  };
  const std::vector<Case> cases = {
      {"1", 20, "n26!"},
      {"2", 20, "n6!"},
      {"3", 5, "n1!"},
      {"4", 0, ""},
      // Page numbers below 1, and beyond 32 bits, are held to the first page.
      {"0", 20, "n26!"},
      {"-3", 20, "n26!"},
      {"-99999999999", 20, "n26!"},
      {"99999999999", 0, ""},
  };
  for (const Case& c : cases) {
    RawReply reply = Call(member_, "/get_message?group=public&page=" + c.page);
    std::string body = reply.Body();
    EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_NE(body.find("\"max_page\":3,\"max_rec\":45"), std::string::npos) << body;
    EXPECT_EQ(CountOf(body, "\"content\""), c.count) << c.page;
    if (!c.first.empty()) {
      EXPECT_NE(body.find("{\"content\":\"" + c.first + "\""), std::string::npos) << c.page;
    }
    if (c.count == 0) {
      EXPECT_EQ(body.find("\"message\""), std::string::npos);
    }
  }
  std::string page = Call(member_, "/get_message?group=public&page=1").Body();
  // "date" and "time" are the two halves of the stamp.
  EXPECT_NE(page.find("\"date\":\"20"), std::string::npos) << page;
  EXPECT_NE(page.find(":"), std::string::npos);
  EXPECT_NE(page.find("\"username\":\"admin\""), std::string::npos);
}

TEST_F(MessageDispatchTest, RefusedHtmlIsAnsweredAndNotStored) {
  RawReply refused = Post(member_, "/send_message",
                          "group=public&content=" + Escape("<img src=x onerror=alert(1)>"));
  EXPECT_EQ(refused.StatusLine(), kOk);
  EXPECT_EQ(refused.Body(), "文档中不能含有事件处理属性（如 onclick、onerror）。");
  EXPECT_EQ(Call(member_, "/get_message?group=public&page=1").Body(),
            "{\"max_page\":0,\"max_rec\":0}");
}

// Posts and polls from four clients at once, on both engine threads: every
// client sees every message exactly once, in rising id order, by asking
// only for what is newer than the last id it saw. A client that is done
// posting polls on until every post is answered, and then once more: that
// last poll must bring all it has not seen, however the clients were
// scheduled.
TEST_F(MessageDispatchTest, ConcurrentPostsAndPollsMissNothing) {
  constexpr int kClients = 4;
  constexpr int kPostsEach = 25;
  std::string first = Say(member_, "public", "start");
  std::vector<std::string> sessions;
  for (int i = 0; i < kClients; ++i) {
    AddUser("client" + std::to_string(i));
    sessions.push_back(Login("client" + std::to_string(i), kFirstPassword));
  }
  std::atomic<int> bad{0};
  std::atomic<int> answered_posts{0};
  std::vector<std::vector<long long>> seen(kClients);
  auto poll = [&](int i, long long* last) {
    std::string body = Poll(sessions[i], "public", std::to_string(*last), "0");
    const std::string kId = "\"id\":\"";
    for (size_t at = body.find(kId); at != std::string::npos; at = body.find(kId, at + 1)) {
      long long id = std::stoll(body.substr(at + kId.size()));
      if (id <= *last) ++bad;
      *last = id;
      seen[i].push_back(id);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      long long last = std::stoll(first);
      for (int k = 0; k < kPostsEach; ++k) {
        RawReply reply =
            Post(sessions[i], "/send_message", "group=public&content=c" + std::to_string(i));
        if (reply.Body().substr(0, 1) != ">") ++bad;
        ++answered_posts;
        poll(i, &last);
      }
      while (answered_posts.load() < kClients * kPostsEach) poll(i, &last);
      poll(i, &last);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(seen[i].size(), static_cast<size_t>(kClients * kPostsEach)) << i;
  EXPECT_NE(Call(member_, "/get_message?group=public&page=1").Body().find("\"max_rec\":101"),
            std::string::npos);
}

}  // namespace
}  // namespace vorn::test
