// database/system.dbf: the object database of accounts, groups, tags,
// images and documents (schema in system_database_format.h).
//
// The server owns one CSystemDatabase and hands it to each store. Open runs
// on the main thread before the stores load; a file that cannot be opened or
// is not this database makes Open fail (the program then ends with -1).
// Threads attach and detach as described in sqlite/sqlite_database.h; every
// store operation runs on the calling thread's connection as one
// transaction (commit on success, read-only operations included; rollback on
// every failure).
//
// Thread-safety: as CSqliteDatabase. The helpers below run on the calling
// thread's connection and expect the caller's transaction to be open, except
// SetConstVariable, which is a transaction of its own.

#ifndef VORN_SERVER_STORE_SYSTEM_DATABASE_H_
#define VORN_SERVER_STORE_SYSTEM_DATABASE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/store/sqlite/sqlite_database.h"

namespace vorn {

class CSqliteConnection;

class CSystemDatabase {
 public:
  CSystemDatabase() : database_("system.dbf") {}

  // Opens `path` (normally <program folder>database/system.dbf), creating
  // the file and its tables when it does not exist; the folder must exist.
  bool Open(const std::string& path);
  void Close() { database_.Close(); }
  bool IsOpen() const { return database_.IsOpen(); }

  bool AttachThread() { return database_.AttachThread(); }
  void DetachThread() { database_.DetachThread(); }
  bool IsThreadAttached() const { return database_.IsThreadAttached(); }
  // The calling thread's connection; null (reported) when not attached.
  CSqliteConnection* ThreadConnection() { return database_.ThreadConnection(); }

  CSqliteDatabase& database() { return database_; }

  // Reports the connection's last error as the failure of `operation`.
  void ReportFailure(CSqliteConnection* connection, std::string_view operation);

 private:
  CSqliteDatabase database_;
};

// Runs `steps` as one write transaction on the calling thread's
// connection: committed when they return true; otherwise rolled back and
// reported as the failure of `operation`. False also when the thread has no
// connection or the transaction cannot begin.
bool RunWriteTransaction(CSystemDatabase* database, std::string_view operation,
                         const std::function<bool(CSqliteConnection*)>& steps);

// Reads counter `id` of CONST_VARIABLE into `*value`; false (and `*value`
// unchanged) when it has no row or the read fails. Inside the caller's
// transaction.
bool GetConstVariable(CSqliteConnection* connection, int32_t id, int32_t* value);
// Updates or inserts counter `id` in a transaction of its own.
bool SetConstVariable(CSystemDatabase* database, int32_t id, int32_t value);

// The next object id of the one sequence, or 0 when the sequence would pass
// INT32_MAX or the update fails. Inside the caller's write transaction, so
// a rolled-back insert gives its id back unused.
int32_t NextObjectId(CSqliteConnection* connection);

// The member-pair and tag-id arrays of the schema.
using MemberPair = std::pair<int32_t, int32_t>;  // user id, role
std::string EncodeMemberPairs(const std::vector<MemberPair>& pairs);
// Trailing bytes that do not fill an element are ignored.
std::vector<MemberPair> DecodeMemberPairs(std::string_view bytes);
std::string EncodeIdArray(const std::vector<int32_t>& ids);
std::vector<int32_t> DecodeIdArray(std::string_view bytes);

}  // namespace vorn

#endif  // VORN_SERVER_STORE_SYSTEM_DATABASE_H_
