// The real server's start on database files that another database left or
// that lost their contents: the administrator reset of OPERATIONS.md, empty
// and missing database files.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "server/store/sqlite/sqlite_connection.h"
#include "tests/server/portal/message_harness.h"

namespace vorn::test {
namespace {

class DatabaseStartTest : public MessagePortalTest {
 protected:
  // The entries of a folder below the program folder whose names start
  // with `prefix`.
  std::vector<std::string> Entries(const std::string& sub, const std::string& prefix) {
    std::vector<std::string> names, found;
    ListFolder(server_.temp().Path(sub), &names);
    for (const std::string& name : names) {
      if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  bool Exists(const std::string& relative) { return FileExists(server_.temp().Path(relative)); }
};

// OPERATIONS.md resets the administrator by removing system.dbf. The new
// database hands out the old ids again, so the old team's mail and group
// files must not stay where the new accounts and groups would find them.
TEST_F(DatabaseStartTest, ANewSystemDatabaseInheritsNoMailAndNoGroupFiles) {
  int alice = AddUser("alice");
  int group = AddGroup("old project");
  ASSERT_EQ(Post(admin_, "/send_mail",
                 "title=secret&user_name=alice&content=" + Escape("<p>old team</p>"))
                .Body()
                .substr(0, 1),
            ">");
  // What the group's worker keeps, named by the group's id.
  const std::string group_file = "GROUP" + std::to_string(group) + ".DBF";
  ASSERT_TRUE(server_.temp().WriteFile("database/" + group_file, "old memories"));
  ASSERT_TRUE(server_.temp().WriteFile("files/VD1.dat", "old project file"));

  // OPERATIONS.md's steps: stop, remove system.dbf, a new digest, start.
  ASSERT_EQ(server_.StopServer(), 1);
  ASSERT_TRUE(RemoveFile(server_.temp().Path("database/system.dbf")));
  server_.WriteConfig("new password");
  ASSERT_TRUE(server_.StartServer());
  admin_ = Login("admin", "new password");
  ASSERT_FALSE(admin_.empty());

  EXPECT_EQ(AddUser("bob"), alice) << "the new database hands the old id out again";
  EXPECT_EQ(AddGroup("new project"), group);
  std::string bob = Login("bob", kFirstPassword);
  ASSERT_FALSE(bob.empty());
  EXPECT_EQ(Call(bob, "/new_mail").Body(), "");
  EXPECT_EQ(Marker(Call(bob, "/mail/inbox/list").Body(), "topic_list"), "");
  EXPECT_FALSE(Exists("database/" + group_file));
  EXPECT_FALSE(Exists("files/VD1.dat"));

  // Nothing is lost: it waits in a dated folder.
  std::vector<std::string> kept = Entries("database", "previous-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(server_.temp().ReadFile("database/" + kept[0] + "/" + group_file), "old memories");
  EXPECT_TRUE(Exists("database/" + kept[0] + "/message.dbf"));
  std::vector<std::string> kept_files = Entries("files", "previous-");
  ASSERT_EQ(kept_files.size(), 1u);
  EXPECT_EQ(server_.temp().ReadFile("files/" + kept_files[0] + "/VD1.dat"), "old project file");

  std::string log = StopAndReadLog();
  EXPECT_NE(log.find(" entries of database/ from an earlier database moved to database/" + kept[0] +
                     "/\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" Database: a new system.dbf is created: 1 entries of files/ from an earlier "
                     "database moved"
                     " to files/" +
                     kept_files[0] + "/\r\n"),
            std::string::npos)
      << log;
}

// A database file that exists but holds no table is kept aside and the log
// says so; a missing mail database is logged. Each case on a server that
// has run once with an account and a mail.
TEST_F(DatabaseStartTest, EmptyOrMissingDatabaseFilesAreKeptAsideAndLogged) {
  struct Case {
    const char* what;
    const char* file;
    enum { kEmpty, kNoTables, kMissing } damage;
    const char* logged;
  };
  const Case cases[] = {
      {"empty system.dbf", "system.dbf", Case::kEmpty,
       " Database: database/system.dbf holds no data: kept as "},
      {"system.dbf without tables", "system.dbf", Case::kNoTables,
       " Database: database/system.dbf holds no data: kept as "},
      {"empty message.dbf", "message.dbf", Case::kEmpty,
       " Database: database/message.dbf holds no data: kept as "},
      {"missing message.dbf", "message.dbf", Case::kMissing,
       " Database: database/message.dbf is missing: a new one is created, without the earlier mail "
       "and chat\r\n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddUser("user" + std::to_string(++round));
    ASSERT_EQ(server_.StopServer(), 1);
    const std::string log_before = server_.ReadLog();
    const std::string path = server_.temp().Path(std::string("database/") + c.file);
    for (const char* suffix : {"", "-wal", "-shm"}) RemoveFile(path + suffix);
    if (c.damage == Case::kEmpty) {
      ASSERT_TRUE(server_.temp().WriteFile(std::string("database/") + c.file, ""));
    }
    if (c.damage == Case::kNoTables) {
      CSqliteConnection connection;
      ASSERT_TRUE(connection.Open(path, true));
      ASSERT_TRUE(connection.Exec("PRAGMA user_version = 7"));
    }
    ASSERT_TRUE(server_.StartServer());
    ASSERT_EQ(server_.StopServer(), 1);
    std::string log = server_.ReadLog().substr(log_before.size());
    size_t at = log.find(c.logged);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LT(at, log.find(" Server start\r\n")) << log;
    if (c.damage != Case::kMissing) {
      // The damaged name that the log gives is there.
      size_t name = at + std::string(c.logged).size();
      std::string kept = log.substr(name, log.find(',', name) - name);
      EXPECT_TRUE(Exists(kept)) << kept;
      EXPECT_EQ(kept.rfind(std::string("database/") + c.file + ".damaged-", 0), 0u) << kept;
    }
    ASSERT_TRUE(server_.StartServer());
    admin_ = Login("admin", kAdminPassword);
    ASSERT_FALSE(admin_.empty());
  }
}

// Without a database folder the server can use, it ends with -1 and says
// why in its log, not only on its standard error.
TEST_F(DatabaseStartTest, AStartWithoutAUsableDatabaseFolderSaysWhyInTheLog) {
  ASSERT_EQ(server_.StopServer(), 1);
  const std::string log_before = server_.ReadLog();
  ASSERT_TRUE(RemoveTree(server_.temp().Path("database")));
  ASSERT_TRUE(server_.temp().WriteFile("database", "not a folder"));
  EXPECT_FALSE(server_.StartServer());
  EXPECT_EQ(server_.WaitExit(), 255);
  const std::string log = server_.ReadLog().substr(log_before.size());
  EXPECT_NE(log.find(" Server start failed: "), std::string::npos) << log;
}

}  // namespace
}  // namespace vorn::test
