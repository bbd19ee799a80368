// The translation memories of a project group, one per language pair, and
// the list of mounted memory files.
//
// A pair is addressed by its key, (source << 16) | target, with language
// codes 0-7. Find never tries the reversed pair: the request handlers ask
// for the requested pair and then for the reversed one, whose memory then
// serves with its sides swapped (FindForPair does both). The set lives for the
// whole run of the worker, is filled from the group database file at start
// and is written back by the saves.
//
// Thread-safe. The set's mutex guards the map only; it is never held while
// a store's lock is taken (statistics count after leaving it, the section
// writer works on a copy of the map). Stores are never removed while the
// worker serves requests (only Clear, before loading, removes them), so the
// pointers that Find and Create return stay valid.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_DATABASE_SET_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_DATABASE_SET_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/module/tmworker/engine/store_statistics.h"
#include "server/module/tmworker/engine/tm_database.h"

namespace vorn {

class BinaryFileWriter;
class BinaryReader;

class CTMDatabaseSet {
 public:
  // What one section write covered; handed to CommitSave once the file
  // holding the section is safely in place.
  struct SaveTicket {
    uint64_t generation = 0;
    std::vector<std::pair<CTMDatabase*, uint64_t>> stores;
  };

  explicit CTMDatabaseSet(int group_number = 0);
  ~CTMDatabaseSet();
  CTMDatabaseSet(const CTMDatabaseSet&) = delete;
  CTMDatabaseSet& operator=(const CTMDatabaseSet&) = delete;

  // The memory of exactly this pair, or null. Records the use (the
  // autosave waits for a quiet moment).
  CTMDatabase* Find(uint16_t source, uint16_t target);

  // The memory of the pair or, failing that, of the reversed pair
  // (*reversed true: its source side is the request's target side).
  CTMDatabase* FindForPair(uint16_t source, uint16_t target, bool* reversed);

  // Marks the results cached for the pair as stale by raising the
  // last-change stamp of the pair's memory (or of the reversed pair's).
  void InvalidatePairCaches(uint32_t pair_key);

  // The memory of the pair, created empty when there is none
  // (*created tells which). Neither records a use nor marks the set
  // modified: an empty store is not kept by a load anyway.
  CTMDatabase* Create(uint16_t source, uint16_t target,
                        bool* created = nullptr);

  // One row per memory in ascending key order, counting the records of
  // `owner` only when it is not 0. A store whose shared hold cannot be had
  // within `lock_timeout_ms` counts as empty. Returns the number of rows.
  size_t GetStatistics(uint32_t owner, std::vector<StoreStatistics>* rows,
                       uint32_t lock_timeout_ms = kStoreLockTimeoutMs);

  // True while some change is not covered by a completed save.
  bool IsModified();
  // Records a change of the set itself.
  void MarkModified() { generation_.fetch_add(1); }

  // Tick count of the last Find.
  uint32_t last_access() const { return last_access_.load(); }

  // Destroys every memory and empties the list of mounted paths.
  // REQUIRES: no other thread uses the set.
  void Clear();

  size_t size();

  // Appends the memory section. Each store is written under a shared hold
  // taken within `lock_timeout_ms`; a hold that times out or a failed
  // write returns false. Nothing counts as saved until CommitSave.
  bool Write(BinaryFileWriter& out, SaveTicket* ticket,
             uint32_t lock_timeout_ms = kStoreLockTimeoutMs);
  void CommitSave(const SaveTicket& ticket);

  // Reads the memory section into the empty set. Memories without records
  // are dropped; a key seen twice keeps the later body. Each memory's
  // last-change stamp starts at the worker's record clock, so that clients
  // comparing it learn that the memory may have changed across a restart.
  // False on any malformed byte; the caller then clears the set.
  bool Read(BinaryReader& in);

  // The paths of the mounted memory files, in the order they are saved:
  // as read from the file until the mounted files replace them with
  // SetMountedPaths, which records the list for the next save without
  // marking the set modified (mounting and unmounting do that themselves).
  std::vector<std::u16string> mounted_paths();
  void SetMountedPaths(std::vector<std::u16string> paths);

 private:
  std::mutex mutex_;  // guards stores_ and mounted_paths_
  std::map<uint32_t, std::unique_ptr<CTMDatabase>> stores_;
  std::vector<std::u16string> mounted_paths_;
  std::atomic<uint32_t> last_access_{0};
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> saved_generation_{0};
  int group_number_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_DATABASE_SET_H_
