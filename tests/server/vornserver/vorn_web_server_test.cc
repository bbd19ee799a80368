// The server object in-process, on a real program folder: what its start
// wires together that the black-box tests cannot reach over HTTP yet.

#include "server/vornserver/vorn_web_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/files.h"
#include "server/store/password_hash.h"
#include "server/store/sqlite/sqlite_connection.h"
#include "server/web/html/posted_html.h"
#include "tests/server/vornserver/server_harness.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

constexpr uint32_t kHome = 0x0100007F;  // 127.0.0.1

class VornWebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPasswordHashCost(MinimumPasswordHashCost());
    for (const char* sub : {"web", "templates", "database", "log", "upload", "files"}) {
      CreateFolder(temp_.Path(sub));
    }
    uint16_t port = test::PickFreePort();
    temp_.WriteFile("config.xml", "<CONFIG><SERVER><PORT>" + std::to_string(port) +
                                      "</PORT><ADMIN_DIGEST>" + test::DigestHex("pw") +
                                      "</ADMIN_DIGEST></SERVER></CONFIG>");
    ASSERT_TRUE(database_.Open(temp_.Path("database/system.dbf")));
    ASSERT_TRUE(database_.AttachThread());
  }
  void TearDown() override {
    database_.DetachThread();
    database_.Close();
    SetPasswordHashCost(kDefaultPasswordHashCost);
  }

  test::CTempFolder temp_;
  CSystemDatabase database_;
};

// An image uploaded during a session and never attached to a document or
// comment goes when the session ends; one the session no longer lists
// stays.
TEST_F(VornWebServerTest, EndedSessionDeletesItsUnattachedImages) {
  CVORNWebServer server(temp_.path(), &database_);
  ASSERT_TRUE(server.Start());
  const std::string png = "\x89PNG\r\n\x1a\nfake";
  int32_t kept = server.image_store().AddResource(png.data(), png.size(), kImagePng, kOwnerNone, 0);
  int32_t dropped =
      server.image_store().AddResource(png.data(), png.size(), kImagePng, kOwnerNone, 0);
  ASSERT_NE(kept, 0);
  ASSERT_NE(dropped, 0);
  std::string dropped_path;
  int32_t type = 0;
  ASSERT_TRUE(server.image_store().GetResourcePath(dropped, &dropped_path, &type));
  ASSERT_TRUE(FileExists(dropped_path));

  COnlineUser* user = server.online_users().Login("admin", "pw");
  ASSERT_NE(user, nullptr);
  CSessionInfo record;
  record.online_user = COnlineUserRef::Adopt(user);
  std::string id = server.sessions().CreateSession(std::move(record), kHome);
  ASSERT_FALSE(id.empty());
  server.sessions().AddSessionImage(id, dropped);
  EXPECT_TRUE(server.sessions().RemoveSession(id));

  EXPECT_FALSE(server.image_store().GetResourcePath(dropped, &dropped_path, &type));
  EXPECT_FALSE(FileExists(dropped_path));
  std::string kept_path;
  EXPECT_TRUE(server.image_store().GetResourcePath(kept, &kept_path, &type));
  server.Stop();
}

// Stop drops the sessions the same way, before "Server shutdown".
TEST_F(VornWebServerTest, StopEndsEverySessionAndLogsInOrder) {
  CVORNWebServer server(temp_.path(), &database_);
  ASSERT_TRUE(server.Start());
  const std::string gif = "GIF89a";
  int32_t image =
      server.image_store().AddResource(gif.data(), gif.size(), kImageGif, kOwnerNone, 0);
  COnlineUser* user = server.online_users().Login("admin", "pw");
  ASSERT_NE(user, nullptr);
  CSessionInfo record;
  record.online_user = COnlineUserRef::Adopt(user);
  std::string id = server.sessions().CreateSession(std::move(record), kHome);
  server.sessions().AddSessionImage(id, image);
  server.Stop();
  EXPECT_EQ(server.sessions().size(), 0u);
  EXPECT_EQ(user->ref_count(), 0);
  std::string path;
  int32_t type = 0;
  EXPECT_FALSE(server.image_store().GetResourcePath(image, &path, &type));
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(temp_.Path("log"), &names));
  ASSERT_EQ(names.size(), 1u);
  std::string log = temp_.ReadFile("log/" + names[0]);
  size_t start = log.find(" Server start\r\n");
  size_t shutdown = log.find(" Server shutdown\r\n");
  ASSERT_NE(start, std::string::npos) << log;
  EXPECT_LT(start, shutdown) << log;
}

// A failed database step lands in the server's log, where an operator looks
// for it afterwards.
TEST_F(VornWebServerTest, StoreFailuresAreLogged) {
  std::string log;
  {
    CVORNWebServer server(temp_.path(), &database_);
    ASSERT_TRUE(server.Start());
    SetSqliteFaultHookForTesting([](std::string_view sql) {
      return sql.substr(0, 22) == "INSERT INTO TAG_RECORD" ? kSqliteConstraintError : 0;
    });
    EXPECT_EQ(server.tags().GetTagId("tag", false), 0);
    SetSqliteFaultHookForTesting(nullptr);
    server.Stop();
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(temp_.Path("log"), &names));
    ASSERT_EQ(names.size(), 1u);
    log = temp_.ReadFile("log/" + names[0]);
  }
  EXPECT_NE(log.find(" Store error: system.dbf: inserting a tag failed: "), std::string::npos)
      << log;
  EXPECT_LT(log.find(" Store error: "), log.find(" Server shutdown\r\n")) << log;
}

// An account without a password is refused like an unknown name: after a
// check against the decoy hash, whatever password is tried, so the time
// of the answer does not tell which accounts have none.
TEST_F(VornWebServerTest, AnAccountWithoutAPasswordIsRefusedAfterTheDecoyCheck) {
  CVORNWebServer server(temp_.path(), &database_);
  ASSERT_TRUE(server.Start());
  USER_INFO_RECORD record;
  record.name = u"nopass";
  ASSERT_NE(server.user_store().AddUser(record), 0);
  record.name = u"haspass";
  int32_t with = server.user_store().AddUser(record);
  ASSERT_NE(with, 0);
  ASSERT_TRUE(server.user_store().SetPassword(with, "right"));

  struct Case {
    const char* name;
    const char* password;
    long decoys;  // decoy checks the refusal costs
  };
  const Case cases[] = {
      {"nopass", nullptr, 1}, {"nopass", "", 1},       {"nopass", "x", 1},
      {"nobody", "x", 1},     {"haspass", "wrong", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + (c.password == nullptr ? "(none)" : c.password));
    const long before = server.accounts().decoy_checks();
    EXPECT_EQ(server.online_users().Login(c.name, c.password), nullptr);
    EXPECT_EQ(server.accounts().decoy_checks() - before, c.decoys);
  }
  COnlineUser* user = server.online_users().Login("haspass", "right");
  ASSERT_NE(user, nullptr);
  user->Release();
  server.Stop();
}

// A route that nobody said how to guard is no route that only reads: every
// row of the table as the server binds it names its guard, and a row that
// names none stops the start.
TEST_F(VornWebServerTest, EveryRouteNamesItsGuard) {
  {
    CVORNWebServer server(temp_.path(), &database_);
    ASSERT_TRUE(server.Start());
    ASSERT_GE(server.routes().size(), 54u);
    for (const RouteEntry& route : server.routes()) {
      EXPECT_NE(route.guard, GuardRule::kUnset) << route.path;
      EXPECT_NE(route.handler, nullptr) << route.path;
    }
    server.Stop();
  }
  CVORNWebServer server(temp_.path(), &database_);
  CCrossSiteGuardDispatch handler(nullptr, GuardRule::kNone);
  server.AddRoutes({{.path = "/forgotten", .handler = &handler}});
  EXPECT_FALSE(server.Start());
  server.Stop();
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(temp_.Path("log"), &names));
  std::string log;
  for (const std::string& name : names) log += temp_.ReadFile("log/" + name);
  EXPECT_NE(log.find(" Route /forgotten names no guard"), std::string::npos) << log;
}

// A picture or a link in posted text may not name a command of any route,
// however it is written: the route table judges the address as a browser
// resolves it, under any host name.
TEST_F(VornWebServerTest, PostedAddressesNamingACommandAreRefused) {
  CVORNWebServer server(temp_.path(), &database_);
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* address;
    bool command;
  };
  const Case cases[] = {
      {"/project/2/store_tm?sl=1&tl=2&src=X&tar=f&type=1", true},
      {"/project/2/remove_tm?sl=1&tl=2&record=1", true},
      {"http://vorn.lan:9001/project/2/new_mt_database?src=1&tar=2", true},
      {"http://elsewhere.example/project/2/remove_tm", true},
      {"//vorn.lan/project/2/remove_tm", true},
      {"project/2/remove_tm?record=1", true},
      {"../project/2/remove_tm?record=1", true},
      {"/project/2/./remove_tm", true},
      {"/project/2/x/../remove_tm", true},
      {"/project/2/%72emove_tm", true},
      {"/project/2/remove_tm#top", true},
      {"&#47;project&#47;2&#47;remove_tm", true},
      {"\\project\\2\\remove_tm", true},
      {"http:project/2/remove_tm", true},
      // Whatever no handler reads as one page or command is refused too.
      {"/project/2%2Fremove_tm", true},
      {"/project/2/REMOVE_TM", true},
      {"/project/2//remove_tm", true},
      // Other routes' commands.
      {"/logout", true},
      {"/login?username=a&password=b", true},
      {"/add_user?username=x&usertype=2", true},
      {"/set_password?password=x", true},
      {"/remove_article?id=1", true},
      {"/add%5Fuser?username=x", true},
      {"/homepage?sid=1", true},
      {"/send_message?group=public&content=x", true},
      // Pages and pictures.
      {"/project/2", false},
      {"/project/2?x/remove_tm", false},
      {"/project/2/browse_tm?src=1&tar=2&type=0", false},
      {"/upload/image/5", false},
      {"/articles/3", false},
      {"/message/public", false},
      {"/login", false},
      {"/home?start", false},
      {"https://example.com/docs/remove_tm", false},
      {"https://example.com/a.png", false},
  };
  for (const Case& c : cases) {
    struct Form {
      const char* html;
      const char* refusal;
    };
    for (const Form& form : {Form{"<img src=\"%s\">", kHtmlCommandMessage},
                             Form{"<a href=\"%s\">x</a>", kHtmlCommandMessage},
                             Form{"<img srcset=\"%s 2x\">", kHtmlPictureMessage}}) {
      char html[512];
      std::snprintf(html, sizeof(html), form.html, c.address);
      std::set<int> images;
      EXPECT_EQ(CheckPostedHtml(&images, html, nullptr), c.command ? form.refusal : nullptr)
          << html;
    }
  }
  server.Stop();
  // Without a route table nothing is judged by it.
  std::set<int> images;
  EXPECT_EQ(CheckPostedHtml(&images, "<img src=\"/project/2/remove_tm\">", nullptr), nullptr);
}

}  // namespace
}  // namespace vorn
