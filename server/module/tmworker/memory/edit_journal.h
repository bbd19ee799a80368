// CEditJournal: the group's redo journal (format in edit_journal_format.h,
// entries encoded by edit_journal_writer.h) and the rule that puts every
// edit into it before the edit is answered.
//
// An edit runs inside a CJournaledEdit, which the handler makes for the
// request and hands to the store function that makes the edit. That
// function takes its stamp through TakeEditStamp(edit) once it holds its
// store's exclusive lock and before it changes anything; that call appends
// the request to the journal. So the entries of one store are in the order
// its changes were made, and an edit whose entry could not be written
// throws CJournalAppendFailure before it has changed anything: the caller
// answers the failure reply. A replay hands the same function a
// CJournaledEdit made from the journaled stamp, which it hands out instead.
//
// Durability: an appended entry is in the kernel's page cache before the
// answer, which a crash of the worker or the server does not lose. Against
// the machine losing power, a thread flushes the journal (fdatasync) at
// least every sync_interval_ms while entries are unflushed. With
// sync_every_answer an edit is answered only once a flush covers its entry
// (CJournaledEdit::WaitDurable, after the edit released its store's lock):
// the edits that wait share the flushes through a CGroupCommit
// (group_commit.h), which holds who leads a flush and who waits. When such
// a flush fails, the unflushed entries are cut off and their edits
// refused; the changes those edits made in memory must then never reach
// the group file, so the journal refuses every later edit and the group
// database every save (flush_lost) until the worker starts again from the
// files. A failed flush of either kind calls the hook of
// SetFlushFailedHook, with which the worker ends: the next start reads
// what the files hold.
//
// Locks, in the order they nest:
//   gate_        edits hold it shared for their whole run, the group
//                file's save exclusively while it writes the file and
//                starts the next journal, so that the file and the new
//                journal cut the edits at the same point.
//   (a store's lock, taken by the edit)
//   sync_mutex_  one flush at a time, and no new file under a flush: held
//                by Sync and FlushAppended around the fdatasync, and by
//                Continue and Install, which replace file_.
//   commit_'s mutex (group_commit.h): its queue of waiters. Never held
//                with mutex_.
//   mutex_       the members marked GUARDED_BY(mutex_).
// file_ is replaced or closed only with sync_mutex_ and mutex_ both held
// (Continue, Install), so a flush under sync_mutex_ alone may use it while
// appends write to it under mutex_.
//
// A failed append leaves no partial entry behind: the file is cut back to
// its last good length. When even that fails, or a new journal could not
// be started after a save, the journal is broken: every edit is refused
// until a save succeeds and starts a new one.
//
// Thread-safe.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/sync.h"
#include "server/module/tmworker/memory/edit_journal_format.h"
#include "server/module/tmworker/memory/group_commit.h"

namespace vorn {

// Flush at least this often while entries are unflushed (ms).
constexpr uint32_t kJournalSyncIntervalMs = 1000;

// Every journal has a second name from its start, "<journal path>.<its
// generation>" (a hard link: the same file), which it keeps after a save
// replaced it at the journal path, for kClosedJournalKeepMs from then
// (ms): a copy of the folder taken file by file while saves happen needs
// the journal that was in place when the copy began (see
// group_database.h). Of those, only kClosedJournalKeepCount are kept:
// saves forced one after the other (imports) would otherwise leave one
// file for each in the folder, and in every backup of it. Beyond the
// count, those that no edit was appended to go first, oldest first: their
// group file alone holds what they do, so a copy that pairs it with a
// later journal loses no edit without them. Only then go the oldest of
// the others.
constexpr int64_t kClosedJournalKeepMs = 600000;
constexpr size_t kClosedJournalKeepCount = 64;

// "<journal path>.<generation>".
std::string ClosedJournalPath(const std::string& path, uint64_t generation);
// The generations of the numbered journals of `path` there are, ascending.
std::vector<uint64_t> ClosedJournalGenerations(const std::string& path);

struct JournalOptions {
  // Flush every entry before its edit is answered (slower, survives power
  // loss without a window).
  bool sync_every_answer = false;
  uint32_t sync_interval_ms = kJournalSyncIntervalMs;
};

// Thrown by TakeEditStamp when the entry could not be written; `what()`
// says why. Caught where the edit is answered.
class CJournalAppendFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CEditJournal {
 public:
  explicit CEditJournal(JournalOptions options = {});
  ~CEditJournal();  // stops the flush thread, flushes, closes
  CEditJournal(const CEditJournal&) = delete;
  CEditJournal& operator=(const CEditJournal&) = delete;

  // Continues the journal at `path`, which holds `good_bytes` good bytes of
  // `header` (a torn tail beyond them is cut off). False, with *reason,
  // when it cannot be opened; the journal is broken then.
  bool Continue(const std::string& path, const JournalHeader& header, size_t good_bytes,
                std::string* reason);
  // Starts a new journal at `path` (replacing what is there) for the group
  // file `group_file`, of the next generation, holding `first` (entries
  // without their generation). REQUIRES: the gate held exclusively, or no
  // edit running. False, with *reason, when it cannot be written; the
  // journal is broken then.
  bool Start(const std::string& path, const GroupFileName& group_file,
             const std::vector<JournalEntry>& first, std::string* reason);
  // Start in two steps, around the replacement of the group file: Prepare
  // writes the new journal to `path` + ".$$$" and flushes it; Install puts
  // it in place and continues it. A crash between the two leaves a ".$$$"
  // that names the new group file, which the next load takes instead
  // (see CGroupDatabase::LoadJournal). DropPrepared removes an unused one.
  // The journal being replaced keeps its second name, ClosedJournalPath,
  // for kClosedJournalKeepMs (see group_database.h).
  bool Prepare(const std::string& path, const GroupFileName& group_file,
               const std::vector<JournalEntry>& first, std::string* reason);
  bool Install(std::string* reason);
  // Removes the numbered journals other than the one in place: for the
  // end of a load, which has taken what it needed of them.
  void RemoveOtherNumberedJournals();
  // Removes the closed journals past their time, the newest included: for
  // a group that saves no more (after a large upload, its journal would
  // otherwise stay until the next start).
  void RemoveExpiredNumberedJournals();
  void DropPrepared();

  // Appends one entry. False, with *reason, when it is not in the file.
  // `*end`, when given, is the file's length with the entry.
  bool Append(uint32_t kind, uint32_t param, uint32_t stamp, std::string_view payload,
              std::string* reason, int64_t* end = nullptr);

  // With sync_every_answer: returns once a flush covers the journal's
  // first `end` bytes (CGroupCommit::Wait; true at once without
  // sync_every_answer). False, with *reason, when the flush failed: the
  // edit must be refused. REQUIRES: the gate held shared.
  bool WaitFlushed(int64_t end, std::string* reason);
  // True once a flush before answering failed (see the top of this file).
  bool flush_lost();

  // With sync_every_answer: calls done(true, "") once a flush covers the
  // journal's first `end` bytes, or a save put a group file holding them
  // in place; done(false, reason) when the flush failed. Called on the
  // thread that led the flush (CGroupCommit::WhenFlushed); on this
  // thread, after WaitFlushed, when the flush thread does not run or the
  // bytes are flushed already, and at once without sync_every_answer.
  // REQUIRES: the gate held shared.
  using FlushedCallback = std::function<void(bool flushed, const std::string& reason)>;
  void WhenFlushed(int64_t end, FlushedCallback done);

  // Flushes what was appended. False on an error.
  bool Sync();

  // Called once, on the thread whose flush failed and outside every lock
  // of the journal, after the first failed flush (the edits waiting on it
  // are answered first). REQUIRES: before StartSyncThread.
  void SetFlushFailedHook(std::function<void()> hook) { flush_failed_hook_ = std::move(hook); }

  // The thread that flushes: once a second, or (sync_every_answer) the
  // group commit's leader for the edits waiting in WhenFlushed.
  bool StartSyncThread();
  void StopSyncThread();  // idempotent; flushes once more, answers every waiting edit

  // Refuses every edit from now until a save starts a new journal: for a
  // change the journal does not hold that did not reach the group file.
  void MarkBroken();

  // True once a journal is open and not broken.
  bool usable();
  uint64_t generation();
  std::shared_mutex& gate() { return gate_; }

 private:
  void SyncLoop();
  // The group commit's flush: flushes what was appended. REQUIRES:
  // sync_mutex_ and mutex_ not held.
  bool FlushAppended(int64_t* durable, std::string* reason);
  std::string FlushFailureLocked() const;                                // REQUIRES: mutex_ held
  bool WriteEntryLocked(const std::string& bytes, std::string* reason);  // REQUIRES: mutex_ held
  void LoseUnflushedLocked(int error);                                   // REQUIRES: mutex_ held
  // `closing`: notes the journal in place as closed now; else gives it
  // its second name. Either way removes the closed journals past their
  // time or beyond the count but the newest. REQUIRES: mutex_ held.
  void NameJournalLocked(bool closing);
  // Keeps the newest `keep_at_least` whatever their age. REQUIRES: mutex_
  // held.
  void RemoveExpiredLocked(size_t keep_at_least);
  // Runs the flush-failed hook the first time. REQUIRES: no lock held.
  void TellFlushFailed();

  const JournalOptions options_;
  std::shared_mutex gate_;
  std::mutex sync_mutex_;
  std::mutex mutex_;
  std::string path_;          // GUARDED_BY(mutex_); written once, by the first Continue or Prepare
  CFile file_;                // GUARDED_BY(mutex_), or sync_mutex_ for a flush (see above)
  CSafeFileWriter prepared_;  // GUARDED_BY(mutex_)
  uint64_t prepared_generation_ = 0;  // GUARDED_BY(mutex_)
  int64_t prepared_length_ = 0;       // GUARDED_BY(mutex_)
  uint64_t generation_ = 0;           // GUARDED_BY(mutex_)
  int64_t length_ = 0;                // GUARDED_BY(mutex_); bytes known good
  // GUARDED_BY(mutex_), written with sync_mutex_ held too; of length_,
  // known on the disk (sync_every_answer).
  int64_t flushed_ = 0;
  bool flush_lost_ = false;  // GUARDED_BY(mutex_)
  bool broken_ = true;       // GUARDED_BY(mutex_)
  bool unsynced_ = false;    // GUARDED_BY(mutex_)
  // GUARDED_BY(mutex_); an edit was appended to the journal in place since
  // it was started (true for one continued: what an earlier run appended
  // is not told apart from what a save began it with).
  bool holds_edits_ = false;
  struct ClosedJournal {
    uint64_t generation = 0;
    std::chrono::steady_clock::time_point closed_at;
    bool held_edits = false;
  };
  // GUARDED_BY(mutex_); the journals closed by saves of this run, oldest
  // first.
  std::deque<ClosedJournal> closed_;
  std::function<void()> flush_failed_hook_;  // set before the threads start
  std::atomic<bool> flush_failed_told_{false};
  CGroupCommit commit_;           // sync_every_answer: the edits waiting for a flush
  CManualResetEvent stop_event_;  // the once-a-second thread's stop
  std::thread sync_thread_;       // StartSyncThread and StopSyncThread only
};

// The stamp a replayed edit had.
struct JournaledStamp {
  uint32_t stamp = 0;
};

// The journaled run of one edit: holds the journal's gate shared and names
// the request that TakeEditStamp appends, once. A null journal journals
// nothing. Made by the handler of the request (or by the replay) and
// handed to the store function; one thread uses it.
class CJournaledEdit {
 public:
  CJournaledEdit(CEditJournal* journal, uint32_t kind, uint32_t param, std::string_view payload);
  // A replayed edit: TakeEditStamp hands out `replayed.stamp` and appends
  // nothing.
  explicit CJournaledEdit(JournaledStamp replayed);
  CJournaledEdit(const CJournaledEdit&) = delete;
  CJournaledEdit& operator=(const CJournaledEdit&) = delete;

  // Appends the request now, without a stamp (for edits that take none),
  // and waits for it as WaitDurable does. False when it could not be
  // written or flushed; *reason says why.
  bool AppendNow(std::string* reason);

  // Before the edit is answered: waits until its entry is flushed when the
  // journal flushes before answering. False, with *reason, when that
  // flush failed: the edit is refused. True when nothing was appended.
  bool WaitDurable(std::string* reason);
  // The same without holding up this thread: `done` answers the edit once
  // its entry is flushed (CEditJournal::WhenFlushed), at once when no
  // entry waits for a flush. Call before this object ends.
  void WhenDurable(CEditJournal::FlushedCallback done);

 private:
  friend uint32_t TakeEditStamp(CJournaledEdit* edit);
  bool AppendOnce(uint32_t stamp, std::string* reason);

  CEditJournal* journal_ = nullptr;
  std::shared_lock<std::shared_mutex> gate_;
  uint32_t kind_ = 0;
  uint32_t param_ = 0;
  std::string_view payload_;
  bool appended_ = false;
  int64_t end_ = 0;  // the journal's length with this edit's entry
  bool replayed_ = false;
  uint32_t replayed_stamp_ = 0;
};

// The stamp of the edit `edit` runs (see the top of this file); a fresh
// one, journaled nowhere, when `edit` is null (tools and tests that keep
// no journal). REQUIRES: the store's exclusive lock held, nothing changed
// yet. Throws CJournalAppendFailure.
uint32_t TakeEditStamp(CJournaledEdit* edit);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_H_
