#include "server/store/sqlite/sqlite_transaction.h"

#include "server/store/sqlite/sqlite_connection.h"

namespace vorn {

CSqliteTransaction::CSqliteTransaction(CSqliteConnection* connection, Kind kind)
    : connection_(connection) {
  if (connection_ == nullptr) return;
  if (connection_->InTransaction()) {
    // One store operation is one transaction; nesting would let an inner
    // commit end the outer one early.
    connection_->SetError("a transaction is already open on this thread");
    return;
  }
  active_ = connection_->Prepare(kind == kWrite ? "BEGIN IMMEDIATE" : "BEGIN").Run();
}

CSqliteTransaction::~CSqliteTransaction() { Rollback(); }

bool CSqliteTransaction::Commit() {
  if (!active_) return false;
  if (connection_->Prepare("COMMIT").Run()) {
    active_ = false;
    return true;
  }
  Rollback();
  return false;
}

void CSqliteTransaction::Rollback() {
  if (!active_) return;
  active_ = false;
  if (connection_->InTransaction()) connection_->Prepare("ROLLBACK").Run();
}

}  // namespace vorn
