#include "server/module/tmworker/memory/group_database.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/guarded_mapping.h"
#include "platform/tick.h"
#include "server/module/tmworker/memory/edit_journal_reader.h"
#include "server/module/tmworker/memory/edit_replay.h"
#include "shared/binary_io.h"
#include "shared/content_hash.h"
#include "shared/damaged_file.h"
#include "shared/packed_time.h"

namespace vorn {
namespace {

// The next save replaces a file that failed to load: keep what is in it,
// once, for whoever can repair it.
void CopyAside(const std::string& path) {
  std::string contents;
  if (!ReadRegularFileToString(path, &contents)) contents.clear();
  KeepDamagedFile("tmworker", path, contents);
}

bool KeepsEmptyStores(const std::vector<JournalEntry>& entries) {
  for (const JournalEntry& entry : entries) {
    if (entry.kind == kJournalEmptyStore) return true;
  }
  return false;
}

}  // namespace

bool ReadGroupDatabase(std::string_view image, CTermDatabaseSet* terms, CTMDatabaseSet* memories) {
  BinaryReader in(image);
  uint32_t magic = 0;
  uint32_t version = 0;
  if (!in.ReadInt32(&magic) || magic != kGroupFileMagic || !in.ReadInt32(&version) ||
      version != kGroupFileVersion) {
    return false;
  }
  return terms->Read(in) && memories->Read(in);
}

bool LoadGroupDatabaseFile(const std::string& path, CTermDatabaseSet* terms,
                           CTMDatabaseSet* memories, GroupFileName* name, FileIdentity* read_as) {
  // Mapped, not read: the records are made from the page cache's pages as
  // they are, where a read first copied a few hundred MiB into fresh
  // memory. Each reader gives back the pages it has passed, so that the
  // file is never resident whole. The hash, taken beside them, reads the
  // file through its descriptor instead: it looks at each byte once. A file cut short under the
  // mapping reads as zeros past its end (the mapping says so); one whose
  // identity changed meanwhile held a mix of two versions. Either is read
  // again, a few times.
  for (int attempt = 0; attempt < kGroupFileReadAttempts; ++attempt) {
    FileIdentity before;
    CGuardedMapping mapping;
    if (!GetFileIdentity(path, &before) || before == FileIdentity() || !mapping.Open(path)) {
      return false;
    }
    const std::string_view bytes = mapping.bytes();
    std::optional<uint64_t> hash = 0;
    std::thread hasher;
    if (name != nullptr) {
      auto take_hash = [&hash, &mapping, size = bytes.size()] {
        hash = HashContentOfMappedFile(mapping, size);
      };
      try {
        hasher = std::thread(take_hash);
      } catch (const std::system_error&) {
        take_hash();
      }
    }
    struct Joined {
      std::thread& thread;
      ~Joined() {
        if (thread.joinable()) thread.join();
      }
    } joined{hasher};
    terms->Clear();
    memories->Clear();
    bool read = false;
    try {
      read = ReadGroupDatabase(bytes, terms, memories);
    } catch (const std::exception&) {
      read = false;  // out of memory on a damaged count: the load failed
    }
    if (hasher.joinable()) hasher.join();
    FileIdentity after;
    if (!GetFileIdentity(path, &after)) return false;
    if (!mapping.cut_short() && hash && before == after && after.size == bytes.size()) {
      if (read_as != nullptr) *read_as = after;
      if (name != nullptr) *name = {*hash, bytes.size()};
      return read;
    }
    std::fprintf(stderr, "tmworker: %s changed while it was read; reading it again\n",
                 path.c_str());
  }
  terms->Clear();
  memories->Clear();
  return false;
}

bool WriteGroupDatabase(BinaryFileWriter& out, CTermDatabaseSet* terms, CTMDatabaseSet* memories,
                        GroupSaveTicket* ticket, uint32_t lock_timeout_ms) {
  return out.WriteInt32(kGroupFileMagic) && out.WriteInt32(kGroupFileVersion) &&
         terms->Write(out, &ticket->terms, lock_timeout_ms) &&
         memories->Write(out, &ticket->memories, lock_timeout_ms);
}

bool SaveGroupDatabaseFile(const std::string& path, CTermDatabaseSet* terms,
                           CTMDatabaseSet* memories, bool replace_backup, std::string* reason,
                           const std::function<bool(const GroupFileName&)>& before_install,
                           GroupFileName* name) {
  CSafeFileWriter file;
  CContentHash hash;
  uint64_t size = 0;
  auto fail = [&](const char* without_error) {
    if (reason != nullptr) {
      *reason = file.error() != 0 ? ErrorText(file.error()) : without_error;
    }
    return false;
  };
  if (!file.Open(path)) return fail("cannot create the file");
  GroupSaveTicket ticket;
  bool written = false;
  try {
    BinaryFileWriter out(BinaryFileWriter::Sink([&](const void* data, size_t bytes) {
      hash.Update(data, bytes);
      size += bytes;
      return file.Append(data, bytes);
    }));
    written = WriteGroupDatabase(out, terms, memories, &ticket) && out.Flush();
  } catch (const std::exception&) {
    written = false;
  }
  // Without a write error the stores stayed locked or memory ran out.
  if (!written) return fail("the stores could not be written");
  const GroupFileName written_name{hash.Finish(), size};
  if (before_install) {
    FileIdentity identity;
    if (!file.FlushForCommit(&identity)) return fail("the file could not be flushed");
    if (!before_install(written_name)) {
      if (reason != nullptr && reason->empty()) *reason = "the next journal could not be written";
      return false;
    }
  }
  // A writer left without Commit removes its ".$$$" file.
  if (!file.Commit(replace_backup)) return fail("the file could not be replaced");
  terms->CommitSave(ticket.terms);
  memories->CommitSave(ticket.memories);
  if (name != nullptr) *name = written_name;
  return true;
}

CGroupDatabase::CGroupDatabase(CTermDatabaseSet* terms, CTMDatabaseSet* memories,
                               std::string database_folder, int32_t group_number,
                               CEditJournal* journal)
    : terms_(terms),
      memories_(memories),
      folder_(std::move(database_folder)),
      group_number_(group_number),
      path_(folder_ + "GROUP" + std::to_string(group_number) + ".DBF"),
      journal_path_(folder_ + "GROUP" + std::to_string(group_number) + ".JNL"),
      index_path_(folder_ + "GROUP" + std::to_string(group_number) + ".IDX"),
      journal_(journal) {}

CGroupDatabase::~CGroupDatabase() {
  StopAutosave();
  StopIndexFileThread();
}

bool CGroupDatabase::Load() {
  const std::string base = folder_ + "GROUP" + std::to_string(group_number_);
  const std::string names[] = {base + ".DBF", base + ".SAV", base + ".BAK"};
  live_file_damaged_ = false;
  index_file_adopted_ = false;
  loaded_name_ = GroupFileName();
  struct Published {
    CGroupDatabase* group;
    ~Published() { group->PublishFileIdentity(); }
  } published{this};
  // What the live name holds unless the live file itself loads: the next
  // save may replace that without a word.
  if (!GetFileIdentity(path_, &file_identity_)) file_identity_ = FileIdentity();
  // The index file is read beside the group file, and dropped with the
  // load when no group file it fits loaded.
  struct Dropped {
    CIndexFileAhead& ahead;
    ~Dropped() { ahead.Drop(); }
  } dropped{index_ahead_};
  if (caches_ != nullptr) index_ahead_.Start(index_path_, !ReadIndexFileBesideLoad());
  for (const std::string& name : names) {
    terms_->Clear();
    memories_->Clear();
    FileIdentity read_as;
    if (LoadGroupDatabaseFile(name, terms_, memories_, &loaded_name_, &read_as)) {
      if (&name == &names[0]) file_identity_ = read_as;
      const uint64_t fingerprint = loaded_name_.content_hash;
      LoadJournal(&name == &names[0], [this, fingerprint] { AdoptIndexFile(fingerprint); });
      return true;
    }
    loaded_name_ = GroupFileName();
    if (&name == &names[0] && FileExists(name)) {
      live_file_damaged_ = true;
      CopyAside(name);
      if (!GetFileIdentity(path_, &file_identity_)) file_identity_ = FileIdentity();
    }
  }
  terms_->Clear();
  memories_->Clear();
  if (live_file_damaged_) {
    const std::string backup = path_ + ".BAK";
    if (LoadGroupDatabaseFile(backup, terms_, memories_, &loaded_name_)) {
      std::fprintf(stderr, "tmworker: loaded %s instead\n", backup.c_str());
      const uint64_t fingerprint = loaded_name_.content_hash;
      LoadJournal(false, [this, fingerprint] { AdoptIndexFile(fingerprint); });
      return true;
    }
    loaded_name_ = GroupFileName();
    terms_->Clear();
    memories_->Clear();
  }
  LoadJournal(false, {});
  return false;
}

void CGroupDatabase::AdoptIndexFile(uint64_t fingerprint) {
  if (caches_ == nullptr) return;
  std::string why;
  index_file_adopted_ = index_ahead_.Adopt(fingerprint, memories_, caches_, &why);
  if (!why.empty()) {
    std::fprintf(stderr, "tmworker: the index file %s is not used (%s); it is built again\n",
                 index_path_.c_str(), why.c_str());
  }
  IndexFileState state;
  std::lock_guard<std::mutex> lock(index_mutex_);
  index_file_intact_ = index_ahead_.adopted_intact();
  file_state_.reset();
  if (CaptureIndexFileState(fingerprint, memories_, &state)) file_state_ = std::move(state);
}

bool CGroupDatabase::WriteIndexFileAsLoaded(const std::atomic<bool>& stop) {
  IndexFileState state;
  IndexFileIntact intact;
  {
    std::lock_guard<std::mutex> lock(index_mutex_);
    if (!file_state_ || file_sequence_ != 0) return false;
    if (index_file_adopted_ && !index_file_intact_.valid()) return false;
    intact = index_file_intact_;
    state = *file_state_;
  }
  // A file whose parts were read after the load is known damaged only
  // once they were: then it is written again, as a refused one.
  if (intact.valid() && intact.get()) return false;
  // After a journal was replayed the records are no longer the file's:
  // the next save writes the index file.
  IndexFileState now;
  if (!CaptureIndexFileState(state.fingerprint, memories_, &now) ||
      now.memories != state.memories) {
    return false;
  }
  return WriteIndexFileFor(state, 0, /*build=*/false, stop);
}

bool CGroupDatabase::WriteIndexFileFor(const IndexFileState& state, uint64_t sequence, bool build,
                                       const std::atomic<bool>& stop) {
  std::lock_guard<std::mutex> write_lock(index_write_mutex_);
  {
    std::lock_guard<std::mutex> lock(index_mutex_);
    if (sequence != file_sequence_) return false;  // a later save's file is due
  }
  std::string why;
  if (WriteIndexFile(index_path_, state, memories_, caches_, build, stop, &why)) return true;
  if (!stop.load()) {
    std::fprintf(stderr, "tmworker: the index file %s was not written: %s\n", index_path_.c_str(),
                 why.c_str());
  }
  return false;
}

void CGroupDatabase::IndexFileLoop() {
  std::unique_lock<std::mutex> lock(index_mutex_);
  for (;;) {
    index_wake_.wait(lock, [this] { return index_stop_.load() || index_pending_.has_value(); });
    if (index_stop_.load()) return;
    IndexFileState state = std::move(*index_pending_);
    index_pending_.reset();
    const uint64_t sequence = file_sequence_;
    index_busy_ = true;
    lock.unlock();
    try {
      WriteIndexFileFor(state, sequence, /*build=*/true, index_stop_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tmworker: the index file %s was not written: %s\n", index_path_.c_str(),
                   e.what());
    }
    lock.lock();
    index_busy_ = false;
    index_wake_.notify_all();
  }
}

void CGroupDatabase::WaitForIndexFile() {
  std::unique_lock<std::mutex> lock(index_mutex_);
  index_wake_.wait(lock, [this] {
    return !index_thread_.joinable() || index_stop_.load() || (!index_pending_ && !index_busy_);
  });
}

void CGroupDatabase::StopIndexFileThread() {
  {
    std::lock_guard<std::mutex> lock(index_mutex_);
    index_stop_.store(true);
    index_wake_.notify_all();
  }
  if (index_thread_.joinable()) index_thread_.join();
}

bool CGroupDatabase::SaveAndNoteIndexState(std::string* reason, bool last,
                                           bool* keeps_empty_stores) {
  std::function<bool(const GroupFileName&)> prepare;
  if (journal_ != nullptr) {
    prepare = [this, reason, last, keeps_empty_stores](const GroupFileName& name) {
      std::vector<JournalEntry> first;
      std::string why;
      if (!RecordIdEntries(terms_, memories_, !last, &first, &why) ||
          !journal_->Prepare(journal_path_, name, first, &why)) {
        if (reason != nullptr) *reason = "the next journal could not be written: " + why;
        return false;
      }
      *keeps_empty_stores = KeepsEmptyStores(first);
      return true;
    };
  }
  // The records' state before and after the save: equal, they are what
  // the file holds (no edit runs meanwhile, but a change that is not
  // journaled would not be held off).
  IndexFileState before;
  const bool keep_index = caches_ != nullptr && CaptureIndexFileState(0, memories_, &before);
  KeepReplacedGroupFile();
  GroupFileName saved;
  if (!SaveGroupDatabaseFile(path_, terms_, memories_,
                             /*replace_backup=*/!live_file_damaged_, reason, prepare, &saved)) {
    return false;
  }
  loaded_name_ = saved;
  if (!GetFileIdentity(path_, &file_identity_)) file_identity_ = FileIdentity();
  PublishFileIdentity();
  const uint64_t fingerprint = saved.content_hash;
  if (caches_ == nullptr) return true;
  IndexFileState after;
  const bool same = keep_index && CaptureIndexFileState(fingerprint, memories_, &after) &&
                    after.memories == before.memories;
  std::lock_guard<std::mutex> lock(index_mutex_);
  ++file_sequence_;
  file_state_.reset();
  index_pending_.reset();
  if (!same) return true;
  file_state_ = after;
  index_pending_ = std::move(after);
  if (!index_thread_.joinable() && !index_stop_.load()) {
    try {
      index_thread_ = std::thread(&CGroupDatabase::IndexFileLoop, this);
    } catch (const std::system_error&) {
      index_pending_.reset();
      return true;  // the next start builds the indexes as without a file
    }
  }
  index_wake_.notify_all();
  return true;
}

void CGroupDatabase::KeepReplacedGroupFile() {
  FileIdentity now;
  if (!GetFileIdentity(path_, &now) || now == file_identity_ || now == FileIdentity()) return;
  // Someone put another file at the live name since this worker read it
  // (a backup restored over it): this save holds every edit the worker
  // answered and replaces it, so the other file is kept beside it. A
  // second name is enough: the save puts its file in place by a rename,
  // which leaves the other file's bytes under that name.
  const std::string aside = path_ + ".replaced-" + LocalTimeStamp();
  if (LinkPath(path_, aside)) {
    std::fprintf(stderr,
                 "tmworker: %s was replaced since this worker loaded it; the save puts the "
                 "group as this worker holds it in place and keeps the other file as %s\n",
                 path_.c_str(), aside.c_str());
  } else {
    std::fprintf(stderr,
                 "tmworker: %s was replaced since this worker loaded it, and the other file "
                 "could not be kept aside; the save puts the group as this worker holds it in "
                 "place (the other file stays as %s.BAK)\n",
                 path_.c_str(), path_.c_str());
  }
  file_identity_ = now;
  PublishFileIdentity();
}

void CGroupDatabase::PublishFileIdentity() {
  checked_inode_.store(file_identity_.inode, std::memory_order_relaxed);
  checked_size_.store(file_identity_.size, std::memory_order_relaxed);
  checked_modified_ns_.store(file_identity_.modified_ns, std::memory_order_relaxed);
}

void CGroupDatabase::SaveIfReplaced() {
  if (journal_ == nullptr) return;
  FileIdentity now;
  if (!GetFileIdentity(path_, &now) || now == FileIdentity() ||
      (now.inode == checked_inode_.load(std::memory_order_relaxed) &&
       now.size == checked_size_.load(std::memory_order_relaxed) &&
       now.modified_ns == checked_modified_ns_.load(std::memory_order_relaxed))) {
    return;
  }
  // The edit would be journaled for the group as this worker holds it,
  // whose file is gone: a crash then would leave a journal that names
  // nothing on disk. The save puts that file back first.
  if (journal_->flush_lost()) return;  // no save until the next start
  std::lock_guard<std::mutex> lock(save_mutex_);
  if (!GetFileIdentity(path_, &now) || now == file_identity_ || now == FileIdentity()) return;
  std::string reason;
  if (!SaveLocked(&reason)) {
    std::fprintf(stderr, "tmworker: saving %s failed: %s; retrying later\n", path_.c_str(),
                 reason.c_str());
  }
}

void CGroupDatabase::LoadJournal(bool live_loaded, const std::function<void()>& before_edits) {
  // The numbered journals have served the load (a copy's included).
  struct Tidy {
    CEditJournal* journal;
    ~Tidy() {
      if (journal != nullptr) journal->RemoveOtherNumberedJournals();
    }
  } tidy{journal_};
  // Runs `before_edits` once, whichever way the journal goes.
  struct Once {
    const std::function<void()>& run;
    bool done = false;
    void operator()() {
      if (done) return;
      done = true;
      try {
        if (run) run();
      } catch (const std::exception&) {
        // Without the index file the indexes are built as before.
      }
    }
    ~Once() { (*this)(); }
  } settle{before_edits};
  if (journal_ == nullptr) return;
  std::string reason;
  // An older worker's journal names the live file by its identity.
  FileIdentity live;
  if (!live_loaded || !GetFileIdentity(path_, &live)) live.inode = ~uint64_t{0};
  const auto names_loaded = [&](const JournalHeader& header) {
    return header.version == kJournalVersionByIdentity
               ? header.group_identity == live ||
                     (header.group_identity == FileIdentity() && loaded_name_ == GroupFileName())
               : header.group_file == loaded_name_;
  };
  std::string bytes;
  // A save that ended between putting the new group file in place and
  // putting its journal in place left that journal prepared: it is the
  // one that belongs to the file now.
  const std::string prepared = journal_path_ + ".$$$";
  if (ReadRegularFileToString(prepared, &bytes)) {
    const ParsedJournal next = ParseJournal(bytes);
    if (next.header_ok && loaded_name_ != GroupFileName() && names_loaded(next.header) &&
        RenamePath(prepared, journal_path_)) {
      std::fprintf(stderr, "tmworker: took the journal %s that the last save had prepared\n",
                   prepared.c_str());
    }
  }
  bytes.clear();
  const bool exists = FileExists(journal_path_);
  if (!exists && loaded_name_ != GroupFileName()) TellRestore();
  const bool read = exists && ReadRegularFileToString(journal_path_, &bytes);
  ParsedJournal parsed = ParseJournal(bytes);
  bool applies = read && parsed.header_ok && names_loaded(parsed.header);
  // A copy of the folder taken while a save happened holds an older group
  // file than the journal: the journal that save closed belongs to it.
  if (!applies && read && parsed.header_ok && loaded_name_ != GroupFileName() &&
      parsed.header.generation > 1) {
    KeepDamagedFile("tmworker", journal_path_, bytes);
    if (TakeClosedJournal(parsed.header.generation, names_loaded)) {
      bytes.clear();
      parsed = ParsedJournal();
      applies = ReadRegularFileToString(journal_path_, &bytes) &&
                (parsed = ParseJournal(bytes)).header_ok && names_loaded(parsed.header);
    } else {
      TellJournalOfLaterSave();
    }
  }
  if (exists && !applies) {
    std::fprintf(stderr, "tmworker: the journal %s is not applied: %s\n", journal_path_.c_str(),
                 !read               ? "it is not a regular file that can be read"
                 : !parsed.header_ok ? "its header is damaged"
                                     : "it belongs to another generation of the group file");
    if (read) KeepDamagedFile("tmworker", journal_path_, bytes);
  }
  if (!applies) {
    settle();
    if (!StartJournal(&reason)) {
      std::fprintf(stderr,
                   "tmworker: the journal %s cannot be written (%s): edits are "
                   "refused until a save succeeds\n",
                   journal_path_.c_str(), reason.c_str());
    }
    return;
  }
  ReplayJournal(parsed.entries, [&settle] { settle(); });
  journal_keeps_empty_stores_ = KeepsEmptyStores(parsed.entries);
  if (parsed.torn_bytes > 0 || parsed.other_generation > 0) {
    std::fprintf(stderr,
                 "tmworker: the journal %s ended in a torn entry: dropped the "
                 "last %zu bytes (%zu entries of another generation skipped)\n",
                 journal_path_.c_str(), parsed.torn_bytes, parsed.other_generation);
    KeepDamagedFile("tmworker", journal_path_, bytes);
  }
  // An older worker's journal is continued under its own header, which
  // this start names just as well.
  if (!journal_->Continue(journal_path_, parsed.header, parsed.good_bytes, &reason)) {
    std::fprintf(stderr,
                 "tmworker: the journal %s cannot be written (%s): edits are "
                 "refused until a save succeeds\n",
                 journal_path_.c_str(), reason.c_str());
  }
}

void CGroupDatabase::TellRestore() {
  // No copy lacks the journal (a save replaces it whole, never removes
  // it): beside numbered journals, it was removed by hand, the step that
  // marks a restore.
  const std::vector<uint64_t> generations = ClosedJournalGenerations(journal_path_);
  if (generations.empty()) return;  // a group that never kept a journal
  // The newest one may hold edits answered after the last save (after a
  // crash): kept, though the restore drops them.
  const std::string newest = ClosedJournalPath(journal_path_, generations.back());
  const std::string aside = FreeDamagedCopyPath(newest);
  const bool kept = RenamePath(newest, aside);
  std::fprintf(stderr,
               "tmworker: a restore: the journal %s was removed, so the group starts as %s "
               "holds it; the numbered journals of the saves after it are removed%s%s\n",
               journal_path_.c_str(), path_.c_str(), kept ? ", the newest kept as " : "",
               kept ? aside.c_str() : "");
}

void CGroupDatabase::TellJournalOfLaterSave() {
  // A copy taken while saves happened holds the backup of a later save than
  // its group file, unless a save came between copying the two (then both
  // hold the same bytes, and that save's journal, which the copy holds
  // when it was quick enough, names them), or the group had been saved
  // once. The backup put back holds what the backup holds, or it is gone.
  const std::string backup = path_ + ".BAK";
  FileIdentity group_identity;
  FileIdentity backup_identity;
  std::string group_file;
  std::string backup_file;
  if (!FileExists(backup)) {
    std::fprintf(stderr,
                 "tmworker: the journal %s is of a later save than the group file %s, and "
                 "neither the journal of that group file nor %s is beside it, so the group "
                 "starts as it holds it, without the journal's edits. If %s was renamed to "
                 "it, a restore also removes the journal, with the server stopped. If this "
                 "folder is a copy taken while the server ran (before the group's second "
                 "save), its copying of the group file and of the journals lay more than "
                 "%lld s (or %zu saves after edits) apart: take it again, in less time\n",
                 journal_path_.c_str(), path_.c_str(), backup.c_str(), backup.c_str(),
                 static_cast<long long>(kClosedJournalKeepMs / 1000), kClosedJournalKeepCount);
    return;
  }
  if (GetFileIdentity(path_, &group_identity) && GetFileIdentity(backup, &backup_identity) &&
      group_identity.size == backup_identity.size && ReadRegularFileToString(path_, &group_file) &&
      ReadRegularFileToString(backup, &backup_file) && group_file == backup_file) {
    std::fprintf(stderr,
                 "tmworker: the journal %s is of a later save than the group file %s, which "
                 "holds what %s holds: it was put back, and the group starts as it holds it, "
                 "without the journal's edits. A restore also removes the journal %s, with "
                 "the server stopped, which marks it as one\n",
                 journal_path_.c_str(), path_.c_str(), backup.c_str(), journal_path_.c_str());
    return;
  }
  std::fprintf(stderr,
               "tmworker: the journal %s is of a later save than the group file %s, and the "
               "journal of that group file is missing: this folder looks like a copy taken "
               "while the server ran, whose copying of the group file and of the journals lay "
               "more than %lld s (or %zu saves after edits) apart, and the edits answered "
               "before it may be missing. Take the copy again (in less time), or stop the "
               "server before copying. If an earlier group file was put in place instead, a "
               "restore also removes the journal %s\n",
               journal_path_.c_str(), path_.c_str(),
               static_cast<long long>(kClosedJournalKeepMs / 1000), kClosedJournalKeepCount,
               journal_path_.c_str());
}

bool CGroupDatabase::TakeClosedJournal(
    uint64_t before, const std::function<bool(const JournalHeader&)>& names_loaded) {
  // The newest one that names the loaded file: a journal started again
  // without a save names the same file as the one before it.
  const std::vector<uint64_t> generations = ClosedJournalGenerations(journal_path_);
  for (auto it = generations.rbegin(); it != generations.rend(); ++it) {
    if (*it >= before) continue;
    const std::string closed = ClosedJournalPath(journal_path_, *it);
    std::string bytes;
    if (!ReadRegularFileToString(closed, &bytes)) continue;
    const ParsedJournal parsed = ParseJournal(bytes);
    if (!parsed.header_ok || parsed.header.generation != *it || !names_loaded(parsed.header)) {
      continue;
    }
    // In place of the later journal, whose bytes the caller kept aside.
    if (!SafeReplaceFile(journal_path_, std::string_view(bytes).substr(0, parsed.good_bytes),
                         /*replace_backup=*/false)) {
      return false;
    }
    std::fprintf(stderr,
                 "tmworker: the journal %s is of a later save than the group file %s: the "
                 "group starts with the journal %s of that group file, which holds every edit "
                 "answered before the save that replaced it, as a copy of the folder taken "
                 "while the server saved needs. To restore an earlier group file instead, "
                 "stop the server, put it in place and remove the journal %s\n",
                 journal_path_.c_str(), path_.c_str(), closed.c_str(), journal_path_.c_str());
    return true;
  }
  return false;
}

void CGroupDatabase::ReplayJournal(const std::vector<JournalEntry>& entries,
                                   const std::function<void()>& before_edits) {
  CJournalReplay replay(terms_, memories_);
  for (const JournalEntry& entry : entries) {
    // The entries a save's journal begins with restore the running
    // worker's numbering; the edits after them name records by it.
    if (entry.kind != kJournalRecordIds) before_edits();
    std::string reason;
    if (!replay.Apply(entry, &reason)) {
      std::fprintf(stderr, "tmworker: a journal entry was not applied: %s\n", reason.c_str());
    }
  }
  if (entries.empty()) return;
  if (replay.refused() == 0) {
    std::fprintf(stderr, "tmworker: applied %zu entries of the journal %s\n", replay.applied(),
                 journal_path_.c_str());
  } else if (replay.applied() == 0) {
    std::fprintf(stderr,
                 "tmworker: applied no entry of the journal %s: all %zu of its entries were "
                 "refused\n",
                 journal_path_.c_str(), replay.refused());
  } else {
    std::fprintf(stderr,
                 "tmworker: applied %zu entries of the journal %s; %zu others were "
                 "refused\n",
                 replay.applied(), journal_path_.c_str(), replay.refused());
  }
}

bool CGroupDatabase::StartJournal(std::string* reason, bool empty_stores) {
  std::vector<JournalEntry> first;
  if (!RecordIdEntries(terms_, memories_, empty_stores, &first, reason) ||
      !journal_->Start(journal_path_, loaded_name_, first, reason)) {
    return false;
  }
  journal_keeps_empty_stores_ = KeepsEmptyStores(first);
  return true;
}

bool CGroupDatabase::IsModified() {
  return terms_->IsModified() || memories_->IsModified() ||
         (journal_ != nullptr && !journal_->usable());
}

bool CGroupDatabase::Save(std::string* reason, bool last) {
  std::lock_guard<std::mutex> lock(save_mutex_);
  if (IsModified()) return SaveLocked(reason, /*gate_held=*/false, last);
  if (!last || journal_ == nullptr || !journal_keeps_empty_stores_) return true;
  // The file is saved, but the journal would bring back the stores without
  // records that a start after a clean stop drops.
  std::unique_lock<std::shared_mutex> gate(journal_->gate());
  std::string why;
  if (!StartJournal(&why, /*empty_stores=*/false)) {
    std::fprintf(stderr, "tmworker: the journal %s could not be started again: %s\n",
                 journal_path_.c_str(), why.c_str());
  }
  return true;
}

bool CGroupDatabase::ChangeAndSave(const std::function<void()>& change, std::string* reason) {
  std::lock_guard<std::mutex> lock(save_mutex_);
  std::unique_lock<std::shared_mutex> gate;
  if (journal_ != nullptr) {
    gate = std::unique_lock<std::shared_mutex>(journal_->gate());
  }
  try {
    change();
  } catch (...) {
    // Whatever it changed before it gave up is not in the journal either.
    std::string ignored;
    if (IsModified() && !SaveLocked(&ignored, /*gate_held=*/true) && journal_ != nullptr) {
      journal_->MarkBroken();
    }
    throw;
  }
  if (!IsModified()) return true;
  if (SaveLocked(reason, /*gate_held=*/true)) return true;
  if (journal_ != nullptr) journal_->MarkBroken();
  return false;
}

bool CGroupDatabase::SaveLocked(std::string* reason, bool gate_held, bool last) {
  if (journal_ != nullptr && journal_->flush_lost()) {
    // Edits it refused changed the stores in memory: only the files (the
    // group file and the journal cut back) hold what was answered.
    if (reason != nullptr) *reason = "a flush of the journal failed; the next start applies it";
    return false;
  }
  // No edit may fall between the file and the next journal.
  std::unique_lock<std::shared_mutex> gate;
  if (journal_ != nullptr && !gate_held) {
    gate = std::unique_lock<std::shared_mutex>(journal_->gate());
  }
  // The next journal is written before the new file is put in place, so
  // that no moment exists where the file is new and its journal missing.
  bool keeps_empty_stores = false;
  if (!SaveAndNoteIndexState(reason, last, &keeps_empty_stores)) {
    if (journal_ != nullptr) journal_->DropPrepared();
    return false;
  }
  live_file_damaged_ = false;
  journal_keeps_empty_stores_ = keeps_empty_stores;
  std::string why;
  if (journal_ != nullptr && !journal_->Install(&why)) {
    std::fprintf(stderr,
                 "tmworker: %s was saved, but its new journal %s could not be "
                 "put in place (%s): edits are refused until the next save\n",
                 path_.c_str(), journal_path_.c_str(), why.c_str());
  }
  return true;
}

bool CGroupDatabase::StartAutosave() {
  if (thread_.joinable()) return true;
  stop_event_.Reset();
  try {
    thread_ = std::thread(&CGroupDatabase::AutosaveLoop, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CGroupDatabase::StopAutosave() {
  stop_event_.Set();
  if (thread_.joinable()) thread_.join();
}

void CGroupDatabase::AutosaveLoop() {
  while (!stop_event_.Wait(kAutosaveTickMs)) {
    try {
      AutosaveTick();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tmworker: autosave failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "tmworker: autosave failed\n");
    }
  }
}

void CGroupDatabase::AutosaveTick() {
  const uint32_t now = GetTickCount();
  if (!pending_) {
    if (IsModified()) {
      pending_ = true;
      pending_since_ = now;
    }
  } else if (TickElapsed(pending_since_, now) >= kAutosaveDelayMs &&
             TickElapsed(memories_->last_access(), now) >= kAutosaveQuietMs &&
             TickElapsed(terms_->last_access(), now) >= kAutosaveQuietMs) {
    std::lock_guard<std::mutex> lock(save_mutex_);
    if (!IsModified()) {
      pending_ = false;
    } else if (std::string reason; SaveLocked(&reason)) {
      pending_ = false;
    } else {
      // Try again five minutes from now, with the change still recorded.
      std::fprintf(stderr, "tmworker: saving %s failed: %s; retrying later\n", path_.c_str(),
                   reason.c_str());
      pending_since_ = now;
    }
  }
  if (journal_ != nullptr) journal_->RemoveExpiredNumberedJournals();
  if (tick_hook_) tick_hook_();
}

}  // namespace vorn
