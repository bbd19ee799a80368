// The fast search path (word postings kept current by the edits, bounds,
// best-first order, the cut-off distance) against the reference scan, on
// both benchmark generators, with stores, updates, confirmations,
// removals, imports and clearing interleaved between the queries, and on
// short messages full of repeated placeholders. Every
// answer must be byte-identical: query_tm through a cache that lives
// across the edits, search_phrase likewise, get_sentences fresh.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/search_corpus.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "server/module/tmworker/engine/index_file.h"
#include "server/module/tmworker/engine/query_cache.h"
#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_memory_search.h"
#include "shared/char_tables.h"
#include "shared/packed_time.h"
#include "tests/support/fake_record_clock.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::kUser;

using test::FakeRecordClock;
using test::g_fake_record_now;

enum class Generator { kProject, kHeavyHead };

struct Case {
  Generator generator;
  size_t records;
  uint64_t seed;
};

class SearchDifferentialTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    InitAllCharTables();
    // The generated records carry an old stamp; the clock runs after it.
    g_fake_record_now = bench::kCorpusStamp + 1;
    ResetRecordStampsForTesting();
    SetRecordStampClockForTesting(&FakeRecordClock);
  }
  void TearDown() override {
    SetRecordStampClockForTesting(nullptr);
    ResetRecordStampsForTesting();
  }
};

void PrintTo(const Case& value, std::ostream* out) {
  *out << (value.generator == Generator::kProject ? "project" : "heavy-head") << " "
       << value.records << " records, seed " << value.seed;
}

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

// Builds the postings of one side, writes them as the index file does,
// lets `alter` (when given) change the bytes written and reads them back:
// null when the reader refuses what it read (the checksum aside:
// *checksum_ok says whether the file's own check holds).
std::shared_ptr<CTMSearchIndex::Postings> PostingsReadBack(
    CTMDatabase& memory, bool reversed, bool* checksum_ok,
    const std::function<void(std::string*)>& alter = nullptr) {
  std::string folder;
  EXPECT_TRUE(MakeTempFolder("search_differential", &folder));
  const std::string path = folder + "/postings";
  CTMSearchIndex built;
  std::atomic<bool> stop{false};
  EXPECT_TRUE(built.BuildAhead(memory, reversed, stop));
  MemoryIndexState state;
  {
    CSharedLockGuard guard(memory.lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    state = CurrentIndexState(memory);
  }
  {
    CSafeFileWriter file;
    EXPECT_TRUE(file.Open(path));
    CIndexFileWriter out(&file);
    EXPECT_TRUE(built.WritePostings(memory, reversed, state, &out));
    EXPECT_TRUE(out.Finish());
    EXPECT_TRUE(file.Commit(false));
  }
  if (alter) {
    std::string image;
    EXPECT_TRUE(ReadFileToString(path, &image));
    alter(&image);
    CSafeFileWriter file;
    EXPECT_TRUE(file.Open(path));
    EXPECT_TRUE(file.Append(image));
    EXPECT_TRUE(file.Commit(false));
  }
  std::string bytes;
  EXPECT_TRUE(ReadFileToString(path, &bytes));
  CIndexFileReader in(bytes);
  CSharedLockGuard guard(memory.lock());
  EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  std::shared_ptr<CTMSearchIndex::Postings> postings =
      CTMSearchIndex::ReadPostings(memory, reversed, &in);
  *checksum_ok = postings != nullptr && in.FinishAndCheck();
  RemoveTree(folder);
  return postings;
}

// The postings of one side through the index file, adopted by `into` as a
// start adopts them.
void PostingsThroughAFile(CTMDatabase& memory, bool reversed, CTMSearchIndex* into) {
  bool checksum_ok = false;
  std::shared_ptr<CTMSearchIndex::Postings> postings =
      PostingsReadBack(memory, reversed, &checksum_ok);
  ASSERT_NE(postings, nullptr);
  ASSERT_TRUE(checksum_ok);
  CSharedLockGuard guard(memory.lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  into->AdoptPostings(memory, std::move(postings));
}

// Adds the pair as record 1000 + i of owner 1.
void AddPair(CTMDatabase& memory, int i, const std::u16string& source, const std::u16string& target,
             bool confirmed) {
  std::vector<uint32_t> s;
  std::vector<uint32_t> t;
  ASSERT_TRUE(memory.EncodeSentencePair(&source, &target, &s, &t));
  memory.AddRecord(1000 + static_cast<uint32_t>(i), 1, confirmed, s, t, nullptr);
}

// Asks `text` of the memory through the postings built by `index`, through
// those `from_file` read, and by the reference scan: each answer must be
// the reference's. Adds the reference's rows to *rows_seen.
void ExpectTheReferenceAnswer(CTMDatabase& memory, CTMSearchIndex* index, CTMSearchIndex* from_file,
                              const std::u16string& text, size_t* rows_seen) {
  const std::string query = Utf8(text);
  std::vector<RecordPageRow> fast;
  std::vector<RecordPageRow> loaded;
  std::vector<RecordPageRow> reference;
  CTMQueryCache fast_cache;
  CTMQueryCache loaded_cache;
  CTMQueryCache reference_cache;
  QueryMemory(memory, false, fast_cache, kUser, query, 0, &fast, ScanMode::kFast, index);
  QueryMemory(memory, false, loaded_cache, kUser, query, 0, &loaded, ScanMode::kFast, from_file);
  QueryMemory(memory, false, reference_cache, kUser, query, 0, &reference, ScanMode::kReference);
  ASSERT_EQ(fast, reference) << "query " << query;
  ASSERT_EQ(loaded, reference) << "query " << query;
  *rows_seen += reference.size();
}

TEST_P(SearchDifferentialTest, FastAnswersEqualReferenceUnderEdits) {
  const Case& param = GetParam();
  static const bench::CCorpus* project = new bench::CCorpus();
  static const bench::CHeavyCorpus* heavy = new bench::CHeavyCorpus();
  auto generated = std::make_unique<bench::GeneratedMemory>();
  if (param.generator == Generator::kProject) {
    bench::FillMemory(*project, param.records, param.records / 40, generated.get());
  } else {
    bench::FillHeavyMemory(*heavy, param.records, param.records / 60, generated.get());
  }
  CTMDatabase& memory = generated->memory;
  std::mt19937_64 random(param.seed);
  auto english = [&]() {
    return param.generator == Generator::kProject ? project->English(random)
                                                  : heavy->English(random);
  };
  auto near = [&](const std::u16string& text) {
    return param.generator == Generator::kProject ? project->Variant(text, random)
                                                  : heavy->Edited(text, random);
  };
  auto chinese = [&]() { return project->Chinese(random); };
  // Two to four frequent words: with the short records the imports add,
  // such queries have far more than 100 matches, which exercises the
  // bound against the 100th best.
  auto short_text = [&]() {
    const bench::CCorpus& words =
        param.generator == Generator::kProject ? *project : heavy->corpus();
    std::u16string text = words.Word(random);
    const int more = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < more; ++i) text += u" " + words.Word(random);
    return text;
  };
  // Texts of existing records, so that stores and queries meet matches.
  auto stored_text = [&](bool target) {
    CSharedLockGuard guard(memory.lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::u16string text;
    if (memory.RecordCount() == 0) return english();
    const size_t index = random() % memory.RecordCount();
    if (target) {
      memory.GetTargetText(index, &text);
    } else {
      memory.GetSourceText(index, &text);
    }
    return text;
  };
  auto query_text = [&](bool reversed) {
    if (reversed) return random() % 2 == 0 ? stored_text(true) : chinese();
    switch (random() % 5) {
      case 0:
        return stored_text(false);
      case 4:
        return short_text();
      case 1:
      case 2:
        return near(stored_text(false));
      default:
        return generated->queries[random() % generated->queries.size()];
    }
  };
  size_t records_touched = 0;
  auto store = [&](const std::u16string& source, const std::u16string& target, bool confirmed) {
    std::vector<uint32_t> s;
    std::vector<uint32_t> t;
    if (memory.EncodeSentencePair(&source, &target, &s, &t)) {
      memory.AddRecord(NextRecordStamp(), 1 + random() % 4, confirmed, s, t, nullptr);
      ++records_touched;
    }
  };

  CTMSearchIndex index;
  CTMSearchIndex reversed_index;
  // Postings that a build ahead is said to bring and that never come: its
  // searches check every record unindexed, as while a loaded memory's
  // postings are built.
  CTMSearchIndex unindexed[2];
  unindexed[0].ExpectBuild();
  unindexed[1].ExpectBuild();
  // Postings as a start reads them from the index file: every array they
  // keep through the file, then the same edits followed.
  CTMSearchIndex from_file[2];
  PostingsThroughAFile(memory, false, &from_file[0]);
  PostingsThroughAFile(memory, true, &from_file[1]);
  CTMQueryCache fuzzy_cache;
  CTMQueryCache reversed_cache;
  CTMQueryCache phrase_cache;
  size_t rows_seen = 0;
  size_t edits = 0;
  size_t full_answers = 0;
  uint32_t clears = 0;
  for (int step = 0; step < 700; ++step) {
    const unsigned roll = random() % 100;
    if (roll < 45) {
      const bool reversed = random() % 5 == 0;
      const std::string text = Utf8(query_text(reversed));
      std::vector<RecordPageRow> fast;
      std::vector<RecordPageRow> reference;
      CTMQueryCache fresh;
      QueryMemory(memory, reversed, reversed ? reversed_cache : fuzzy_cache, kUser, text, 0, &fast,
                  ScanMode::kFast, reversed ? &reversed_index : &index);
      QueryMemory(memory, reversed, fresh, kUser, text, 0, &reference, ScanMode::kReference);
      ASSERT_EQ(fast, reference) << "step " << step << " query " << text;
      std::vector<RecordPageRow> scanned;
      CTMQueryCache scan_cache;
      QueryMemory(memory, reversed, scan_cache, kUser, text, 0, &scanned, ScanMode::kFast,
                  &unindexed[reversed ? 1 : 0]);
      ASSERT_EQ(scanned, reference) << "step " << step << " query " << text;
      std::vector<RecordPageRow> loaded;
      CTMQueryCache loaded_cache;
      QueryMemory(memory, reversed, loaded_cache, kUser, text, 0, &loaded, ScanMode::kFast,
                  &from_file[reversed ? 1 : 0]);
      ASSERT_EQ(loaded, reference) << "step " << step << " query " << text;
      rows_seen += fast.size();
      if (fast.size() == kMaxSearchRows) ++full_answers;
    } else if (roll < 52) {
      std::vector<Sentence> sentences;
      for (uint32_t i = 0; i < 12; ++i) {
        sentences.push_back({i, i % 3 == 0 ? english() : near(stored_text(false))});
      }
      const bool reversed = random() % 4 == 0;
      if (reversed) {
        for (Sentence& sentence : sentences) sentence.Text = stored_text(true);
      }
      std::vector<RecordPageRow> fast;
      std::vector<RecordPageRow> reference;
      ASSERT_TRUE(GetSentencesFromMemory(memory, reversed, sentences, &fast, ScanMode::kFast,
                                         reversed ? &reversed_index : &index));
      ASSERT_TRUE(
          GetSentencesFromMemory(memory, reversed, sentences, &reference, ScanMode::kReference));
      ASSERT_EQ(fast, reference) << "step " << step;
      std::vector<RecordPageRow> scanned;
      ASSERT_TRUE(GetSentencesFromMemory(memory, reversed, sentences, &scanned, ScanMode::kFast,
                                         &unindexed[reversed ? 1 : 0]));
      ASSERT_EQ(scanned, reference) << "step " << step;
      std::vector<RecordPageRow> loaded;
      ASSERT_TRUE(GetSentencesFromMemory(memory, reversed, sentences, &loaded, ScanMode::kFast,
                                         &from_file[reversed ? 1 : 0]));
      ASSERT_EQ(loaded, reference) << "step " << step;
      rows_seen += fast.size();
    } else if (roll < 57) {
      const std::u16string source = stored_text(false);
      const size_t space = source.find(u' ');
      const std::string phrase =
          Utf8(space == std::u16string::npos ? source : source.substr(0, space));
      std::vector<RecordPageRow> cached;
      std::vector<RecordPageRow> fresh_rows;
      CTMQueryCache fresh;
      SearchPhraseInMemory(memory, false, phrase_cache, phrase, 0, &cached);
      SearchPhraseInMemory(memory, false, fresh, phrase, 0, &fresh_rows);
      ASSERT_EQ(cached, fresh_rows) << "step " << step << " phrase " << phrase;
    } else if (roll < 65) {
      g_fake_record_now += 1 + random() % 3;
    } else {
      // An edit, under the exclusive lock like the edit requests.
      ++edits;
      std::u16string source = random() % 2 == 0 ? near(stored_text(false)) : english();
      std::u16string target = random() % 2 == 0 ? stored_text(true) : chinese();
      CExclusiveLockGuard guard(memory.lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      const size_t count = memory.RecordCount();
      const unsigned kind = random() % 100;
      if (kind < 30 || count == 0) {
        store(source, target, random() % 2 == 0);
      } else if (kind < 55) {
        const size_t at = random() % count;
        std::vector<uint32_t> s;
        std::vector<uint32_t> t;
        ASSERT_TRUE(memory.EncodeSentencePair(&source, &target, &s, &t));
        const TMRecord& record = memory.Record(at);
        ++records_touched;
        memory.UpdateRecord(at, NextRecordStamp(), record.owner, random() % 2 == 0, s, t, nullptr);
      } else if (kind < 65) {
        std::set<uint32_t> ids;
        for (int i = 0; i < 3; ++i) ids.insert(memory.Record(random() % count).id);
        memory.ConfirmRecords(NextRecordStamp(), ids);
      } else if (kind < 80) {
        std::vector<size_t> doomed;
        for (int i = 0; i < 1 + static_cast<int>(random() % 4); ++i) {
          doomed.push_back(random() % count);
        }
        std::sort(doomed.begin(), doomed.end());
        doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
        records_touched += doomed.size();
        memory.RemoveRecords(NextRecordStamp(), doomed, random() % 2 == 0);
      } else if (kind < 98) {
        // An import: a batch of new pairs, some of them near duplicates of
        // stored ones, and some updates of existing records.
        const int lines = 20 + static_cast<int>(random() % 200);
        for (int i = 0; i < lines; ++i) {
          store(i % 3 == 0   ? english()
                : i % 3 == 1 ? near(source)
                             : short_text(),
                chinese(), random() % 3 == 0);
        }
      } else {
        ++clears;
        memory.RemoveAll();
        for (int i = 0; i < 50; ++i) store(english(), chinese(), true);
      }
    }
  }
  EXPECT_GT(rows_seen, 100u);
  EXPECT_GT(edits, 100u);
  EXPECT_GT(full_answers, 0u);
  // The edits were followed without rebuilding the postings: only clearing
  // the memory, or more than 2048 records changed since the last build,
  // starts them afresh.
  EXPECT_GE(index.build_count(), 1u);
  EXPECT_LE(index.build_count(), 1 + clears + records_touched / 2048);
  EXPECT_EQ(unindexed[0].build_count(), 0u);
  EXPECT_LE(from_file[0].build_count(), clears + records_touched / 2048);
}

// Short messages full of placeholders and numbers, some held many times
// over, as message catalogs are: the postings bound a record's classed
// matches by the occurrences of its classed ids, and a query holding a
// token more often than a record does must not be bounded as matching it
// every time, nor a record holding it often as matching it less. Every
// answer, through the postings built and through the index
// file, equals the reference scan's.
TEST(SearchClassedTokensTest, RepeatedPlaceholdersAnswerAsTheReferenceScan) {
  InitAllCharTables();
  const std::vector<std::u16string> words = {u"cannot", u"open",  u"file", u"no",  u"merge",
                                             u"base",   u"value", u"for",  u"the", u"stream"};
  const std::vector<std::u16string> classed = {u"%s", u"%d", u"%1$s", u"42", u"7", u"%lu"};
  std::mt19937_64 random(11);
  auto message = [&]() {
    std::u16string text;
    // Now and then a list: one placeholder many times over.
    if (random() % 10 == 0) {
      text = words[random() % words.size()];
      const std::u16string& listed = classed[random() % 2];
      for (int i = 0, n = 5 + static_cast<int>(random() % 6); i < n; ++i) text += u" " + listed;
      return text;
    }
    const int length = 2 + static_cast<int>(random() % 7);
    for (int i = 0; i < length; ++i) {
      if (!text.empty()) text += u' ';
      // Placeholders about as often as words; one of them often repeated.
      if (random() % 2 == 0) {
        text += classed[random() % 3 == 0 ? 0 : random() % classed.size()];
      } else {
        text += words[random() % words.size()];
      }
    }
    return text;
  };
  CTMDatabase memory;
  {
    CExclusiveLockGuard guard(memory.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    for (int i = 0; i < 3000; ++i) {
      const std::u16string source = message();
      ASSERT_NO_FATAL_FAILURE(AddPair(memory, i, source, u"文件 " + source, i % 2 == 0));
    }
  }
  CTMSearchIndex index;
  CTMSearchIndex from_file;
  PostingsThroughAFile(memory, false, &from_file);
  size_t rows_seen = 0;
  for (int step = 0; step < 300; ++step) {
    std::u16string text = message();
    if (step % 3 == 0) {
      CSharedLockGuard guard(memory.lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      memory.GetSourceText(random() % memory.RecordCount(), &text);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTheReferenceAnswer(memory, &index, &from_file, text, &rows_seen));
  }
  EXPECT_GT(rows_seen, 1000u);
}

// Records of one shape that share both query words and differ only in how
// many of the query's four numbers they hold: their bounds differ by that
// count alone. Beside them, more than a hundred longer records that hold
// all four score below the best of them, so the least wanted rises past
// the bounds of those holding few before those are reached. A bound kept
// for one count and read for another would order the records holding
// three behind the longer ones, and the search would stop before them.
TEST(SearchClassedTokensTest, BoundsOfOneShapeFollowTheClassedMatches) {
  InitAllCharTables();
  const std::u16string matching[] = {u"42", u"7", u"256", u"31"};
  const std::u16string other[] = {u"99", u"13", u"64", u"8"};
  std::mt19937_64 random(5);
  CTMDatabase memory;
  {
    CExclusiveLockGuard guard(memory.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    // The first holds none of the four; then 60 of each count, mixed.
    std::vector<int> counts = {0};
    for (int k = 0; k <= 4; ++k) counts.insert(counts.end(), 60, k);
    std::shuffle(counts.begin() + 1, counts.end(), random);
    int id = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      std::vector<bool> held(4, false);
      std::fill(held.begin(), held.begin() + counts[i], true);
      std::shuffle(held.begin(), held.end(), random);
      std::u16string source = u"open file";
      for (int t = 0; t < 4; ++t) source += u" " + (held[t] ? matching[t] : other[t]);
      ASSERT_NO_FATAL_FAILURE(AddPair(memory, id++, source, source, true));
    }
    for (int i = 0; i < 120; ++i) {
      const std::u16string source = u"open file 42 7 256 31 table";
      ASSERT_NO_FATAL_FAILURE(AddPair(memory, id++, source, source, true));
    }
  }
  CTMSearchIndex index;
  CTMSearchIndex from_file;
  PostingsThroughAFile(memory, false, &from_file);
  size_t rows_seen = 0;
  ASSERT_NO_FATAL_FAILURE(
      ExpectTheReferenceAnswer(memory, &index, &from_file, u"open file 42 7 256 31", &rows_seen));
  EXPECT_EQ(rows_seen, 100u);
}

// Messages of words drawn from `words` and classed tokens from `classed`,
// each at a random place, all drawn from one seeded generator.
class MessageMaker {
 public:
  MessageMaker(std::vector<std::u16string> words, uint64_t seed)
      : words_(std::move(words)), random_(seed) {}

  // `plain` words, then `also` (when not empty) and `tokens` classed tokens
  // put in among them.
  std::u16string Make(int plain, int tokens, std::u16string_view also = {}) {
    std::vector<std::u16string> parts;
    for (int i = 0; i < plain; ++i) parts.push_back(words_[random_() % words_.size()]);
    if (!also.empty()) parts.insert(parts.begin() + Place(parts.size()), std::u16string(also));
    for (int i = 0; i < tokens; ++i) {
      parts.insert(parts.begin() + Place(parts.size()), kClassed[random_() % std::size(kClassed)]);
    }
    std::u16string text;
    for (const std::u16string& part : parts) text += (text.empty() ? u"" : u" ") + part;
    return text;
  }

  std::mt19937_64& random() { return random_; }

 private:
  static constexpr const char16_t* kClassed[] = {u"%s", u"%d", u"42", u"%lu"};

  std::ptrdiff_t Place(size_t size) { return static_cast<std::ptrdiff_t>(random_() % (size + 1)); }

  std::vector<std::u16string> words_;
  std::mt19937_64 random_;
};

// `steps` queries (query(step) gives each) answer as the reference scan,
// through postings built and through postings read from the index file.
void ExpectQueriesAnswerAsTheReferenceScan(CTMDatabase& memory, int steps,
                                           const std::function<std::u16string(int)>& query,
                                           size_t* rows_seen) {
  CTMSearchIndex index;
  CTMSearchIndex from_file;
  ASSERT_NO_FATAL_FAILURE(PostingsThroughAFile(memory, false, &from_file));
  for (int step = 0; step < steps; ++step) {
    ASSERT_NO_FATAL_FAILURE(
        ExpectTheReferenceAnswer(memory, &index, &from_file, query(step), rows_seen));
  }
}

// The source text of the record at `index`.
std::u16string SourceText(CTMDatabase& memory, size_t index) {
  CSharedLockGuard guard(memory.lock());
  EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  std::u16string text;
  memory.GetSourceText(index, &text);
  return text;
}

// Records from one word to well over a hundred, with few to many classed
// tokens beside their words: the postings class a record by its words and,
// for short ones, by its classed tokens too, and pool the longest. Queries
// as long and as short answer as the reference scan.
TEST(SearchClassedTokensTest, RecordsOfEveryLengthAnswerAsTheReferenceScan) {
  InitAllCharTables();
  MessageMaker messages(
      {u"open", u"file", u"merge", u"base", u"value", u"for", u"stream", u"key", u"name", u"table"},
      23);
  std::mt19937_64& random = messages.random();
  // Plain counts around the edges of the classes, and far beyond them.
  const int plain_counts[] = {1, 2, 5, 12, 23, 24, 25, 40, 86, 87, 88, 120};
  CTMDatabase memory;
  {
    CExclusiveLockGuard guard(memory.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    for (int i = 0; i < 600; ++i) {
      const int plain = plain_counts[random() % std::size(plain_counts)];
      const std::u16string source = messages.Make(plain, static_cast<int>(random() % 20));
      ASSERT_NO_FATAL_FAILURE(AddPair(memory, i, source, source, true));
    }
  }
  size_t rows_seen = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectQueriesAnswerAsTheReferenceScan(
      memory, 80,
      [&](int step) {
        if (step % 2 == 0) return SourceText(memory, random() % memory.RecordCount());
        return messages.Make(plain_counts[random() % std::size(plain_counts)],
                             static_cast<int>(random() % 20));
      },
      &rows_seen));
  EXPECT_GT(rows_seen, 300u);
}

// A word of thousands of entries has where each class's entries start
// kept beside its postings, and an opening word walked over some classes
// takes its runs from there; a shorter one searches its postings for them.
// Among 45,000 records of many lengths (so of many classes) built from a
// few common words and classed tokens, 2,100 hold "file": the rarest word
// of the queries, too rare for bit sets, so the walk opens with it over
// the classes whose needs it can reach. Short queries and copies of records
// answer as the reference scan.
TEST(SearchClassedTokensTest, AWordOfManyEntriesWalksItsClassesAsTheReferenceScan) {
  InitAllCharTables();
  MessageMaker messages(
      {u"open", u"merge", u"base", u"value", u"for", u"stream", u"key", u"name", u"table", u"row"},
      29);
  std::mt19937_64& random = messages.random();
  const int plain_counts[] = {1, 2, 3, 4, 6, 8, 12, 16, 20, 21, 30};
  constexpr int kFileEvery = 21;
  CTMDatabase memory;
  {
    CExclusiveLockGuard guard(memory.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    for (int i = 0; i < 45000; ++i) {
      const int plain = plain_counts[random() % std::size(plain_counts)];
      const std::u16string source =
          messages.Make(plain, static_cast<int>(random() % 8), i % kFileEvery == 0 ? u"file" : u"");
      ASSERT_NO_FATAL_FAILURE(AddPair(memory, i, source, source, true));
    }
  }
  size_t rows_seen = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectQueriesAnswerAsTheReferenceScan(
      memory, 40,
      [&](int step) {
        if (step % 4 == 0) {
          return SourceText(memory, kFileEvery * (random() % (memory.RecordCount() / kFileEvery)));
        }
        return messages.Make(1 + static_cast<int>(random() % 6), static_cast<int>(random() % 4),
                             u"file");
      },
      &rows_seen));
  EXPECT_GT(rows_seen, 1000u);
}

// The word filter counts every occurrence of a query word in a record,
// the walk's matches only as many as the query holds: a record that passes
// the filter by holding a query word many times over (its numbers carry the
// score) is found, whether its summary counts its repeats exactly or only
// as "that many or more", and one that holds it too seldom is not. Among
// few records the word is frequent (the walk sums its bit sets), among
// many it is not (the walk reads its postings).
TEST(SearchWordFilterTest, ARecordRepeatingAQueryWordAnswersAsTheReferenceScan) {
  InitAllCharTables();
  // Ten words, each followed by two numbers.
  auto text_of = [](const std::vector<std::u16string>& words) {
    std::u16string text;
    for (const std::u16string& word : words) {
      text += (text.empty() ? u"" : u" ") + word + u" 42 7";
    }
    return text;
  };
  const std::vector<std::u16string> query_words = {u"open", u"file",   u"merge", u"base", u"value",
                                                   u"for",  u"stream", u"key",   u"name", u"table"};
  const std::vector<std::u16string> others = {u"alpha", u"beta", u"gamma", u"delta", u"epsilon",
                                              u"zeta",  u"eta",  u"theta", u"iota",  u"kappa"};
  // 45 entries of "open": frequent among 49 records, not among 1,009.
  for (const int fillers : {40, 1000}) {
    SCOPED_TRACE(fillers);
    CTMDatabase memory;
    {
      CExclusiveLockGuard guard(memory.lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      // "open" 1 to 9 times, the rest words no query holds: 0 to 8 repeats.
      for (int times = 1; times <= 9; ++times) {
        std::vector<std::u16string> words(others);
        for (int k = 0; k < times; ++k) words[k] = u"open";
        const std::u16string source = text_of(words);
        ASSERT_NO_FATAL_FAILURE(AddPair(memory, times, source, source, true));
      }
      // Each with one other query word.
      for (int i = 0; i < fillers; ++i) {
        std::vector<std::u16string> words(others);
        words[i % 10] = query_words[1 + i % 9];
        ASSERT_NO_FATAL_FAILURE(AddPair(memory, 100 + i, text_of(words), u"x", true));
      }
    }
    CTMSearchIndex index;
    CTMSearchIndex from_file;
    PostingsThroughAFile(memory, false, &from_file);
    size_t rows_seen = 0;
    ASSERT_NO_FATAL_FAILURE(
        ExpectTheReferenceAnswer(memory, &index, &from_file, text_of(query_words), &rows_seen));
    // Ten plain words on both sides: the filter wants five hits, so the
    // records holding "open" 5 to 9 times answer and no other.
    EXPECT_EQ(rows_seen, 5u);
  }
}

// A frequent word keeps no postings entries: a walk that opens with it
// reads its bit sets, which tell a record's occurrences up to four, and the
// records holding it more often with their own count. Queries holding the
// word 1 to 9 times, among records holding it 1 to 9 times, whether the
// dense walk sums the sets or the word opens the walk, give the reference
// scan's answer, through the postings built and through the index file.
TEST(SearchWordFilterTest, AFrequentWordHeldOftenAnswersAsTheReferenceScan) {
  InitAllCharTables();
  auto text_of = [](const std::vector<std::u16string>& words) {
    std::u16string text;
    for (const std::u16string& word : words) text += (text.empty() ? u"" : u" ") + word;
    return text;
  };
  const std::vector<std::u16string> others = {u"alpha",   u"beta",  u"gamma",  u"delta",
                                              u"epsilon", u"zeta",  u"eta",    u"theta",
                                              u"iota",    u"kappa", u"lambda", u"mu"};
  struct Memory {
    int copies;   // of each record holding "open" 1 to 9 times
    int fillers;  // records without it
  };
  for (const Memory shape : {Memory{1, 40}, Memory{2, 300}, Memory{6, 900}, Memory{20, 400}}) {
    SCOPED_TRACE(shape.fillers);
    std::mt19937_64 random(static_cast<uint64_t>(shape.fillers));
    CTMDatabase memory;
    {
      CExclusiveLockGuard guard(memory.lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      int i = 0;
      for (int copy = 0; copy < shape.copies; ++copy) {
        for (int times = 1; times <= 9; ++times) {
          const auto length = static_cast<std::ptrdiff_t>(3 + random() % 6);
          std::vector<std::u16string> words(others.begin(), others.begin() + length);
          for (int k = 0; k < times; ++k) words.push_back(u"open");
          std::shuffle(words.begin(), words.end(), random);
          ASSERT_NO_FATAL_FAILURE(AddPair(memory, i++, text_of(words), u"x", true));
        }
      }
      for (int filler = 0; filler < shape.fillers; ++filler) {
        std::vector<std::u16string> words(others);
        std::shuffle(words.begin(), words.end(), random);
        words.resize(static_cast<size_t>(4 + random() % 8));
        ASSERT_NO_FATAL_FAILURE(AddPair(memory, i++, text_of(words), u"x", true));
      }
    }
    CTMSearchIndex index;
    CTMSearchIndex from_file;
    PostingsThroughAFile(memory, false, &from_file);
    size_t rows_seen = 0;
    for (int times = 1; times <= 9; ++times) {
      for (int rest = 1; rest <= 7; rest += 3) {
        const auto first = others.begin() + times % 3;
        std::vector<std::u16string> words(first, first + rest);
        for (int k = 0; k < times; ++k) words.push_back(u"open");
        ASSERT_NO_FATAL_FAILURE(
            ExpectTheReferenceAnswer(memory, &index, &from_file, text_of(words), &rows_seen));
      }
    }
    EXPECT_GT(rows_seen, 0u);
  }
}

// Bounding takes a record's shape from the copy in its summary's top bits:
// a copy that is not the record's shape (here one beyond the shapes) is
// refused, whatever the file's checksum, before any search could read it.
TEST(SearchClassedTokensTest, AShapeIndexBeyondTheShapesIsRefused) {
  InitAllCharTables();
  CTMDatabase memory;
  {
    CExclusiveLockGuard guard(memory.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    const std::u16string texts[] = {u"open %s", u"open the file %s", u"no merge base %d"};
    for (int i = 0; i < 30; ++i) {
      ASSERT_NO_FATAL_FAILURE(AddPair(memory, i, texts[i % 3], texts[i % 3], true));
    }
  }
  // The summaries follow u32 dictionary size, u32 count and the arrays
  // offsets (u32 elements) and the packed entries' group starts (u64) and
  // bytes, each a u64 count, then its elements.
  size_t last_summary = 0;
  auto forge = [&](std::string* image) {
    size_t at = 8;
    for (const size_t element_size : {4, 8, 1}) {
      uint64_t elements = 0;
      std::memcpy(&elements, image->data() + at, 8);
      at += 8 + element_size * elements;
    }
    uint64_t summaries = 0;
    std::memcpy(&summaries, image->data() + at, 8);
    ASSERT_EQ(summaries, 30u);
    last_summary = at + 8 + 8 * 29;
    (*image)[last_summary + 7] = static_cast<char>(0x7F);  // shape 0x7F00 and more
  };
  bool checksum_ok = false;
  EXPECT_NE(PostingsReadBack(memory, false, &checksum_ok), nullptr);
  EXPECT_TRUE(checksum_ok);
  EXPECT_EQ(PostingsReadBack(memory, false, &checksum_ok, forge), nullptr);
  EXPECT_GT(last_summary, 0u);
}

// The records holding a frequent word more often than its bit sets tell
// end the postings in the file: their positions, then their counts (each a
// u64 count, then the elements), then the file's checksum. A position
// beyond the records or a count the bit sets would have told is refused,
// whatever the checksum, before any search could read it.
TEST(SearchWordFilterTest, ARecordBeyondTheBitSetsOutOfRangeIsRefused) {
  InitAllCharTables();
  CTMDatabase memory;
  constexpr size_t kOften = 3;  // records holding "open" 5 or 6 times
  {
    CExclusiveLockGuard guard(memory.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    const std::u16string texts[] = {u"open file", u"open the base", u"merge the base"};
    for (int i = 0; i < 30; ++i) {
      ASSERT_NO_FATAL_FAILURE(AddPair(memory, i, texts[i % 3], texts[i % 3], true));
    }
    for (size_t i = 0; i < kOften; ++i) {
      const std::u16string often =
          i % 2 == 0 ? u"open open open open open file" : u"open open open open open open base";
      ASSERT_NO_FATAL_FAILURE(AddPair(memory, 30 + static_cast<int>(i), often, often, true));
    }
  }
  struct Forgery {
    const char* what;
    size_t from_end;  // the byte changed, counted back from the checksum
    char value;
  };
  const Forgery forgeries[] = {
      {"a position beyond the records", kOften + 8 + 1, static_cast<char>(0x7F)},
      {"a count within the bit sets", 1, 4},
  };
  bool checksum_ok = false;
  EXPECT_NE(PostingsReadBack(memory, false, &checksum_ok), nullptr);
  EXPECT_TRUE(checksum_ok);
  for (const Forgery& forgery : forgeries) {
    SCOPED_TRACE(forgery.what);
    auto forge = [&](std::string* image) {
      uint64_t counts = 0;
      std::memcpy(&counts, image->data() + image->size() - 8 - kOften - 8, 8);
      ASSERT_EQ(counts, kOften);
      (*image)[image->size() - 8 - forgery.from_end] = forgery.value;
    };
    EXPECT_EQ(PostingsReadBack(memory, false, &checksum_ok, forge), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothGenerators, SearchDifferentialTest,
    ::testing::Values(Case{Generator::kProject, 4000, 1}, Case{Generator::kHeavyHead, 4000, 2},
                      Case{Generator::kHeavyHead, 1500, 3}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.generator == Generator::kProject ? "Project" : "HeavyHead") +
             std::to_string(info.param.records);
    });

}  // namespace
}  // namespace vorn
