// One SQLite connection and the statements prepared on it.
//
// This folder is the only code that includes <sqlite3.h>; the stores speak
// to SQLite through the classes below. Every value reaches SQL as a bound
// parameter: statement texts are fixed strings in the stores' code, never
// built from data.
//
// Value forms used by the stores:
//   int32 (ids, states)          INTEGER, the signed 32-bit value
//   uint32 (packed times, IPv4)  INTEGER, the value 0..4294967295, so that
//                                stamps from 2042 on (bit 31 set) sort after
//                                older ones
//   int64 (message ids)          INTEGER
//   text / byte string           BLOB that is never NULL: an empty value is
//                                a zero-length blob and reads back empty
//
// A connection belongs to one thread (CSqliteDatabase hands each attached
// thread its own) and is not thread-safe. Statements are prepared once per
// connection and cached by their text; a CSqliteStatement is one use of a
// cached statement and resets it (bindings cleared) when it goes out of
// scope, so a statement can never be left half-stepped.

#ifndef VORN_SERVER_STORE_SQLITE_SQLITE_CONNECTION_H_
#define VORN_SERVER_STORE_SQLITE_SQLITE_CONNECTION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace vorn {

// How long a writer waits for another connection's write transaction
// before its step fails, in milliseconds.
constexpr int kSqliteBusyTimeoutMs = 10000;

class CSqliteConnection;

// One use of a prepared statement. Binding indexes start at 1 (or are the
// ?NNN numbers written in the statement). A failed bind is remembered and
// makes the first Step fail.
class CSqliteStatement {
 public:
  enum class Result { kRow, kDone, kError };

  CSqliteStatement(CSqliteConnection* connection, sqlite3_stmt* stmt);
  ~CSqliteStatement();
  CSqliteStatement(CSqliteStatement&& other) noexcept;
  CSqliteStatement(const CSqliteStatement&) = delete;
  CSqliteStatement& operator=(const CSqliteStatement&) = delete;
  CSqliteStatement& operator=(CSqliteStatement&&) = delete;

  // False when the statement could not be prepared; every step then fails.
  bool IsValid() const { return stmt_ != nullptr; }

  CSqliteStatement& BindInt(int index, int32_t value);
  CSqliteStatement& BindUnsigned(int index, uint32_t value);
  CSqliteStatement& BindInt64(int index, int64_t value);
  // Binds the bytes as a blob; an empty view binds a zero-length blob, never
  // NULL.
  CSqliteStatement& BindBytes(int index, std::string_view bytes);
  // Binds UTF-8 text; an empty view binds '' , never NULL.
  CSqliteStatement& BindText(int index, std::string_view text);

  Result Step();
  // Steps once and expects the statement to finish (an INSERT, UPDATE or
  // DELETE): true for kDone.
  bool Run();

  int32_t ColumnInt(int column) const;
  uint32_t ColumnUnsigned(int column) const;
  int64_t ColumnInt64(int column) const;
  // The bytes of a blob or text column; NULL reads as empty.
  std::string ColumnBytes(int column) const;

 private:
  CSqliteConnection* connection_;
  sqlite3_stmt* stmt_;
  bool bind_failed_ = false;
  bool stepped_ = false;
};

class CSqliteConnection {
 public:
  CSqliteConnection() = default;
  ~CSqliteConnection();
  CSqliteConnection(const CSqliteConnection&) = delete;
  CSqliteConnection& operator=(const CSqliteConnection&) = delete;

  // Opens `path` (UTF-8) read-write, creating the file when `create` is set.
  // WAL journal, full synchronous commits, the busy time-out, foreign keys
  // off. False (with LastError set) when the file cannot be opened or is not
  // an SQLite database.
  bool Open(const std::string& path, bool create);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  // Runs one or more statements without parameters (schema, pragmas).
  bool Exec(const char* sql);

  // A use of the statement with this text, prepared on first use.
  CSqliteStatement Prepare(const char* sql);

  int64_t LastInsertRowId() const;
  // Rows changed by the last finished INSERT, UPDATE or DELETE.
  int Changes() const;
  // True while a transaction is open on this connection.
  bool InTransaction() const;

  // The text of the last failure on this connection.
  const std::string& LastError() const { return last_error_; }
  void SetError(std::string text);
  void SetErrorFromSqlite(const char* what);

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::string last_error_;
};

// Fault injection for tests. While a hook is set, every Step of a statement
// asks it first with the statement's text; a result other than 0 is taken as
// that SQLite result code (for example 19, a constraint violation) and the
// step fails without running. Thread-safe; set and clear it while no store
// call is running.
using SqliteFaultHook = std::function<int(std::string_view sql)>;
void SetSqliteFaultHookForTesting(SqliteFaultHook hook);

// SQLite's result code for a constraint violation (unique key), for hooks.
constexpr int kSqliteConstraintError = 19;

}  // namespace vorn

#endif  // VORN_SERVER_STORE_SQLITE_SQLITE_CONNECTION_H_
