/*
 * Checks what the system database keeps across a restart, which files it refuses to open, and how
 * member arrays and password fields are encoded. The first three tests use the fixture's real
 * file: they write through the attached connection, and Reopen or a separate raw connection shows
 * what reached the disk. Functions that take a connection are called inside a transaction that the
 * test opens itself. The remaining tests are pure conversions and need no database.
 */
#include "server/store/system_database.h"

#include <gtest/gtest.h>

#include "server/store/sqlite/sqlite_connection.h"
#include "server/store/sqlite/sqlite_transaction.h"
#include "tests/server/store/store_fixture.h"

namespace vorn::test {
namespace {

using SystemDatabaseFileTest = SystemDatabaseTest;

TEST_F(SystemDatabaseFileTest, CountersAndObjectIdsSurviveReopen) {
  int32_t value = 77;
  {
    // The block ends the read transaction before SetConstVariable is called, because a second
    // transaction on the same connection is refused.
    CSqliteConnection* c = db_->ThreadConnection();
    CSqliteTransaction transaction(c, CSqliteTransaction::kRead);
    EXPECT_FALSE(GetConstVariable(c, 11, &value));
    EXPECT_EQ(value, 77);  // a missing counter leaves the value alone
  }
  ASSERT_TRUE(SetConstVariable(db_.get(), 11, 5));
  ASSERT_TRUE(SetConstVariable(db_.get(), 11, 6));
  int32_t first;
  {
    CSqliteConnection* c = db_->ThreadConnection();
    CSqliteTransaction transaction(c, CSqliteTransaction::kWrite);
    first = NextObjectId(c);
    // NextObjectId reports failure as 0, so 0 is never a usable id.
    ASSERT_NE(first, 0);
    // The advanced sequence belongs to this transaction; without the commit it would roll back and
    // the reopened file would hand out `first` again.
    ASSERT_TRUE(transaction.Commit());
  }
  Reopen();
  // Reopen replaced the database object, so the connection has to be fetched from the new one.
  CSqliteConnection* c = db_->ThreadConnection();
  CSqliteTransaction transaction(c, CSqliteTransaction::kWrite);
  ASSERT_TRUE(GetConstVariable(c, 11, &value));
  EXPECT_EQ(value, 6);
  EXPECT_EQ(NextObjectId(c), first + 1);
  // Counter 11 was set twice, to 5 and then 6, and must still occupy one row. QueryInt uses its
  // own connection and sees committed data only, although a write transaction is open here.
  EXPECT_EQ(QueryInt("SELECT count(*) FROM CONST_VARIABLE"), 1);
}

TEST_F(SystemDatabaseFileTest, ObjectIdsStopBeforeInt32Max) {
  // One below the int32 maximum: the next id is 2147483647 itself, and the one after that is
  // refused with 0 instead of wrapping to a negative number. The raw update comes before the write
  // transaction because SQLite admits one writer at a time.
  ASSERT_TRUE(ExecRaw("UPDATE object_sequence SET last_oid = 2147483646"));
  CSqliteConnection* c = db_->ThreadConnection();
  CSqliteTransaction transaction(c, CSqliteTransaction::kWrite);
  EXPECT_EQ(NextObjectId(c), 2147483647);
  EXPECT_EQ(NextObjectId(c), 0);
}

TEST_F(SystemDatabaseFileTest, ForeignDatabasesAreRefused) {
  CloseDatabase();
  CSqliteConnection other;
  ASSERT_TRUE(other.Open(folder_.Path("other.db"), true));
  // A valid SQLite file, so it is refused for its contents, while the text file below is no
  // database at all. The same object then opens the right file, so a failed Open leaves it usable.
  ASSERT_TRUE(other.Exec("CREATE TABLE x(a)"));
  other.Close();
  CSystemDatabase db;
  EXPECT_FALSE(db.Open(folder_.Path("other.db")));
  ASSERT_TRUE(folder_.WriteFile("text.dbf", "hello, this is not a database"));
  EXPECT_FALSE(db.Open(folder_.Path("text.dbf")));
  EXPECT_TRUE(db.Open(DatabasePath()));  // our own file opens again
}

TEST(ArrayEncodingTest, PairsAndIdsAreLittleEndian) {
  // Each pair takes 8 bytes, two 32-bit numbers with the low byte first: -1 becomes ff ff ff ff
  // and 0x01020304 becomes 04 03 02 01.
  std::string bytes = EncodeMemberPairs({{1, 2}, {-1, 0x01020304}});
  EXPECT_EQ(bytes, std::string("\x01\0\0\0\x02\0\0\0\xff\xff\xff\xff\x04\x03\x02\x01", 16));
  EXPECT_EQ(DecodeMemberPairs(bytes), (std::vector<MemberPair>{{1, 2}, {-1, 0x01020304}}));
  EXPECT_TRUE(DecodeMemberPairs("").empty());
  EXPECT_EQ(DecodeIdArray(EncodeIdArray({5, 7})), (std::vector<int32_t>{5, 7}));
  // Five bytes hold one whole id and one byte over; the incomplete rest is dropped.
  EXPECT_EQ(DecodeIdArray(std::string("\x05\0\0\0\x01", 5)), std::vector<int32_t>{5});
}

TEST(PasswordHashTest, LegacyDigestsAndHexSetting) {
  // RFC 1321 test vectors.
  EXPECT_EQ(DigestField(LegacyPasswordDigest("abc")),
            std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16));
  PasswordDigest d;
  ASSERT_TRUE(ParseDigestHex("57EDF4A22BE3C955AC49DA2E2107B67A", &d));
  EXPECT_EQ(d, LegacyPasswordDigest("123456789012345678901234567890123456789012"
                                    "34567890123456789012345678901234567890"));
  // One digit short, 31 instead of 32; the next text has the right length but ends in a character
  // that is not a hex digit.
  EXPECT_FALSE(ParseDigestHex("57edf4a22be3c955ac49da2e2107b67", &d));
  EXPECT_FALSE(ParseDigestHex("57edf4a22be3c955ac49da2e2107b67g", &d));
  std::string legacy = DigestField(LegacyPasswordDigest("pw"));
  EXPECT_TRUE(CheckPasswordField(legacy, "pw"));
  EXPECT_FALSE(CheckPasswordField(legacy, "pW"));
  EXPECT_FALSE(CheckPasswordField(legacy, ""));
  EXPECT_TRUE(IsLegacyPasswordDigest(legacy));
  EXPECT_FALSE(IsLegacyPasswordDigest(std::string(16, '\0')));
  EXPECT_FALSE(CheckPasswordField("garbage", "pw"));
}

}  // namespace
}  // namespace vorn::test
