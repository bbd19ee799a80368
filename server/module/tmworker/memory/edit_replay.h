// Applying the redo journal (edit_journal_format.h) to a group that was
// just loaded, and what a save puts at the head of the next journal.
//
// An entry names a request; replaying it runs the same edit with the same
// user, payload and stamp. Run in journal order on a group loaded from the
// group file the journal belongs to, the edits meet every store as they
// met it the first time and make the same changes: the entries of one store
// were appended under its exclusive lock, in the order of its changes.
//
// A save's journal begins with the record ids of the stores that need them
// and with every store that has no records (which a load of the group
// file drops): so the edits after them find the stores and records they
// met.
//
// Thread-safety: CJournalReplay and RecordIdEntries take the stores' locks
// as the edits do; they are used by the load (before any job) and by the
// save (with the journal's gate held exclusively).

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_REPLAY_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_REPLAY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"

namespace vorn {

// The replay of one journal on the group just loaded.
class CJournalReplay {
 public:
  CJournalReplay(CTermDatabaseSet* terms, CTMDatabaseSet* memories)
      : terms_(terms), memories_(memories) {}

  // Applies one entry and counts it. False, with *reason, when it was
  // refused: its kind is unknown, its store is missing, its edit was
  // answered with a refusal (the answer is the reason), a store's lock
  // was not had, or its ids do not fit the store.
  bool Apply(const JournalEntry& entry, std::string* reason);

  size_t applied() const { return applied_; }
  size_t refused() const { return refused_; }

 private:
  bool ApplyOne(const JournalEntry& entry, std::string* reason);
  bool RestoreEmptyStore(const JournalEntry& entry, std::string* reason);

  CTermDatabaseSet* terms_;
  CTMDatabaseSet* memories_;
  size_t applied_ = 0;
  size_t refused_ = 0;
};

// The entries a save's journal begins with: a kJournalRecordIds entry for
// each store whose record ids are not 1..count, so that the entries after
// them find the records by the ids this worker answered with; then, with
// `empty_stores`, a kJournalEmptyStore entry for each store without
// records. False, with *reason, when a store's lock was not had.
bool RecordIdEntries(CTermDatabaseSet* terms, CTMDatabaseSet* memories, bool empty_stores,
                     std::vector<JournalEntry>* entries, std::string* reason);

// The payload of a kJournalMountedPaths entry for `paths`.
std::string EncodeMountedPaths(const std::vector<std::u16string>& paths);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_REPLAY_H_
