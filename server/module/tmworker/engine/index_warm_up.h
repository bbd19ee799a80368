// CIndexWarmUp: builds, right after the group file is loaded, what the
// first query_tm and the first store_tm of each memory would otherwise
// build while the user waits: the word postings of the sides that searches
// read (tm_search_index.h) and the pair index of the edits
// (tm_pair_index.h). On a memory of a million records that is about a
// second each.
//
// One background thread walks the memories in key order. For each it takes
// a shared hold and builds the postings of both sides and a pair index at
// once, on three threads. Searches go on meanwhile (the lock lets readers
// in while a writer waits); one that needs postings that are being built
// waits for that build instead of starting its own, and gets the answer it
// would have got anyway. An edit waits for the hold to end, as it waits for
// a long search. Then the exclusive lock is taken for a moment to hand the
// pair index to the memory, which refuses it when a record changed in
// place or went in between (records appended meanwhile are taken by the
// index's next Sync). A build that fails (out of memory) is left to the
// first request, as before.
//
// The reversed side of a memory (a, b) is prepared in the postings of the
// pair (b, a) only when the set holds no memory (b, a) itself: the
// requests for (b, a) read that one.
//
// Owned by the worker's module, next to the sets it warms, which must
// outlive it: the destructor stops the thread. Start, Stop and Wait are
// called from one thread.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_INDEX_WARM_UP_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_INDEX_WARM_UP_H_

#include <atomic>
#include <thread>

namespace vorn {

class CTMDatabase;
class CTMDatabaseSet;
class CTMQueryCacheSet;
class CTMSearchIndex;

// Builds the postings of `memory`'s source side into `forward` and of its
// target side into `reversed` (either may be null), and hands it a pair
// index, as described above. Returns at once when `stop` is set.
void WarmUpMemoryIndexes(CTMDatabase& memory, CTMSearchIndex* forward,
                         CTMSearchIndex* reversed,
                         const std::atomic<bool>& stop);

class CIndexWarmUp {
 public:
  CIndexWarmUp() = default;
  CIndexWarmUp(const CIndexWarmUp&) = delete;
  CIndexWarmUp& operator=(const CIndexWarmUp&) = delete;
  ~CIndexWarmUp() { Stop(); }

  // Starts warming every memory the set holds now. False when the thread
  // could not be made (the requests then build what they need).
  bool Start(CTMDatabaseSet* memories, CTMQueryCacheSet* caches);

  // Stops after the memory being warmed and waits for the thread.
  void Stop();

  // Waits until every memory is warmed.
  void Wait();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_INDEX_WARM_UP_H_
