// CIndexWarmUp: builds, right after the group file is loaded, what the
// first query_tm and the first store_tm of each memory would otherwise
// build while the user waits: the word postings of the sides that searches
// read (tm_search_index.h) and the pair index of the edits
// (tm_pair_index.h). On a memory of a million records that is about a
// second each.
//
// Start marks every memory as being built ahead before it returns, so that
// the first requests, which may come the moment the worker answers, do not
// build these themselves: until a memory's postings are built, a search
// checks every record unindexed (CTMSearchIndex::ExpectBuild), and until
// its pair index is handed over, a store walks every record
// (CTMDatabase::SetPairIndexExpected); both give the same answers, in tens
// of milliseconds on a million records, where a build costs a second.
//
// One background thread walks the memories in key order. For each it
// builds the postings of both sides and a pair index at once, on up to
// three threads (one a CPU the worker may use), each reading the records
// a range at a time under its own short shared hold, taken behind any
// waiting writer: an edit waits a few milliseconds for the warm-up, not
// for the whole build. A build whose
// ranges an edit in place or a removal spoilt starts again (the postings)
// or is left to the first request (the pair index); the pair index is
// handed to the memory under the exclusive lock, which refuses it when a
// record changed in place or went since its first range (records appended
// meanwhile are taken by the index's next Sync). A build that fails (out
// of memory) is left to the first request, as before.
//
// The reversed side of a memory (a, b) is prepared in the postings of the
// pair (b, a) only when the set holds no memory (b, a) itself: the
// requests for (b, a) read that one.
//
// What the index file beside the group file brought (index_file.h) is not
// built again: postings already current and a pair index the memory
// already has are kept, and the postings and pair index it promised (the
// target sides', or every part when the file is read after the load) are
// read here before anything is built.
//
// Owned by the worker's module, next to the sets it warms, which must
// outlive it: the destructor stops the thread. Start, Stop and Wait are
// called from one thread.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_INDEX_WARM_UP_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_INDEX_WARM_UP_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace vorn {

class CTMDatabase;
class CTMDatabaseSet;
class CTMPairIndex;
class CTMQueryCacheSet;
class CTMSearchIndex;

// Builds the postings of `memory`'s source side into `forward` and of its
// target side into `reversed` (either may be null), and hands it a pair
// index, as described above. Returns at once when `stop` is set.
void WarmUpMemoryIndexes(CTMDatabase& memory, CTMSearchIndex* forward, CTMSearchIndex* reversed,
                         const std::atomic<bool>& stop);

// Builds a pair index of both sides for `memory` in steps, each under its
// own shared hold behind waiting writers, into an index no memory owns;
// *generation and *journal_size give the memory's layout it holds (see
// CTMDatabase::AdoptPairIndex). Null when stopped, when the memory is
// empty, when a hold was not had in time, or when a record changed in
// place or went in between. With `records` below the memory's count, only
// the first `records` records are indexed: those a save wrote, while
// others are appended.
std::unique_ptr<CTMPairIndex> BuildPairIndexInSteps(CTMDatabase& memory,
                                                    const std::atomic<bool>& stop,
                                                    uint64_t* generation, size_t* journal_size,
                                                    size_t records = SIZE_MAX);

class CIndexWarmUp {
 public:
  CIndexWarmUp() = default;
  CIndexWarmUp(const CIndexWarmUp&) = delete;
  CIndexWarmUp& operator=(const CIndexWarmUp&) = delete;
  ~CIndexWarmUp() { Stop(); }

  // Starts warming every memory the set holds now; `after`, when given,
  // runs on the thread once every memory is warmed (unless stopped). False
  // when the thread could not be made (the requests then build what they
  // need).
  bool Start(CTMDatabaseSet* memories, CTMQueryCacheSet* caches,
             std::function<void(const std::atomic<bool>& stop)> after = {});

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
