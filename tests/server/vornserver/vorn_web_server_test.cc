// The server object in-process, on a real program folder: what its start
// wires together that the black-box tests cannot reach over HTTP yet.

#include "server/vornserver/vorn_web_server.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "server/store/password_hash.h"
#include "server/store/sqlite/sqlite_connection.h"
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

}  // namespace
}  // namespace vorn
