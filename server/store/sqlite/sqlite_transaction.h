// One transaction on a thread's connection, ended on every path.
//
// Reads begin with a deferred BEGIN (a WAL reader never blocks nor waits for
// a writer); writes begin with BEGIN IMMEDIATE, so that a writer waits (the
// busy time-out) at its start rather than failing when it upgrades halfway.
// Commit() ends it; a transaction that was not committed is rolled back when
// the object goes out of scope, so any early return or exception between
// begin and commit leaves the file as it was.
//
//   CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
//   if (!transaction.IsActive()) return false;
//   ... statements ...
//   return transaction.Commit();
//
// Not thread-safe: used by the thread that owns the connection.

#ifndef VORN_SERVER_STORE_SQLITE_SQLITE_TRANSACTION_H_
#define VORN_SERVER_STORE_SQLITE_SQLITE_TRANSACTION_H_

namespace vorn {

class CSqliteConnection;

class CSqliteTransaction {
 public:
  enum Kind { kRead, kWrite };

  // `connection` may be null (a thread without a connection): the
  // transaction is then never active.
  CSqliteTransaction(CSqliteConnection* connection, Kind kind);
  ~CSqliteTransaction();
  CSqliteTransaction(const CSqliteTransaction&) = delete;
  CSqliteTransaction& operator=(const CSqliteTransaction&) = delete;

  bool IsActive() const { return active_; }
  // True when the commit succeeded; a failed commit is rolled back.
  bool Commit();
  void Rollback();

 private:
  CSqliteConnection* connection_;
  bool active_ = false;
};

}  // namespace vorn

#endif  // VORN_SERVER_STORE_SQLITE_SQLITE_TRANSACTION_H_
