/*
 * Keeps the mounted files in one vector and reaches them by language pair through lists of
 * serials, so entries may move in the vector without breaking the index. A mount opens its file
 * before it takes the exclusive hold, then links it in, drops the cached results it affects and
 * copies the path list; the modified mark and the hook follow once the hold is gone. A search
 * takes the shared hold, finds its files, and reads or stores hits under the cache mutex.
 */
#include "server/module/tmworker/engine/external_memory_set.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/sync.h"
#include "platform/utf.h"
#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/store_statistics.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_database_set.h"

namespace vorn {
namespace {

// Swaps the two languages: 0x00070009 becomes 0x00090007. The key of a language paired with itself
// stays the same.
uint32_t ReversedKey(uint32_t key) { return (key << 16) | (key >> 16); }

// The kind sits above the 32 bits of the pair key, so fuzzy and phrase results of one pair stay
// apart: kPhrase with source 7 and target 9 gives 0x100070009.
uint64_t CacheKey(ExternalSearchKind kind, uint16_t source, uint16_t target) {
  return (static_cast<uint64_t>(kind) << 32) | LanguagePairKey(source, target);
}

}  // namespace

std::string CanonicalFilePath(const std::u16string& path) {
  if (path.empty()) return std::string();
  std::error_code error;
  std::filesystem::path canonical =
      std::filesystem::canonical(std::filesystem::path(Utf16ToUtf8(path)), error);
  if (error) return std::string();
  // Opening a pipe or a device could block the dispatcher thread for good.
  if (!std::filesystem::is_regular_file(canonical, error) || error) {
    return std::string();
  }
  return canonical.string();
}

CExternalTMSet::CExternalTMSet(CTMDatabaseSet* memories) : memories_(memories) {}

CExternalTMSet::~CExternalTMSet() = default;

void CExternalTMSet::SetPathsChangedHook(PathsChangedHook hook) { hook_ = std::move(hook); }

// The writer is counted before it asks for the lock, so that searches arriving from then on stop
// at their turn check.
CExternalTMSet::CExclusiveHold::CExclusiveHold(CExternalTMSet& set) : set_(set) {
  {
    std::lock_guard<std::mutex> turn(set_.turn_mutex_);
    ++set_.waiting_writers_;
  }
  // turn_mutex_ is free during this wait; if it were held, arriving searches would block on it
  // beyond their own time limit.
  set_.lock_.LockExclusive(kInfinite);
  std::lock_guard<std::mutex> turn(set_.turn_mutex_);
  // From here the lock itself keeps searches out, so the count is needed only by other writers
  // still waiting.
  --set_.waiting_writers_;
  set_.turn_changed_.notify_all();
}

CExternalTMSet::CExclusiveHold::~CExclusiveHold() { set_.lock_.UnlockExclusive(); }

CExternalTMSet::CSearchHold::~CSearchHold() {
  if (held_) set_.lock_.UnlockShared();
}

bool CExternalTMSet::CSearchHold::Lock(uint32_t timeout_ms) {
  // A second shared lock would never be released, as the destructor unlocks once.
  if (held_) return true;
  // One deadline covers both waits: of 5000 ms, 1200 spent on the turn leave 3800 for the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  {
    // A mount or unmount that waits for the lock goes first.
    std::unique_lock<std::mutex> turn(set_.turn_mutex_);
    if (!set_.turn_changed_.wait_until(turn, deadline,
                                       [this] { return set_.waiting_writers_ == 0; })) {
      return false;
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A deadline already passed gives a negative rest, which would become a huge unsigned timeout
  // without the clamp to 0.
  held_ = set_.lock_.LockShared(static_cast<uint32_t>(std::max<int64_t>(0, left.count())));
  return held_;
}

CExternalTMSet::Mounted* CExternalTMSet::FindPath(const std::u16string& path,
                                                  const std::string& canonical) {
  for (Mounted& mounted : mounted_) {
    // The path as given is compared too, so a file deleted from disk since its mount, whose
    // canonical path is now empty, can still be unmounted.
    if (mounted.path == path || (!canonical.empty() && mounted.canonical == canonical)) {
      return &mounted;
    }
  }
  return nullptr;
}

// Both directions are cleared because FindExternalTMs falls back to the reversed pair: a file
// mounted for 7 to 9 can also change the answers for 9 to 7.
void CExternalTMSet::ForgetPair(uint32_t pair_key) {
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    for (uint32_t key : {pair_key, ReversedKey(pair_key)}) {
      caches_.erase(CacheKey(ExternalSearchKind::kFuzzy, key >> 16, key & 0xFFFF));
      caches_.erase(CacheKey(ExternalSearchKind::kPhrase, key >> 16, key & 0xFFFF));
    }
  }
  if (memories_ == nullptr) return;
  for (uint32_t key : {pair_key, ReversedKey(pair_key)}) {
    CTMDatabase* memory =
        memories_->Find(static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF));
    if (memory != nullptr) memory->SetLastChangeStamp(NextRecordStamp());
  }
}

bool CExternalTMSet::AddLocked(const std::u16string& path, const std::string& canonical,
                               std::unique_ptr<CExternalTMFile>& file) {
  // Repeats the check made by Mount, which held no lock while it opened the file.
  if (FindPath(path, canonical) != nullptr) return false;
  Mounted mounted;
  mounted.serial = next_serial_++;
  mounted.path = path;
  mounted.canonical = canonical;
  // Read before the move below, which leaves `file` null.
  const uint32_t key = file->pair_key();
  mounted.file = std::move(file);
  pair_index_[key].push_back(mounted.serial);
  mounted_.push_back(std::move(mounted));
  ForgetPair(key);
  return true;
}

bool CExternalTMSet::Mount(const std::u16string& path) {
  const std::string canonical = CanonicalFilePath(path);
  if (canonical.empty()) return false;
  {
    CSharedLockGuard guard(lock_);
    guard.Lock(kInfinite);
    // Spares opening a file that is mounted already.
    if (FindPath(path, canonical) != nullptr) return true;
  }
  auto file = std::make_unique<CExternalTMFile>();
  if (!file->Open(canonical)) return false;
  std::vector<std::u16string> paths;
  {
    CExclusiveHold hold(*this);
    // A refusal means the path is mounted already, so the result does not matter to Mount.
    AddLocked(path, canonical, file);
    paths = PathsLocked();
  }
  if (memories_ != nullptr) memories_->MarkModified();
  if (hook_) hook_(paths);
  return true;
}

bool CExternalTMSet::Unmount(const std::u16string& path) {
  const std::string canonical = CanonicalFilePath(path);
  // Closed after the hold is given back.
  std::unique_ptr<CExternalTMFile> doomed;
  std::vector<std::u16string> paths;
  {
    CExclusiveHold hold(*this);
    Mounted* mounted = FindPath(path, canonical);
    if (mounted == nullptr) return false;
    // Serial and key are copied first, because the erase shifts later entries and `mounted` then
    // no longer points at this one.
    const uint64_t serial = mounted->serial;
    const uint32_t key = mounted->file->pair_key();
    doomed = std::move(mounted->file);
    mounted_.erase(mounted_.begin() + (mounted - mounted_.data()));
    std::vector<uint64_t>& list = pair_index_[key];
    // The list may stay behind empty under its key, which is why Clear and FindExternalTMs test
    // for empty lists.
    list.erase(std::remove(list.begin(), list.end(), serial), list.end());
    ForgetPair(key);
    paths = PathsLocked();
  }
  doomed.reset();
  if (memories_ != nullptr) memories_->MarkModified();
  if (hook_) hook_(paths);
  return true;
}

size_t CExternalTMSet::Restore(const std::vector<std::u16string>& paths) {
  size_t count = 0;
  for (const std::u16string& path : paths) {
    const std::string canonical = CanonicalFilePath(path);
    if (canonical.empty()) continue;
    auto file = std::make_unique<CExternalTMFile>();
    if (!file->Open(canonical)) continue;
    // Taken anew for each file, after the slow opening, so searches can run between two files.
    CExclusiveHold hold(*this);
    if (AddLocked(path, canonical, file)) ++count;
  }
  return count;
}

void CExternalTMSet::Clear() {
  // Closed after the hold is given back.
  std::vector<Mounted> doomed;
  CExclusiveHold hold(*this);
  // Must run before pair_index_ is cleared, since its keys tell which pairs to forget.
  for (const auto& [key, serials] : pair_index_) {
    if (!serials.empty()) ForgetPair(key);
  }
  doomed.swap(mounted_);
  pair_index_.clear();
}

std::vector<std::u16string> CExternalTMSet::PathsLocked() {
  std::vector<std::u16string> paths;
  for (const auto& [key, serials] : pair_index_) {
    for (uint64_t serial : serials) {
      for (const Mounted& mounted : mounted_) {
        if (mounted.serial != serial) continue;
        if (std::find(paths.begin(), paths.end(), mounted.path) == paths.end()) {
          paths.push_back(mounted.path);
        }
      }
    }
  }
  return paths;
}

std::vector<std::u16string> CExternalTMSet::Paths() {
  CSharedLockGuard guard(lock_);
  guard.Lock(kInfinite);
  return PathsLocked();
}

std::vector<TM_INFO_RECORD> CExternalTMSet::List() {
  std::vector<TM_INFO_RECORD> rows;
  CSharedLockGuard guard(lock_);
  guard.Lock(kInfinite);
  for (const auto& [key, serials] : pair_index_) {
    for (uint64_t serial : serials) {
      for (const Mounted& mounted : mounted_) {
        if (mounted.serial != serial) continue;
        TM_INFO_RECORD row;
        row.LanguagePair = static_cast<int32_t>(key);
        row.CountA = static_cast<int32_t>(mounted.file->RecordCount());
        row.Name = mounted.path;
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

size_t CExternalTMSet::size() {
  CSharedLockGuard guard(lock_);
  guard.Lock(kInfinite);
  return mounted_.size();
}

std::vector<MountedFileRef> CExternalTMSet::FindExternalTMs(uint16_t source, uint16_t target,
                                                            bool* reversed) {
  *reversed = false;
  std::vector<MountedFileRef> files;
  auto it = pair_index_.find(LanguagePairKey(source, target));
  // The reversed pair is used only when the requested one has no file at all, so the list never
  // mixes directions and one flag describes it.
  if (it == pair_index_.end() || it->second.empty()) {
    it = pair_index_.find(LanguagePairKey(target, source));
    if (it == pair_index_.end() || it->second.empty()) return files;
    *reversed = true;
  }
  for (uint64_t serial : it->second) {
    if (CExternalTMFile* file = FileBySerial(serial)) {
      files.push_back({serial, file});
    }
  }
  return files;
}

CExternalTMFile* CExternalTMSet::FileBySerial(uint64_t serial) {
  for (Mounted& mounted : mounted_) {
    if (mounted.serial == serial) return mounted.file.get();
  }
  return nullptr;
}

bool CExternalTMSet::LookupHits(ExternalSearchKind kind, uint16_t source, uint16_t target,
                                const std::string& text, std::vector<ExternalHit>* hits) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  auto cache = caches_.find(CacheKey(kind, source, target));
  if (cache == caches_.end()) return false;
  auto entry = cache->second.find(text);
  if (entry == cache->second.end()) return false;
  // Marks the entry as the newest, which puts it last in line for eviction by InsertHits.
  entry->second.last_use = ++use_clock_;
  *hits = entry->second.hits;
  return true;
}

void CExternalTMSet::InsertHits(ExternalSearchKind kind, uint16_t source, uint16_t target,
                                const std::string& text, const std::vector<ExternalHit>& hits) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  Cache& cache = caches_[CacheKey(kind, source, target)];
  // Replacing the hits of a text already cached evicts nothing; a new text in a full cache first
  // drops the least recently used one.
  if (cache.size() >= kExternalCacheCapacity && cache.count(text) == 0) {
    auto oldest = std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
      return a.second.last_use < b.second.last_use;
    });
    cache.erase(oldest);
  }
  CachedQuery& entry = cache[text];
  entry.hits = hits;
  entry.last_use = ++use_clock_;
}

}  // namespace vorn
