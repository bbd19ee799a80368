#include "server/module/tmworker/memory/edit_journal.h"

#include <zlib.h>

#include <cstdio>
#include <system_error>

#include "server/module/tmworker/engine/record_stamp.h"

namespace vorn {
namespace {

uint32_t Crc32(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes the length as uInt: feed large bodies in pieces.
  while (!bytes.empty()) {
    const size_t piece = std::min<size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece));
    bytes.remove_prefix(piece);
  }
  return static_cast<uint32_t>(crc);
}

void Put32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}
void Put64(std::string* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}
uint32_t Get32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}
uint64_t Get64(std::string_view bytes, size_t at) {
  return static_cast<uint64_t>(Get32(bytes, at)) |
         (static_cast<uint64_t>(Get32(bytes, at + 4)) << 32);
}

// The scopes of this thread (at most one of each).
thread_local CJournaledEdit* t_edit = nullptr;
thread_local bool t_replaying = false;
thread_local uint32_t t_replay_stamp = 0;

}  // namespace

// ------------------------------------------------------------------ format

std::string EncodeJournalHeader(const JournalHeader& header) {
  std::string out;
  Put32(&out, kJournalMagic);
  Put32(&out, header.version);
  Put64(&out, header.generation);
  if (header.version == kJournalVersionByIdentity) {
    Put64(&out, header.group_identity.inode);
    Put64(&out, header.group_identity.size);
    Put64(&out, static_cast<uint64_t>(header.group_identity.modified_ns));
  } else {
    Put64(&out, header.group_file.content_hash);
    Put64(&out, header.group_file.size);
    Put64(&out, 0);
  }
  Put32(&out, Crc32(out));
  Put32(&out, 0);
  return out;
}

void EncodeJournalEntry(uint64_t generation, uint32_t kind, uint32_t param, uint32_t stamp,
                        std::string_view payload, std::string* out) {
  const size_t head = out->size();
  const size_t length = kJournalEntryFixedBytes + payload.size();
  out->reserve(head + kJournalEntryHeadBytes + length);
  Put32(out, static_cast<uint32_t>(length));
  Put32(out, 0);  // the CRC, once the body is there
  Put64(out, generation);
  Put32(out, kind);
  Put32(out, param);
  Put32(out, stamp);
  out->append(payload);
  const uint32_t crc = Crc32(std::string_view(*out).substr(head + kJournalEntryHeadBytes));
  for (int i = 0; i < 4; ++i) {
    (*out)[head + 4 + static_cast<size_t>(i)] = static_cast<char>(crc >> (8 * i));
  }
}

ParsedJournal ParseJournal(std::string_view bytes) {
  ParsedJournal parsed;
  if (bytes.size() < kJournalHeaderBytes || Get32(bytes, 0) != kJournalMagic ||
      (Get32(bytes, 4) != kJournalVersion && Get32(bytes, 4) != kJournalVersionByIdentity) ||
      Get32(bytes, 40) != Crc32(bytes.substr(0, 40))) {
    return parsed;
  }
  parsed.header_ok = true;
  parsed.header.version = Get32(bytes, 4);
  parsed.header.generation = Get64(bytes, 8);
  if (parsed.header.version == kJournalVersionByIdentity) {
    parsed.header.group_identity.inode = Get64(bytes, 16);
    parsed.header.group_identity.size = Get64(bytes, 24);
    parsed.header.group_identity.modified_ns = static_cast<int64_t>(Get64(bytes, 32));
  } else {
    parsed.header.group_file.content_hash = Get64(bytes, 16);
    parsed.header.group_file.size = Get64(bytes, 24);
  }
  size_t at = kJournalHeaderBytes;
  parsed.good_bytes = at;
  while (at < bytes.size()) {
    if (bytes.size() - at < kJournalEntryHeadBytes) break;
    const uint32_t length = Get32(bytes, at);
    if (length < kJournalEntryFixedBytes || length > kMaxJournalEntryBytes ||
        bytes.size() - at - kJournalEntryHeadBytes < length) {
      break;
    }
    const std::string_view body = bytes.substr(at + kJournalEntryHeadBytes, length);
    if (Crc32(body) != Get32(bytes, at + 4)) break;
    at += kJournalEntryHeadBytes + length;
    JournalEntry entry;
    entry.generation = Get64(body, 0);
    if (entry.generation != parsed.header.generation) {
      ++parsed.other_generation;
    } else {
      entry.kind = Get32(body, 8);
      entry.param = Get32(body, 12);
      entry.stamp = Get32(body, 16);
      entry.payload.assign(body.substr(kJournalEntryFixedBytes));
      parsed.entries.push_back(std::move(entry));
    }
    parsed.good_bytes = at;
  }
  parsed.torn_bytes = bytes.size() - parsed.good_bytes;
  return parsed;
}

// ----------------------------------------------------------------- journal

CEditJournal::CEditJournal(JournalOptions options) : options_(options) {}

CEditJournal::~CEditJournal() { StopSyncThread(); }

bool CEditJournal::Continue(const std::string& path, const JournalHeader& header, size_t good_bytes,
                            std::string* reason) {
  std::lock_guard<std::mutex> sync_lock(sync_mutex_);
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
  broken_ = false;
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

bool CEditJournal::Install(std::string* reason) {
  std::lock_guard<std::mutex> sync_lock(sync_mutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  broken_ = true;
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
  unsynced_ = false;
  broken_ = false;
  return true;
}

void CEditJournal::DropPrepared() {
  std::lock_guard<std::mutex> lock(mutex_);
  prepared_.Discard();
}

bool CEditJournal::Append(uint32_t kind, uint32_t param, uint32_t stamp, std::string_view payload,
                          std::string* reason) {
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
  if (bytes.capacity() > (1u << 20)) {
    // A large upload's entry: do not keep its buffer for every later edit.
    std::string written;
    written.swap(bytes);
    return WriteEntryLocked(written, reason);
  }
  return WriteEntryLocked(bytes, reason);
}

bool CEditJournal::WriteEntryLocked(const std::string& bytes, std::string* reason) {
  bool written = file_.Write(bytes.data(), bytes.size());
  if (written && options_.sync_every_answer) written = file_.DataSync();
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
  std::lock_guard<std::mutex> lock(mutex_);
  unsynced_ = true;
  return false;
}

bool CEditJournal::StartSyncThread() {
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
  if (journal_ == nullptr) return;
  gate_ = std::shared_lock<std::shared_mutex>(journal_->gate());
  t_edit = this;
}

CJournaledEdit::~CJournaledEdit() {
  if (t_edit == this) t_edit = nullptr;
}

bool CJournaledEdit::AppendNow(std::string* reason) { return AppendOnce(0, reason); }

bool CJournaledEdit::AppendOnce(uint32_t stamp, std::string* reason) {
  if (journal_ == nullptr || appended_) return true;
  if (!journal_->Append(kind_, param_, stamp, payload_, reason)) return false;
  appended_ = true;
  return true;
}

CReplayedEdit::CReplayedEdit(uint32_t stamp) {
  t_replaying = true;
  t_replay_stamp = stamp;
}

CReplayedEdit::~CReplayedEdit() { t_replaying = false; }

uint32_t TakeEditStamp() {
  if (t_replaying) return t_replay_stamp;
  const uint32_t stamp = NextRecordStamp();
  if (t_edit != nullptr) {
    std::string reason;
    if (!t_edit->AppendOnce(stamp, &reason)) throw CJournalAppendFailure(reason);
  }
  return stamp;
}

}  // namespace vorn
