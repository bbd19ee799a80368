// A system.dbf in a fresh temporary folder, opened and attached on the
// test's thread, with a cheap password hash so that tests may set many
// passwords. Reopen() closes and opens the real file again, as a restart
// does.

#ifndef VORN_TESTS_SERVER_STORE_STORE_FIXTURE_H_
#define VORN_TESTS_SERVER_STORE_STORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/store/password_hash.h"
#include "server/store/sqlite/sqlite_connection.h"
#include "server/store/system_database.h"
#include "tests/support/temp_folder.h"

namespace vorn::test {

class SystemDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPasswordHashCost(MinimumPasswordHashCost());
    Reopen();
  }
  void TearDown() override {
    SetSqliteFaultHookForTesting(nullptr);
    CloseDatabase();
    SetPasswordHashCost(kDefaultPasswordHashCost);
  }

  void CloseDatabase() {
    if (db_ == nullptr) return;
    db_->DetachThread();
    db_->Close();
    db_.reset();
  }

  // Closes the database (when open) and opens the same file again.
  void Reopen() {
    CloseDatabase();
    db_ = std::make_unique<CSystemDatabase>();
    ASSERT_TRUE(db_->Open(DatabasePath()));
    ASSERT_TRUE(db_->AttachThread());
  }

  std::string DatabasePath() const { return folder_.Path("system.dbf"); }

  // Makes every statement whose text starts with `prefix` fail as a unique
  // key violation would.
  static void FailStatementsStartingWith(std::string prefix) {
    SetSqliteFaultHookForTesting([prefix](std::string_view sql) {
      return sql.substr(0, prefix.size()) == prefix ? kSqliteConstraintError : 0;
    });
  }
  static void StopFailing() { SetSqliteFaultHookForTesting(nullptr); }

  // Runs `sql` with one integer result on a connection of its own.
  int64_t QueryInt(const std::string& sql) {
    CSqliteConnection connection;
    EXPECT_TRUE(connection.Open(DatabasePath(), false));
    CSqliteStatement statement = connection.Prepare(sql.c_str());
    EXPECT_EQ(statement.Step(), CSqliteStatement::Result::kRow) << sql;
    return statement.ColumnInt64(0);
  }
  bool ExecRaw(const std::string& sql) {
    CSqliteConnection connection;
    EXPECT_TRUE(connection.Open(DatabasePath(), false));
    return connection.Exec(sql.c_str());
  }

  CTempFolder folder_;
  std::unique_ptr<CSystemDatabase> db_;
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_STORE_STORE_FIXTURE_H_
