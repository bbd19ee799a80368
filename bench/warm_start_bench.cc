// The first query_tm and the first store_tm after a worker start, on a
// memory of 1,000,000 records read from a real group file, next to the
// same requests once everything is warm.
//
// Each iteration loads GROUP1.DBF into fresh sets, as a starting worker
// does, and then, untimed: `warm_up 0` asks at once (the requests build
// the postings and the pair index themselves, as before the warm-up
// existed); `warm_up 1` lets CIndexWarmUp finish first (warm_up_ms is how
// long that took, in the background of a real worker). Then, timed apart:
// first_query_ms and warm_query_ms are the first and the second query_tm
// (different texts, each with planted matches); first_store_ms and
// warm_store_ms the first and the second store_tm of new pairs.
//
//   ./warm_start_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/generated_sentences.h"
#include "platform/files.h"
#include "server/module/tmworker/engine/index_warm_up.h"
#include "server/module/tmworker/engine/query_cache_set.h"
#include "server/module/tmworker/memory/group_database.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "server/module/tmworker/memory/tm_search_requests.h"
#include "shared/char_tables.h"

namespace vorn {
namespace {

using bench::Sentence;
using bench::Wide;

// A memory of 1,000,000 records takes no new record: just below, so that
// the stores are taken.
constexpr int kRecords = 999990;
constexpr uint32_t kUser = 11;

std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
  return escaped;
}

// Sentence n with its last word replaced: a near match of record n.
std::string NearSentence(uint64_t n) {
  std::string text = Sentence(n);
  return text.substr(0, text.rfind(' ')) + " wzzz";
}

// The folder holding GROUP1.DBF, written once per run.
const std::string& GroupFolder() {
  static std::string folder;
  if (!folder.empty()) return folder;
  InitAllCharTables();
  MakeTempFolder("/tmp/vorn-bench-", &folder);
  folder += "/";
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
  CTMDatabase* memory = memories.Create(0, 1);
  memory->SetLanguages(0, 1);
  {
    CExclusiveLockGuard guard(memory->lock());
    guard.Lock(kStoreLockTimeoutMs);
    std::vector<uint32_t> s;
    std::vector<uint32_t> t;
    for (int i = 0; i < kRecords; ++i) {
      std::u16string source = Wide(Sentence(i));
      std::u16string target = Wide(Sentence(i + 1000000000ull));
      memory->EncodeSentencePair(&source, &target, &s, &t);
      memory->AddRecord(1, kUser + (i % 7), (i % 3) == 0, s, t, nullptr);
    }
  }
  SaveGroupDatabaseFile(folder + "GROUP1.DBF", &terms, &memories, false);
  return folder;
}

double Milliseconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

void BM_FirstRequestsAfterStart(benchmark::State& state) {
  const bool warm_up = state.range(0) != 0;
  const std::string path = GroupFolder() + "GROUP1.DBF";
  double first_query = 0;
  double warm_query = 0;
  double first_store = 0;
  double warm_store = 0;
  double warm_up_ms = 0;
  uint64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto terms = std::make_unique<CTermDatabaseSet>();
    auto memories = std::make_unique<CTMDatabaseSet>();
    auto caches = std::make_unique<CTMQueryCacheSet>();
    LoadGroupDatabaseFile(path, terms.get(), memories.get());
    if (warm_up) {
      const auto started = std::chrono::steady_clock::now();
      CIndexWarmUp indexes;
      indexes.Start(memories.get(), caches.get());
      indexes.Wait();
      warm_up_ms += Milliseconds(std::chrono::steady_clock::now() - started);
    }
    state.ResumeTiming();
    auto time_query = [&](uint64_t n) {
      const std::string payload = "sl=1&tl=2&src=" + Escaped(NearSentence(n));
      std::string reply;
      const auto started = std::chrono::steady_clock::now();
      AnswerQueryTM(*memories, *caches, nullptr, kUser, payload, &reply);
      return Milliseconds(std::chrono::steady_clock::now() - started);
    };
    auto time_store = [&](uint64_t n) {
      const std::string payload = "sl=1&tl=2&src=" + Escaped(Sentence(n)) +
                                  "&tar=" + Escaped(Sentence(n + 1));
      const auto started = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(StoreTM(*memories, kUser, payload));
      return Milliseconds(std::chrono::steady_clock::now() - started);
    };
    first_query += time_query(1000 + round);
    warm_query += time_query(500000 + round);
    first_store += time_store(2000000000ull + 4 * round);
    warm_store += time_store(2000000002ull + 4 * round);
    ++round;
    state.PauseTiming();
    memories.reset();  // freeing a million records is not the requests' time
    state.ResumeTiming();
  }
  const double n = static_cast<double>(round);
  state.counters["first_query_ms"] = first_query / n;
  state.counters["warm_query_ms"] = warm_query / n;
  state.counters["first_store_ms"] = first_store / n;
  state.counters["warm_store_ms"] = warm_store / n;
  state.counters["warm_up_ms"] = warm_up_ms / n;
}
BENCHMARK(BM_FirstRequestsAfterStart)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
