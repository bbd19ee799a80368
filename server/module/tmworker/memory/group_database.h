// The group database file GROUP<n>.DBF and its autosave.
//
// File layout (little-endian; sections in store_body_format.h):
//   offset 0  "VPRJ"
//   offset 4  u32 version 256
//   offset 8  term section, then translation-memory section
// No checksum, no trailer. Example: a group with no stores is the 18 bytes
//   56 50 52 4A 00 01 00 00  00 00 00 00 00  00 00 00 00 00
//
// Loading tries "GROUP<n>.DBF", then "GROUP<n>.SAV", then "GROUP<n>.BAK"
// (nothing writes the last two; a save keeps the previous file as
// "GROUP<n>.DBF.BAK"), emptying both sets after each failure. A
// "GROUP<n>.DBF" that exists but fails to load is first copied aside to
// "GROUP<n>.DBF.damaged-<YYYYMMDD-HHMMSS>" and reported on stderr, because
// the next save would replace it; a copy with the same contents made by an
// earlier start is not made again. Only when the live file was damaged
// (not missing) is "GROUP<n>.DBF.BAK" tried after the other three: it is
// the last good state the saves left. When everything fails the group
// starts empty.
//
// After a damaged live file, the first save that succeeds leaves
// "GROUP<n>.DBF.BAK" untouched: moving the damaged bytes there would
// destroy the only loadable copy of the group.
//
// Saving writes the whole file through CSafeFileWriter: the new contents go
// to ".$$$" and are flushed to disk, the old file is kept as ".BAK" and the
// new one is renamed into place, so the live file never goes missing. The
// stores count as saved only after that succeeded; a save that fails at any
// step leaves every change recorded, so the next attempt and the save at
// stop write it again. A change made while a save runs stays recorded.
//
// The redo journal "GROUP<n>.JNL" (edit_journal.h) holds every edit made
// since the group file was last written. Load applies it on top of the
// group file when it names the very bytes that loaded (a byte-identical
// copy of the folder included), or when it names no file and none loaded;
// a journal that names another file, or that is damaged, is copied aside
// (the ".damaged-<date>" name above) and reported, never applied. A torn
// last entry is dropped and reported; the entries that could not be
// applied are counted and reported with their reasons. Every successful save starts a
// new, empty journal naming the file just written, with the gate held so
// that no edit falls between the two. When the journal cannot be written
// every edit is refused, and the autosave saves as if a change were
// recorded, since only a save can start a new journal.
//
// A save that finds another file at the live name than the one this worker
// loaded or last saved (a backup copied over it) keeps that file as
// "GROUP<n>.DBF.replaced-<date>" and says so, then puts the group as the
// worker holds it in place: the worker has answered edits on top of what
// it loaded, which the other file lacks. An edit that finds it saves so
// first (SaveIfReplaced): journaled on top of a file that is gone, it
// would be lost with a crash.
//
// A copy of the folder taken file by file while the server runs: every
// journal also has the name "GROUP<n>.JNL.<generation>" from its start,
// kept for kClosedJournalKeepMs after a save replaced it (edit_journal.h).
// A copy holds the group file of some save N; every edit answered before
// the copy began is in that file or in the journal of generation N (a
// later journal holds only edits answered after save N+1, which came after
// the group file was copied). That journal existed under its number when
// the copy began unless save N came later, and then the group file holds
// every edit answered before. So when the journal in place is of a later
// save than the group file, Load puts the numbered journal that names the
// group file in place instead (the later one is kept aside as
// ".damaged-<date>") and applies it; when that is missing (the copying of
// the group file and of the journals lay further apart) the log says that
// the copy may lack edits and what to do. This holds whether the copy
// lists the folder first (rsync) or as it goes (cp -a, tar), in name
// order: "GROUP7.DBF", ".DBF.BAK", ".IDX", ".JNL", ".JNL.<g>", ".LCK".
// The end of the load removes the numbered journals but its own.
//
// A restore (the backup put back with the server stopped) cannot be told
// from such a copy by the files: a copy taken while a save happened between
// its group file and its backup holds the same. So a restore is marked by
// removing the journal, which no copy lacks (a save replaces it whole):
// a journal missing beside numbered ones is logged as a restore, and the
// newest numbered one is kept aside. The log names the restore step
// wherever the journal is of a later save than the group file.
//
// Every file in the database folder is read without following a symbolic
// link, and written through CSafeFileWriter, which never follows one.
//
// The index file "GROUP<n>.IDX" (engine/index_file.h) keeps the word
// postings and pair indexes of the group file's records: Load reads it on
// a thread of its own while the group file is read, and adopts it when it
// was written for the very bytes that loaded (once the journal's record
// ids are restored, before its edits are replayed on top), and it is written again for the
// file as loaded once the warm-up has built the indexes (WriteIndexFileAsLoaded), and for the file
// as saved after every save, on a thread of its own that builds what the
// edits made stale. A file that is missing, stale or damaged is ignored
// and replaced; failing to write one is reported and changes nothing else.
//
// Autosave: every ten seconds the thread looks at the sets. A change is
// written once it is five minutes old and neither set has been used for ten
// seconds; a failed save is retried five minutes later. Each tick also lets
// the project files save their due documents.
//
// Thread-safe: Save and the autosave's saves are serialised by the save
// mutex. Load runs before any job thread has work.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_GROUP_DATABASE_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_GROUP_DATABASE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/sync.h"
#include "server/module/tmworker/engine/index_file.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "server/module/tmworker/memory/group_change_saver.h"

namespace vorn {

class BinaryFileWriter;
class CTMQueryCacheSet;

constexpr uint32_t kGroupFileMagic = 0x4A525056;  // "VPRJ"
constexpr uint32_t kGroupFileVersion = 256;

constexpr uint32_t kAutosaveTickMs = 10000;    // how often the thread looks
constexpr uint32_t kAutosaveDelayMs = 300000;  // age of a change before it is saved
constexpr uint32_t kAutosaveQuietMs = 10000;   // time the sets must be unused

// Reads one group file image into the two empty sets. False on a wrong
// magic or version or a malformed section; the caller empties the sets.
bool ReadGroupDatabase(std::string_view image, CTermDatabaseSet* terms, CTMDatabaseSet* memories);

// How often a group file that changes while it is read is read again
// before its load counts as failed.
constexpr int kGroupFileReadAttempts = 3;

// Reads the file at `path` into `terms` and `memories`, which it empties
// first; false when it is missing or unreadable too, or when it kept
// changing while it was read (the sets are left empty then). `*name`, when
// asked for, names the bytes read (its content_hash is HashContent of them,
// taken on a thread of its own beside the records); `*read_as` gets the
// identity the file had while it was read.
bool LoadGroupDatabaseFile(const std::string& path, CTermDatabaseSet* terms,
                           CTMDatabaseSet* memories, GroupFileName* name = nullptr,
                           FileIdentity* read_as = nullptr);

// What a group write covered, to be committed once the file is in place.
struct GroupSaveTicket {
  CTermDatabaseSet::SaveTicket terms;
  CTMDatabaseSet::SaveTicket memories;
};

// Writes the head and both sections. Nothing counts as saved yet.
bool WriteGroupDatabase(BinaryFileWriter& out, CTermDatabaseSet* terms, CTMDatabaseSet* memories,
                        GroupSaveTicket* ticket, uint32_t lock_timeout_ms = kStoreLockTimeoutMs);

// Writes the whole group to `path` safely and, when everything succeeded,
// marks what it wrote as saved. With `replace_backup` false the file's
// ".BAK" is left as it is. On failure `*reason` (when given) says why, such
// as "No space left on device".
// `before_install`, when given, is called with the new file's name once
// it is written and flushed and before it replaces the old one; its false
// fails the save. `*name`, when asked for, names the bytes written.
bool SaveGroupDatabaseFile(const std::string& path, CTermDatabaseSet* terms,
                           CTMDatabaseSet* memories, bool replace_backup = true,
                           std::string* reason = nullptr,
                           const std::function<bool(const GroupFileName&)>& before_install = {},
                           GroupFileName* name = nullptr);

class CGroupDatabase : public CGroupChangeSaver {
 public:
  // `database_folder` ends in '/'. With a null `journal` the group keeps
  // no journal: its edits live in memory until the next save.
  CGroupDatabase(CTermDatabaseSet* terms, CTMDatabaseSet* memories, std::string database_folder,
                 int32_t group_number, CEditJournal* journal = nullptr);
  ~CGroupDatabase() override;  // stops the autosave thread
  CGroupDatabase(const CGroupDatabase&) = delete;
  CGroupDatabase& operator=(const CGroupDatabase&) = delete;

  // "<database folder>GROUP<n>.DBF".
  const std::string& path() const override { return path_; }
  // "<database folder>GROUP<n>.JNL".
  const std::string& journal_path() const { return journal_path_; }
  // "<database folder>GROUP<n>.IDX".
  const std::string& index_path() const { return index_path_; }

  // The search indexes whose postings the index file holds; without them
  // (the default) the group keeps no index file. REQUIRES: before Load.
  void KeepIndexFile(CTMQueryCacheSet* caches) { caches_ = caches; }
  // True when Load adopted the index file.
  bool index_file_adopted() const { return index_file_adopted_; }
  // Writes the index file for the group file as loaded, from the indexes
  // held now, when no edit changed a memory's records since and no save
  // came in between; for the end of the warm-up. True when written.
  bool WriteIndexFileAsLoaded(const std::atomic<bool>& stop);
  // Waits until the index file of the last save is written (or given up).
  void WaitForIndexFile();

  // The load with its fallbacks. False when the group starts empty.
  bool Load();

  // True while a change is not covered by a completed save, or while the
  // journal cannot be written (only a save can start a new one).
  bool IsModified();

  // Saves when a change is recorded (true at once otherwise), under the
  // save mutex. On failure `*reason` (when given) says why. With `last`
  // (the save at the stop, after which no edit comes) the next journal
  // does not bring back the stores without records, so that the next
  // start drops them as the group file's rule says; a crash before such a
  // save keeps them.
  bool Save(std::string* reason = nullptr, bool last = false);

  // Runs `change`, an edit the journal does not hold (an import, an export
  // that removes what it wrote), with every journaled edit held off, and
  // saves right after it. So nothing rests on the change before it is on
  // disk, and no later edit is journaled on top of a group file without
  // it. False, with *reason, when the save failed: the change stays in
  // memory, and the journal refuses edits until a save succeeds, since
  // their entries would be replayed on a file that lacks it.
  bool ChangeAndSave(const std::function<void()>& change, std::string* reason) override;
  // A stat of the group file per edit; a save when it is another file
  // than the one loaded or saved last (KeepReplacedGroupFile).
  void SaveIfReplaced() override;

  // Called on the autosave thread after every tick, whatever the group
  // database did. REQUIRES: before StartAutosave.
  void SetTickHook(std::function<void()> hook) { tick_hook_ = std::move(hook); }

  bool StartAutosave();
  // Idempotent. Waits for a save in progress to end.
  void StopAutosave();

  // One tick of the autosave thread, at the current GetTickCount().
  // Public so that tests can drive the rule with a fake tick.
  void AutosaveTick();
  bool autosave_pending() const { return pending_; }

 private:
  // REQUIRES: save_mutex_ held, and the journal's gate held exclusively
  // when `gate_held`.
  bool SaveLocked(std::string* reason, bool gate_held = false, bool last = false);
  // After the group file loaded (`live_loaded`: the live file itself):
  // applies or keeps aside the journal, and opens it for the edits to come.
  // `before_edits` runs once the records have the ids the journal restores
  // and before any edit of it is applied.
  void LoadJournal(bool live_loaded, const std::function<void()>& before_edits);
  // Puts the newest closed journal (ClosedJournalPath) older than
  // generation `before` that names the loaded file in place as the
  // journal. False when there is none.
  bool TakeClosedJournal(uint64_t before,
                         const std::function<bool(const JournalHeader&)>& names_loaded);
  // The journal is missing beside the group file that loaded: logs the
  // restore when numbered journals show that one was kept.
  void TellRestore();
  // No numbered journal names the group file that loaded, which is older
  // than the journal: logs why, as far as the files tell.
  void TellJournalOfLaterSave();
  // Applies the entries of a journal that belongs to what loaded, and
  // logs what was applied and what was refused.
  void ReplayJournal(const std::vector<JournalEntry>& entries,
                     const std::function<void()>& before_edits);
  // Starts a new journal for the group file as it is now on disk.
  // REQUIRES: the gate held exclusively, or no edit running.
  bool StartJournal(std::string* reason, bool empty_stores = true);
  void AutosaveLoop();
  // REQUIRES: save_mutex_ held; the gate held, so no edit runs.
  bool SaveAndNoteIndexState(std::string* reason, bool last, bool* keeps_empty_stores);
  // After a group file loaded with `fingerprint`: adopts the index file
  // and notes the records' state the file holds.
  void AdoptIndexFile(uint64_t fingerprint);
  // Before a save: when the live name no longer holds the file this
  // worker loaded or saved last, keeps that file as
  // "GROUP<n>.DBF.replaced-<date>" and logs it. REQUIRES: save_mutex_ held.
  void KeepReplacedGroupFile();
  // Copies file_identity_ for SaveIfReplaced. REQUIRES: save_mutex_
  // held, or Load running.
  void PublishFileIdentity();
  void IndexFileLoop();
  void StopIndexFileThread();
  // Writes the index file for `state` unless a later save came (its
  // `sequence` is not the last); logs a failure.
  bool WriteIndexFileFor(const IndexFileState& state, uint64_t sequence, bool build,
                         const std::atomic<bool>& stop);

  CTermDatabaseSet* terms_;
  CTMDatabaseSet* memories_;
  const std::string folder_;
  const int32_t group_number_;
  const std::string path_;
  const std::string journal_path_;
  const std::string index_path_;
  CEditJournal* const journal_;
  CTMQueryCacheSet* caches_ = nullptr;
  CIndexFileAhead index_ahead_;  // the index file, read while Load runs
  bool index_file_adopted_ = false;
  // Whether the file adopted was intact, when its parts are read after the
  // load (CIndexFileAhead::adopted_intact). GUARDED_BY(index_mutex_)
  IndexFileIntact index_file_intact_;
  // The group file the journal names: the bytes Load read (all 0 when
  // nothing loaded), then those of each save. GUARDED_BY(save_mutex_)
  // once Load is done.
  GroupFileName loaded_name_;
  // What the live name held when Load read it, or after the last save; a
  // save that finds something else there keeps that aside first.
  // GUARDED_BY(save_mutex_) once Load is done.
  FileIdentity file_identity_;
  // A copy of file_identity_ for the edits' check, written with
  // save_mutex_ held (PublishFileIdentity); a torn read only sends the check
  // to the save mutex.
  std::atomic<uint64_t> checked_inode_{0};
  std::atomic<uint64_t> checked_size_{0};
  std::atomic<int64_t> checked_modified_ns_{0};
  // The journal brings back stores without records (kJournalEmptyStore).
  // GUARDED_BY(save_mutex_) once Load is done.
  bool journal_keeps_empty_stores_ = false;

  // The index file: the state of the group file last loaded or saved, and
  // the thread that writes it after a save. index_mutex_ guards the
  // members up to index_stop_ and serialises the writes.
  std::mutex index_write_mutex_;  // one index file write at a time
  std::mutex index_mutex_;
  std::condition_variable index_wake_;
  std::optional<IndexFileState> file_state_;     // the group file on disk
  uint64_t file_sequence_ = 0;                   // raised by every save
  std::optional<IndexFileState> index_pending_;  // a save's file to write for
  bool index_busy_ = false;
  std::atomic<bool> index_stop_{false};
  std::thread index_thread_;

  std::mutex save_mutex_;
  // The live file existed but did not load in this run; cleared by the
  // first save that succeeds. Set by Load, then GUARDED_BY(save_mutex_).
  bool live_file_damaged_ = false;
  CManualResetEvent stop_event_;
  std::thread thread_;
  std::function<void()> tick_hook_;

  // Autosave state; used only by the autosave thread (or a test driving
  // AutosaveTick while no thread runs).
  bool pending_ = false;
  uint32_t pending_since_ = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_GROUP_DATABASE_H_
