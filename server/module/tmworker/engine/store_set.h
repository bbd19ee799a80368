// CStoreSet: the stores of one kind (translation memories or term bases)
// of a project group, one per language pair, with the list of strings that
// follows their section in the group database file.
//
// A pair is addressed by its key, (source << 16) | target, with language
// codes 0-7. Find never tries the reversed pair. The set lives for the
// whole run of the worker, is filled from the group database file at start
// and is written back by the saves. CTMDatabaseSet and CTermDatabaseSet
// are the two kinds; Store is CTMDatabase or CTermDatabase.
//
// Section layout (little-endian), written by Write and read by Read:
//   for each store, in ascending key order:
//     u32 key (never 0), the store's body (the store writes its own tag)
//   u32 0, then the trailing string list (BinaryFileWriter::WriteStringList)
// Example, an empty set with an empty list: 00 00 00 00  00 00 00 00.
//
// Thread-safe. The set's mutex guards the map and the trailing list only;
// it is never held while a store's lock is taken (statistics count after
// leaving it, Write works on a copy of the map). Lock order: the
// external-file lock of the mounted memory files (external_memory_set.h)
// before this mutex. Stores are never removed
// while the worker serves requests (only Clear, before loading, removes
// them), so the pointers that Find and Create return stay valid.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_STORE_SET_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_STORE_SET_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/module/tmworker/engine/change_counter.h"
#include "server/module/tmworker/engine/store_statistics.h"
#include "shared/read_write_lock.h"

namespace vorn {

class BinaryFileWriter;
class BinaryReader;

template <typename Store>
class CStoreSet {
 public:
  // What one section write covered; handed to CommitSave once the file
  // holding the section is safely in place.
  struct SaveTicket {
    uint64_t generation = 0;
    std::vector<std::pair<Store*, uint64_t>> stores;
  };

  explicit CStoreSet(int group_number = 0);
  virtual ~CStoreSet();
  CStoreSet(const CStoreSet&) = delete;
  CStoreSet& operator=(const CStoreSet&) = delete;

  // The store of exactly this pair, or null. Records the use (the
  // autosave waits for a quiet moment).
  Store* Find(uint16_t source, uint16_t target);

  // The store of the pair, created empty when there is none (*created
  // tells which). Neither records a use nor marks the set modified: an
  // empty store is not kept by a load anyway.
  Store* Create(uint16_t source, uint16_t target, bool* created = nullptr);

  // One row per store in ascending key order, counting the records of
  // `owner` only when it is not 0. A store whose shared hold cannot be had
  // within `lock_timeout_ms` counts as empty. Returns the number of rows.
  size_t GetStatistics(uint32_t owner, std::vector<StoreStatistics>* rows,
                       uint32_t lock_timeout_ms = kStoreLockTimeoutMs);

  // True while some change is not covered by a completed save.
  bool IsModified();
  // Records a change of the set itself.
  void MarkModified() { changes_.MarkChanged(); }

  // Tick count of the last Find.
  uint32_t last_access() const { return last_access_.load(); }

  int group_number() const { return group_number_; }

  // Destroys every store and empties the trailing list.
  // REQUIRES: no other thread uses the set.
  void Clear();

  // Adds the store whose body (as Write writes it) `in` holds, under
  // `key`, keeping it though it has no records: for the journal's replay,
  // which brings back a store that a load dropped. Null when the body is
  // malformed or the pair already has a store.
  Store* RestoreEmpty(uint32_t key, BinaryReader& in);

  size_t size();

  // Every store with its key, in ascending key order. Records no use.
  std::vector<std::pair<uint32_t, Store*>> List();

  // Appends the section. Each store is written under a shared hold taken
  // within `lock_timeout_ms`; a hold that times out or a failed write
  // returns false. Nothing counts as saved until CommitSave.
  bool Write(BinaryFileWriter& out, SaveTicket* ticket,
             uint32_t lock_timeout_ms = kStoreLockTimeoutMs);
  void CommitSave(const SaveTicket& ticket);

  // Reads the section into the empty set. Stores without records are
  // dropped; a key seen twice keeps the later body. False on any malformed
  // byte; the caller then clears the set.
  bool Read(BinaryReader& in);

  // The list that follows the section: as read, or as last set.
  // SetTrailingList records it for the next save without marking the set
  // modified.
  std::vector<std::u16string> trailing_list();
  void SetTrailingList(std::vector<std::u16string> list);

 protected:
  // Called by Read for each store it keeps, before the store is published.
  virtual void PrepareLoadedStore(Store* /*store*/) {}

  std::mutex mutex_;  // guards stores_ and trailing_list_
  std::map<uint32_t, std::unique_ptr<Store>> stores_;

 private:
  std::vector<std::u16string> trailing_list_;
  std::atomic<uint32_t> last_access_{0};
  CChangeCounter changes_;  // changes of the set itself, not its stores
  int group_number_;
};

class CTMDatabase;
class CTermDatabase;
extern template class CStoreSet<CTMDatabase>;
extern template class CStoreSet<CTermDatabase>;

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_STORE_SET_H_
