// The term bases of a project group, one per language pair.
//
// A pair is addressed by its key, (source << 16) | target, with language
// codes 0-7. A term base serves its exact pair only. The set lives for the
// whole run of the worker, is filled from the group database file at start
// and is written back by the saves.
//
// Thread-safe. The set's mutex guards the map only; it is never held while
// a store's lock is taken (statistics count after leaving it, the section
// writer works on a copy of the map). Stores are never removed while the
// worker serves requests (only Clear, before loading, removes them), so the
// pointers that Find and Create return stay valid.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_DATABASE_SET_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_DATABASE_SET_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/module/tmworker/engine/store_statistics.h"
#include "server/module/tmworker/engine/term_database.h"

namespace vorn {

class BinaryFileWriter;
class BinaryReader;

class CTermDatabaseSet {
 public:
  // What one section write covered; handed to CommitSave once the file
  // holding the section is safely in place.
  struct SaveTicket {
    uint64_t generation = 0;
    std::vector<std::pair<CTermDatabase*, uint64_t>> stores;
  };

  explicit CTermDatabaseSet(int group_number = 0);
  ~CTermDatabaseSet();
  CTermDatabaseSet(const CTermDatabaseSet&) = delete;
  CTermDatabaseSet& operator=(const CTermDatabaseSet&) = delete;

  // The term base of exactly this pair, or null. Records the use (the
  // autosave waits for a quiet moment).
  CTermDatabase* Find(uint16_t source, uint16_t target);

  // The term base of the pair, created empty when there is none
  // (*created tells which). Neither records a use nor marks the set
  // modified: an empty store is not kept by a load anyway.
  CTermDatabase* Create(uint16_t source, uint16_t target,
                        bool* created = nullptr);

  // One row per term base in ascending key order, counting the records of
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

  // Destroys every term base and empties the trailing list.
  // REQUIRES: no other thread uses the set.
  void Clear();

  size_t size();

  // Appends the term section. Each store is written under a shared hold
  // taken within `lock_timeout_ms`; a hold that times out or a failed
  // write returns false. Nothing counts as saved until CommitSave.
  bool Write(BinaryFileWriter& out, SaveTicket* ticket,
             uint32_t lock_timeout_ms = kStoreLockTimeoutMs);
  void CommitSave(const SaveTicket& ticket);

  // Reads the term section into the empty set. Term bases without records
  // are dropped; a key seen twice keeps the later body. False on any
  // malformed byte; the caller then clears the set.
  bool Read(BinaryReader& in);

  // The list that follows the term section; kept as read and written back.
  const std::vector<std::u16string>& trailing_list() const {
    return trailing_list_;
  }

 private:
  std::mutex mutex_;  // guards stores_ and trailing_list_
  std::map<uint32_t, std::unique_ptr<CTermDatabase>> stores_;
  std::vector<std::u16string> trailing_list_;
  std::atomic<uint32_t> last_access_{0};
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> saved_generation_{0};
  int group_number_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TERM_DATABASE_SET_H_
