// Database files written by an earlier server open in today's: the start
// adds what the pages now need (indexes, kept counts) and every page
// answers byte for byte as the earlier server answered it.
//
// The fixture in data/earlier_stores/ (system.dbf, message.dbf and one
// answer file per page) was written by the earlier server through this
// same test: run it with VORN_WRITE_STORE_FIXTURE=<folder> to fill a fresh
// server over HTTP and write the files there instead of comparing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "tests/server/portal/message_harness.h"

namespace vorn::test {
namespace {

#ifndef VORN_SOURCE_DIR
#error "VORN_SOURCE_DIR must name the source tree"
#endif

const std::string kFixture =
    std::string(VORN_SOURCE_DIR) + "/tests/server/portal/data/earlier_stores/";

// The pages show their markers only (see MessagePortalTest), so what is
// compared is what the handlers read from the stores, not the page design.
// Replaces each JSON time "YYYY\/MM\/DD hh:mm:ss" by "(login)". (Written
// out by hand: std::regex draws a false uninitialized warning from GCC 12
// under the sanitizers.)
std::string MaskLoginTimes(const std::string& text) {
  static const char kShape[] = "\"0000\\/00\\/00 00:00:00\"";
  const size_t n = sizeof(kShape) - 1;
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    bool match = at + n <= text.size();
    for (size_t i = 0; match && i < n; ++i) {
      const char c = text[at + i];
      match = kShape[i] == '0' ? (c >= '0' && c <= '9') : c == kShape[i];
    }
    if (match) {
      out += "\"(login)\"";
      at += n;
    } else {
      out += text[at++];
    }
  }
  return out;
}

class StoreUpgradeTest : public MessagePortalTest {
 protected:
  // The harness starts its own server in SetUp; this test decides first
  // which database files it runs on.
  void SetUp() override {
    WriteTemplate("inbox.htm", {"topic_list", "page_nav"});
    WriteTemplate("outbox.htm", {"topic_list", "page_nav"});
    WriteTemplate("topic_list.htm",
                  {"tag_list", "init_variables", "topic_list", "page_nav", "post_button"});
    WriteTemplate("show_topic.htm", {"topic_content", "topic_title", "topic_state", "reply_count",
                                     "init_variables", "reply_button", "init_content", "page_nav"});
    WriteTemplate("home.htm", {"new_mail", "new_articles", "new_topics"});
    WriteTemplate("intro.htm", {"new_articles", "new_topics"});
    WriteTemplate("article_list.htm",
                  {"article_type", "article_list", "init_default_tag", "page_nav"});
  }

  void Start() {
    server_.set_log_refusals(log_refusals_);
    server_.WriteConfig(kAdminPassword);
    ASSERT_TRUE(server_.StartServer());
    admin_ = Login("admin", kAdminPassword);
    ASSERT_FALSE(admin_.empty());
  }

  std::string Post(const std::string& session, const std::string& url, const std::string& form) {
    return MessagePortalTest::Post(session, url, form).Body();
  }

  // Enough rows that every page list has a first, a middle and a last page:
  // 30 accounts, 23 documents (some hidden), a topic with 47 replies and
  // an inbox of 41 mails, some read and some removed by one side.
  void Fill() {
    for (int i = 1; i <= 30; ++i)
      AddUser("user" + std::to_string(100 + i), "&note=" + Escape("备注 " + std::to_string(i)));
    AddUser("reader");
    const int group = AddGroup("proj");
    AddMember("proj", "reader", 1);
    AddMember("proj", "user101", 2);
    const std::string reader = Login("reader", kFirstPassword);
    const std::string writer = Login("user101", kFirstPassword);
    ASSERT_FALSE(reader.empty());
    ASSERT_FALSE(writer.empty());
    for (int i = 1; i <= 23; ++i) {
      std::string id = Post(writer, "/new_article",
                            "title=" + Escape("文档 " + std::to_string(i)) + "&content=" +
                                Escape("<p>text</p>") + "&tag=" + Escape(i % 3 == 0 ? "标签" : ""));
      ASSERT_EQ(id.substr(0, 1), ">") << id;
      if (i % 5 != 0) {
        ASSERT_EQ(
            Call(writer, "/set_article_attr?id=" + id.substr(1) + "&attr=public&val=1").Body(),
            ">OK");
      }
    }
    std::string topic = Post(writer, "/new_topic",
                             "title=" + Escape("长话题") + "&groupid=" + std::to_string(group) +
                                 "&content=" + Escape("<p>起</p>"));
    ASSERT_EQ(topic.substr(0, 1), ">") << topic;
    topic_ = topic.substr(1);
    for (int i = 1; i <= 47; ++i) {
      const std::string& who = i % 2 ? reader : writer;
      ASSERT_EQ(Post(who, "/new_reply",
                     "id=" + topic_ + "&content=" + Escape("<p>楼 " + std::to_string(i) + "</p>"))
                    .substr(0, 1),
                ">");
    }
    for (int i = 1; i <= 41; ++i) {
      std::string id = Post(writer, "/send_mail",
                            "title=" + Escape("邮件 " + std::to_string(i)) +
                                "&user_name=reader&content=" + Escape("<p>hi</p>"));
      ASSERT_EQ(id.substr(0, 1), ">") << id;
      if (i % 4 == 0) Call(reader, "/get_mail?id=" + id.substr(1));
      if (i % 7 == 0) Call(reader, "/remove_mail?id=" + id.substr(1));
      if (i % 6 == 0) Call(writer, "/remove_mail?id=" + id.substr(1));
    }
    ASSERT_FALSE(HasFailure());
    server_.temp().WriteFile("topic_id", topic_);
    server_.temp().WriteFile("group_id", std::to_string(group));
    group_ = std::to_string(group);
  }

  // Every page whose cost the stores' indexes and counts decide, as
  // (name, session, url).
  std::vector<std::pair<std::string, std::string>> Pages() {
    const std::string reader = Login("reader", kFirstPassword);
    const std::string writer = Login("user101", kFirstPassword);
    const std::string t = "/forum/" + topic_;
    std::vector<std::tuple<std::string, std::string, std::string>> list = {
        {"home_reader", reader, "/home?r=1"},
        {"new_mail_reader", reader, "/new_mail"},
        {"inbox_1", reader, "/mail/inbox/list"},
        {"inbox_2", reader, "/mail/inbox/list?page=2"},
        {"inbox_last", reader, "/mail/inbox/list?page=3"},
        {"inbox_past", reader, "/mail/inbox/list?page=99"},
        {"outbox_1", writer, "/mail/outbox/list"},
        {"outbox_2", writer, "/mail/outbox/list?page=2"},
        {"topic_1", reader, t},
        {"topic_3", reader, t + "?page=3"},
        {"topic_last", reader, t + "?page=5"},
        {"users_0", admin_, "/getuserlist?iDisplayStart=0&iDisplayLength=10&sEcho=1"},
        {"users_20", admin_, "/getuserlist?iDisplayStart=20&iDisplayLength=10&sEcho=2"},
        {"users_30", admin_, "/getuserlist?iDisplayStart=30&iDisplayLength=10&sEcho=3"},
        {"users_search", admin_,
         "/getuserlist?iDisplayStart=0&iDisplayLength=10&sSearch=user11&sEcho=4"},
        {"articles_1", "", "/articles/public/list"},
        {"articles_2", "", "/articles/public/list?page=2"},
        {"articles_past", "", "/articles/public/list?page=50"},
        {"articles_writer", writer, "/articles/user/2/list"},
        {"forum_public", reader, "/forum/public/list"},
        {"forum_group", reader, "/forum/group/" + group_ + "/list"},
        {"home_guest", "", "/home?r=1"},
    };
    std::vector<std::pair<std::string, std::string>> answers;
    for (const auto& [name, session, url] : list)
      answers.emplace_back(name, Call(session, url).bytes);
    return answers;
  }

  std::string topic_;
  std::string group_;
};

TEST_F(StoreUpgradeTest, EarlierDatabaseFilesAnswerEveryPageAsBefore) {
  if (const char* out = std::getenv("VORN_WRITE_STORE_FIXTURE")) {
    Start();
    Fill();
    ASSERT_FALSE(HasFailure());
    std::vector<std::pair<std::string, std::string>> pages = Pages();
    ASSERT_EQ(server_.StopServer(), 1);
    const std::string folder = std::string(out) + "/";
    ASSERT_TRUE(CreateFolder(folder) && CreateFolder(folder + "database"));
    for (const char* file :
         {"database/system.dbf", "database/message.dbf", "topic_id", "group_id"}) {
      ASSERT_TRUE(CopyFile(server_.temp().Path(file), folder + file, false)) << file;
    }
    for (const auto& [name, bytes] : pages) {
      CSafeFileWriter writer;
      ASSERT_TRUE(writer.Open(folder + name + ".http") && writer.Append(bytes) &&
                  writer.Commit(false))
          << name;
    }
    return;
  }

  for (const char* file : {"database/system.dbf", "database/message.dbf"}) {
    ASSERT_TRUE(CopyFile(kFixture + file, server_.temp().Path(file), false)) << file;
  }
  ASSERT_TRUE(ReadFileToString(kFixture + "topic_id", &topic_));
  ASSERT_TRUE(ReadFileToString(kFixture + "group_id", &group_));
  ASSERT_FALSE(topic_.empty());
  Start();
  // The earlier server made ordinary accounts without a password, which
  // today's lets nobody enter: an administrator gives them one first.
  for (const char* name : {"reader", "user101"}) {
    const std::string list = Admin(std::string("/getuserlist?sSearch=") + name).Body();
    const size_t at = list.find("[[");
    ASSERT_NE(at, std::string::npos) << list;
    const std::string id = std::to_string(std::atoi(list.c_str() + at + 2));
    ASSERT_EQ(Admin("/set_password?userid=" + id + "&password=" + Escape(kFirstPassword)).Body(),
              ">OK");
  }
  for (const auto& [name, bytes] : Pages()) {
    std::string expected;
    ASSERT_TRUE(ReadFileToString(kFixture + name + ".http", &expected)) << name;
    // The pages are the bodies: the heads carry what the server adds to
    // every answer of its time (caching rules and the like). This test's
    // own logins are the only thing in the stores that changed since: the
    // account list shows each account's last login time.
    const bool users_page = name.rfind("users_", 0) == 0;
    auto comparable = [users_page](std::string reply) {
      size_t end = reply.find("\r\n\r\n");
      if (end != std::string::npos) reply.erase(0, end + 4);
      return users_page ? MaskLoginTimes(reply) : reply;
    };
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), expected.substr(0, expected.find("\r\n")))
        << name;
    EXPECT_EQ(comparable(bytes), comparable(expected)) << name;
  }
}

}  // namespace
}  // namespace vorn::test
