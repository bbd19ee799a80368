// Applying the redo journal (edit_journal_format.h) to a group that was
// just loaded, and what a save puts at the head of the next journal.
//
// An entry names a request; replaying it runs the same edit with the same
// user, payload and stamp. Run in journal order on a group loaded from the
// group file the journal belongs to, the edits meet every store as they
// met it the first time and make the same changes: the entries of one store
// were appended under its exclusive lock, in the order of its changes.
//
// Thread-safety: ReplayJournalEntry and WriteRecordIdEntries take the
// stores' locks as the edits do; they are called by the load (before any
// job) and by the save (with the journal's gate held exclusively).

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

// Applies one entry. False, with *reason, when its kind is unknown or its
// edit could not be applied as it was (a store's lock not had, ids that do
// not fit the store).
bool ReplayJournalEntry(const JournalEntry& entry, CTermDatabaseSet* terms,
                        CTMDatabaseSet* memories, std::string* reason);

// A kJournalRecordIds entry for each store whose record ids are not
// 1..count, to start the next journal with, so that the entries after them
// find the records by the ids this worker answered with. False, with
// *reason, when a store's lock was not had.
bool RecordIdEntries(CTermDatabaseSet* terms, CTMDatabaseSet* memories,
                     std::vector<JournalEntry>* entries, std::string* reason);

// The payload of a kJournalMountedPaths entry for `paths`.
std::string EncodeMountedPaths(const std::vector<std::u16string>& paths);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_REPLAY_H_
