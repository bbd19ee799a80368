#include "server/module/tmworker/engine/index_warm_up.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "server/module/tmworker/engine/query_cache_set.h"
#include "server/module/tmworker/engine/store_statistics.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/engine/tm_pair_index.h"
#include "server/module/tmworker/engine/tm_search_index.h"
#include "shared/read_write_lock.h"

namespace vorn {
namespace {

// Runs `build`, swallowing a failure: whatever was not built is built by
// the first request that needs it.
template <typename Build>
void TryBuild(Build&& build) {
  try {
    build();
  } catch (const std::exception&) {
  }
}

}  // namespace

void WarmUpMemoryIndexes(CTMDatabase& memory, CTMSearchIndex* forward,
                         CTMSearchIndex* reversed,
                         const std::atomic<bool>& stop) {
  if (stop.load()) return;
  std::unique_ptr<CTMPairIndex> pair_index;
  uint64_t generation = 0;
  size_t journal_size = 0;
  {
    CSharedLockGuard guard(memory.lock());
    if (!guard.Lock(kStoreLockTimeoutMs)) return;
    if (memory.RecordCount() == 0) return;
    generation = memory.layout_generation();
    journal_size = memory.changed_record_ids().size();
    std::thread other;
    if (reversed != nullptr) {
      try {
        other = std::thread(
            [&] { TryBuild([&] { reversed->Prepare(memory, true); }); });
      } catch (const std::system_error&) {
        TryBuild([&] { reversed->Prepare(memory, true); });
      }
    }
    std::thread pairs;
    try {
      pairs = std::thread([&] {
        TryBuild([&] {
          auto built = std::make_unique<CTMPairIndex>();
          built->BuildAll(memory);
          pair_index = std::move(built);
        });
      });
    } catch (const std::system_error&) {
    }
    if (forward != nullptr) {
      TryBuild([&] { forward->Prepare(memory, false); });
    }
    if (other.joinable()) other.join();
    if (pairs.joinable()) pairs.join();
  }
  if (pair_index == nullptr) return;
  CExclusiveLockGuard guard(memory.lock());
  if (!guard.Lock(kStoreLockTimeoutMs)) return;
  memory.AdoptPairIndex(std::move(pair_index), generation, journal_size);
}

bool CIndexWarmUp::Start(CTMDatabaseSet* memories, CTMQueryCacheSet* caches) {
  Stop();
  stop_.store(false);
  try {
    thread_ = std::thread([this, memories, caches] {
      const auto stores = memories->List();
      auto holds = [&stores](uint32_t key) {
        for (const auto& [other, store] : stores) {
          if (other == key) return true;
        }
        return false;
      };
      for (const auto& [key, memory] : stores) {
        if (stop_.load()) return;
        const uint16_t source = static_cast<uint16_t>(key >> 16);
        const uint16_t target = static_cast<uint16_t>(key & 0xFFFF);
        CTMSearchIndex* forward = &caches->GetSearchIndex(source, target);
        CTMSearchIndex* reversed =
            holds(LanguagePairKey(target, source))
                ? nullptr
                : &caches->GetSearchIndex(target, source);
        WarmUpMemoryIndexes(*memory, forward, reversed, stop_);
      }
    });
  } catch (const std::system_error&) {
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
