/*
 * Gives each thread its own connection to a shared database file, kept in a thread-local list and
 * found by the database object's serial number. Open checks the file and its schema over a
 * temporary connection, then publishes the path; AttachThread later opens that path for the
 * calling thread, and ThreadConnection looks the connection up for store calls. Close just clears
 * the open flag, leaving attached connections to their own threads. Failures go to a process-wide
 * sink and to a per-thread last-error text.
 */
#include "server/store/sqlite/sqlite_database.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "server/store/sqlite/sqlite_connection.h"

namespace vorn {
namespace {

// A serial is not reused as an address can be, so a slot left from a destroyed database cannot
// match a new object. Counting starts at 1, leaving 0 for an unset Attachment.
std::atomic<uint64_t> g_next_serial{1};

std::mutex g_sink_mutex;
StoreErrorSink g_sink;  // GUARDED_BY(g_sink_mutex); empty: stderr

thread_local std::string t_last_error;

struct Attachment {
  uint64_t serial = 0;
  int depth = 0;
  std::unique_ptr<CSqliteConnection> connection;
};

// The calling thread's connections, one per attached database. A thread
// attaches to one or two databases, so a vector is the fitting map.
thread_local std::vector<Attachment> t_attachments;

Attachment* FindAttachment(uint64_t serial) {
  for (Attachment& a : t_attachments)
    if (a.serial == serial) return &a;
  return nullptr;
}

}  // namespace

void SetStoreErrorSink(StoreErrorSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = std::move(sink);
}

// The sink is called with the mutex held, so it must not report a store error or replace the sink
// itself.
void ReportStoreError(std::string_view text) {
  t_last_error.assign(text);
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (g_sink) {
    g_sink(text);
  } else {
    std::fprintf(stderr, "store error: %.*s\n", static_cast<int>(text.size()), text.data());
  }
}

std::string LastStoreError() { return t_last_error; }
void ClearLastStoreError() { t_last_error.clear(); }

bool DatabaseFileHoldsNoSchema(const std::string& path) {
  const int64_t size = FileSizeOf(path);
  if (size < 0) return false;
  // An empty main file next to a write-ahead log that holds pages is a
  // database whose pages were never copied back: SQLite reads it whole.
  if (size == 0 && FileSizeOf(path + "-wal") <= 0) return true;
  sqlite3* db = nullptr;
  bool no_tables = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      no_tables = sqlite3_column_int(statement, 0) == 0;
    }
    sqlite3_finalize(statement);
  }
  // Runs after a failed open too, since SQLite may have allocated a handle that still has to be
  // released.
  sqlite3_close_v2(db);
  return no_tables;
}

CSqliteDatabase::CSqliteDatabase(std::string name)
    : name_(std::move(name)), serial_(g_next_serial.fetch_add(1)) {}

CSqliteDatabase::~CSqliteDatabase() { Close(); }

bool CSqliteDatabase::Open(const std::string& path, const SchemaSetup& setup) {
  Close();
  CSqliteConnection connection;
  if (!connection.Open(path, /*create=*/true)) {
    ReportStoreError(name_ + ": " + connection.LastError());
    return false;
  }
  if (setup && !setup(connection)) {
    ReportStoreError(name_ + ": " + path + " refused: " + connection.LastError());
    return false;
  }
  // The path is written before the release store, so a thread that sees IsOpen() true also sees
  // the finished path.
  path_ = path;
  open_.store(true, std::memory_order_release);
  return true;
}

void CSqliteDatabase::Close() { open_.store(false, std::memory_order_release); }

bool CSqliteDatabase::AttachThread() {
  // A nested attach just raises the count: two attaches give depth 2, the first detach leaves 1,
  // and the second reaches 0 and closes the connection.
  if (Attachment* a = FindAttachment(serial_)) {
    ++a->depth;
    return true;
  }
  if (!IsOpen()) {
    ReportStoreError(name_ + ": cannot attach a thread: the database is not open");
    return false;
  }
  auto connection = std::make_unique<CSqliteConnection>();
  if (!connection->Open(path_, /*create=*/false)) {
    ReportStoreError(name_ + ": cannot attach a thread: " + connection->LastError());
    return false;
  }
  t_attachments.push_back(Attachment{serial_, 1, std::move(connection)});
  return true;
}

void CSqliteDatabase::DetachThread() {
  for (auto it = t_attachments.begin(); it != t_attachments.end(); ++it) {
    if (it->serial != serial_) continue;
    // Erasing destroys the connection and invalidates the iterator, hence the immediate return. A
    // thread without an attachment falls through the loop unchanged.
    if (--it->depth == 0) t_attachments.erase(it);
    return;
  }
}

bool CSqliteDatabase::IsThreadAttached() const { return FindAttachment(serial_) != nullptr; }

CSqliteConnection* CSqliteDatabase::ThreadConnection() {
  Attachment* a = FindAttachment(serial_);
  if (a == nullptr) {
    ReportStoreError(name_ + ": store call from a thread that is not attached");
    return nullptr;
  }
  if (!IsOpen()) {
    ReportStoreError(name_ + ": store call after the database was closed");
    return nullptr;
  }
  // The slot keeps ownership; the pointer is good until this thread's last detach.
  return a->connection.get();
}

}  // namespace vorn
