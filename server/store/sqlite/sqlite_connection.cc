/*
 * Keeps one SQLite handle with a cache of prepared statements and lends them out one use at a
 * time: Prepare returns a CSqliteStatement, the caller binds, steps and reads columns, and its
 * destructor readies the statement for the next use. The connection owns the sqlite3_stmt objects,
 * so a use must end before Close finalizes them. A failure comes back as a return value, with its
 * reason left in last_error_. A process-wide hook can make a statement's first step fail before
 * SQLite runs it.
 */
#include "server/store/sqlite/sqlite_connection.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace vorn {
namespace {

std::mutex g_hook_mutex;
SqliteFaultHook g_hook;               // GUARDED_BY(g_hook_mutex)
std::atomic<bool> g_hook_set{false};  // fast path: no lock when no hook

int InjectedFault(sqlite3_stmt* stmt) {
  if (!g_hook_set.load(std::memory_order_acquire)) return 0;
  // The hook is tested again under the lock because it may have been cleared since the flag was
  // read. It runs with the mutex held, so a hook must not step a statement or set another hook
  // itself.
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  if (!g_hook) return 0;
  const char* sql = sqlite3_sql(stmt);
  return g_hook(sql == nullptr ? std::string_view() : std::string_view(sql));
}

}  // namespace

void SetSqliteFaultHookForTesting(SqliteFaultHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_hook = std::move(hook);
  g_hook_set.store(static_cast<bool>(g_hook), std::memory_order_release);
}

// ---------------------------------------------------------------------------

CSqliteStatement::CSqliteStatement(CSqliteConnection* connection, sqlite3_stmt* stmt)
    : connection_(connection), stmt_(stmt) {}

// The source gives up its statement pointer, so its destructor does not reset a statement the new
// object is still using.
CSqliteStatement::CSqliteStatement(CSqliteStatement&& other) noexcept
    : connection_(other.connection_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_failed_(other.bind_failed_),
      stepped_(other.stepped_) {}

// Resets rather than finalizes, since the statement stays in the connection's cache. Clearing the
// bindings keeps one use's values from reaching the next.
CSqliteStatement::~CSqliteStatement() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// On an unprepared statement a bind does nothing, so a chain of binds needs no checks: Step then
// returns kError and LastError still holds the reason Prepare gave.
CSqliteStatement& CSqliteStatement::BindInt(int index, int32_t value) {
  if (stmt_ != nullptr && sqlite3_bind_int(stmt_, index, value) != SQLITE_OK) bind_failed_ = true;
  return *this;
}

// Widened first so the value stays positive: 3000000000 is stored as such, where BindInt would
// store -1294967296 and sort it before older stamps.
CSqliteStatement& CSqliteStatement::BindUnsigned(int index, uint32_t value) {
  return BindInt64(index, static_cast<int64_t>(value));
}

CSqliteStatement& CSqliteStatement::BindInt64(int index, int64_t value) {
  if (stmt_ != nullptr && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) bind_failed_ = true;
  return *this;
}

CSqliteStatement& CSqliteStatement::BindBytes(int index, std::string_view bytes) {
  // A null pointer would bind NULL; an empty value must stay an empty blob.
  static const char kEmpty[1] = {0};
  const char* data = bytes.empty() ? kEmpty : bytes.data();
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may die before Step.
  if (stmt_ != nullptr &&
      sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    bind_failed_ = true;
  return *this;
}

// Needed where the column holds TEXT, such as the names in sqlite_master: SQLite never treats a
// BLOB and a TEXT value as equal, so BindBytes would match no row there.
CSqliteStatement& CSqliteStatement::BindText(int index, std::string_view text) {
  static const char kEmpty[1] = {0};
  const char* data = text.empty() ? kEmpty : text.data();
  if (stmt_ != nullptr && sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT,
                                              SQLITE_UTF8) != SQLITE_OK)
    bind_failed_ = true;
  return *this;
}

CSqliteStatement::Result CSqliteStatement::Step() {
  if (stmt_ == nullptr) return Result::kError;
  if (bind_failed_) {
    connection_->SetError("a parameter could not be bound");
    return Result::kError;
  }
  // The hook is asked once per use, so a query that has begun returning rows is not interrupted by
  // it.
  if (!stepped_) {
    stepped_ = true;
    if (int code = InjectedFault(stmt_); code != 0) {
      connection_->SetError(std::string("injected fault ") + sqlite3_errstr(code) +
                            " in: " + sqlite3_sql(stmt_));
      return Result::kError;
    }
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Result::kRow;
  if (rc == SQLITE_DONE) return Result::kDone;
  connection_->SetErrorFromSqlite(sqlite3_sql(stmt_));
  return Result::kError;
}

// A returned row also counts as failure, and in that case LastError is not updated.
bool CSqliteStatement::Run() { return Step() == Result::kDone; }

// Columns count from 0, unlike bind indexes, and may be read only while the last Step returned
// kRow. NULL reads as 0.
int32_t CSqliteStatement::ColumnInt(int column) const {
  return static_cast<int32_t>(sqlite3_column_int64(stmt_, column));
}

uint32_t CSqliteStatement::ColumnUnsigned(int column) const {
  return static_cast<uint32_t>(sqlite3_column_int64(stmt_, column));
}

int64_t CSqliteStatement::ColumnInt64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string CSqliteStatement::ColumnBytes(int column) const {
  // sqlite3_column_blob before sqlite3_column_bytes, as SQLite asks.
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

// ---------------------------------------------------------------------------

CSqliteConnection::~CSqliteConnection() { Close(); }

bool CSqliteConnection::Open(const std::string& path, bool create) {
  Close();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails. The message belongs to that handle,
    // so it is copied before Close releases it.
    SetError(std::string("cannot open ") + path + ": " +
             (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    Close();
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kSqliteBusyTimeoutMs);
  // The journal pragma reads the file header, so a file that is not an
  // SQLite database fails here rather than at the first store call.
  if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
            " PRAGMA foreign_keys=OFF;")) {
    std::string error = last_error_;
    Close();
    last_error_ = path + ": " + error;
    return false;
  }
  return true;
}

void CSqliteConnection::Close() {
  // Statements go first: sqlite3_close_v2 would otherwise keep the database open until the last of
  // them is finalized.
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  statements_.clear();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

bool CSqliteConnection::Exec(const char* sql) {
  if (db_ == nullptr) {
    SetError("connection is not open");
    return false;
  }
  char* message = nullptr;
  // Execution stops at the first failing statement and earlier ones keep their effect, unless the
  // caller has opened a transaction around the batch.
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SetError(message != nullptr ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return false;
  }
  return true;
}

CSqliteStatement CSqliteConnection::Prepare(const char* sql) {
  if (db_ == nullptr) {
    SetError("connection is not open");
    return CSqliteStatement(this, nullptr);
  }
  // Two live uses of the same text would share one sqlite3_stmt, and the end of either would reset
  // the other. End one use before preparing the same text again.
  auto found = statements_.find(sql);
  if (found != statements_.end()) return CSqliteStatement(this, found->second);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  // Text holding no statement, such as a lone comment, gives SQLITE_OK with a null stmt. Failures
  // are not cached, so a later call tries again.
  if (rc != SQLITE_OK || stmt == nullptr) {
    SetErrorFromSqlite(sql);
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return CSqliteStatement(this, nullptr);
  }
  statements_.emplace(sql, stmt);
  return CSqliteStatement(this, stmt);
}

int64_t CSqliteConnection::LastInsertRowId() const {
  return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

int CSqliteConnection::Changes() const { return db_ != nullptr ? sqlite3_changes(db_) : 0; }

// Asks SQLite itself, because some errors make it roll a transaction back on its own.
bool CSqliteConnection::InTransaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

void CSqliteConnection::SetError(std::string text) { last_error_ = std::move(text); }

void CSqliteConnection::SetErrorFromSqlite(const char* what) {
  std::string text = db_ != nullptr ? sqlite3_errmsg(db_) : "no connection";
  if (what != nullptr) {
    text += " in: ";
    text += what;
  }
  SetError(std::move(text));
}

}  // namespace vorn
