// The first query_tm and the first store_tm after a worker start, on a
// memory of 1,000,000 records read from a real group file, next to the
// same requests once everything is warm.
//
// Each iteration loads GROUP1.DBF into fresh sets, as a starting worker
// does, and then, untimed: mode 0 asks at once with no warm-up (the
// requests build the postings and the pair index themselves, as before the
// warm-up existed); mode 1 lets CIndexWarmUp finish first (warm_up_ms is
// how long that took, in the background of a real worker); mode 2 starts
// the warm-up and asks at once, one request after the other, while it
// runs, and waits for it before the second ones; mode 3 marks the indexes
// as coming but builds none, so that every request takes the unindexed
// road (what the first ones cost without the builds beside them). Then,
// timed apart:
// first_query_ms and warm_query_ms are the first and the second query_tm
// (different texts, each with planted matches); first_store_ms and
// warm_store_ms the first and the second store_tm of new pairs.
//
// BM_FirstRequestsOverTheLink does it as a client meets it: a real tmworker
// (the tests' harness) starts on a copy of the same GROUP1.DBF, and the
// moment it answers tm_list a query_tm and a store_tm are sent together;
// first_query_ms and first_store_ms are the times from sending to each
// reply. rss_listed_mib is the worker's resident memory when tm_list was
// answered; rss_indexed_mib once the warm-up has built the indexes (three
// rounds in a row of a query each way and a store answered within 5 ms;
// warm_query_ms is the last forward query; start_ms from the worker's
// start to its tm_list answer; start_to_query_ms and start_to_store_ms
// from the worker's start to the first query_tm's and store_tm's answers,
// what a client that asks the moment the worker answers waits). Its
// argument says whether the index file GROUP1.IDX lies beside the group
// file: /0 without (the requests take the unindexed roads while the
// warm-up builds), /1 with
// the file that a worker wrote for that group file after its warm-up (one
// untimed start per run makes it; each iteration then starts on copies of
// both files).
//
//   ./warm_start_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <algorithm>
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
#include "shared/pipe_message.h"
#ifdef VORN_TMWORKER_PATH
#include <cstdlib>
#include <thread>

#include "tests/support/worker_harness.h"
#endif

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
  const int64_t mode = state.range(0);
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
    CIndexWarmUp indexes;
    const auto started = std::chrono::steady_clock::now();
    if (mode == 1 || mode == 2) indexes.Start(memories.get(), caches.get());
    if (mode == 3) {
      caches->GetSearchIndex(0, 1).ExpectBuild();
      for (const auto& [key, memory] : memories->List()) {
        memory->SetPairIndexExpected(true);
      }
    }
    if (mode == 1) {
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
      const std::string payload =
          "sl=1&tl=2&src=" + Escaped(Sentence(n)) + "&tar=" + Escaped(Sentence(n + 1));
      const auto started = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(StoreTM(*memories, kUser, payload));
      return Milliseconds(std::chrono::steady_clock::now() - started);
    };
    first_query += time_query(1000 + round);
    first_store += time_store(2000000000ull + 4 * round);
    if (mode == 2) {
      indexes.Wait();
      warm_up_ms += Milliseconds(std::chrono::steady_clock::now() - started);
    }
    warm_query += time_query(500000 + round);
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
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

#ifdef VORN_TMWORKER_PATH
// The worker's resident memory in MiB (0 when it cannot be read).
double ResidentMiB(int pid) {
  std::string status;
  if (!ReadFileToString("/proc/" + std::to_string(pid) + "/status", &status)) {
    return 0;
  }
  const size_t at = status.find("VmRSS:");
  if (at == std::string::npos) return 0;
  return std::strtod(status.c_str() + at + 6, nullptr) / 1024.0;
}

// The index file a worker writes for GROUP1.DBF once its warm-up is done,
// kept beside it; empty when none came.
const std::string& IndexFileOfGroup() {
  static std::string path;
  if (!path.empty()) return path;
  test::CWorkerHarness harness;
  test::CWorkerHarness::Reply reply;
  if (!CopyFile(GroupFolder() + "GROUP1.DBF", harness.DatabasePath("GROUP1.DBF"), true) ||
      !harness.Start(1) || !harness.Request(kMsgTmList, 0, "", &reply)) {
    return path;
  }
  const std::string written = harness.DatabasePath("GROUP1.IDX");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!FileExists(written) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (FileExists(written) && CopyFile(written, GroupFolder() + "GROUP1.IDX", false)) {
    path = GroupFolder() + "GROUP1.IDX";
  }
  harness.QuitAndWait();
  return path;
}

void BM_FirstRequestsOverTheLink(benchmark::State& state) {
  const std::string group_file = GroupFolder() + "GROUP1.DBF";
  const bool with_index_file = state.range(0) == 1;
  if (with_index_file && IndexFileOfGroup().empty()) {
    state.SkipWithError("the worker wrote no index file");
    return;
  }
  double first_query = 0;
  double first_store = 0;
  double warm_query = 0;
  double rss_listed = 0;
  double rss_indexed = 0;
  double worst_query = 0;
  double worst_store = 0;
  double start_ms = 0;
  double start_to_query = 0;
  double start_to_store = 0;
  uint64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test::CWorkerHarness harness;
    if (!CopyFile(group_file, harness.DatabasePath("GROUP1.DBF"), true) ||
        (with_index_file &&
         !CopyFile(IndexFileOfGroup(), harness.DatabasePath("GROUP1.IDX"), false))) {
      state.SkipWithError("the files were not copied");
      return;
    }
    const auto starting = std::chrono::steady_clock::now();
    if (!harness.Start(1)) {
      state.SkipWithError("the worker did not start");
      return;
    }
    test::CWorkerHarness::Reply reply;
    if (!harness.Request(kMsgTmList, 0, "", &reply)) {
      state.SkipWithError("no tm_list reply");
      return;
    }
    start_ms += Milliseconds(std::chrono::steady_clock::now() - starting);
    const auto sent = std::chrono::steady_clock::now();
    const uint32_t query_id =
        harness.Send(kMsgQueryTm, kUser, "sl=1&tl=2&src=" + Escaped(NearSentence(1000 + round)));
    const uint32_t store_id =
        harness.Send(kMsgStoreTm, kUser,
                     "sl=1&tl=2&src=" + Escaped(Sentence(2000000000ull + 4 * round)) +
                         "&tar=" + Escaped(Sentence(2000000001ull + 4 * round)));
    rss_listed += ResidentMiB(harness.pid());
    for (int replies = 0; replies < 2; ++replies) {
      if (!harness.WaitAnyReply(&reply)) {
        state.SkipWithError("a first request was not answered");
        return;
      }
      const auto answered = std::chrono::steady_clock::now();
      const double ms = Milliseconds(answered - sent);
      if (reply.id == query_id) {
        first_query += ms;
        worst_query = std::max(worst_query, ms);
        start_to_query += Milliseconds(answered - starting);
      } else if (reply.id == store_id) {
        first_store += ms;
        worst_store = std::max(worst_store, ms);
        start_to_store += Milliseconds(answered - starting);
      }
    }
    // The warm-up runs on in the background: its end shows as requests
    // answered from the indexes (well under 5 ms each; a pass over every
    // record takes tens): a query each way and a store, three rounds in a
    // row.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    double warm = 0;
    for (int quick = 0, n = 0; quick < 3 && std::chrono::steady_clock::now() < give_up; ++n) {
      auto timed = [&](uint32_t type, const std::string& payload) {
        const auto asked = std::chrono::steady_clock::now();
        harness.Request(type, kUser, payload, &reply);
        return Milliseconds(std::chrono::steady_clock::now() - asked);
      };
      const uint64_t k = 500000 + 50 * round + n;
      warm = timed(kMsgQueryTm, "sl=1&tl=2&src=" + Escaped(NearSentence(k)));
      const double back =
          timed(kMsgQueryTm, "sl=2&tl=1&src=" + Escaped(Sentence(k + 1000000000ull)));
      const double store =
          timed(kMsgStoreTm, "sl=1&tl=2&src=" + Escaped(Sentence(3000000000ull + k)) +
                                 "&tar=" + Escaped(Sentence(k)));
      quick = std::max({warm, back, store}) < 5 ? quick + 1 : 0;
      if (quick == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    warm_query += warm;
    rss_indexed += ResidentMiB(harness.pid());
    harness.QuitAndWait();
    ++round;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(round);
  state.counters["first_query_ms"] = first_query / n;
  state.counters["first_store_ms"] = first_store / n;
  state.counters["worst_first_query_ms"] = worst_query;
  state.counters["worst_first_store_ms"] = worst_store;
  state.counters["warm_query_ms"] = warm_query / n;
  state.counters["rss_listed_mib"] = rss_listed / n;
  state.counters["rss_indexed_mib"] = rss_indexed / n;
  state.counters["start_ms"] = start_ms / n;
  state.counters["start_to_query_ms"] = start_to_query / n;
  state.counters["start_to_store_ms"] = start_to_store / n;
  state.counters["index_file_mib"] =
      with_index_file ? static_cast<double>(FileSizeOf(IndexFileOfGroup())) / (1 << 20) : 0;
}
BENCHMARK(BM_FirstRequestsOverTheLink)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
#endif

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
