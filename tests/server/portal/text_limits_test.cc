// The length limits of posted texts over HTTP against the real server: each
// kind takes a text at its limit and refuses one character more with its
// Chinese refusal, counting characters, not bytes.

#include "server/portal/text_limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/files.h"
#include "server/store/message_store.h"
#include "tests/server/portal/message_harness.h"

namespace vorn::test {
namespace {

class TextLimitsTest : public MessagePortalTest {
 protected:
  void SetUp() override {
    // The start page that visitors without a session get, as shipped.
    std::string intro;
    ASSERT_TRUE(ReadFileToString(std::string(VORN_SOURCE_DIR) + "/templates/intro.htm", &intro));
    server_.temp().WriteFile("templates/intro.htm", intro);
    MessagePortalTest::SetUp();
    AddUser("bob");
    RawReply article = Post(admin_, "/new_article", "title=a&content=" + Escape("<p>x</p>"));
    ASSERT_EQ(article.Body().substr(0, 1), ">") << article.Body();
    article_ = article.Body().substr(1);
    RawReply topic =
        Post(admin_, "/new_topic", "title=t&groupid=public&content=" + Escape("<p>x</p>"));
    ASSERT_EQ(topic.Body().substr(0, 1), ">") << topic.Body();
    topic_ = topic.Body().substr(1);
  }

  // `count` characters: two-byte and three-byte ones mixed, so that a byte
  // count would refuse what a character count takes.
  static std::string Chars(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += i % 2 == 0 ? "字" : "é";
    return text;
  }

  std::string article_;
  std::string topic_;
};

TEST_F(TextLimitsTest, EachKindTakesItsLimitAndRefusesOneMore) {
  // A rich text of `n` characters in all: the paragraph's markup counts.
  auto rich = [](size_t n) { return "<p>" + Chars(n - 7) + "</p>"; };
  int round = 0;
  struct Case {
    const char* what;
    size_t limit;
    const char* refusal;
    std::function<RawReply(size_t)> send;  // sends a text of n characters
  };
  const Case cases[] = {
      {"article title", kMaxTitleChars, "标题太长，最多200个字符。",
       [&](size_t n) {
         return Post(admin_, "/new_article", "title=" + Escape(Chars(n)) + "&content=x");
       }},
      {"article tag", kMaxTagChars, "标签太长，最多40个字符。",
       [&](size_t n) {
         return Post(admin_, "/new_article", "title=t&content=x&tag=" + Escape(Chars(n)));
       }},
      {"article title on update", kMaxTitleChars, "标题太长，最多200个字符。",
       [&](size_t n) {
         return Post(admin_, "/update_article", "id=" + article_ + "&title=" + Escape(Chars(n)));
       }},
      {"topic title", kMaxTitleChars, "标题太长，最多200个字符。",
       [&](size_t n) {
         return Post(admin_, "/new_topic", "groupid=public&content=x&title=" + Escape(Chars(n)));
       }},
      {"topic tag on update", kMaxTagChars, "标签太长，最多40个字符。",
       [&](size_t n) {
         return Post(admin_, "/update_topic", "id=" + topic_ + "&title=t&tag=" + Escape(Chars(n)));
       }},
      {"mail title", kMaxTitleChars, "标题太长，最多200个字符。",
       [&](size_t n) {
         return Post(admin_, "/send_mail", "user_name=bob&content=x&title=" + Escape(Chars(n)));
       }},
      {"mail", kMaxMailChars, "邮件内容太长，最多100000个字符。",
       [&](size_t n) {
         return Post(admin_, "/send_mail", "user_name=bob&title=t&content=" + Escape(rich(n)));
       }},
      {"chat message", kMaxChatMessageChars, "消息太长，最多4000个字符。",
       [&](size_t n) {
         return Post(admin_, "/send_message", "group=public&content=" + Escape(rich(n)));
       }},
      {"comment", kMaxCommentChars, "评论太长，最多20000个字符。",
       [&](size_t n) {
         return Post(admin_, "/new_comment", "id=" + article_ + "&content=" + Escape(rich(n)));
       }},
      {"reply", kMaxReplyChars, "回复太长，最多100000个字符。",
       [&](size_t n) {
         return Post(admin_, "/new_reply", "id=" + topic_ + "&content=" + Escape(rich(n)));
       }},
      {"account note", kMaxNoteChars, "备注太长，最多1000个字符。",
       [&](size_t n) { return Call(admin_, "/set_user_comment?note=" + Escape(Chars(n))); }},
      {"new account's note", kMaxNoteChars, "备注太长，最多1000个字符。",
       [&](size_t n) {
         return Call(admin_, "/add_user?username=n" + std::to_string(++round) +
                                 "&note=" + Escape(Chars(n)));
       }},
      {"group note", kMaxNoteChars, "备注太长，最多1000个字符。",
       [&](size_t n) {
         return Call(admin_, "/add_group?grouptype=1&groupname=g" + std::to_string(++round) +
                                 "&note=" + Escape(Chars(n)));
       }},
      {"tag list entry", kMaxTagChars, "标签太长，最多40个字符。",
       [&](size_t n) {
         return Call(admin_, "/set_tag_list?user=current&tag_name[]=" + Escape(Chars(n)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawReply refused = c.send(c.limit + 1);
    EXPECT_EQ(refused.StatusLine(), kOk);
    EXPECT_EQ(refused.Body(), c.refusal);
    RawReply taken = c.send(c.limit);
    EXPECT_EQ(taken.Body().substr(0, 1), ">") << taken.Body().substr(0, 200);
  }
}

// Bytes that form no character are refused in every place that takes
// text, with the kind's own words, whatever the length: counted as
// characters they would pass any limit and reach every reader as they are.
TEST_F(TextLimitsTest, InvalidUtf8IsRefusedEverywhere) {
  int round = 0;
  struct Case {
    const char* what;
    const char* refusal;
    std::function<RawReply(const std::string&)> send;  // sends the text
  };
  const Case cases[] = {
      {"article title", "标题含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/new_article", "title=" + Escape(t) + "&content=x");
       }},
      {"article tag", "标签含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/new_article", "title=t&content=x&tag=" + Escape(t));
       }},
      {"article body", "文档内容含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/new_article", "title=t&content=" + Escape(t));
       }},
      {"article body on update", "文档内容含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/update_article", "id=" + article_ + "&title=t&content=" + Escape(t));
       }},
      {"topic title", "标题含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/new_topic", "groupid=public&content=x&title=" + Escape(t));
       }},
      {"topic body", "帖子内容含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/new_topic", "groupid=public&title=t&content=" + Escape(t));
       }},
      {"topic tag on update", "标签含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/update_topic", "id=" + topic_ + "&title=t&tag=" + Escape(t));
       }},
      {"topic body on update", "帖子内容含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/update_topic", "id=" + topic_ + "&title=t&content=" + Escape(t));
       }},
      {"reply", "回复含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/new_reply", "id=" + topic_ + "&content=" + Escape(t));
       }},
      {"comment", "评论含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/new_comment", "id=" + article_ + "&content=" + Escape(t));
       }},
      {"mail title", "标题含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/send_mail", "user_name=bob&content=x&title=" + Escape(t));
       }},
      {"mail", "邮件内容含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/send_mail", "user_name=bob&title=t&content=" + Escape(t));
       }},
      {"chat message", "消息含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Post(admin_, "/send_message", "group=public&content=" + Escape(t));
       }},
      {"account note", "备注含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) { return Call(admin_, "/set_user_comment?note=" + Escape(t)); }},
      {"new account's note", "备注含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Call(admin_,
                     "/add_user?username=n" + std::to_string(++round) + "&note=" + Escape(t));
       }},
      {"new account's name", "不正确的用户名。",
       [&](const std::string& t) { return Call(admin_, "/add_user?username=" + Escape(t)); }},
      {"group name", "不正确的群组名称。",
       [&](const std::string& t) {
         return Call(admin_, "/add_group?grouptype=1&groupname=" + Escape(t));
       }},
      {"group note", "备注含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Call(admin_, "/add_group?grouptype=1&groupname=g" + std::to_string(++round) +
                                 "&note=" + Escape(t));
       }},
      {"tag list entry", "标签含有无效的字符编码，请使用UTF-8。",
       [&](const std::string& t) {
         return Call(admin_, "/set_tag_list?user=current&tag_name[]=" + Escape(t));
       }},
  };
  const std::string kBadTexts[] = {
      "a" + std::string(1000, '\x80'),  // stray continuation bytes
      "\xE5\xAD",                       // a cut sequence
      "\xC0\xAF",                       // an overlong "/"
      "\xED\xA0\x80",                   // a surrogate
      "\xF4\x90\x80\x80",               // beyond U+10FFFF
      "\xFF",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& bad : kBadTexts) {
      RawReply refused = c.send(bad);
      EXPECT_EQ(refused.StatusLine(), kOk);
      EXPECT_EQ(refused.Body(), c.refusal) << Escape(bad);
    }
  }
  // A group's note on update, and its name, through the group's own page.
  RawReply group = Call(admin_, "/add_group?grouptype=1&groupname=kept");
  ASSERT_EQ(group.Body().substr(0, 1), ">");
  const std::string id = group.Body().substr(1);
  EXPECT_EQ(Call(admin_, "/update_group_info?id=" + id + "&name=kept&note=%80").Body(),
            "备注含有无效的字符编码，请使用UTF-8。");
  EXPECT_EQ(Call(admin_, "/update_group_info?id=" + id + "&name=%80").Body(), "不正确的群组名称。");
}

// Five public titles of the newest documents posted at their limit, with
// the characters that grow most on the page (escaped or four bytes long),
// keep the start page that every visitor gets small.
TEST_F(TextLimitsTest, StartPageOfTitlesAtTheirLimitStaysSmall) {
  const std::string kWidest[] = {"\"", "&", "\xF0\x9F\x98\x80", "<", "'"};
  for (const std::string& each : kWidest) {
    std::string title;
    for (size_t i = 0; i < kMaxTitleChars; ++i) title += each;
    std::string tag;
    for (size_t i = 0; i < kMaxTagChars; ++i) tag += each;
    RawReply made = Post(admin_, "/new_article",
                         "title=" + Escape(title) + "&tag=" + Escape(tag) + "&content=x");
    ASSERT_EQ(made.Body().substr(0, 1), ">") << made.Body();
    ASSERT_EQ(
        Call(admin_, "/set_article_attr?id=" + made.Body().substr(1) + "&attr=public&val=1").Body(),
        ">OK");
  }
  RawReply page = Call("", "/home?1");
  ASSERT_EQ(page.StatusLine(), kOk);
  EXPECT_LT(page.bytes.size(), 10u * 1024);
  EXPECT_NE(page.Body().find("\xF0\x9F\x98\x80"), std::string::npos) << page.Body();
}

// The reported cases: five documents with 340,000-character titles made
// every visitor's start page megabytes long, and messages of about 1 MB every
// chat member's poll. Such texts are refused, and a tag list cannot grow
// without bound either.
TEST_F(TextLimitsTest, HugeTextsOfOneAccountAreRefused) {
  const std::string huge(340000, 'x');
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Post(admin_, "/new_article", "title=" + huge + "&content=x").Body(),
              "标题太长，最多200个字符。");
    EXPECT_EQ(Post(admin_, "/new_topic", "groupid=public&content=x&title=" + huge).Body(),
              "标题太长，最多200个字符。");
  }
  EXPECT_EQ(
      Post(admin_, "/send_message", "group=public&content=" + std::string(1000000, 'x')).Body(),
      "消息太长，最多4000个字符。");
  std::string many;
  for (size_t i = 0; i <= kMaxTagListEntries; ++i) many += "&tag_name[]=t" + std::to_string(i);
  EXPECT_EQ(Call(admin_, "/set_tag_list?user=current" + many).Body(), "标签太多，最多100个。");
}

// Messages stored before the limits (written here straight into the mail
// database) could make one poll answer megabytes long: a poll carries the
// newest messages up to its text budget and still names the newest id.
TEST_F(TextLimitsTest, AChatPollCarriesABoundedAmountOfText) {
  RawReply said = Post(admin_, "/send_message", "group=public&content=first");
  ASSERT_EQ(said.Body().substr(0, 1), ">") << said.Body();
  const std::string first = said.Body().substr(1);
  ASSERT_EQ(server_.StopServer(), 1);
  int64_t newest = 0;
  {
    CMessageStore store;
    ASSERT_TRUE(store.CreateDatabase(server_.temp().Path("database/message.dbf")));
    ASSERT_TRUE(store.OpenThreadMessageConnection());
    for (int i = 0; i < 40; ++i)
      newest = store.SendChatMessage(1, 0, 0, std::string(100000, 'a' + i % 26));
    store.CloseThreadMessageConnection();
    store.Close();
  }
  ASSERT_NE(newest, 0);
  ASSERT_TRUE(server_.StartServer());
  admin_ = Login("admin", kAdminPassword);
  std::string poll =
      Call(admin_, "/get_new_message?group=public&last_state=0&last_message=" + first).Body();
  EXPECT_LT(poll.size(), kMaxPollTextBytes + 10000);
  EXPECT_NE(poll.find("\"last_message\":\"" + std::to_string(newest) + "\""), std::string::npos)
      << poll.substr(0, 300);
  EXPECT_NE(poll.find(std::string(100000, 'a' + 39 % 26)), std::string::npos);
}

}  // namespace
}  // namespace vorn::test
