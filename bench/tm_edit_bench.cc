// The memory edits and imports on large memories.
//
// The large memories hold 990,000 records: at 1,000,000 a memory takes no
// new record.
//
//   store_tm        one new unconfirmed pair into a memory of N records:
//                   the pair rule walks the records before it adds one.
//   upload_tm_1000  an upload of 1,000 new pairs (batches of 5).
//   import_100k     an import of 100,000 lines (half of them pairs the
//                   memory holds already) into a memory of 990,000
//                   records; peak_RSS_MB is the process's peak resident
//                   memory after it.
//
//   clear_terms     clearing the unconfirmed half of a term base of N
//                   terms (func_remove_terms with one category).
//
//   ./tm_edit_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/generated_sentences.h"
#include "bench/latencies.h"
#include "platform/files.h"
#include "server/module/tmworker/engine/term_database.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "server/module/tmworker/memory/term_export_import.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "server/module/tmworker/memory/tm_export_import.h"
#include "shared/binary_io.h"
#include "shared/char_tables.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"

namespace vorn {
namespace {

using bench::Sentence;
using bench::Wide;
using bench::Word;

constexpr uint32_t kUser = 11;

double PeakResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// A memory set whose English-to-Chinese memory holds `records` pairs
// (sentence i -> sentence i + 1e9), made once per size.
CTMDatabaseSet& Filled(int records) {
  static std::map<int, std::unique_ptr<CTMDatabaseSet>> sets;
  std::unique_ptr<CTMDatabaseSet>& slot = sets[records];
  if (slot) return *slot;
  InitAllCharTables();
  slot = std::make_unique<CTMDatabaseSet>();
  CTMDatabase* memory = slot->Create(0, 1);
  CExclusiveLockGuard guard(memory->lock());
  guard.Lock(kStoreLockTimeoutMs);
  std::vector<uint32_t> s;
  std::vector<uint32_t> t;
  for (int i = 0; i < records; ++i) {
    std::u16string source = Wide(Sentence(i));
    std::u16string target = Wide(Sentence(i + 1000000000ull));
    memory->EncodeSentencePair(&source, &target, &s, &t);
    memory->AddRecord(1, kUser + (i % 7), (i % 3) == 0, s, t, nullptr);
  }
  return *slot;
}

void BM_StoreTm(benchmark::State& state) {
  CTMDatabaseSet& memories = Filled(static_cast<int>(state.range(0)));
  uint64_t n = 2000000000ull;
  for (auto _ : state) {
    const std::string query = "sl=1&tl=2&src=" + Sentence(n) + "&tar=" + Sentence(n + 1);
    std::string escaped;
    for (char c : query) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    benchmark::DoNotOptimize(StoreTM(memories, kUser, escaped));
    n += 2;
  }
}
// A memory of 1,000,000 records takes no new record, so the large case
// starts just below the limit.
constexpr int kLarge = 990000;

BENCHMARK(BM_StoreTm)->Arg(100000)->Arg(kLarge)->Unit(benchmark::kMillisecond)->Iterations(200);

// store_tm as the worker answers it, one latency per answer (p50/p99) and
// answers per second, into a memory of 100,000 records. The argument is
// the journal: 0 none (the worker before it had one), 1 the default (each
// entry written before the answer, flushed to the disk once a second), 2
// flushed before every answer. The journal is a real file on the disk of
// the build folder (/tmp is the same ext4 disk on the bench machine).
void BM_StoreTmAnswered(benchmark::State& state) {
  CTMDatabaseSet& memories = Filled(100000);
  const int mode = static_cast<int>(state.range(0));
  std::string folder;
  MakeTempFolder("bench-journal-", &folder);
  JournalOptions options;
  options.sync_every_answer = mode == 2;
  CEditJournal journal(options);
  std::string reason;
  if (mode != 0) {
    journal.Start(folder + "/GROUP1.JNL", GroupFileName(), {}, &reason);
    journal.StartSyncThread();
  }
  bench::CLatencies latencies;
  uint64_t n = 7000000000ull + static_cast<uint64_t>(mode) * 100000000ull;
  for (auto _ : state) {
    std::string query;
    for (char c : "sl=1&tl=2&src=" + Sentence(n) + "&tar=" + Sentence(n + 1)) {
      query += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    latencies.Time(state, [&] {
      CJournaledEdit journaled(mode != 0 ? &journal : nullptr, kMsgStoreTm, kUser, query);
      benchmark::DoNotOptimize(StoreTM(memories, kUser, query, kStoreLockTimeoutMs, &journaled));
      std::string reason;
      benchmark::DoNotOptimize(journaled.WaitDurable(&reason));
    });
    n += 2;
  }
  latencies.Report(state);
  state.SetItemsProcessed(state.iterations());
  journal.StopSyncThread();
  RemoveTree(folder);
}
BENCHMARK(BM_StoreTmAnswered)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20000);

// store_tm with every answer flushed first (<JOURNAL_SYNC>answer), from
// 1, 4 or 16 clients at once into one memory of 100,000 records: answers
// per second, p50/p99 of the time from a store's start to its answer, and
// the flushes (fdatasync) the journal made per answered store, counted by
// the file steps of platform/files.
void BM_StoreTmFlushedInFlight(benchmark::State& state) {
  static std::mutex setup;
  static CEditJournal* journal = nullptr;
  static std::string folder;
  // One list of latencies (ms) per thread, read by thread 0 once they all
  // left the loop.
  static std::vector<std::vector<double>> latencies;
  CTMDatabaseSet* memories = nullptr;
  {
    // Whichever thread comes first sets up; all of them start the loop
    // together, and thread 0 clears up after they all left it.
    std::lock_guard<std::mutex> lock(setup);
    memories = &Filled(100000);
    if (journal == nullptr) {
      MakeTempFolder("bench-journal-", &folder);
      JournalOptions options;
      options.sync_every_answer = true;
      journal = new CEditJournal(options);
      std::string reason;
      journal->Start(folder + "/GROUP1.JNL", GroupFileName(), {}, &reason);
      journal->StartSyncThread();  // flushes for the stores that wait, as in the worker
      FailFileStepForTesting(0, FileStep::kFlush);  // counts without failing
      latencies.assign(static_cast<size_t>(state.threads()), {});
    }
  }
  std::vector<double>& mine = latencies[static_cast<size_t>(state.thread_index())];
  uint64_t n = 9000000000ull + static_cast<uint64_t>(state.thread_index()) * 100000000ull +
               static_cast<uint64_t>(state.threads()) * 1000000000ull;
  for (auto _ : state) {
    state.PauseTiming();
    std::string query;
    for (char c : "sl=1&tl=2&src=" + Sentence(n) + "&tar=" + Sentence(n + 1)) {
      query += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::promise<bool> answered;
    {
      CJournaledEdit journaled(journal, kMsgStoreTm, kUser, query);
      benchmark::DoNotOptimize(StoreTM(*memories, kUser, query, kStoreLockTimeoutMs, &journaled));
      journaled.WhenDurable(
          [&answered](bool flushed, const std::string&) { answered.set_value(flushed); });
    }
    // The client waits for its answer; the job thread does not.
    benchmark::DoNotOptimize(answered.get_future().get());
    mine.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    n += 2;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    const double stores = static_cast<double>(state.iterations()) * state.threads();
    state.counters["fdatasync_per_store"] = static_cast<double>(FileStepsForTesting()) / stores;
    std::vector<double> all;
    for (const std::vector<double>& each : latencies)
      all.insert(all.end(), each.begin(), each.end());
    std::sort(all.begin(), all.end());
    state.counters["p50_ms"] = all[all.size() / 2];
    state.counters["p99_ms"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    FailFileStepForTesting(-1);
    delete journal;
    journal = nullptr;
    RemoveTree(folder);
  }
}
BENCHMARK(BM_StoreTmFlushedInFlight)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);

void BM_UploadTm1000(benchmark::State& state) {
  CTMDatabaseSet& memories = Filled(static_cast<int>(state.range(0)));
  uint64_t n = 3000000000ull;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TextTriple> pairs;
    for (int i = 0; i < 1000; ++i, n += 2) {
      pairs.push_back({Wide(Sentence(n)), Wide(Sentence(n + 1)), u""});
    }
    std::string payload = "sl=1&tl=2";
    payload += '\0';
    BinaryWriter writer(&payload);
    WriteTextTripleList(pairs, &writer);
    state.ResumeTiming();
    benchmark::DoNotOptimize(UploadTM(memories, kUser, payload));
  }
}
BENCHMARK(BM_UploadTm1000)->Arg(100000)->Arg(kLarge)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Import100k(benchmark::State& state) {
  CTMDatabaseSet& memories = Filled(kLarge);
  std::string folder;
  MakeTempFolder("/tmp/vorn-bench-", &folder);
  const std::string path = folder + "/import.txt";
  uint64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Half the lines repeat pairs of the memory, half are new.
    std::u16string text = u"\xFEFFVORN\t\tTM\t1\t2\r\n";
    for (int i = 0; i < 100000; ++i) {
      const uint64_t n =
          (i % 2 == 0) ? static_cast<uint64_t>(i) * 7 : 4000000000ull + round * 200000 + i;
      text += Wide(Sentence(n)) + u"\t" + Wide(Sentence(n + 1000000000ull)) + u"\t0\t" +
              Wide(std::to_string(kUser + (n % 7))) + u"\t\r\n";
    }
    std::string bytes;
    BinaryWriter writer(&bytes);
    for (char16_t c : text) writer.WriteInt16(c);
    SafeReplaceFile(path, bytes);
    ++round;
    state.ResumeTiming();
    benchmark::DoNotOptimize(ImportSentences(memories, path));
  }
  state.counters["peak_RSS_MB"] = PeakResidentMegabytes();
  RemoveTree(folder);
}
BENCHMARK(BM_Import100k)->Unit(benchmark::kMillisecond)->Iterations(1);

// An import of 1,000,000 lines into an empty memory. The file is written in
// pieces beforehand and the peak is reset (/proc/self/clear_refs) just
// before the import, so peak_RSS_MB is what the import itself reaches. Run
// it alone: --benchmark_filter=Import1M.
void BM_Import1M(benchmark::State& state) {
  InitAllCharTables();
  std::string folder;
  MakeTempFolder("/tmp/vorn-bench-", &folder);
  const std::string path = folder + "/import.txt";
  {
    std::ofstream out(path, std::ios::binary);
    std::string bytes;
    BinaryWriter writer(&bytes);
    auto put = [&](const std::u16string& text) {
      for (char16_t c : text) writer.WriteInt16(c);
    };
    put(u"\xFEFFVORN\t\tTM\t1\t2\r\n");
    for (int i = 0; i < 1000000; ++i) {
      put(Wide(Sentence(static_cast<uint64_t>(i) + 5000000000ull)) + u"\t" +
          Wide(Sentence(static_cast<uint64_t>(i) + 6000000000ull)) + u"\t" +
          (i % 3 == 0 ? u"1" : u"0") + u"\t" + Wide(std::to_string(kUser + i % 7)) + u"\t\r\n");
      if (bytes.size() > (1u << 20)) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.clear();
      }
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  double file_mb = 0;
  {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    file_mb = static_cast<double>(in.tellg()) / (1024.0 * 1024.0);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto memories = std::make_unique<CTMDatabaseSet>();
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = PeakResidentMegabytes();
    state.ResumeTiming();
    benchmark::DoNotOptimize(ImportSentences(*memories, path));
    state.PauseTiming();
    state.counters["peak_RSS_MB"] = PeakResidentMegabytes();
    state.counters["RSS_before_MB"] = before;
    CTMDatabase* memory = memories->Find(0, 1);
    state.counters["records"] = memory == nullptr ? 0 : static_cast<double>(memory->RecordCount());
    memories.reset();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = file_mb;
  RemoveTree(folder);
}
BENCHMARK(BM_Import1M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ClearTermCategory(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    CTermDatabaseSet terms;
    CTermDatabase* base = terms.Create(0, 1);
    {
      CExclusiveLockGuard guard(base->lock());
      guard.Lock(kStoreLockTimeoutMs);
      std::vector<uint32_t> key;
      for (int i = 0; i < count; ++i) {
        base->EncodeTerm(Wide(Word(static_cast<uint32_t>(i) + 1)), &key);
        base->AppendRecordUnsorted(i % 2 == 0, u"translation", key, kUser, 1, nullptr);
      }
      base->SortRecords();
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(RemoveTerms(terms, 0x00000001 | kClearUnconfirmed));
  }
}
BENCHMARK(BM_ClearTermCategory)
    ->Arg(50000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
