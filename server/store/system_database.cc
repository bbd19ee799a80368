/*
 * Prepares the system database's schema and supplies the shared building blocks for changing it.
 * Open creates or checks the tables, then adds the page schema, each in its own write transaction.
 * Later writes go through RunWriteTransaction, which takes the thread's connection, runs the
 * caller's steps and commits, or reports why it could not. New rows draw their ids from a stored
 * sequence, and the encode and decode helpers turn id lists into byte strings and back.
 */
#include "server/store/system_database.h"

#include <climits>

#include "server/store/sqlite/sqlite_connection.h"
#include "server/store/sqlite/sqlite_transaction.h"
#include "server/store/system_database_format.h"
#include "shared/binary_io.h"

namespace vorn {
namespace {

// Failure gives -1 because 0 is a meaningful answer here: no application id, or no tables. The
// statement is reset on return, so its read does not linger into the next transaction.
int32_t PragmaValue(CSqliteConnection& connection, const char* sql) {
  CSqliteStatement statement = connection.Prepare(sql);
  if (statement.Step() != CSqliteStatement::Result::kRow) return -1;
  return statement.ColumnInt(0);
}

bool TableExists(CSqliteConnection& connection, const char* name) {
  CSqliteStatement statement =
      connection.Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  statement.BindText(1, name);
  return statement.Step() == CSqliteStatement::Result::kRow;
}

// The indexes and kept counts of the pages, on a new file and on one an
// earlier server wrote.
bool AddPageSchema(CSqliteConnection& connection) {
  CSqliteTransaction transaction(&connection, CSqliteTransaction::kWrite);
  if (!transaction.IsActive()) return false;
  // Asked before the schema runs, as a table created by it would no longer look new. If filling
  // the counts fails, the early return rolls everything back and the next Open starts over.
  const bool counts_are_new = !TableExists(connection, kCommentCountTable);
  if (!connection.Exec(kSystemDatabasePageSchema)) return false;
  if (counts_are_new && !connection.Exec(kFillCommentCounts)) return false;
  return transaction.Commit();
}

// Creates the tables in a new file, or checks the marks of an existing one.
bool SetUpSystemSchema(CSqliteConnection& connection) {
  int32_t application_id = PragmaValue(connection, "PRAGMA application_id");
  int32_t tables =
      PragmaValue(connection, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  if (application_id < 0 || tables < 0) return false;
  // Both must be zero: a file with tables but no application id belongs to something else and goes
  // on to the mark check below.
  if (application_id == 0 && tables == 0) {
    CSqliteTransaction transaction(&connection, CSqliteTransaction::kWrite);
    if (!transaction.IsActive() || !connection.Exec(kSystemDatabaseSchema)) return false;
    return transaction.Commit();
  }
  if (application_id != kSystemDatabaseApplicationId) {
    connection.SetError("the file is not a system database");
    return false;
  }
  if (PragmaValue(connection, "PRAGMA user_version") != kSystemDatabaseVersion) {
    connection.SetError("the file has an unknown schema version");
    return false;
  }
  return true;
}

}  // namespace

bool CSystemDatabase::Open(const std::string& path) {
  return database_.Open(path, [](CSqliteConnection& connection) {
    return SetUpSystemSchema(connection) && AddPageSchema(connection);
  });
}

// Produces texts such as "system.dbf: SetConstVariable failed: object ids are used up".
void CSystemDatabase::ReportFailure(CSqliteConnection* connection, std::string_view operation) {
  if (connection == nullptr) return;  // already reported: not attached
  std::string text = database_.name() + ": ";
  text += operation;
  text += " failed: ";
  text += connection->LastError();
  ReportStoreError(text);
}

// False means either no such row or a failed query; *value is untouched in both cases.
bool GetConstVariable(CSqliteConnection* connection, int32_t id, int32_t* value) {
  CSqliteStatement statement =
      connection->Prepare("SELECT value FROM CONST_VARIABLE WHERE id = ?1");
  statement.BindInt(1, id);
  if (statement.Step() != CSqliteStatement::Result::kRow) return false;
  *value = statement.ColumnInt(0);
  return true;
}

bool RunWriteTransaction(CSystemDatabase* database, std::string_view operation,
                         const std::function<bool(CSqliteConnection*)>& steps) {
  CSqliteConnection* connection = database->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  // Without a connection the transaction is inactive, so steps never receives null. When steps
  // returns false, the transaction's destructor undoes its changes after the failure is reported.
  if (transaction.IsActive() && steps(connection) && transaction.Commit()) return true;
  database->ReportFailure(connection, operation);
  return false;
}

bool SetConstVariable(CSystemDatabase* database, int32_t id, int32_t value) {
  return RunWriteTransaction(database, "SetConstVariable", [&](CSqliteConnection* c) {
    {
      CSqliteStatement update = c->Prepare("UPDATE CONST_VARIABLE SET value = ?2 WHERE id = ?1");
      update.BindInt(1, id).BindInt(2, value);
      if (!update.Run()) return false;
    }
    // SQLite counts matched rows even if the value stays the same, so 0 means the id has no row
    // yet. The surrounding write transaction keeps another connection from inserting one in
    // between.
    if (c->Changes() > 0) return true;
    int32_t oid = NextObjectId(c);
    CSqliteStatement insert = c->Prepare(
        "INSERT INTO CONST_VARIABLE (oid, id, value, text, data)"
        " VALUES (?1, ?2, ?3, '', NULL)");
    insert.BindInt(1, oid).BindInt(2, id).BindInt(3, value);
    return oid != 0 && insert.Run();
  });
}

// Call within a write transaction, so that no other connection can advance the sequence between
// the update and the read, and a rollback returns the id. With last_oid at 2147483646 the call
// returns 2147483647; the next one matches no row and returns 0, which is never a valid id.
int32_t NextObjectId(CSqliteConnection* connection) {
  {
    CSqliteStatement update = connection->Prepare(
        "UPDATE object_sequence SET last_oid = last_oid + 1"
        " WHERE id = 1 AND last_oid < 2147483647");
    if (!update.Run()) return 0;
  }
  if (connection->Changes() != 1) {
    connection->SetError("object ids are used up");
    return 0;
  }
  CSqliteStatement read = connection->Prepare("SELECT last_oid FROM object_sequence WHERE id = 1");
  if (read.Step() != CSqliteStatement::Result::kRow) return 0;
  return read.ColumnInt(0);
}

std::string EncodeMemberPairs(const std::vector<MemberPair>& pairs) {
  std::string bytes;
  BinaryWriter writer(&bytes);
  for (const MemberPair& pair : pairs) {
    // The cast keeps the bit pattern, so negative numbers survive: -1 is written as 4294967295.
    writer.WriteInt32(static_cast<uint32_t>(pair.first));
    writer.WriteInt32(static_cast<uint32_t>(pair.second));
  }
  return bytes;
}

std::vector<MemberPair> DecodeMemberPairs(std::string_view bytes) {
  std::vector<MemberPair> pairs;
  BinaryReader reader(bytes);
  // Takes whole 8-byte pairs and ignores a shorter tail: 20 bytes give two pairs, with the last 4
  // bytes unread. Empty input gives an empty list.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    int32_t first = 0, second = 0;
    reader.ReadInt32(&first);
    reader.ReadInt32(&second);
    pairs.emplace_back(first, second);
  }
  return pairs;
}

std::string EncodeIdArray(const std::vector<int32_t>& ids) {
  std::string bytes;
  BinaryWriter writer(&bytes);
  for (int32_t id : ids) writer.WriteInt32(static_cast<uint32_t>(id));
  return bytes;
}

std::vector<int32_t> DecodeIdArray(std::string_view bytes) {
  std::vector<int32_t> ids;
  BinaryReader reader(bytes);
  // The same rule with 4-byte ids: 10 bytes give two ids and leave 2 bytes unread.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    int32_t id = 0;
    reader.ReadInt32(&id);
    ids.push_back(id);
  }
  return ids;
}

}  // namespace vorn
