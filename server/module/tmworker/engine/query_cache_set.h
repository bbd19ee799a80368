// The query-result caches of a group's memory set: four per language pair
// (fuzzy and phrase searches, each over the memory and over the mounted
// memory files), created on first use and kept as long as the set, and the
// word postings that fuzzy searches of the pair use.
//
// A pair is addressed by its 0-based languages; the caches of (a, b) and
// (b, a) are different, because the query is read on the other side.
//
// Thread-safe. The set's mutex guards the maps only; the caches guard
// themselves. Lock order: this set's mutex before a cache's own mutex
// (ClearPair); no store lock is taken inside.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_QUERY_CACHE_SET_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_QUERY_CACHE_SET_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "server/module/tmworker/engine/query_cache.h"
#include "server/module/tmworker/engine/tm_search_index.h"

namespace vorn {

class CTMQueryCacheSet {
 public:
  CTMQueryCacheSet() = default;
  CTMQueryCacheSet(const CTMQueryCacheSet&) = delete;
  CTMQueryCacheSet& operator=(const CTMQueryCacheSet&) = delete;

  // The cache of the pair, created empty on first use. The reference stays
  // valid as long as the set.
  CTMQueryCache& GetFuzzyQueryCache(uint16_t source, uint16_t target);
  CTMQueryCache& GetPhraseQueryCache(uint16_t source, uint16_t target);
  CExternalTMQueryCache& GetExternalFuzzyQueryCache(uint16_t source,
                                                    uint16_t target);
  CExternalTMQueryCache& GetExternalPhraseQueryCache(uint16_t source,
                                                     uint16_t target);

  // The word postings that fuzzy searches of the pair read the memory with.
  CTMSearchIndex& GetSearchIndex(uint16_t source, uint16_t target);

  // Empties the existing caches of the pair key ((source << 16) | target),
  // for mounting and unmounting memory files.
  void ClearPair(uint32_t pair_key);

 private:
  template <typename Cache>
  Cache& Get(std::map<uint32_t, std::unique_ptr<Cache>>& caches,
             uint16_t source, uint16_t target);

  std::mutex mutex_;
  std::map<uint32_t, std::unique_ptr<CTMQueryCache>> fuzzy_;
  std::map<uint32_t, std::unique_ptr<CTMQueryCache>> phrase_;
  std::map<uint32_t, std::unique_ptr<CExternalTMQueryCache>> external_fuzzy_;
  std::map<uint32_t, std::unique_ptr<CExternalTMQueryCache>> external_phrase_;
  std::map<uint32_t, std::unique_ptr<CTMSearchIndex>> indexes_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_QUERY_CACHE_SET_H_
