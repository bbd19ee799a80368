/*
 * Finds or creates the caches and the word index of a language pair; the public getters differ
 * only in the map they hand to Get.
 */
#include "server/module/tmworker/engine/query_cache_set.h"

#include "server/module/tmworker/engine/store_statistics.h"

namespace vorn {

template <typename Cache>
Cache& CTMQueryCacheSet::Get(std::map<uint32_t, std::unique_ptr<Cache>>& caches, uint16_t source,
                             uint16_t target) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A new pair gets a null pointer here, filled under the same lock, so two threads asking first
  // share one object.
  std::unique_ptr<Cache>& slot = caches[LanguagePairKey(source, target)];
  if (slot == nullptr) slot = std::make_unique<Cache>();
  return *slot;
}

CTMQueryCache& CTMQueryCacheSet::GetFuzzyQueryCache(uint16_t source, uint16_t target) {
  return Get(fuzzy_, source, target);
}

CTMQueryCache& CTMQueryCacheSet::GetPhraseQueryCache(uint16_t source, uint16_t target) {
  return Get(phrase_, source, target);
}

CTMSearchIndex& CTMQueryCacheSet::GetSearchIndex(uint16_t source, uint16_t target) {
  return Get(indexes_, source, target);
}

}  // namespace vorn
