/*
 * Resolves a language pair to its memory in either direction and renews last-change stamps, which
 * makes searches recheck the results they cached earlier.
 */
#include "server/module/tmworker/engine/tm_database_set.h"

#include "server/module/tmworker/engine/record_stamp.h"

namespace vorn {

CTMDatabase* CTMDatabaseSet::FindForPair(uint16_t source, uint16_t target, bool* reversed) {
  *reversed = false;
  if (CTMDatabase* store = Find(source, target)) return store;
  CTMDatabase* store = Find(target, source);
  // With neither memory present the flag stays false, so only the null result tells a miss.
  if (store != nullptr) *reversed = true;
  return store;
}

void CTMDatabaseSet::InvalidatePairCaches(uint32_t pair_key) {
  // Swaps the 16-bit halves: 0x00010002 becomes 0x00020001.
  uint32_t reversed_key = (pair_key << 16) | (pair_key >> 16);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = stores_.find(pair_key);
  if (it == stores_.end()) it = stores_.find(reversed_key);
  // The records' own stamps stay as they are, so that recheck can still keep cached hits with
  // their scores.
  if (it != stores_.end()) it->second->SetLastChangeStamp(NextRecordStamp());
}

void CTMDatabaseSet::PrepareLoadedStore(CTMDatabase* store) {
  store->SetLastChangeStamp(NextRecordStamp());
}

}  // namespace vorn
