// A database file shared by the server's threads, each through its own
// connection.
//
// Every thread that reaches a store attaches itself at its start and
// detaches at its end:
//
//   main thread       Open, AttachThread, load the stores ... DetachThread,
//                     Close
//   request threads   AttachThread in the engine's thread-start hook,
//                     DetachThread in its thread-end hook
//   other threads     (gateway readers, the window thread) the same, or a
//                     CSqliteThreadAttachment for the thread's whole body
//
// A store call from a thread that never attached (or after Close) finds no
// connection: ThreadConnection() returns null and reports
// "<name>: store call from a thread that is not attached" through the store
// error sink, and the store operation returns its failure value. Nothing is
// ever done on another thread's connection.
//
// Attachments nest per thread (a count): a thread may attach twice and then
// detaches twice; its connection closes at the last detach. A thread that
// ends without detaching has its connections closed by its thread-local
// clean-up.
//
// Thread-safety: Open and Close run on one thread while no other thread
// is attached; AttachThread, DetachThread, ThreadConnection and
// IsThreadAttached may be called by any thread at any time (each touches
// only the calling thread's own slot).

#ifndef VORN_SERVER_STORE_SQLITE_SQLITE_DATABASE_H_
#define VORN_SERVER_STORE_SQLITE_SQLITE_DATABASE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

class CSqliteConnection;

class CSqliteDatabase {
 public:
  // Sets up or checks the schema on a fresh connection; false refuses the
  // file. Runs once per Open.
  using SchemaSetup = std::function<bool(CSqliteConnection& connection)>;

  // `name` ("system.dbf", "message.dbf") prefixes every error text.
  explicit CSqliteDatabase(std::string name);
  ~CSqliteDatabase();
  CSqliteDatabase(const CSqliteDatabase&) = delete;
  CSqliteDatabase& operator=(const CSqliteDatabase&) = delete;

  // Opens (creating when missing) the file at `path` and runs `setup` on
  // it. False, with the reason reported, when the file cannot be opened, is
  // not an SQLite database or is refused by `setup`.
  bool Open(const std::string& path, const SchemaSetup& setup);
  // Makes every later ThreadConnection() fail; connections still attached
  // close at their detach.
  void Close();
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }

  // Opens the calling thread's connection (or counts one more attachment).
  // False when the database is not open or the connection cannot be opened.
  bool AttachThread();
  // Counts one attachment less; the last one closes the connection.
  void DetachThread();
  bool IsThreadAttached() const;

  // The calling thread's connection, or null (reported) when the thread is
  // not attached or the database is closed.
  CSqliteConnection* ThreadConnection();

 private:
  std::string name_;
  std::string path_;
  const uint64_t serial_;  // identifies this object in the threads' slots
  std::atomic<bool> open_{false};
};

// Attaches the calling thread for the lifetime of the object.
class CSqliteThreadAttachment {
 public:
  explicit CSqliteThreadAttachment(CSqliteDatabase& database)
      : database_(database), attached_(database.AttachThread()) {}
  ~CSqliteThreadAttachment() {
    if (attached_) database_.DetachThread();
  }
  CSqliteThreadAttachment(const CSqliteThreadAttachment&) = delete;
  CSqliteThreadAttachment& operator=(const CSqliteThreadAttachment&) = delete;
  bool IsAttached() const { return attached_; }

 private:
  CSqliteDatabase& database_;
  bool attached_;
};

// True when the file at `path` exists but holds no table: 0 bytes, or an
// SQLite database without any table (what a truncation or a creation cut
// short leaves). Opened, such a file would silently start as a new
// database. False for a missing file and for one that is not an SQLite
// database (Open refuses that one). Reads only; any thread.
bool DatabaseFileHoldsNoSchema(const std::string& path);

// Where store failures are reported (a database error, a call from a thread
// without a connection). The default writes one line to stderr; the server
// points it at its log. Thread-safe.
using StoreErrorSink = std::function<void(std::string_view text)>;
void SetStoreErrorSink(StoreErrorSink sink);
void ReportStoreError(std::string_view text);
// The text of the last failure reported on the calling thread ("" when
// none), for tests and for callers that want to show it.
std::string LastStoreError();
void ClearLastStoreError();

}  // namespace vorn

#endif  // VORN_SERVER_STORE_SQLITE_SQLITE_DATABASE_H_
