// Saving and loading a large group database: 1,000,000 memory records and
// 200,000 terms, through the real file code (safe replacement included).
//
// Counters: file_MB is the size of GROUP1.DBF; peak_RSS_MB is the process's
// peak resident memory after the step (it includes the filled stores).
//
// LoadGroupWithJournal loads it with a journal of 100,000 edits.
//
//   ./group_database_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/memory/edit_journal.h"
#include "server/module/tmworker/memory/group_database.h"
#include "shared/char_tables.h"
#include "shared/pipe_message.h"

namespace vorn {
namespace {

constexpr int kMemoryRecords = 1000000;
constexpr int kTerms = 200000;
constexpr int kVocabulary = 60000;  // words per dictionary
constexpr int kWordsPerSentence = 12;
constexpr uint32_t kStamp = 0x0962DB5E;
constexpr int kJournalEntries = 100000;

double PeakResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

std::u16string Word(int n) {
  std::u16string word = u"w";
  for (; n > 0; n /= 26) word += static_cast<char16_t>(u'a' + n % 26);
  return word;
}

// The words get dictionary ids 1..kVocabulary; records then draw ids
// directly, which is what encoding their sentences would give.
void Fill(CTermDatabaseSet* terms, CTMDatabaseSet* memories) {
  std::mt19937 random(42);
  CTMDatabase* memory = memories->Create(0, 1);
  {
    CExclusiveLockGuard guard(memory->lock());
    guard.Lock(kStoreLockTimeoutMs);
    std::vector<uint32_t> s, t;
    for (int i = 0; i < kVocabulary; ++i) {
      std::u16string word = Word(i);
      memory->EncodeSentencePair(&word, &word, &s, &t);
    }
    std::uniform_int_distribution<uint32_t> pick(1, kVocabulary);
    for (int i = 0; i < kMemoryRecords; ++i) {
      s.clear();
      t.clear();
      for (int w = 0; w < kWordsPerSentence; ++w) {
        s.push_back(pick(random) | kWordIdSpaceFollows);
        t.push_back(pick(random) | kWordIdSpaceFollows);
      }
      memory->AddRecord(kStamp, 1 + i % 20, i % 3 == 0, s, t, nullptr);
    }
  }
  CTermDatabase* term_base = terms->Create(0, 1);
  {
    CExclusiveLockGuard guard(term_base->lock());
    guard.Lock(kStoreLockTimeoutMs);
    std::vector<uint32_t> key;
    for (int i = 0; i < kVocabulary; ++i) term_base->EncodeTerm(Word(i), &key);
    std::uniform_int_distribution<uint32_t> pick(1, kVocabulary);
    for (int i = 0; i < kTerms; ++i) {
      key = {pick(random), 0, pick(random)};
      term_base->AppendRecordUnsorted(i % 2 == 0, u"translation of the term", key, 1, kStamp,
                                      nullptr);
    }
    term_base->SortRecords();
  }
}

struct Group {
  std::string folder;
  CTermDatabaseSet terms;
  CTMDatabaseSet memories;
};

// Removes the group's folder when the program ends.
struct FolderRemover {
  std::string folder;
  ~FolderRemover() {
    if (!folder.empty()) RemoveTree(folder);
  }
};
FolderRemover g_remover;

Group& FilledGroup() {
  static Group* group = [] {
    InitAllCharTables();
    auto* g = new Group;
    MakeTempFolder("/tmp/vorn-bench-", &g->folder);
    g_remover.folder = g->folder;
    g->folder += "/";
    Fill(&g->terms, &g->memories);
    return g;
  }();
  return *group;
}

void BM_SaveGroup(benchmark::State& state) {
  Group& group = FilledGroup();
  CGroupDatabase db(&group.terms, &group.memories, group.folder, 1);
  for (auto _ : state) {
    group.memories.MarkModified();
    if (!db.Save()) state.SkipWithError("save failed");
  }
  std::string image;
  ReadFileToString(db.path(), &image);
  state.counters["file_MB"] = static_cast<double>(image.size()) / 1e6;
  state.counters["peak_RSS_MB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_SaveGroup)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadGroup(benchmark::State& state) {
  Group& group = FilledGroup();
  CGroupDatabase writer(&group.terms, &group.memories, group.folder, 1);
  group.memories.MarkModified();
  writer.Save();
  for (auto _ : state) {
    CTermDatabaseSet terms;
    CTMDatabaseSet memories;
    CGroupDatabase db(&terms, &memories, group.folder, 1);
    if (!db.Load()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(memories.size());
  }
  state.counters["peak_RSS_MB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_LoadGroup)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
// Loading the same group with a journal of 100,000 update_tm entries (each
// gives a record of the million new texts), as the start after a crash
// does: the file, then every entry applied. journal_MB is its size.
void BM_LoadGroupWithJournal(benchmark::State& state) {
  Group& group = FilledGroup();
  {
    CEditJournal journal;
    CGroupDatabase writer(&group.terms, &group.memories, group.folder, 1, &journal);
    group.memories.MarkModified();
    if (!writer.Save()) state.SkipWithError("save failed");
    std::string reason;
    for (int i = 0; i < kJournalEntries; ++i) {
      const std::string n = std::to_string(i);
      const std::string payload =
          "sl=1&tl=2&role=1&id=" + std::to_string(1 + (i * 7919) % kMemoryRecords) +
          "&src=changed%20source%20" + n + "&tar=changed%20target%20" + n;
      if (!journal.Append(kMsgUpdateTm, 1, kStamp + 1, payload, &reason)) {
        state.SkipWithError(reason.c_str());
      }
    }
  }
  for (auto _ : state) {
    CTermDatabaseSet terms;
    CTMDatabaseSet memories;
    CEditJournal journal;
    CGroupDatabase db(&terms, &memories, group.folder, 1, &journal);
    if (!db.Load()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(memories.size());
  }
  state.counters["journal_MB"] = static_cast<double>(FileSizeOf(group.folder + "GROUP1.JNL")) / 1e6;
  state.counters["peak_RSS_MB"] = PeakResidentMegabytes();
}
BENCHMARK(BM_LoadGroupWithJournal)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace vorn

BENCHMARK_MAIN();
