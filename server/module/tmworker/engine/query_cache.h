// The query-result caches of the memory searches: recent results by query
// text, so that a repeated query does not score the whole memory again.
//
// CTMQueryCache holds searches over a translation memory; its entries also
// record how far the memory had been judged (check time, last scanned id).
// (The searches over mounted memory files keep their own cache, in
// external_memory_set.h.) A cache holds at most kQueryCacheCapacity texts
// and forgets the least recently used one first; Lookup and Insert both
// count as a use.
//
// All entries exist from the start, so inserting never allocates an entry;
// a text is found by binary search over an index sorted by its bytes
// (unsigned, a prefix first); only an eviction searches the index linearly.
//
// Callers never hold a reference into a cache: Lookup copies an entry out
// and Insert copies one in.
//
// Thread-safe: every operation takes the cache's own mutex for its whole
// work and takes no other lock inside, so a cache may be used while the
// caller holds a store's lock. Of two threads inserting the same text, the
// later one's contents stay.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_QUERY_CACHE_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_QUERY_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Queries a cache holds at most.
constexpr size_t kQueryCacheCapacity = 3000;

// One query over a translation memory.
struct QueryCacheEntry {
  struct Hit {
    uint32_t record_id = 0;
    uint32_t score = 0;  // 0 for phrase searches
    bool operator==(const Hit&) const = default;
  };
  std::string text;  // the UTF-8 query text of the request
  // Ascending by record id.
  std::vector<Hit> hits;
  // Every record whose stamp is below the check time and whose id is not
  // above the last scanned id has been judged for this query, and `hits`
  // holds the matches among them that were answered (tm_memory_search.h
  // says which).
  uint32_t check_time = 0;
  uint32_t last_scanned_id = 0;
  // The memory's record count when the entry was made; with the memory's
  // last-change stamp below the check time and the last id unchanged, an
  // equal count shows that no record came or went since.
  uint32_t record_count = 0;
};

// The cache over entries of type Entry, which has a `text`.
template <typename Entry>
class CQueryCache {
 public:
  CQueryCache();
  CQueryCache(const CQueryCache&) = delete;
  CQueryCache& operator=(const CQueryCache&) = delete;

  // Copies the entry of `text` into `*out` and marks it used. False, with
  // `*out` untouched, when the text is not held.
  bool Lookup(std::string_view text, Entry* out);

  // Stores a copy of `entry` under its text, replacing the entry of the
  // same text or else the least recently used one.
  void Insert(const Entry& entry);

  // Forgets every text; the recency order stays.
  void Clear();

  // Every held text with nothing else; for tests.
  size_t size();

 private:
  // REQUIRES: mutex_ held.
  void Reset();
  Entry* Find(std::string_view text);
  void MoveToBack(size_t slot);
  std::vector<size_t>::iterator LowerBound(std::string_view text);

  std::mutex mutex_;
  std::vector<Entry> entries_;  // exactly kQueryCacheCapacity
  std::vector<size_t> index_;   // held slots, sorted by text
  // The recency list over the slots: front is the least recently used.
  std::vector<size_t> prev_;
  std::vector<size_t> next_;
  size_t front_ = 0;
  size_t back_ = 0;
};

using CTMQueryCache = CQueryCache<QueryCacheEntry>;

extern template class CQueryCache<QueryCacheEntry>;

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_QUERY_CACHE_H_
