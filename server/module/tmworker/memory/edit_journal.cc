#include "server/module/tmworker/memory/edit_journal.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <system_error>

#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/memory/edit_journal_writer.h"

namespace vorn {

// ----------------------------------------------------------------- journal

CEditJournal::CEditJournal(JournalOptions options)
    : options_(options),
      commit_(
          [this](int64_t* durable, std::string* reason) { return FlushAppended(durable, reason); },
          [this] { TellFlushFailed(); }) {}

CEditJournal::~CEditJournal() { StopSyncThread(); }

bool CEditJournal::Continue(const std::string& path, const JournalHeader& header, size_t good_bytes,
                            std::string* reason) {
  std::lock_guard<std::mutex> sync_lock(sync_mutex_);
  // Flushed as far as it is good (a torn tail is cut off and flushed).
  commit_.Reset(static_cast<int64_t>(good_bytes));
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_ != path) path_ = path;  // the same name after the first time
  broken_ = true;
  CFile file;
  if (!file.Open(path, CFile::Mode::kAppendNoFollow) || !file.IsRegular()) {
    *reason = file.error() != 0 ? ErrorText(file.error()) : "not a regular file";
    return false;
  }
  const int64_t size = file.Size();
  if (size < 0 || (static_cast<uint64_t>(size) > good_bytes &&
                   (!file.Truncate(static_cast<int64_t>(good_bytes)) || !file.DataSync()))) {
    *reason = ErrorText(file.error());
    return false;
  }
  file_ = std::move(file);
  generation_ = header.generation;
  length_ = static_cast<int64_t>(good_bytes);
  flushed_ = length_;
  holds_edits_ = true;
  broken_ = flush_lost_;
  NameJournalLocked(/*closing=*/false);
  return true;
}

bool CEditJournal::Start(const std::string& path, const GroupFileName& group_file,
                         const std::vector<JournalEntry>& first, std::string* reason) {
  return Prepare(path, group_file, first, reason) && Install(reason);
}

bool CEditJournal::Prepare(const std::string& path, const GroupFileName& group_file,
                           const std::vector<JournalEntry>& first, std::string* reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_ != path) path_ = path;  // the same name after the first time
  JournalHeader header;
  header.generation = generation_ + 1;
  header.group_file = group_file;
  std::string bytes = EncodeJournalHeader(header);
  for (const JournalEntry& entry : first) {
    EncodeJournalEntry(header.generation, entry.kind, entry.param, entry.stamp, entry.payload,
                       &bytes);
  }
  FileIdentity ignored;
  if (!prepared_.Open(path) || !prepared_.Append(bytes) || !prepared_.FlushForCommit(&ignored)) {
    *reason =
        prepared_.error() != 0 ? ErrorText(prepared_.error()) : "the journal could not be written";
    prepared_.Discard();
    return false;
  }
  prepared_generation_ = header.generation;
  prepared_length_ = static_cast<int64_t>(bytes.size());
  return true;
}

std::string ClosedJournalPath(const std::string& path, uint64_t generation) {
  return path + "." + std::to_string(generation);
}

std::vector<uint64_t> ClosedJournalGenerations(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
  std::vector<std::string> names;
  std::vector<uint64_t> generations;
  if (!ListFolder(folder, &names)) return generations;
  for (const std::string& name : names) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 19 ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
      continue;
    }
    generations.push_back(std::stoull(name.substr(prefix.size())));
  }
  std::sort(generations.begin(), generations.end());
  return generations;
}

void CEditJournal::RemoveExpiredLocked(size_t keep_at_least) {
  const auto now = std::chrono::steady_clock::now();
  while (closed_.size() > keep_at_least &&
         now - closed_.front().closed_at > std::chrono::milliseconds(kClosedJournalKeepMs)) {
    RemoveFile(ClosedJournalPath(path_, closed_.front().generation));
    closed_.pop_front();
  }
  while (closed_.size() > std::max(keep_at_least, kClosedJournalKeepCount)) {
    // One that no edit was appended to first: its group file holds all it
    // does, while the oldest with edits is a slower copy's only way to them.
    const auto kept = closed_.end() - static_cast<std::ptrdiff_t>(keep_at_least);
    auto doomed = std::find_if(closed_.begin(), kept,
                               [](const ClosedJournal& closed) { return !closed.held_edits; });
    if (doomed == kept) doomed = closed_.begin();
    RemoveFile(ClosedJournalPath(path_, doomed->generation));
    closed_.erase(doomed);
  }
}

void CEditJournal::RemoveExpiredNumberedJournals() {
  std::lock_guard<std::mutex> lock(mutex_);
  RemoveExpiredLocked(0);
}

void CEditJournal::NameJournalLocked(bool closing) {
  if (closing && generation_ != 0) {
    closed_.push_back({generation_, std::chrono::steady_clock::now(), holds_edits_});
  }
  // At a save the journal it closed stays, whatever else goes: a copy that
  // read the group file just before needs it. Its time runs out later
  // (RemoveExpiredNumberedJournals).
  RemoveExpiredLocked(1);
  if (closing) return;
  const std::string numbered = ClosedJournalPath(path_, generation_);
  FileIdentity live;
  FileIdentity named;
  if (GetFileIdentity(path_, &live) && GetFileIdentity(numbered, &named) && live == named) return;
  RemoveFile(numbered);  // a stale one of an earlier run
  if (!LinkPath(path_, numbered)) {
    std::fprintf(stderr, "tmworker: the journal %s could not be given its second name %s\n",
                 path_.c_str(), numbered.c_str());
  }
}

void CEditJournal::RemoveOtherNumberedJournals() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint64_t generation : ClosedJournalGenerations(path_)) {
    if (generation != generation_) RemoveFile(ClosedJournalPath(path_, generation));
  }
  closed_.clear();
}

bool CEditJournal::Install(std::string* reason) {
  std::lock_guard<std::mutex> sync_lock(sync_mutex_);
  // The group file just put in place, flushed, holds every edit that waits
  // for a flush (the save held the gate, which the edits hold until they
  // wait): they are durable, whatever becomes of the new journal. The
  // prepared file was flushed whole.
  commit_.Reset(prepared_length_);
  std::lock_guard<std::mutex> lock(mutex_);
  broken_ = true;
  NameJournalLocked(/*closing=*/true);
  file_.Close();
  // Replaced whole, so a crash leaves the old journal or the new one.
  if (!prepared_.Commit(/*replace_backup=*/false)) {
    *reason = prepared_.error() != 0 ? ErrorText(prepared_.error())
                                     : "the journal could not be installed";
    return false;
  }
  CFile file;
  if (!file.Open(path_, CFile::Mode::kAppendNoFollow) || !file.IsRegular()) {
    *reason = file.error() != 0 ? ErrorText(file.error()) : "not a regular file";
    return false;
  }
  file_ = std::move(file);
  generation_ = prepared_generation_;
  length_ = prepared_length_;
  flushed_ = length_;
  unsynced_ = false;
  holds_edits_ = false;  // what it begins with is the group file's own
  broken_ = flush_lost_;
  NameJournalLocked(/*closing=*/false);
  return true;
}

void CEditJournal::DropPrepared() {
  std::lock_guard<std::mutex> lock(mutex_);
  prepared_.Discard();
}

bool CEditJournal::Append(uint32_t kind, uint32_t param, uint32_t stamp, std::string_view payload,
                          std::string* reason, int64_t* end) {
  // Encoded into this thread's buffer: no allocation per edit once the
  // buffer has grown.
  thread_local std::string bytes;
  bytes.clear();
  if (payload.size() > kMaxJournalEntryBytes - kJournalEntryFixedBytes) {
    *reason = "the edit is too large for the journal";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_) {
    *reason = "the journal " + path_ + " cannot be written";
    return false;
  }
  EncodeJournalEntry(generation_, kind, param, stamp, payload, &bytes);
  bool written = false;
  if (bytes.capacity() > (1u << 20)) {
    // A large upload's entry: do not keep its buffer for every later edit.
    std::string large;
    large.swap(bytes);
    written = WriteEntryLocked(large, reason);
  } else {
    written = WriteEntryLocked(bytes, reason);
  }
  if (written && end != nullptr) *end = length_;
  return written;
}

bool CEditJournal::WaitFlushed(int64_t end, std::string* reason) {
  return !options_.sync_every_answer || commit_.Wait(end, reason);
}

void CEditJournal::WhenFlushed(int64_t end, FlushedCallback done) {
  if (!options_.sync_every_answer) {
    done(true, std::string());
    return;
  }
  commit_.WhenFlushed(end, std::move(done));
}

bool CEditJournal::FlushAppended(int64_t* durable, std::string* reason) {
  // Install and Continue take sync_mutex_ first: the file stays the same
  // journal, open, for the whole flush.
  std::lock_guard<std::mutex> sync_lock(sync_mutex_);
  int64_t target = 0;
  bool covered = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (flush_lost_) {
      *reason = FlushFailureLocked();
      return false;
    }
    target = length_;
    covered = flushed_ >= target;
  }
  // Outside mutex_, so that appends do not wait for the disk.
  const bool flushed = covered || file_.DataSync();
  const int error = file_.error();
  std::lock_guard<std::mutex> lock(mutex_);
  if (flushed) {
    flushed_ = std::max(flushed_, target);
    *durable = flushed_;
    return true;
  }
  LoseUnflushedLocked(error);
  *reason = FlushFailureLocked();
  return false;
}

std::string CEditJournal::FlushFailureLocked() const {
  return "flushing the journal " + path_ + " failed";
}

void CEditJournal::TellFlushFailed() {
  if (flush_failed_told_.exchange(true) || !flush_failed_hook_) return;
  flush_failed_hook_();
}

void CEditJournal::LoseUnflushedLocked(int error) {
  // What the disk holds of the unflushed entries is unknown after a failed
  // flush, and a retry may report success for pages it never wrote: cut
  // them off, refuse their edits, and take no more.
  const int64_t waiting = length_ - flushed_;
  if (file_.Truncate(flushed_)) length_ = flushed_;
  broken_ = true;
  flush_lost_ = true;
  std::fprintf(stderr,
               "tmworker: flushing the journal %s failed (%s): the edits waiting on it (%lld "
               "bytes) are refused, and the group takes no edit and no save until the worker "
               "starts again\n",
               path_.c_str(), ErrorText(error).c_str(), static_cast<long long>(waiting));
}

bool CEditJournal::flush_lost() {
  std::lock_guard<std::mutex> lock(mutex_);
  return flush_lost_;
}

bool CEditJournal::WriteEntryLocked(const std::string& bytes, std::string* reason) {
  const bool written = file_.Write(bytes.data(), bytes.size());
  if (!written) {
    *reason = ErrorText(file_.error());
    // A partial entry would hide every later one from the next start.
    if (!file_.Truncate(length_)) {
      broken_ = true;
      std::fprintf(stderr,
                   "tmworker: the journal %s could not be cut back after a "
                   "failed write (%s); edits are refused until the next save\n",
                   path_.c_str(), ErrorText(file_.error()).c_str());
    }
    return false;
  }
  length_ += static_cast<int64_t>(bytes.size());
  holds_edits_ = true;
  if (!options_.sync_every_answer) unsynced_ = true;
  return true;
}

bool CEditJournal::Sync() {
  std::lock_guard<std::mutex> sync_lock(sync_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!unsynced_ || !file_.IsOpen()) return true;
    unsynced_ = false;
  }
  // Outside mutex_, so that appends do not wait for the disk; the file
  // stays open because Start and Continue take sync_mutex_ first.
  if (file_.DataSync()) return true;
  std::fprintf(stderr, "tmworker: flushing the journal %s failed: %s\n", path_.c_str(),
               ErrorText(file_.error()).c_str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unsynced_ = true;
  }
  // What the disk kept of the answered edits is unknown now, and a retry
  // may report success for pages it never wrote.
  TellFlushFailed();
  return false;
}

bool CEditJournal::StartSyncThread() {
  if (options_.sync_every_answer) return commit_.Start();
  if (sync_thread_.joinable()) return true;
  stop_event_.Reset();
  try {
    sync_thread_ = std::thread(&CEditJournal::SyncLoop, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CEditJournal::StopSyncThread() {
  stop_event_.Set();
  if (sync_thread_.joinable()) sync_thread_.join();
  commit_.Stop();
  Sync();
}

void CEditJournal::SyncLoop() {
  while (!stop_event_.Wait(options_.sync_interval_ms)) Sync();
}

void CEditJournal::MarkBroken() {
  std::lock_guard<std::mutex> lock(mutex_);
  broken_ = true;
}

bool CEditJournal::usable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !broken_;
}

uint64_t CEditJournal::generation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

// ------------------------------------------------------------------ scopes

CJournaledEdit::CJournaledEdit(CEditJournal* journal, uint32_t kind, uint32_t param,
                               std::string_view payload)
    : journal_(journal), kind_(kind), param_(param), payload_(payload) {
  if (journal_ != nullptr) gate_ = std::shared_lock<std::shared_mutex>(journal_->gate());
}

CJournaledEdit::CJournaledEdit(JournaledStamp replayed)
    : replayed_(true), replayed_stamp_(replayed.stamp) {}

bool CJournaledEdit::AppendNow(std::string* reason) {
  return AppendOnce(0, reason) && WaitDurable(reason);
}

void CJournaledEdit::WhenDurable(CEditJournal::FlushedCallback done) {
  if (journal_ == nullptr || !appended_) {
    done(true, std::string());
    return;
  }
  journal_->WhenFlushed(end_, std::move(done));
}

bool CJournaledEdit::WaitDurable(std::string* reason) {
  if (journal_ == nullptr || !appended_) return true;
  return journal_->WaitFlushed(end_, reason);
}

bool CJournaledEdit::AppendOnce(uint32_t stamp, std::string* reason) {
  if (journal_ == nullptr || appended_) return true;
  if (!journal_->Append(kind_, param_, stamp, payload_, reason, &end_)) return false;
  appended_ = true;
  return true;
}

uint32_t TakeEditStamp(CJournaledEdit* edit) {
  if (edit != nullptr && edit->replayed_) return edit->replayed_stamp_;
  const uint32_t stamp = NextRecordStamp();
  if (edit != nullptr) {
    std::string reason;
    if (!edit->AppendOnce(stamp, &reason)) throw CJournalAppendFailure(reason);
  }
  return stamp;
}

}  // namespace vorn
