/*
 * Exercises the SQLite wrapper against real files in a temporary folder. The fixture opens the
 * database with CreateTable as its setup callback and then attaches the test's thread, since
 * ThreadConnection gives a connection to attached threads only. Writes go through that connection,
 * and a transaction object that leaves scope without Commit rolls back. The last two tests do
 * without the fixture: one checks what Open refuses, the other makes chosen statements fail on a
 * bare connection.
 */
#include "server/store/sqlite/sqlite_database.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "server/store/sqlite/sqlite_connection.h"
#include "server/store/sqlite/sqlite_transaction.h"
#include "tests/support/temp_folder.h"

namespace vorn::test {
namespace {

using Result = CSqliteStatement::Result;

// IF NOT EXISTS lets this run again on a file that already has the table.
bool CreateTable(CSqliteConnection& connection) {
  return connection.Exec("CREATE TABLE IF NOT EXISTS t(k INTEGER PRIMARY KEY, u INTEGER, b BLOB)");
}

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Open(folder_.Path("t.db"), CreateTable));
    ASSERT_TRUE(db_.AttachThread());
  }
  void TearDown() override { db_.DetachThread(); }

  // Members are destroyed in reverse order, so the database object is gone before the folder that
  // holds its file.
  CTempFolder folder_;
  CSqliteDatabase db_{"t.db"};
};

TEST_F(SqliteDatabaseTest, EmptyBytesStayEmptyAndUnsignedSortsAsUnsigned) {
  CSqliteConnection* c = db_.ThreadConnection();
  ASSERT_NE(c, nullptr);
  {
    CSqliteTransaction transaction(c, CSqliteTransaction::kWrite);
    // Read as signed 32-bit numbers, 0x80000000 and 0xFFFFFFFF would be negative and sorting by u
    // would give 1, 3, 2; as unsigned it gives 2, 1, 3. The explicit length 2 keeps the byte after
    // the embedded zero.
    for (auto [k, u, b] : {std::tuple{1, 0x80000000u, std::string()},
                           std::tuple{2, 0x7FFFFFFFu, std::string("\0x", 2)},
                           std::tuple{3, 0xFFFFFFFFu, std::string("z")}}) {
      CSqliteStatement insert = c->Prepare("INSERT INTO t VALUES (?1, ?2, ?3)");
      insert.BindInt(1, k).BindUnsigned(2, u).BindBytes(3, b);
      ASSERT_TRUE(insert.Run()) << c->LastError();
    }
    ASSERT_TRUE(transaction.Commit());
  }
  // A reconnect reads from the file, not from a cache.
  db_.DetachThread();
  ASSERT_TRUE(db_.AttachThread());
  c = db_.ThreadConnection();
  CSqliteStatement rows = c->Prepare("SELECT k, u, b, b IS NULL FROM t ORDER BY u");
  std::vector<int32_t> order;
  while (rows.Step() == Result::kRow) {
    order.push_back(rows.ColumnInt(0));
    // SQLite's C API returns a null pointer for a zero-length blob as well as for NULL, so the
    // query itself has to ask which one was stored.
    EXPECT_EQ(rows.ColumnInt(3), 0) << "stored as NULL";
    if (rows.ColumnInt(0) == 1) {
      EXPECT_EQ(rows.ColumnBytes(2), "");
      EXPECT_EQ(rows.ColumnUnsigned(1), 0x80000000u);
    }
    if (rows.ColumnInt(0) == 2) {
      EXPECT_EQ(rows.ColumnBytes(2), std::string("\0x", 2));
    }
  }
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 3}));
}

TEST_F(SqliteDatabaseTest, TransactionOutOfScopeRollsBack) {
  CSqliteConnection* c = db_.ThreadConnection();
  {
    CSqliteTransaction transaction(c, CSqliteTransaction::kWrite);
    ASSERT_TRUE(c->Exec("INSERT INTO t VALUES (9, 9, x'')"));
    // A nested transaction is refused rather than committing the outer one.
    CSqliteTransaction nested(c, CSqliteTransaction::kRead);
    EXPECT_FALSE(nested.IsActive());
  }
  CSqliteStatement count = c->Prepare("SELECT count(*) FROM t");
  // This is the connection that did the insert and would see even an uncommitted row, so 0 means
  // row 9 was really undone.
  ASSERT_EQ(count.Step(), Result::kRow);
  EXPECT_EQ(count.ColumnInt(0), 0);
}

TEST_F(SqliteDatabaseTest, AttachmentsNestAndStrangersGetNoConnection) {
  // SetUp attached once already: this makes two, the detach leaves one, and TearDown releases that
  // one.
  ASSERT_TRUE(db_.AttachThread());
  db_.DetachThread();
  EXPECT_TRUE(db_.IsThreadAttached());
  // A non-null start value, so that the nullptr below proves the thread stored its result.
  CSqliteConnection* from_stranger = reinterpret_cast<CSqliteConnection*>(1);
  std::string error;
  std::thread([&] {
    from_stranger = db_.ThreadConnection();
    error = LastStoreError();
  }).join();
  EXPECT_EQ(from_stranger, nullptr);
  EXPECT_EQ(error, "t.db: store call from a thread that is not attached");
  db_.Close();
  EXPECT_EQ(db_.ThreadConnection(), nullptr);
  EXPECT_NE(LastStoreError().find("closed"), std::string::npos);
}

TEST(SqliteOpenTest, FileThatIsNotADatabaseIsRefused) {
  CTempFolder folder;
  ASSERT_TRUE(folder.WriteFile("junk.dbf", std::string(4096, 'j')));
  CSqliteDatabase db("junk.dbf");
  EXPECT_FALSE(db.Open(folder.Path("junk.dbf"), CreateTable));
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(db.AttachThread());
  // The refused Open must not have overwritten the file with a fresh database.
  EXPECT_EQ(folder.ReadFile("junk.dbf"), std::string(4096, 'j'));
  CSqliteDatabase missing_folder("x");
  EXPECT_FALSE(missing_folder.Open(folder.Path("no/such/x.db"), CreateTable));
}

TEST(SqliteFaultHookTest, InjectedErrorFailsOnlyMatchingStatements) {
  CTempFolder folder;
  CSqliteConnection c;
  ASSERT_TRUE(c.Open(folder.Path("f.db"), true));
  ASSERT_TRUE(CreateTable(c));
  SetSqliteFaultHookForTesting(
      [](std::string_view sql) { return sql.find("INSERT") == 0 ? kSqliteConstraintError : 0; });
  EXPECT_FALSE(c.Prepare("INSERT INTO t VALUES (1, 1, x'')").Run());
  EXPECT_NE(c.LastError().find("constraint"), std::string::npos) << c.LastError();
  EXPECT_TRUE(c.Prepare("DELETE FROM t").Run());
  // The setter takes no connection, so the hook is not tied to `c`; left in place it could fail
  // the inserts of later tests.
  SetSqliteFaultHookForTesting(nullptr);
  EXPECT_TRUE(c.Prepare("INSERT INTO t VALUES (1, 1, x'')").Run());
}

}  // namespace
}  // namespace vorn::test
