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
#include "bench/real_text_corpus.h"
#include "bench/search_corpus.h"
#include "platform/files.h"
#include "server/module/tmworker/engine/index_warm_up.h"
#include "server/module/tmworker/engine/query_cache_set.h"
#include "server/module/tmworker/memory/group_database.h"
#include "server/module/tmworker/memory/tm_edit_requests.h"
#include "server/module/tmworker/memory/tm_search_requests.h"
#include "shared/char_tables.h"
#include "shared/pipe_message.h"
#ifdef VORN_TMWORKER_PATH
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process.h"
#include "platform/utf.h"
#include "shared/binary_io.h"
#include "shared/content_hash.h"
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

// The three corpora of search_corpora_bench at 1,000,000 pairs, each as a
// group file: /tmp/vorn-warm-start-<corpus>/GROUP1.DBF and its queries in
// queries.txt beside it, one UTF-8 line each, made once and kept for the
// runs that follow (the real text takes a minute to make).
struct CorpusGroup {
  std::string folder;
  std::vector<std::string> queries;
};

const CorpusGroup& CorpusGroupOf(int corpus) {
  static CorpusGroup groups[3];
  CorpusGroup& group = groups[corpus];
  if (!group.folder.empty()) return group;
  InitAllCharTables();
  const std::string folder = "/tmp/vorn-warm-start-" + std::to_string(corpus) + "/";
  std::string lines;
  if (!FileExists(folder + "GROUP1.DBF") || !ReadFileToString(folder + "queries.txt", &lines)) {
    CreateFolder(folder);
    bench::GeneratedMemory generated;
    if (corpus == 0) {
      bench::FillMemory(bench::CCorpus(), 1000000, 2000, &generated);
    } else if (corpus == 1) {
      bench::FillHeavyMemory(bench::CHeavyCorpus(), 1000000, 2000, &generated);
    } else {
      bench::FillRealTextMemory(bench::CRealTextCorpus(), 1000000, 2000, &generated);
    }
    // The memory's body read into a set's memory, as a load does, so that
    // the group file holds it with its own dictionaries.
    const std::string body_path = folder + "memory.body";
    {
      CFile file;
      file.Open(body_path, CFile::Mode::kCreate);
      BinaryFileWriter writer(&file);
      CSharedLockGuard guard(generated.memory.lock());
      guard.Lock(kStoreLockTimeoutMs);
      uint64_t covered = 0;
      generated.memory.Write(writer, &covered);
      writer.Flush();
    }
    CTermDatabaseSet terms;
    CTMDatabaseSet memories;
    {
      std::string image;
      ReadFileToString(body_path, &image);
      BinaryReader reader(image);
      memories.Create(0, 1)->Read(reader);
    }
    RemoveFile(body_path);
    SaveGroupDatabaseFile(folder + "GROUP1.DBF", &terms, &memories, false);
    lines.clear();
    for (const std::u16string& query : generated.queries) lines += Utf16ToUtf8(query) + "\n";
    SafeReplaceFile(folder + "queries.txt", lines);
  }
  for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    group.queries.push_back(lines.substr(at, end - at));
  }
  group.folder = folder;
  return group;
}

// `text` %-escaped whole, as the server passes a request's parameters on.
std::string PercentEscaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0) {
      escaped += static_cast<char>(c);
    } else {
      escaped += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return escaped;
}

// A field of /proc/<pid>/status in MiB (VmRSS:, VmHWM:), 0 when unread.
double StatusMiB(int pid, const char* field) {
  std::string status;
  if (!ReadFileToString("/proc/" + std::to_string(pid) + "/status", &status)) return 0;
  const size_t at = status.find(field);
  if (at == std::string::npos) return 0;
  return std::strtod(status.c_str() + at + std::strlen(field), nullptr) / 1024.0;
}

// The worker's CPU time so far, in clock ticks (0 when unread).
uint64_t CpuTicks(int pid) {
  std::string stat;
  if (!ReadFileToString("/proc/" + std::to_string(pid) + "/stat", &stat)) return 0;
  // utime and stime are fields 14 and 15; the name before them may hold
  // blanks but ends at the last ')'.
  size_t at = stat.rfind(')');
  for (int field = 2; field < 14 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  if (at == std::string::npos) return 0;
  char* end = nullptr;
  const uint64_t user = std::strtoull(stat.c_str() + at + 1, &end, 10);
  return user + std::strtoull(end, nullptr, 10);
}

// Returns once the worker has used no CPU for 500 ms: its warm-up, and
// the index file's writing, have ended.
void WaitIdle(int pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  uint64_t last = CpuTicks(pid);
  int still = 0;
  while (still < 5 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t now = CpuTicks(pid);
    still = now == last ? still + 1 : 0;
    last = now;
  }
}

// Lays out `harness`'s program folder for a start on `group`: its group
// file, and in place of the worker built with this program the one
// VORN_BENCH_TMWORKER names (a base build, in alternated rounds), if any.
bool CopyCorpusGroup(test::CWorkerHarness& harness, const CorpusGroup& group) {
  const char* other_worker = std::getenv("VORN_BENCH_TMWORKER");
  const std::string database = harness.DatabasePath("GROUP1.DBF");
  const std::string program = database.substr(0, database.rfind("database/")) + "tmworker.mod";
  return (other_worker == nullptr || CopyFile(other_worker, program, true)) &&
         CopyFile(group.folder + "GROUP1.DBF", database, true);
}

// The query_tm of the corpus's `n`th query (taken round).
std::string CorpusQuery(const CorpusGroup& group, uint64_t n) {
  return "sl=1&tl=2&src=" + PercentEscaped(group.queries[n % group.queries.size()]);
}

// A worker started as vornserver starts it, on a copy of a corpus's group
// file (with the index file that a first, untimed start wrote beside it,
// or without), for a client that asks the moment it answers tm_list:
// start_to_query_ms and start_to_store_ms are the times from the start to
// the first query_tm's and store_tm's answers, sent together; q1_ms to
// q5_ms each query's time in its position, the second to the fifth asked
// one after the other once the first is answered. Then the worker is left
// until it idles (its warm-up and the index file's writing done):
// rest_mib is its VmRSS then, peak_mib its VmHWM; idle_q1_ms to idle_q5_ms
// are five further queries by position, as a user who
// comes back to an idle worker meets them.
// VORN_BENCH_TMWORKER: CopyCorpusGroup.
//
//   for c in 0 1 2; do
//     taskset -c 2,3 build/bench/warm_start_bench --benchmark_counters_tabular=true
//         --benchmark_filter="BM_StartOnCorpus/corpus:$c/"
//   done
void BM_StartOnCorpus(benchmark::State& state) {
  const int corpus = static_cast<int>(state.range(0));
  const bool with_index_file = state.range(1) == 1;
  const CorpusGroup& group = CorpusGroupOf(corpus);
  if (group.queries.size() < 100) {
    state.SkipWithError("the corpus has too few queries");
    return;
  }
  std::string index_copy;
  if (with_index_file) {
    MakeTempFolder("/tmp/vorn-bench-", &index_copy);
    index_copy += "/GROUP1.IDX";
  }
  // The copies written out before the start: a start meets its files on
  // disk, and the writing back of a few hundred MB of fresh copies would
  // otherwise share the CPUs with the start it times (with the index
  // file's copy, 120 MB more of it).
  auto prepare = [&](test::CWorkerHarness& harness, bool index_file) {
    const bool copied =
        CopyCorpusGroup(harness, group) &&
        (!index_file || CopyFile(index_copy, harness.DatabasePath("GROUP1.IDX"), false));
    ::sync();
    return copied;
  };
  auto query = [&group](uint64_t n) { return CorpusQuery(group, n); };
  if (with_index_file) {
    // The index file this worker binary writes, made once a run.
    test::CWorkerHarness harness;
    test::CWorkerHarness::Reply reply;
    if (!prepare(harness, false) || !harness.Start(1) ||
        !harness.Request(kMsgTmList, 0, "", &reply)) {
      state.SkipWithError("the worker did not start");
      return;
    }
    const std::string written = harness.DatabasePath("GROUP1.IDX");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!FileExists(written) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    WaitIdle(harness.pid());
    if (!CopyFile(written, index_copy, false)) {
      state.SkipWithError("the worker wrote no index file");
      return;
    }
    harness.QuitAndWait();
  }
  double start_to_query = 0, start_to_store = 0, rest = 0, peak = 0;
  double at_once[5] = {}, after_idle[5] = {};
  uint64_t round = 0;
  for (auto _ : state) {
    test::CWorkerHarness harness;
    if (!prepare(harness, with_index_file)) {
      state.SkipWithError("the files were not copied");
      return;
    }
    const auto starting = std::chrono::steady_clock::now();
    test::CWorkerHarness::Reply reply;
    if (!harness.Start(1) || !harness.Request(kMsgTmList, 0, "", &reply)) {
      state.SkipWithError("the worker did not start");
      return;
    }
    const uint64_t n = 10 * round;
    auto sent = std::chrono::steady_clock::now();
    const uint32_t query_id = harness.Send(kMsgQueryTm, kUser, query(n));
    const uint32_t store_id =
        harness.Send(kMsgStoreTm, kUser,
                     query(n + 1) + "&tar=" + PercentEscaped("stored " + std::to_string(round)));
    for (int replies = 0; replies < 2; ++replies) {
      if (!harness.WaitAnyReply(&reply)) {
        state.SkipWithError("a first request was not answered");
        return;
      }
      const auto answered = std::chrono::steady_clock::now();
      if (reply.id == query_id) {
        at_once[0] += Milliseconds(answered - sent);
        start_to_query += Milliseconds(answered - starting);
      } else if (reply.id == store_id) {
        start_to_store += Milliseconds(answered - starting);
      }
    }
    auto timed = [&](uint64_t k) {
      const auto asked = std::chrono::steady_clock::now();
      harness.Request(kMsgQueryTm, kUser, query(k), &reply);
      return Milliseconds(std::chrono::steady_clock::now() - asked);
    };
    for (int k = 1; k < 5; ++k) at_once[k] += timed(n + 2 + k);
    WaitIdle(harness.pid());
    rest += StatusMiB(harness.pid(), "VmRSS:");
    peak += StatusMiB(harness.pid(), "VmHWM:");
    for (int k = 0; k < 5; ++k) after_idle[k] += timed(n + 1000 + k);
    harness.QuitAndWait();
    ++round;
  }
  const double n = static_cast<double>(std::max<uint64_t>(round, 1));
  state.counters["start_to_query_ms"] = start_to_query / n;
  state.counters["start_to_store_ms"] = start_to_store / n;
  for (int k = 0; k < 5; ++k) {
    state.counters["q" + std::to_string(k + 1) + "_ms"] = at_once[k] / n;
    state.counters["idle_q" + std::to_string(k + 1) + "_ms"] = after_idle[k] / n;
  }
  state.counters["rest_mib"] = rest / n;
  state.counters["peak_mib"] = peak / n;
  if (with_index_file) RemoveTree(index_copy.substr(0, index_copy.rfind('/')));
}
BENCHMARK(BM_StartOnCorpus)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"corpus", "index"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// A start after a crash under steady stores: a worker on a copy of a
// corpus's group file (no index file) gets one store after the other from
// the moment it answers; a small import forces a save among them; the
// stores go on until the index file beside the group file was written for
// that save (file_of_save 1), or 15 s (0: the worker wrote none while the
// stores came); five more stores, and the worker is killed. A new worker
// then starts on what it left, as the server starts one after a crash:
// start_to_query_ms is the time from its start to the answer of a query_tm
// sent the moment it answers tm_list, q1_ms to q5_ms each query's time in
// its position.
void BM_StartAfterKillUnderStores(benchmark::State& state) {
  const int corpus = static_cast<int>(state.range(0));
  const CorpusGroup& group = CorpusGroupOf(corpus);
  auto query = [&group](uint64_t n) { return CorpusQuery(group, n); };
  double start_to_query = 0, file_of_save = 0, stores_made = 0;
  double at_once[5] = {};
  uint64_t round = 0;
  for (auto _ : state) {
    test::CWorkerHarness harness;
    const std::string database = harness.DatabasePath("GROUP1.DBF");
    if (!CopyCorpusGroup(harness, group)) {
      state.SkipWithError("the files were not copied");
      return;
    }
    std::string lines = "VORN\t\tTM\t1\t2\r\n";
    for (int i = 0; i < 100; ++i) {
      lines +=
          "an imported line " + std::to_string(i) + "\tyi " + std::to_string(i) + "\t0\t11\t\r\n";
    }
    std::string utf16 = "\xFF\xFE";
    for (char c : lines) utf16 += {c, '\0'};
    const std::string import_path = harness.program_folder() + "import.txt";
    test::CWorkerHarness::Reply reply;
    if (!harness.folder().WriteFile("import.txt", utf16) || !harness.Start(1) ||
        !harness.Request(kMsgTmList, 0, "", &reply)) {
      state.SkipWithError("the worker did not start");
      return;
    }
    // Four stores in flight, as a few translators at work send them.
    uint64_t stores = 0;
    int in_flight = 0;
    uint32_t imported = 0;
    bool import_answered = false;
    auto store = [&] {
      for (; in_flight < 4; ++in_flight) {
        const std::string n = std::to_string(round) + "-" + std::to_string(stores++);
        harness.Send(kMsgStoreTm, kUser,
                     "sl=1&tl=2&src=" + PercentEscaped("a steady store number " + n) +
                         "&tar=" + PercentEscaped("stored " + n));
      }
      if (!harness.WaitAnyReply(&reply)) return false;
      if (imported != 0 && reply.id == imported) {
        import_answered = true;
      } else {
        --in_flight;
      }
      return true;
    };
    for (int i = 0; i < 20; ++i) store();
    // The import saves the group file before it answers.
    imported = harness.Send(kMsgFuncImportSentences, 0, import_path);
    while (!import_answered && store()) {
    }
    // The index file is looked at when it changed: hashing the group file
    // on every turn would take the worker's CPUs.
    const std::string index_path = harness.DatabasePath("GROUP1.IDX");
    bool written = false;
    FileIdentity seen;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!written && std::chrono::steady_clock::now() < give_up && store()) {
      FileIdentity now;
      if (!GetFileIdentity(index_path, &now) || now == seen) continue;
      seen = now;
      std::string saved, index;
      written = ReadFileToString(database, &saved) && ReadFileToString(index_path, &index) &&
                index.size() >= 16 && [&] {
                  const uint64_t hash = HashContent(saved);
                  return std::memcmp(index.data() + 8, &hash, sizeof(hash)) == 0;
                }();
    }
    for (int i = 0; i < 5; ++i) store();
    // Killed with stores in flight.
    ExitStatus status;
    if (!harness.Signal(SIGKILL) || !harness.WaitExit(&status)) {
      state.SkipWithError("the worker did not end");
      return;
    }
    file_of_save += written ? 1 : 0;
    stores_made += static_cast<double>(stores);

    harness.CloseReplySocket();
    harness.CloseRequestSocket();
    CChildOutput errors;
    const auto starting = std::chrono::steady_clock::now();
    if (!harness.CreateRequestSocket("1") || !harness.Launch({"1"}, &errors)) {
      state.SkipWithError("the worker did not start again");
      return;
    }
    std::thread drained([&errors] {
      std::string line;
      while (errors.ReadLine(&line)) {
      }
    });
    struct Joined {
      std::thread& thread;
      ~Joined() { thread.join(); }
    } joined{drained};
    if (!harness.AcceptWorker() || !harness.ConnectReply() ||
        !harness.Request(kMsgTmList, 0, "", &reply)) {
      state.SkipWithError("the worker did not link again");
      return;
    }
    const uint64_t n = 10 * round;
    const auto sent = std::chrono::steady_clock::now();
    harness.Request(kMsgQueryTm, kUser, query(n), &reply);
    const auto answered = std::chrono::steady_clock::now();
    at_once[0] += Milliseconds(answered - sent);
    start_to_query += Milliseconds(answered - starting);
    for (int k = 1; k < 5; ++k) {
      const auto asked = std::chrono::steady_clock::now();
      harness.Request(kMsgQueryTm, kUser, query(n + 1 + k), &reply);
      at_once[k] += Milliseconds(std::chrono::steady_clock::now() - asked);
    }
    harness.QuitAndWait();
    ++round;
  }
  const double n = static_cast<double>(std::max<uint64_t>(round, 1));
  state.counters["start_to_query_ms"] = start_to_query / n;
  for (int k = 0; k < 5; ++k) state.counters["q" + std::to_string(k + 1) + "_ms"] = at_once[k] / n;
  state.counters["file_of_save"] = file_of_save / n;
  state.counters["stores"] = stores_made / n;
}
BENCHMARK(BM_StartAfterKillUnderStores)
    ->DenseRange(0, 2)
    ->ArgName("corpus")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
#endif

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
