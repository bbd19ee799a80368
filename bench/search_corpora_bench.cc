// query_tm and get_sentences over three corpora side by side, at 100,000
// and 1,000,000 records: the project's generator (corpus 0), the
// heavy-head generator (corpus 1) and the real-text memory made from the
// installed message catalogs (corpus 2); see search_corpus.h and
// real_text_corpus.h.
//
//   cold:        a query with no cache entry; p50_ms, p99_ms, rows
//   after_edit:  a record stored (a near copy of a stored sentence) right
//                before each cold query; p50_ms, p99_ms
//   sentences:   get_sentences of 100 sentences (the queries), ms per
//                sentence, next to query_tm of the same texts
//   reference:   the reference scan, for comparison
//   memory_use:  where the resident memory of a worker holding the memory
//                goes once its indexes are built, part by part
//
//   build/bench/search_corpora_bench --benchmark_counters_tabular=true
//
// Only one memory is kept at a time (1,000,000 records take about 1 GB).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/latencies.h"
#include "bench/real_text_corpus.h"
#include "bench/search_corpus.h"
#include "platform/files.h"
#include "platform/freed_memory.h"
#include "platform/utf.h"
#include "server/module/tmworker/engine/index_warm_up.h"
#include "server/module/tmworker/engine/query_cache.h"
#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_memory_search.h"
#include "shared/binary_io.h"
#include "shared/char_tables.h"

namespace vorn::bench {
namespace {

constexpr size_t kQueries = 2000;

struct Loaded {
  int corpus = -1;
  size_t count = 0;
  std::unique_ptr<GeneratedMemory> generated;
  std::unique_ptr<CTMSearchIndex> index;
};

Loaded& Memory(int corpus, size_t count) {
  static Loaded loaded;
  if (loaded.corpus == corpus && loaded.count == count) return loaded;
  InitAllCharTables();
  loaded.generated.reset();
  loaded.index.reset();
  loaded.generated = std::make_unique<GeneratedMemory>();
  if (corpus == 0) {
    static const CCorpus* project = new CCorpus();
    FillMemory(*project, count, kQueries, loaded.generated.get());
  } else if (corpus == 1) {
    static const CHeavyCorpus* heavy = new CHeavyCorpus();
    FillHeavyMemory(*heavy, count, kQueries, loaded.generated.get());
  } else {
    static const CRealTextCorpus* real = new CRealTextCorpus();
    FillRealTextMemory(*real, count, kQueries, loaded.generated.get());
  }
  // As a worker does once it has read a memory from its group file.
  loaded.generated->memory.BackIdsWithLargePages();
  loaded.index = std::make_unique<CTMSearchIndex>();
  loaded.corpus = corpus;
  loaded.count = count;
  // The postings are built by the first query, before any timing.
  CTMQueryCache cache;
  std::vector<RecordPageRow> rows;
  QueryMemory(loaded.generated->memory, false, cache, 1,
              Utf16ToUtf8(loaded.generated->queries.back()), 0, &rows, ScanMode::kFast,
              loaded.index.get());
  return loaded;
}

void BM_Cold(benchmark::State& state) {
  Loaded& loaded = Memory(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  const bool reference = state.range(2) != 0;
  const std::vector<std::string> queries = Utf8(loaded.generated->queries);
  CTMQueryCache cache;
  CLatencies latencies;
  std::vector<RecordPageRow> rows;
  size_t i = 0;
  size_t matches = 0;
  // Per query: what the postings walk did (see CTMSearchIndex::WalkCounts),
  // as means; VORN_BENCH_QUERY_LOG names a file that gets one line a
  // query (ms, entries, words, met, left, checked, visited, rows, text).
  double entries = 0, met = 0, left = 0, checked = 0, visited = 0;
  std::FILE* log = nullptr;
  if (const char* path = std::getenv("VORN_BENCH_QUERY_LOG")) {
    log = std::fopen(path, "a");
  }
  for (auto _ : state) {
    cache.Clear();
    const std::string& query = queries[i++ % queries.size()];
    const double ms = latencies.Time(state, [&] {
      QueryMemory(loaded.generated->memory, false, cache, 1, query, 0, &rows,
                  reference ? ScanMode::kReference : ScanMode::kFast,
                  reference ? nullptr : loaded.index.get());
    });
    matches += rows.size();
    const CTMSearchIndex::WalkCounts& counts = CTMSearchIndex::last_counts();
    entries += static_cast<double>(counts.entries);
    met += counts.met;
    left += counts.left;
    checked += counts.checked;
    visited += counts.visited;
    if (log != nullptr && !reference) {
      std::fprintf(log, "%d\t%.3f\t%llu\t%u\t%u\t%u\t%u\t%u\t%zu\t%s\n",
                   static_cast<int>(state.range(0)), ms,
                   static_cast<unsigned long long>(counts.entries), counts.words, counts.met,
                   counts.left, counts.checked, counts.visited, rows.size(), query.c_str());
    }
  }
  if (log != nullptr) std::fclose(log);
  latencies.Report(state);
  const double queries_run = static_cast<double>(std::max<size_t>(i, 1));
  state.counters["rows"] = static_cast<double>(matches) / queries_run;
  if (!reference) {
    state.counters["entries"] = entries / queries_run;
    state.counters["met"] = met / queries_run;
    state.counters["left"] = left / queries_run;
    state.counters["checked"] = checked / queries_run;
    state.counters["visited"] = visited / queries_run;
  }
}
BENCHMARK(BM_Cold)
    ->ArgNames({"corpus", "records", "reference"})
    ->Args({0, 100000, 0})
    ->Args({1, 100000, 0})
    ->Args({2, 100000, 0})
    ->Args({0, 100000, 1})
    ->Args({1, 100000, 1})
    ->Args({2, 100000, 1})
    ->Args({0, 1000000, 0})
    ->Args({1, 1000000, 0})
    ->Args({2, 1000000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);
// The full scan at 1,000,000 records, beside which the fast path is read;
// fewer queries, as each walks every record.
BENCHMARK(BM_Cold)
    ->ArgNames({"corpus", "records", "reference"})
    ->Args({0, 1000000, 1})
    ->Args({1, 1000000, 1})
    ->Args({2, 1000000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// Only builds the memory and its postings: the baseline that instruction
// counts of the other cases (perf stat) are taken against.
void BM_Build(benchmark::State& state) {
  Loaded& loaded = Memory(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(loaded.count);
}
BENCHMARK(BM_Build)
    ->ArgNames({"corpus", "records"})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Args({2, 100000})
    ->Args({0, 1000000})
    ->Args({1, 1000000})
    ->Args({2, 1000000})
    ->Iterations(1);

// Loading the memory as the group file holds it: the file read whole, then
// the store body parsed (the body of the group file's memory section).
void BM_LoadMemory(benchmark::State& state) {
  Loaded& loaded = Memory(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::string folder;
  MakeTempFolder("/tmp/vorn-bench-", &folder);
  const std::string path = folder + "/memory.body";
  {
    CFile file;
    file.Open(path, CFile::Mode::kCreate);
    BinaryFileWriter writer(&file);
    CSharedLockGuard guard(loaded.generated->memory.lock());
    guard.Lock(kStoreLockTimeoutMs);
    uint64_t covered = 0;
    loaded.generated->memory.Write(writer, &covered);
    writer.Flush();
  }
  size_t bytes = 0;
  size_t records = 0;
  for (auto _ : state) {
    std::string image;
    ReadFileToString(path, &image);
    BinaryReader reader(image);
    auto memory = std::make_unique<CTMDatabase>();
    memory->Read(reader);
    bytes = image.size();
    records = memory->RecordCount();
    state.PauseTiming();
    memory.reset();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["records"] = static_cast<double>(records);
  RemoveTree(folder);
}
BENCHMARK(BM_LoadMemory)
    ->ArgNames({"corpus", "records"})
    ->Args({0, 1000000})
    ->Args({1, 1000000})
    ->Args({2, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The process's resident memory from /proc/self/status (`field`, such as
// "VmRSS:"), in MiB; 0 when it cannot be read.
double StatusMib(const char* field) {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return 0;
  char line[256];
  double mib = 0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, field, length) == 0) mib = std::atof(line + length) / 1024.0;
  }
  std::fclose(file);
  return mib;
}

// What glibc's allocator takes for a block of `bytes` (its chunk: the
// size word, rounded up to 16 bytes, at least 32).
size_t ChunkBytes(size_t bytes) { return std::max<size_t>(32, (bytes + 8 + 15) / 16 * 16); }

// The heap bytes of a std::u16string beyond the object: none within its
// seven-unit buffer.
size_t TextHeapBytes(const std::u16string& text) {
  return text.capacity() > 7 ? ChunkBytes((text.capacity() + 1) * sizeof(char16_t)) : 0;
}

constexpr double kMib = 1024.0 * 1024.0;

// Where the resident memory of a worker holding the memory goes once its
// indexes are built. Mode 0 writes the memory's store body to
// /tmp/vorn-memory-use-<corpus>-<records>.body (the generator is needed for
// that); mode 1, in a process of its own, reads it back as a worker's load
// does, builds the postings of both sides and the pair index as the
// warm-up does (WarmUpMemoryIndexes), and reports in MiB: the records
// (their fixed part), their ids and notes, the malloc overhead of those
// blocks, the two dictionaries, each side's postings by array kind, the
// pair index, and the process's resident memory before the load and at
// the end; `rest` is what no part accounts for (the allocator's free
// blocks and other slack, stacks, the large pages' rounding). Vectors are
// counted by their capacity; the dictionaries by libstdc++'s layout (a
// 56-byte node a word with its cached hash, a bucket and a list entry a
// word, the text beyond its in-object buffer) and the pair index by its
// tables' rule (two tables of one and a half slots a record and a
// sixteenth more, 8 bytes a slot).
//
//   for c in 0 1 2; do
//     for m in 0 1; do
//       build/bench/search_corpora_bench --benchmark_counters_tabular=true
//           --benchmark_filter="BM_MemoryUse/corpus:$c/records:1000000/mode:$m"
//     done
//   done
void BM_MemoryUse(benchmark::State& state) {
  const int corpus = static_cast<int>(state.range(0));
  const size_t count = static_cast<size_t>(state.range(1));
  const std::string path =
      "/tmp/vorn-memory-use-" + std::to_string(corpus) + "-" + std::to_string(count) + ".body";
  if (state.range(2) == 0) {
    Loaded& loaded = Memory(corpus, count);
    CFile file;
    file.Open(path, CFile::Mode::kCreate);
    BinaryFileWriter writer(&file);
    CSharedLockGuard guard(loaded.generated->memory.lock());
    guard.Lock(kStoreLockTimeoutMs);
    uint64_t covered = 0;
    loaded.generated->memory.Write(writer, &covered);
    writer.Flush();
    for (auto _ : state) benchmark::DoNotOptimize(covered);
    return;
  }
  ReturnLargeFreedBlocksAtOnce();
  InitAllCharTables();
  const double start_mib = StatusMib("VmRSS:");
  auto memory = std::make_unique<CTMDatabase>();
  {
    std::string image;
    if (!ReadFileToString(path, &image)) {
      state.SkipWithError("no body file: run mode 0 first");
      return;
    }
    BinaryReader reader(image);
    memory->Read(reader);
  }
  memory->BackIdsWithLargePages();
  CTMSearchIndex forward;
  CTMSearchIndex reversed;
  std::atomic<bool> stop{false};
  WarmUpMemoryIndexes(*memory, &forward, &reversed, stop);
  for (auto _ : state) benchmark::DoNotOptimize(memory->RecordCount());
  const size_t records = memory->RecordCount();
  double ids = 0, notes = 0, overhead = 0;
  for (size_t i = 0; i < records; ++i) {
    const TMRecord& record = memory->Record(i);
    const size_t id_bytes = record.ids.unit_count() * sizeof(uint16_t);
    ids += static_cast<double>(id_bytes);
    if (record.ids.owned()) overhead += static_cast<double>(ChunkBytes(id_bytes) - id_bytes);
    if (!record.note.empty()) {
      notes += static_cast<double>(ChunkBytes(sizeof(std::u16string)) +
                                   TextHeapBytes(record.note.text()));
    }
  }
  double dictionaries = 0;
  for (const CWordDictionary* dictionary :
       {&memory->source_dictionary(), &memory->target_dictionary()}) {
    for (uint32_t id = 1; id < dictionary->Size(); ++id) {
      const std::u16string* word = dictionary->Word(id);
      dictionaries += 64 + 8 + 8 + (word != nullptr ? TextHeapBytes(*word) : 0);
    }
  }
  const size_t room = records + records / 16 + 16;
  const size_t slots = room + room / 2 + 1;
  // A slot is a 4-byte id and a 1-byte tag, in each side's table.
  const double pair_index = memory->has_pair_index() ? 2.0 * static_cast<double>(slots) * 5 : 0;
  const double fixed = static_cast<double>(records * sizeof(TMRecord));
  const CTMSearchIndex::PostingsBytes sides[2] = {forward.postings_bytes(),
                                                  reversed.postings_bytes()};
  double postings = 0;
  auto part = [&](const char* name, double bytes) {
    state.counters[name] = bytes / kMib;
    return bytes;
  };
  double accounted = part("records", fixed) + part("ids", ids) + part("notes", notes) +
                     part("malloc_ids", overhead) + part("dictionaries", dictionaries) +
                     part("pair_index", pair_index);
  for (int side = 0; side < 2; ++side) {
    const std::string prefix = side == 0 ? "src_" : "tgt_";
    const CTMSearchIndex::PostingsBytes& bytes = sides[side];
    postings += static_cast<double>(bytes.Total());
    part((prefix + "entries").c_str(), static_cast<double>(bytes.entries));
    part((prefix + "ids").c_str(), static_cast<double>(bytes.ids));
    part((prefix + "summaries").c_str(), static_cast<double>(bytes.summaries));
    part((prefix + "shapes").c_str(), static_cast<double>(bytes.shapes));
    part((prefix + "presence").c_str(), static_cast<double>(bytes.presence + bytes.class_starts));
  }
  accounted += postings;
  const double end_mib = StatusMib("VmRSS:");
  state.counters["postings"] = postings / kMib;
  state.counters["rss_start"] = start_mib;
  state.counters["rss_end"] = end_mib;
  state.counters["rest"] = end_mib - start_mib - accounted / kMib;
}
BENCHMARK(BM_MemoryUse)
    ->ArgNames({"corpus", "records", "mode"})
    ->ArgsProduct({{0, 1, 2}, {1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_AfterEdit(benchmark::State& state) {
  Loaded& loaded = Memory(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  CTMDatabase& memory = loaded.generated->memory;
  const std::vector<std::string> queries = Utf8(loaded.generated->queries);
  CTMQueryCache cache;
  CLatencies latencies;
  std::vector<RecordPageRow> rows;
  std::mt19937_64 random(17);
  size_t i = 0;
  for (auto _ : state) {
    {
      // What store_tm does: a new pair under the exclusive lock.
      CExclusiveLockGuard guard(memory.lock());
      guard.Lock(kStoreLockTimeoutMs);
      std::u16string source =
          loaded.generated->queries[random() % loaded.generated->queries.size()] + u" x";
      std::u16string target = u"\u4E00\u4E8C";
      std::vector<uint32_t> s;
      std::vector<uint32_t> t;
      memory.EncodeSentencePair(&source, &target, &s, &t);
      memory.AddRecord(NextRecordStamp(), 1, false, s, t, nullptr);
    }
    const std::string& query = queries[i++ % queries.size()];
    latencies.Time(state, [&] {
      QueryMemory(memory, false, cache, 1, query, 0, &rows, ScanMode::kFast, loaded.index.get());
    });
  }
  latencies.Report(state);
}
BENCHMARK(BM_AfterEdit)
    ->ArgNames({"corpus", "records"})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Args({2, 100000})
    ->Args({0, 1000000})
    ->Args({1, 1000000})
    ->Args({2, 1000000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

void BM_Sentences(benchmark::State& state) {
  Loaded& loaded = Memory(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  CTMDatabase& memory = loaded.generated->memory;
  std::vector<Sentence> sentences;
  for (uint32_t i = 0; i < 100; ++i) {
    sentences.push_back({i, loaded.generated->queries[i * 7]});
  }
  const std::vector<std::string> queries = [&] {
    std::vector<std::u16string> texts;
    for (const Sentence& sentence : sentences) texts.push_back(sentence.Text);
    return Utf8(texts);
  }();
  std::vector<RecordPageRow> rows;
  double sentence_ms = 0;
  double query_ms = 0;
  for (auto _ : state) {
    rows.clear();
    auto start = std::chrono::steady_clock::now();
    GetSentencesFromMemory(memory, false, sentences, &rows, ScanMode::kFast, loaded.index.get());
    auto middle = std::chrono::steady_clock::now();
    std::vector<RecordPageRow> query_rows;
    for (const std::string& query : queries) {
      CTMQueryCache cache;
      QueryMemory(memory, false, cache, 1, query, 0, &query_rows, ScanMode::kFast,
                  loaded.index.get());
    }
    auto end = std::chrono::steady_clock::now();
    sentence_ms += std::chrono::duration<double, std::milli>(middle - start).count();
    query_ms += std::chrono::duration<double, std::milli>(end - middle).count();
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  const double runs = static_cast<double>(state.iterations()) * 100;
  state.counters["sentence_ms"] = sentence_ms / runs;
  state.counters["query_ms"] = query_ms / runs;
  state.counters["ratio"] = query_ms > 0 ? sentence_ms / query_ms : 0;
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_Sentences)
    ->ArgNames({"corpus", "records"})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Args({2, 100000})
    ->Args({0, 1000000})
    ->Args({1, 1000000})
    ->Args({2, 1000000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace vorn::bench

BENCHMARK_MAIN();
