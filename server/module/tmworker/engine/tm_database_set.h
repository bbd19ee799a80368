// The translation memories of a project group, one per language pair
// (store_set.h), and the list of mounted memory files, which is the list
// that follows the memory section in the group database file.
//
// Find never tries the reversed pair: the request handlers ask for the
// requested pair and then for the reversed one, whose memory then serves
// with its sides swapped (FindForPair does both).
//
// Thread-safe, with the locking of CStoreSet.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_DATABASE_SET_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_DATABASE_SET_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/store_set.h"
#include "server/module/tmworker/engine/tm_database.h"

namespace vorn {

class CTMDatabaseSet : public CStoreSet<CTMDatabase> {
 public:
  using CStoreSet::CStoreSet;

  // The memory of the pair or, failing that, of the reversed pair
  // (*reversed true: its source side is the request's target side).
  CTMDatabase* FindForPair(uint16_t source, uint16_t target, bool* reversed);

  // Marks the results cached for the pair as stale by raising the
  // last-change stamp of the pair's memory (or of the reversed pair's).
  void InvalidatePairCaches(uint32_t pair_key);

  // The paths of the mounted memory files, in the order they are saved:
  // as read from the file until the mounted files replace them with
  // SetMountedPaths, which records the list for the next save without
  // marking the set modified (mounting and unmounting do that themselves).
  std::vector<std::u16string> mounted_paths() { return trailing_list(); }
  void SetMountedPaths(std::vector<std::u16string> paths) { SetTrailingList(std::move(paths)); }

 protected:
  // Each memory's last-change stamp starts at the worker's record clock, so
  // that clients comparing it learn that the memory may have changed
  // across a restart.
  void PrepareLoadedStore(CTMDatabase* store) override;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TM_DATABASE_SET_H_
