// CExternalTMSet: the read-only memory files mounted for a project group,
// indexed by path and by language pair, with the result caches of the
// searches over them.
//
// Mounting and unmounting run on the dispatcher thread (the administration
// window's commands); searches run on the memory job threads:
//
//   CExternalTMSet::CSearchHold hold(set);
//   if (!hold.Lock()) return 0;             // 5000 ms: go on without files
//   bool reversed = false;
//   std::vector<MountedFileRef> files = set.FindExternalTMs(sl, tl, &reversed);
//   ... search files[i].file ...
//
// A search result cached for later refers to a file by its mount serial,
// never by its address: FileBySerial answers null for a file that has been
// unmounted since, so a stale hit is skipped instead of read from freed
// memory. Mounting or unmounting a file also empties the cached results of
// its pair and of the reversed pair, and raises the last-change stamp of
// the memories of both directions, so that a client's "last_updated" does
// not hide the change.
//
// Paths are compared after canonicalising (symbolic links, "." and ".."
// resolved), exactly: two names that differ in case are two files. A path
// is kept, listed and saved as it was given.
//
// Locks, in this order: the external-file lock (a reader/writer lock;
// searches hold it shared for their whole run, mount and unmount take it
// exclusively without a time limit), then the memory set's mutex (mount
// and unmount raise the memories' stamps through it) or the cache mutex.
// While a mount or unmount waits for the lock, new searches wait behind it
// (within their own time limit), so a stream of searches cannot starve it.
// A search holding the shared lock may go on to take a memory's lock and a
// query cache's; no lock of a store is taken under the exclusive lock.
//
// Thread-safe as described. One set per memory set, owned next to it by
// whoever owns the memory set (the worker's module) and destroyed before
// it; the searches get it passed in.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_SET_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_SET_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/external_memory_file.h"
#include "shared/list_rows.h"
#include "shared/read_write_lock.h"

namespace vorn {

class CTMDatabaseSet;

// Queries each external result cache holds at most.
constexpr size_t kExternalCacheCapacity = 3000;

// A mounted file as a search sees it.
struct MountedFileRef {
  uint64_t serial = 0;
  CExternalTMFile* file = nullptr;
};

// One cached match in a mounted file.
struct ExternalHit {
  uint64_t serial = 0;  // the file's mount serial
  uint32_t record_index = 0;
  uint32_t score = 0;  // 0 for phrase searches
  bool operator==(const ExternalHit&) const = default;
};

enum class ExternalSearchKind { kFuzzy = 0, kPhrase = 1 };

class CExternalTMSet {
 public:
  // Called with the new list of paths (in saving order) after every mount
  // and unmount, on the dispatcher thread, with no lock held.
  using PathsChangedHook = std::function<void(const std::vector<std::u16string>& paths)>;

  // `memories`, when given, gets its stamps raised by mounts and unmounts
  // and is marked modified; it must outlive the set.
  explicit CExternalTMSet(CTMDatabaseSet* memories = nullptr);
  ~CExternalTMSet();
  CExternalTMSet(const CExternalTMSet&) = delete;
  CExternalTMSet& operator=(const CExternalTMSet&) = delete;

  void SetPathsChangedHook(PathsChangedHook hook);

  // Mounts the file at `path` (UTF-16, as the window sent it). True when
  // it is mounted now, also when it was already; false when it cannot be
  // read or is not a valid memory file.
  bool Mount(const std::u16string& path);
  // False when no mounted file has this path.
  bool Unmount(const std::u16string& path);
  // Mounts saved paths at start; a file that cannot be opened, or a path
  // mounted already, is dropped without a message. Does not call the hook.
  // Returns the number of files mounted.
  size_t Restore(const std::vector<std::u16string>& paths);
  // Unmounts everything (the set is being emptied).
  void Clear();

  // One row per file (id 0, its pair key, its record count, 0, its path),
  // by ascending pair key and then in mount order.
  std::vector<TM_INFO_RECORD> List();
  // The paths in the same order, each once.
  std::vector<std::u16string> Paths();
  size_t size();

  // A shared hold of the external-file lock for one search.
  class CSearchHold {
   public:
    explicit CSearchHold(CExternalTMSet& set) : set_(set) {}
    ~CSearchHold();
    CSearchHold(const CSearchHold&) = delete;
    CSearchHold& operator=(const CSearchHold&) = delete;
    // False when the lock could not be had within the time.
    bool Lock(uint32_t timeout_ms = kExternalLockTimeoutMs);

   private:
    CExternalTMSet& set_;
    bool held_ = false;
  };

  // The files mounted for (source, target), or else for (target, source)
  // with *reversed set; in mount order. REQUIRES: a CSearchHold.
  std::vector<MountedFileRef> FindExternalTMs(uint16_t source, uint16_t target, bool* reversed);
  // The file of a mount serial, or null once it is unmounted.
  // REQUIRES: a CSearchHold.
  CExternalTMFile* FileBySerial(uint64_t serial);

  // The cached hits of a query text for the requested pair. REQUIRES: a
  // CSearchHold (so no mount or unmount runs meanwhile).
  bool LookupHits(ExternalSearchKind kind, uint16_t source, uint16_t target,
                  const std::string& text, std::vector<ExternalHit>* hits);
  void InsertHits(ExternalSearchKind kind, uint16_t source, uint16_t target,
                  const std::string& text, const std::vector<ExternalHit>& hits);

 private:
  struct Mounted {
    uint64_t serial = 0;
    std::u16string path;    // as given
    std::string canonical;  // for comparing paths
    std::unique_ptr<CExternalTMFile> file;
  };
  struct CachedQuery {
    std::vector<ExternalHit> hits;
    uint64_t last_use = 0;
  };
  using Cache = std::map<std::string, CachedQuery>;

  // Exclusive hold of lock_ for the scope, with the writer's turn: new
  // searches wait while a mount or unmount waits for the hold.
  class CExclusiveHold {
   public:
    explicit CExclusiveHold(CExternalTMSet& set);
    ~CExclusiveHold();
    CExclusiveHold(const CExclusiveHold&) = delete;
    CExclusiveHold& operator=(const CExclusiveHold&) = delete;

   private:
    CExternalTMSet& set_;
  };

  // REQUIRES: exclusive hold. Takes the opened file under `path` unless a
  // file of that path is mounted already; true when it was taken (else
  // `file` stays with the caller, to be closed outside the hold).
  bool AddLocked(const std::u16string& path, const std::string& canonical,
                 std::unique_ptr<CExternalTMFile>& file);
  // REQUIRES: exclusive hold.
  void ForgetPair(uint32_t pair_key);
  std::vector<std::u16string> PathsLocked();
  Mounted* FindPath(const std::u16string& path, const std::string& canonical);

  CTMDatabaseSet* memories_;
  PathsChangedHook hook_;

  CReadWriteLock lock_;  // guards mounted_ and pair_index_
  std::mutex turn_mutex_;
  std::condition_variable turn_changed_;
  int waiting_writers_ = 0;  // GUARDED_BY(turn_mutex_)

  std::vector<Mounted> mounted_;  // in mount order
  // Serials of the files mounted under each pair key, in mount order.
  std::map<uint32_t, std::vector<uint64_t>> pair_index_;
  uint64_t next_serial_ = 1;

  std::mutex cache_mutex_;            // guards caches_ and use_clock_
  std::map<uint64_t, Cache> caches_;  // by (kind << 32) | requested pair key
  uint64_t use_clock_ = 0;
};

// `path` canonicalised (links, "." and ".." resolved), or empty when it
// does not name an existing regular file.
std::string CanonicalFilePath(const std::u16string& path);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_EXTERNAL_MEMORY_SET_H_
