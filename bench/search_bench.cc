// Search speed over generated memories (bench/search_corpus.h) of 10,000,
// 100,000 and 1,000,000 records: query_tm cold (no cache entry) and
// repeated, the "last_updated" short-cut, search_phrase with rare and
// common phrases, get_sentences with 100 sentences, term matching of a
// 1,000-token text against 100,000 terms, and two threads querying one
// memory. Latency percentiles of the per-query cases are the p50_ms and
// p99_ms counters; the reference scan (mode 1) is there for comparison.
//
//   build-search/bench/search_bench --benchmark_counters_tabular=true
//
// Building the 1,000,000-record memory takes a while and about 1 GB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/latencies.h"
#include "bench/search_corpus.h"
#include "platform/utf.h"
#include "server/module/tmworker/engine/query_cache.h"
#include "server/module/tmworker/engine/term_matcher.h"
#include "server/module/tmworker/engine/tm_memory_search.h"
#include "shared/char_tables.h"

namespace vorn::bench {
namespace {

// Passed to FillMemory for each record count alike, so runs of different sizes differ in the count
// and not in this argument.
constexpr size_t kSeeds = 2000;

// The static is set up by the first caller while other threads wait. The character tables are
// initialised before the CCorpus constructor runs, and the object is left allocated until the
// process ends.
const CCorpus& Corpus() {
  static const CCorpus* corpus = [] {
    InitAllCharTables();
    return new CCorpus();
  }();
  return *corpus;
}

// The lock stays held while FillMemory runs, so a second thread asking for the same count waits
// for the finished memory instead of building another. Memories stay in the map until exit, so a
// run over several sizes holds them all at once.
GeneratedMemory& Memory(size_t count) {
  static std::mutex mutex;
  static std::map<size_t, std::unique_ptr<GeneratedMemory>> memories;
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<GeneratedMemory>& slot = memories[count];
  if (slot == nullptr) {
    slot = std::make_unique<GeneratedMemory>();
    FillMemory(Corpus(), count, kSeeds, slot.get());
  }
  return *slot;
}

// The word postings of a generated memory's source side, shared by the
// benchmarks like the worker's cache set shares them between its threads.
CTMSearchIndex& Index(size_t count) {
  static std::mutex mutex;
  static std::map<size_t, std::unique_ptr<CTMSearchIndex>> indexes;
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<CTMSearchIndex>& slot = indexes[count];
  // Just an empty index is made here; the queries given it build the postings, hence the warm-up
  // loops in the callers. Pass the same count as to Memory(), or the index would be used with a
  // different memory.
  if (slot == nullptr) slot = std::make_unique<CTMSearchIndex>();
  return *slot;
}

void BM_QueryTmCold(benchmark::State& state) {
  GeneratedMemory& generated = Memory(static_cast<size_t>(state.range(0)));
  const ScanMode mode = state.range(1) == 0 ? ScanMode::kFast : ScanMode::kReference;
  const std::vector<std::string> queries = Utf8(generated.queries);
  // The reference scan gets no index, and the null pointer also makes the warm-up loop below end
  // at once.
  CTMSearchIndex* index =
      mode == ScanMode::kFast ? &Index(static_cast<size_t>(state.range(0))) : nullptr;
  CTMQueryCache cache;
  CLatencies latencies;
  std::vector<RecordPageRow> rows;
  size_t i = 0;
  size_t matches = 0;
  // The first query builds the postings; they are not part of the timing.
  for (int warm = 0; warm < 2 && index != nullptr; ++warm) {
    QueryMemory(generated.memory, false, cache, 1, queries.back(), 0, &rows, mode, index);
  }
  for (auto _ : state) {
    // Clearing happens outside the timed lambda, so its cost is not counted. Without it, an entry
    // left by an earlier query, the warm-up included, could answer this one.
    cache.Clear();
    const std::string& query = queries[i++ % queries.size()];
    latencies.Time(state, [&] {
      QueryMemory(generated.memory, false, cache, 1, query, 0, &rows, mode, index);
    });
    matches += rows.size();
  }
  latencies.Report(state);
  // i has counted the queries by now: 200 queries with 500 rows in total report 2.5. The max keeps
  // the divisor above zero if the loop never ran.
  state.counters["rows"] = static_cast<double>(matches) / std::max<size_t>(i, 1);
}
// The iteration count is fixed so that the percentiles of each size and mode rest on the same 200
// samples; p99 then depends on the slowest two or three.
BENCHMARK(BM_QueryTmCold)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

void BM_QueryTmRepeated(benchmark::State& state) {
  GeneratedMemory& generated = Memory(static_cast<size_t>(state.range(0)));
  const std::vector<std::string> queries = Utf8(generated.queries);
  CTMQueryCache cache;
  std::vector<RecordPageRow> rows;
  CTMSearchIndex& index = Index(static_cast<size_t>(state.range(0)));
  // Puts the 50 queries that the timed loop cycles through into the cache, which is not cleared
  // afterwards. With 500 iterations each one is asked ten times. The two 50s must agree, and the
  // memory must have at least that many queries.
  for (size_t q = 0; q < 50; ++q) {
    QueryMemory(generated.memory, false, cache, 1, queries[q], 0, &rows, ScanMode::kFast, &index);
  }
  CLatencies latencies;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& query = queries[i++ % 50];
    latencies.Time(state, [&] {
      QueryMemory(generated.memory, false, cache, 1, query, 0, &rows, ScanMode::kFast, &index);
    });
  }
  latencies.Report(state);
}
BENCHMARK(BM_QueryTmRepeated)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(500);

void BM_QueryTmLastUpdated(benchmark::State& state) {
  GeneratedMemory& generated = Memory(static_cast<size_t>(state.range(0)));
  const std::vector<std::string> queries = Utf8(generated.queries);
  CTMQueryCache cache;
  std::vector<RecordPageRow> rows;
  // The first call passes 0 and so has no earlier stamp to offer. Its Stamp goes back in with each
  // timed call, and nothing here changes the memory in between.
  SearchOutcome first = QueryMemory(generated.memory, false, cache, 1, queries[0], 0, &rows);
  CLatencies latencies;
  for (auto _ : state) {
    latencies.Time(state, [&] {
      SearchOutcome outcome =
          QueryMemory(generated.memory, false, cache, 1, queries[0], first.Stamp, &rows);
      benchmark::DoNotOptimize(outcome);
    });
  }
  latencies.Report(state);
}
BENCHMARK(BM_QueryTmLastUpdated)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000);

void BM_SearchPhrase(benchmark::State& state) {
  GeneratedMemory& generated = Memory(static_cast<size_t>(state.range(0)));
  const std::vector<std::string> phrases =
      Utf8(state.range(1) == 0 ? generated.rare_phrases : generated.common_phrases);
  CTMQueryCache cache;
  CLatencies latencies;
  std::vector<RecordPageRow> rows;
  size_t i = 0;
  for (auto _ : state) {
    // Keeps a phrase that comes round again from being answered by its earlier entry.
    cache.Clear();
    const std::string& phrase = phrases[i++ % phrases.size()];
    latencies.Time(state,
                   [&] { SearchPhraseInMemory(generated.memory, false, cache, phrase, 0, &rows); });
  }
  latencies.Report(state);
}
// The product gives six runs, three record counts with rare (0) and common (1) phrases.
BENCHMARK(BM_SearchPhrase)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"records", "common"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

void BM_GetSentences100(benchmark::State& state) {
  GeneratedMemory& generated = Memory(static_cast<size_t>(state.range(0)));
  std::mt19937_64 random(5);
  std::vector<Sentence> sentences;
  for (uint32_t i = 0; i < 100; ++i) {
    // Even places take a generated query and odd ones a fresh English sentence, so the batch is
    // half and half. The highest query used is number 98. The fixed seed gives the same batch on
    // each run.
    sentences.push_back({i, i % 2 == 0 ? generated.queries[i] : Corpus().English(random)});
  }
  std::vector<RecordPageRow> rows;
  CTMSearchIndex& index = Index(static_cast<size_t>(state.range(0)));
  for (int warm = 0; warm < 2; ++warm) {
    GetSentencesFromMemory(generated.memory, false, {sentences[0]}, &rows, ScanMode::kFast, &index);
  }
  for (auto _ : state) {
    // Emptied per iteration, so the rows counter describes the last batch and not the sum of all
    // five.
    rows.clear();
    GetSentencesFromMemory(generated.memory, false, sentences, &rows, ScanMode::kFast, &index);
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_GetSentences100)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_TermMatch1000Tokens(benchmark::State& state) {
  static CTermDatabase* terms = [] {
    auto* t = new CTermDatabase();
    FillTermBase(Corpus(), 100000, t);
    return t;
  }();
  std::mt19937_64 random(11);
  // Grown by length, to at least 6,000 UTF-16 units, so the token count is approximate; the real
  // one is reported as a counter.
  std::u16string text;
  while (text.size() < 6000) text += Corpus().English(random) + u" ";
  CTermMatcher matcher;
  size_t hits = 0;
  // Taken once around the whole loop, so the timing covers matching without the locking.
  CSharedLockGuard guard(terms->lock());
  guard.Lock(kStoreLockTimeoutMs);
  for (auto _ : state) {
    matcher.FindTermsInText(text, *terms);
    hits = matcher.hits().size();
  }
  state.counters["tokens"] = static_cast<double>(matcher.tokens().size());
  state.counters["spans"] = static_cast<double>(hits);
}
BENCHMARK(BM_TermMatch1000Tokens)->Unit(benchmark::kMillisecond);

// A hostile request: a text of 50,000 copies of one word against a term of
// 2,000 copies of it; every start position walks the whole term.
void BM_TermMatchRepeatedWord(benchmark::State& state) {
  const int term_words = static_cast<int>(state.range(0));
  CTermDatabase terms;
  std::u16string term = u"w";
  for (int i = 1; i < term_words; ++i) term += u" w";
  {
    // This guard must be gone before the shared lock below is taken on the same thread, which is
    // why it has its own block.
    CExclusiveLockGuard guard(terms.lock());
    guard.Lock(kStoreLockTimeoutMs);
    std::vector<uint32_t> key;
    terms.EncodeTerm(term, &key);
    terms.AddRecord(true, u"t", key, 1, 1, nullptr);
  }
  std::u16string text = u"w";
  // Starting from one word, this adds 49,999 more, for 99,999 units with the spaces.
  for (int i = 1; i < 50000; ++i) text += u" w";
  CTermMatcher matcher;
  CSharedLockGuard guard(terms.lock());
  guard.Lock(kStoreLockTimeoutMs);
  for (auto _ : state) matcher.FindTermsInText(text, terms);
  state.counters["spans"] = static_cast<double>(matcher.hits().size());
  state.counters["truncated"] = matcher.truncated() ? 1 : 0;
}
// One iteration is enough for such a long case: with 2,000 words, 48,001 start positions have room
// for the whole term, about 96 million word steps if nothing cuts the walk short.
BENCHMARK(BM_TermMatchRepeatedWord)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Cold queries from one and two threads over one memory: items_per_second
// of the two-thread run over that of the one-thread run is the scaling.
void BM_QueryTmThreads(benchmark::State& state) {
  GeneratedMemory& generated = Memory(static_cast<size_t>(state.range(0)));
  const std::vector<std::string> queries = Utf8(generated.queries);
  CTMSearchIndex& index = Index(static_cast<size_t>(state.range(0)));
  // Each thread runs this function itself, so the cache and rows are its own; the memory and the
  // index are what the threads share.
  CTMQueryCache cache;
  std::vector<RecordPageRow> rows;
  // Thread 0 starts at query 0 and thread 1 at query 997, so they do not ask the same queries in
  // step.
  size_t i = static_cast<size_t>(state.thread_index()) * 997;
  // Both threads warm up before the loop, where the library makes them wait for each other, so
  // building the postings stays out of the timing.
  for (int warm = 0; warm < 2; ++warm) {
    QueryMemory(generated.memory, false, cache, 1, queries[0], 0, &rows, ScanMode::kFast, &index);
  }
  for (auto _ : state) {
    // Unlike in the single-thread cold case, this clearing is inside the measured time.
    cache.Clear();
    QueryMemory(generated.memory, false, cache, 1, queries[i++ % queries.size()], 0, &rows,
                ScanMode::kFast, &index);
  }
  // Each thread reports its own iterations and the library adds them up. With UseRealTime the rate
  // is taken over wall time, so it shows the threads' joint throughput.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryTmThreads)
    ->Arg(100000)
    ->Arg(1000000)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::bench

BENCHMARK_MAIN();
