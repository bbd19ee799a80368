// The query-result caches of a group's memory set: two per language pair
// (fuzzy and phrase searches over the pair's memory), created on first use,
// and the word postings that fuzzy searches of the pair use.
//
// Owned by whoever owns the memory set (the worker's module), next to it
// and for as long; the search requests get it passed in. A cached entry is
// checked against the memory's last-change stamp, record count and last
// id, never trusted blindly.
//
// A pair is addressed by its 0-based languages; the caches of (a, b) and
// (b, a) are different, because the query is read on the other side.
//
// Thread-safe. The set's mutex guards the maps only and is released before
// a cache or index is used; the caches guard themselves. Lock order, were
// they ever to nest: this set's mutex before a cache's own mutex. No store
// lock is taken inside.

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

  // The word postings that fuzzy searches of the pair read the memory with.
  CTMSearchIndex& GetSearchIndex(uint16_t source, uint16_t target);

 private:
  template <typename Cache>
  Cache& Get(std::map<uint32_t, std::unique_ptr<Cache>>& caches, uint16_t source, uint16_t target);

  std::mutex mutex_;
  std::map<uint32_t, std::unique_ptr<CTMQueryCache>> fuzzy_;
  std::map<uint32_t, std::unique_ptr<CTMQueryCache>> phrase_;
  std::map<uint32_t, std::unique_ptr<CTMSearchIndex>> indexes_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_QUERY_CACHE_SET_H_
