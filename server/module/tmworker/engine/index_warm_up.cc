#include "server/module/tmworker/engine/index_warm_up.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "server/module/tmworker/engine/give_way.h"
#include "server/module/tmworker/engine/query_cache_set.h"
#include "server/module/tmworker/engine/store_statistics.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/engine/tm_pair_index.h"
#include "server/module/tmworker/engine/tm_search_index.h"
#include "shared/read_write_lock.h"

namespace vorn {
namespace {

// Records the pair index reads in one hold of the memory's lock: a few
// milliseconds, the longest an edit waits for it.
constexpr size_t kPairIndexStepRecords = 65536;

// Runs `build`, swallowing a failure: whatever was not built is built by
// the first request that needs it.
template <typename Build>
void TryBuild(Build&& build) {
  try {
    build();
  } catch (const std::exception&) {
  }
}

// Builds the pair index and hands it over. Gives up (the first edit then
// builds one) when a record changed in place or went in between: the index
// would have to follow that change, and no memory owns it yet. Nothing to
// do when the memory has one; the tables the index file promised are read
// and taken first, and built only when they do not read or fit.
void WarmUpPairIndex(CTMDatabase& memory, const std::atomic<bool>& stop) {
  {
    CSharedLockGuard guard(memory.lock());
    if (!guard.LockBehindWriters(kStoreLockTimeoutMs) || memory.has_pair_index()) return;
  }
  // The index file's tables, read here with no hold.
  if (std::unique_ptr<PairIndexPromise> promised = memory.TakePairIndexPromise()) {
    std::unique_ptr<CTMPairIndex> index;
    {
      const CGivingWay giving = GivingWayBehindWriters(memory);
      index = promised->Take();
    }
    CExclusiveLockGuard guard(memory.lock());
    if (index != nullptr && guard.Lock(kStoreLockTimeoutMs) &&
        (memory.has_pair_index() ||
         memory.AdoptPairIndex(std::move(index), promised->generation, promised->journal_size))) {
      return;
    }
  }
  uint64_t generation = 0;
  size_t journal_size = 0;
  std::unique_ptr<CTMPairIndex> index =
      BuildPairIndexInSteps(memory, stop, &generation, &journal_size);
  if (index == nullptr) return;
  CExclusiveLockGuard guard(memory.lock());
  if (!guard.Lock(kStoreLockTimeoutMs)) return;
  memory.AdoptPairIndex(std::move(index), generation, journal_size);
}

}  // namespace

std::unique_ptr<CTMPairIndex> BuildPairIndexInSteps(CTMDatabase& memory,
                                                    const std::atomic<bool>& stop,
                                                    uint64_t* generation, size_t* journal_size,
                                                    size_t records) {
  auto index = std::make_unique<CTMPairIndex>();
  index->IndexBothSides();
  // Records lie in order and none changed or went between the holds
  // (checked below), so each step takes the records after the last one's.
  size_t indexed = 0;
  for (bool first = true, done = false; !done; first = false) {
    if (stop.load()) return nullptr;
    CSharedLockGuard guard(memory.lock());
    if (!guard.LockBehindWriters(kStoreLockTimeoutMs)) return nullptr;
    if (first) {
      if (memory.RecordCount() == 0) return nullptr;
      *generation = memory.layout_generation();
      *journal_size = memory.changed_record_ids().size();
    } else if (memory.layout_generation() != *generation ||
               memory.changed_record_ids().size() != *journal_size) {
      return nullptr;
    }
    const size_t end = std::min(records, memory.RecordCount());
    const size_t step = std::min(kPairIndexStepRecords, end - indexed);
    done = index->Sync(memory, step) || indexed + step >= end;
    indexed += step;
  }
  return index;
}

void WarmUpMemoryIndexes(CTMDatabase& memory, CTMSearchIndex* forward, CTMSearchIndex* reversed,
                         const std::atomic<bool>& stop) {
  // The three builds read the same records under their own holds, on as
  // many threads as the worker has CPUs (the calling one among them): more
  // would only take turns with each other and with the requests that the
  // first searches and edits answer meanwhile on their roads without
  // indexes. The searches' side first.
  std::vector<std::function<void()>> builds;
  if (forward != nullptr) {
    builds.push_back([&] { TryBuild([&] { forward->BuildAhead(memory, false, stop); }); });
  }
  builds.push_back([&] { TryBuild([&] { WarmUpPairIndex(memory, stop); }); });
  if (reversed != nullptr) {
    builds.push_back([&] { TryBuild([&] { reversed->BuildAhead(memory, true, stop); }); });
  }
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i; (i = next.fetch_add(1)) < builds.size();) builds[i]();
  };
  const size_t wanted = std::min<size_t>(builds.size(), std::max(1, UsableCpuCount()));
  std::vector<std::thread> threads;
  for (size_t i = 1; i < wanted; ++i) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // the calling thread runs what is left
    }
  }
  run();
  for (std::thread& thread : threads) thread.join();
  // Here rather than in the load, which the first request waits for.
  if (!stop.load()) {
    CSharedLockGuard guard(memory.lock());
    if (guard.LockBehindWriters(kStoreLockTimeoutMs)) memory.ReturnUnusedIdRoom();
  }
  // Whatever did not come (stopped, failed, given up) is left to the
  // requests.
  memory.SetPairIndexExpected(false);
  if (forward != nullptr) forward->CancelExpectedBuild();
  if (reversed != nullptr) reversed->CancelExpectedBuild();
}

bool CIndexWarmUp::Start(CTMDatabaseSet* memories, CTMQueryCacheSet* caches,
                         std::function<void(const std::atomic<bool>& stop)> after) {
  Stop();
  stop_.store(false);
  struct Job {
    CTMDatabase* memory;
    CTMSearchIndex* forward;
    CTMSearchIndex* reversed;
  };
  // Marked before the first request can come, so that none of them builds
  // what is being built here.
  std::vector<Job> jobs;
  const auto stores = memories->List();
  auto holds = [&stores](uint32_t key) {
    for (const auto& [other, store] : stores) {
      if (other == key) return true;
    }
    return false;
  };
  for (const auto& [key, memory] : stores) {
    const uint16_t source = static_cast<uint16_t>(key >> 16);
    const uint16_t target = static_cast<uint16_t>(key & 0xFFFF);
    Job job{memory, &caches->GetSearchIndex(source, target), nullptr};
    if (!holds(LanguagePairKey(target, source))) {
      job.reversed = &caches->GetSearchIndex(target, source);
    }
    memory->SetPairIndexExpected(true);
    job.forward->ExpectBuild();
    if (job.reversed != nullptr) job.reversed->ExpectBuild();
    jobs.push_back(job);
  }
  auto cancel = [](const Job& job) {
    job.memory->SetPairIndexExpected(false);
    job.forward->CancelExpectedBuild();
    if (job.reversed != nullptr) job.reversed->CancelExpectedBuild();
  };
  try {
    thread_ = std::thread([this, jobs, cancel, after] {
      for (const Job& job : jobs) {
        WarmUpMemoryIndexes(*job.memory, job.forward, job.reversed, stop_);
        cancel(job);
      }
      if (after && !stop_.load()) {
        try {
          after(stop_);
        } catch (const std::exception&) {
        }
      }
    });
  } catch (const std::system_error&) {
    for (const Job& job : jobs) cancel(job);
    return false;
  }
  return true;
}

void CIndexWarmUp::Stop() {
  stop_.store(true);
  Wait();
}

void CIndexWarmUp::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vorn
