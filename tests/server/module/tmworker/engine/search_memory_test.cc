#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf.h"
#include "server/module/tmworker/engine/query_cache.h"
#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_memory_search.h"
#include "shared/packed_time.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/fake_record_clock.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::kChinese;
using test::kEnglish;
constexpr uint32_t kSearcher = 7;  // the user the searches ask as

// The record clock runs on a fake clock in the past (the caches treat
// check times ahead of the real clock as untrustworthy), moved on by Tick().
using test::FakeRecordClock;
using test::g_fake_record_now;

class MemorySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake_record_now = PackTime(CalendarTime{2020, 1, 1, 12, 0, 0});
    ResetRecordStampsForTesting();
    SetRecordStampClockForTesting(&FakeRecordClock);
    memory_.SetLanguages(kEnglish, kChinese);
  }
  void TearDown() override {
    SetRecordStampClockForTesting(nullptr);
    ResetRecordStampsForTesting();
  }

  void Tick() { ++g_fake_record_now; }

  uint32_t Add(const std::u16string& source, const std::u16string& target, bool confirmed = false,
               uint32_t owner = kSearcher) {
    CExclusiveLockGuard guard(memory_.lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::vector<uint32_t> s, t;
    EXPECT_TRUE(memory_.EncodeSentencePair(&source, &target, &s, &t));
    return memory_.AddRecord(NextRecordStamp(), owner, confirmed, s, t, nullptr);
  }

  void Update(uint32_t id, const std::u16string& source, const std::u16string& target) {
    CExclusiveLockGuard guard(memory_.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::vector<uint32_t> s, t;
    ASSERT_TRUE(memory_.EncodeSentencePair(&source, &target, &s, &t));
    int64_t index = memory_.FindRecordById(id);
    ASSERT_GE(index, 0);
    const TMRecord& record = memory_.Record(static_cast<size_t>(index));
    ASSERT_TRUE(memory_.UpdateRecord(static_cast<size_t>(index), NextRecordStamp(), record.owner,
                                     record.IsConfirmed(), s, t, nullptr));
  }

  SearchOutcome Query(const std::string& text, std::vector<RecordPageRow>* rows,
                      uint32_t last_updated = 0, bool reversed = false,
                      ScanMode mode = ScanMode::kFast) {
    return QueryMemory(memory_, reversed, cache_, kSearcher, text, last_updated, rows, mode);
  }

  CTMDatabase memory_;
  CTMQueryCache cache_;
};

TEST_F(MemorySearchTest, ScoresKeepsFiveThousandAndOrdersAscending) {
  Add(u"Page", u"页");
  Add(u"5 Page", u"第5页", true, 99);
  Add(u"nothing in common here", u"无");
  Tick();
  std::vector<RecordPageRow> rows;
  SearchOutcome outcome = Query("5 Page", &rows);
  EXPECT_TRUE(outcome.HasRows);
  EXPECT_EQ(outcome.Stamp, g_fake_record_now);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Source, u"Page");
  EXPECT_EQ(rows[0].Score, 5000);
  EXPECT_EQ(rows[0].Flags, kRowOwnedByRequester);
  EXPECT_EQ(rows[1].Source, u"5 Page");
  EXPECT_EQ(rows[1].Target, u"第5页");
  EXPECT_EQ(rows[1].Score, 10000);
  EXPECT_EQ(rows[1].Flags, kRecordConfirmed);
  EXPECT_EQ(rows[1].OwnerId, 99u);
  EXPECT_EQ(rows[1].RecordId, 2u);
}

TEST_F(MemorySearchTest, ReversedMemoryAnswersInTheRequestedDirection) {
  // The memory holds English -> Chinese; the request asks Chinese ->
  // English, so the query is read on the memory's target side.
  Add(u"good morning", u"早上好");
  Tick();
  std::vector<RecordPageRow> rows;
  Query("早上好", &rows, 0, /*reversed=*/true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Source, u"早上好");
  EXPECT_EQ(rows[0].Target, u"good morning");
  EXPECT_EQ(rows[0].Score, 10000);
}

TEST_F(MemorySearchTest, KeepsTheHundredBestInAscendingOrder) {
  // 150 matches of three scores; at equal score unconfirmed rows come
  // before confirmed ones.
  for (int i = 0; i < 150; ++i) {
    std::u16string extra = i % 3 == 0 ? u"" : i % 3 == 1 ? u" x" : u" x y";
    Add(u"alpha beta gamma delta epsilon zeta" + extra, u"译", i % 2 == 0);
  }
  Tick();
  std::vector<RecordPageRow> rows;
  Query("alpha beta gamma delta epsilon zeta", &rows);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.back().Score, 10000);
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_LE(rows[i - 1].Score, rows[i].Score);
    if (rows[i - 1].Score == rows[i].Score) {
      ASSERT_FALSE((rows[i - 1].Flags & kRecordConfirmed) != 0 &&
                   (rows[i].Flags & kRecordConfirmed) == 0);
    }
  }
  // 50 perfect, 50 of the next score: the third score is dropped.
  EXPECT_EQ(rows.front().Score, rows[49].Score);
  EXPECT_LT(rows.front().Score, 10000);
  EXPECT_EQ(rows[50].Score, 10000);
}

TEST_F(MemorySearchTest, RepeatedQueryWithItsStampGetsNoRowsUntilAnEdit) {
  uint32_t id = Add(u"the red house on the hill", u"山上的红房子");
  Add(u"the red house", u"红房子");
  Tick();
  std::vector<RecordPageRow> rows;
  SearchOutcome first = Query("the red house on the hill", &rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.back().Score, 10000);

  Tick();
  SearchOutcome again = Query("the red house on the hill", &rows, first.Stamp);
  EXPECT_FALSE(again.HasRows);
  EXPECT_EQ(again.Stamp, first.Stamp);
  EXPECT_TRUE(rows.empty());

  // An edit in the very second of the answer still counts as newer.
  g_fake_record_now = first.Stamp;
  Update(id, u"the blue house on the hill", u"山上的蓝房子");
  Tick();
  SearchOutcome after = Query("the red house on the hill", &rows, first.Stamp);
  ASSERT_TRUE(after.HasRows);
  EXPECT_GT(after.Stamp, first.Stamp);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.back().Source, u"the blue house on the hill");
  EXPECT_EQ(rows.back().Score, 8333);  // one word of six replaced
}

TEST_F(MemorySearchTest, CachedResultFollowsAddedRecordsAndEdits) {
  uint32_t first = Add(u"one two three four", u"一二三四");
  Tick();
  std::vector<RecordPageRow> rows;
  Query("one two three four", &rows);
  ASSERT_EQ(rows.size(), 1u);
  Tick();
  Add(u"one two three four", u"一二三四!", true);
  Tick();
  Query("one two three four", &rows);
  ASSERT_EQ(rows.size(), 2u);
  Update(first, u"completely different words", u"不同");
  Tick();
  Query("one two three four", &rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Target, u"一二三四!");
  // Nothing changed: the answer comes from the cache, the same.
  Tick();
  std::vector<RecordPageRow> cached;
  Query("one two three four", &cached);
  EXPECT_EQ(cached, rows);
}

// A dropped match of a full (100-row) entry makes everything be judged
// again, so a match beyond the first 100 answered comes back.
TEST_F(MemorySearchTest, FullEntryLosingAMatchFindsTheNextBest) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(Add(u"a b c d e f", u"x"));
  Add(u"a b c d e q", u"runner-up");
  Tick();
  std::vector<RecordPageRow> rows;
  Query("a b c d e f", &rows);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().Score, 10000);
  Update(ids[0], u"nothing alike at all", u"x");
  Tick();
  Query("a b c d e f", &rows);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().Target, u"runner-up");
}

TEST_F(MemorySearchTest, PhraseSearchGivesTheFirstHundredInRecordOrder) {
  for (int i = 0; i < 120; ++i) {
    Add(i % 2 == 0 ? u"open the door now" : u"close the window", u"门");
  }
  Tick();
  std::vector<RecordPageRow> rows;
  SearchOutcome outcome = SearchPhraseInMemory(memory_, false, cache_, "the door", 0, &rows);
  EXPECT_TRUE(outcome.HasRows);
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(rows[0].RecordId, 1u);
  EXPECT_EQ(rows[1].RecordId, 3u);
  EXPECT_EQ(rows[0].Score, 0);
  SearchPhraseInMemory(memory_, false, cache_, "the", 0, &rows);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.back().RecordId, 100u);
  // A word the memory never saw: nothing matches, the answer still has rows.
  outcome = SearchPhraseInMemory(memory_, false, cache_, "the garage", 0, &rows);
  EXPECT_TRUE(outcome.HasRows);
  EXPECT_TRUE(rows.empty());
}

// A removed record frees a place among the 100 answered matches: the next
// match takes it, in the fuzzy and in the phrase search.
TEST_F(MemorySearchTest, RemovedMatchMakesRoomForTheNext) {
  for (int i = 0; i < 150; ++i) Add(u"a b c d e f", u"x");
  Tick();
  std::vector<RecordPageRow> fuzzy;
  std::vector<RecordPageRow> phrase;
  QueryMemory(memory_, false, cache_, kSearcher, "a b c d e f", 0, &fuzzy);
  CTMQueryCache phrase_cache;
  SearchPhraseInMemory(memory_, false, phrase_cache, "c d", 0, &phrase);
  ASSERT_EQ(fuzzy.size(), 100u);
  ASSERT_EQ(phrase.back().RecordId, 100u);
  {
    CExclusiveLockGuard guard(memory_.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    ASSERT_TRUE(memory_.RemoveRecords(NextRecordStamp(), {0}, false));
  }
  Tick();
  QueryMemory(memory_, false, cache_, kSearcher, "a b c d e f", 0, &fuzzy);
  SearchPhraseInMemory(memory_, false, phrase_cache, "c d", 0, &phrase);
  ASSERT_EQ(fuzzy.size(), 100u);
  EXPECT_EQ(fuzzy.back().RecordId, 101u);  // ids 2 to 101
  ASSERT_EQ(phrase.size(), 100u);
  EXPECT_EQ(phrase.front().RecordId, 2u);
  EXPECT_EQ(phrase.back().RecordId, 101u);
}

// A record before the last of 100 cached phrase matches that comes to
// hold the phrase belongs to the answer, as a fresh search shows.
TEST_F(MemorySearchTest, PhraseCacheTakesInARecordThatNowMatches) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 250; ++i) {
    ids.push_back(Add(i % 2 == 0 ? u"open the door" : u"close the window", u"门"));
  }
  Tick();
  std::vector<RecordPageRow> rows;
  SearchPhraseInMemory(memory_, false, cache_, "the door", 0, &rows);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.back().RecordId, 199u);
  Update(ids[1], u"open the door wide", u"门");
  Tick();
  SearchPhraseInMemory(memory_, false, cache_, "the door", 0, &rows);
  CTMQueryCache fresh;
  std::vector<RecordPageRow> expected;
  SearchPhraseInMemory(memory_, false, fresh, "the door", 0, &expected);
  EXPECT_EQ(rows, expected);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[1].RecordId, 2u);
  EXPECT_EQ(rows.back().RecordId, 197u);
  // And again from the entry stored by that answer, after a match went.
  Update(ids[2], u"close the window", u"窗");
  Tick();
  SearchPhraseInMemory(memory_, false, cache_, "the door", 0, &rows);
  CTMQueryCache fresh_again;
  SearchPhraseInMemory(memory_, false, fresh_again, "the door", 0, &expected);
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(rows.back().RecordId, 199u);
}

TEST_F(MemorySearchTest, SentencesTakeTheBestConfirmedMatchAboveFiveThousand) {
  Add(u"Page", u"页", true);
  Add(u"save the file", u"保存文件(未确认)", false);
  Add(u"save the file now", u"立即保存文件", true);
  Add(u"save the file", u"保存文件", true);
  std::vector<Sentence> sentences = {
      {10, u"5 Page"},         // 5000 exactly: not enough
      {11, u"save the file"},  // 10000, the confirmed one
      {12, u"unknown words"},
  };
  std::vector<RecordPageRow> rows;
  ASSERT_TRUE(GetSentencesFromMemory(memory_, false, sentences, &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].RecordId, 11u);
  EXPECT_EQ(rows[0].Score, 10000);
  EXPECT_EQ(rows[0].Target, u"保存文件");
  EXPECT_EQ(rows[0].Flags, 0u);
  EXPECT_EQ(rows[0].OwnerId, 0u);
}

// The fast scan must give byte-identical answers to the reference scan.
TEST_F(MemorySearchTest, FastScanMatchesTheReferenceOnGeneratedMemories) {
  std::mt19937 random(2024);
  std::vector<std::u16string> vocabulary;
  for (int i = 0; i < 300; ++i) {
    std::string word = "w" + std::to_string(i);
    vocabulary.emplace_back(word.begin(), word.end());
  }
  const std::u16string extras[] = {u"7", u"42", u",", u".", u"(", u"x@y.org"};
  auto word = [&]() -> const std::u16string& {
    // Roughly Zipf: small indices are much more frequent.
    double u = std::uniform_real_distribution<double>(0, 1)(random);
    return vocabulary[static_cast<size_t>(u * u * u * vocabulary.size())];
  };
  auto sentence = [&]() {
    std::u16string text;
    int length = 3 + random() % 15;
    for (int i = 0; i < length; ++i) {
      if (i > 0) text += u' ';
      text += random() % 6 == 0 ? extras[random() % 6] : word();
    }
    return text;
  };
  auto chinese = [&]() {
    std::u16string text;
    int length = 4 + random() % 14;
    for (int i = 0; i < length; ++i) {
      // Skewed towards the first characters, like real text.
      double u = std::uniform_real_distribution<double>(0, 1)(random);
      text.push_back(static_cast<char16_t>(0x4E00 + static_cast<int>(u * u * 80)));
    }
    return text;
  };
  std::vector<std::u16string> stored;
  std::vector<std::u16string> stored_targets;
  for (int i = 0; i < 3000; ++i) {
    std::u16string text =
        i > 0 && random() % 3 == 0 ? stored[random() % stored.size()] + u" " + word() : sentence();
    std::u16string target =
        i > 0 && random() % 3 == 0
            ? stored_targets[random() % stored_targets.size()] + chinese().substr(0, 1)
            : chinese();
    stored.push_back(text);
    stored_targets.push_back(target);
    Add(text, target, random() % 2 == 0, 1 + random() % 3);
  }
  Tick();
  CTMSearchIndex index;
  CTMSearchIndex reversed_index;
  size_t reversed_rows = 0;
  for (int q = 0; q < 400; ++q) {
    const bool reversed = q % 4 == 3;
    std::u16string query =
        reversed ? (q % 8 == 3 ? stored_targets[random() % stored_targets.size()] : chinese())
                 : (q % 2 == 0 ? stored[random() % stored.size()] : sentence());
    std::string utf8 = Utf16ToUtf8(query);
    std::vector<RecordPageRow> fast;
    std::vector<RecordPageRow> reference;
    CTMQueryCache fast_cache;
    CTMQueryCache reference_cache;
    QueryMemory(memory_, reversed, fast_cache, kSearcher, utf8, 0, &fast, ScanMode::kFast,
                reversed ? &reversed_index : &index);
    QueryMemory(memory_, reversed, reference_cache, kSearcher, utf8, 0, &reference,
                ScanMode::kReference);
    ASSERT_EQ(fast, reference) << utf8;
    if (reversed) reversed_rows += fast.size();
  }
  EXPECT_GT(reversed_rows, 50u);
  std::vector<Sentence> sentences;
  for (uint32_t i = 0; i < 100; ++i) {
    sentences.push_back({i, i % 2 == 0 ? stored[random() % stored.size()] : sentence()});
  }
  std::vector<RecordPageRow> fast;
  std::vector<RecordPageRow> reference;
  ASSERT_TRUE(GetSentencesFromMemory(memory_, false, sentences, &fast, ScanMode::kFast, &index));
  ASSERT_TRUE(GetSentencesFromMemory(memory_, false, sentences, &reference, ScanMode::kReference));
  EXPECT_EQ(fast, reference);
  EXPECT_GT(fast.size(), 10u);
  // The fast answers above came from the postings, not from the walk.
  CTMSearchEngine engine;
  ASSERT_TRUE(engine.SetQueryText(memory_.source_dictionary(), stored[0], kEnglish));
  engine.SetQueryPositions(memory_.source_dictionary());
  std::vector<uint32_t> candidates;
  CSharedLockGuard guard(memory_.lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  EXPECT_TRUE(index.Candidates(memory_, false, engine, &candidates));
  EXPECT_FALSE(candidates.empty());
}

// Hundreds of matches tie at the hundredth score: the answer holds those
// first in record order, and get_sentences the first of the tied best.
// The fast search skips records that could at best tie at a later
// position; that must never cost a row, whether the postings are walked,
// the records are walked unindexed (postings expected from a build), or
// records went so that positions have shifted since the postings.
TEST_F(MemorySearchTest, TiesAtTheHundredthScoreTakeTheFirstRecords) {
  std::mt19937 random(41);
  const std::u16string words[] = {u"red", u"green", u"blue", u"cyan", u"pink", u"gold", u"7", u","};
  auto sentence = [&](int length) {
    std::u16string text;
    for (int i = 0; i < length; ++i) {
      if (i > 0) text += u' ';
      text += words[random() % 8];
    }
    return text;
  };
  for (int i = 0; i < 2500; ++i) Add(sentence(4 + random() % 4), u"译", random() % 2 == 0);
  Tick();
  std::vector<std::string> queries;
  for (int q = 0; q < 40; ++q) queries.push_back(Utf16ToUtf8(sentence(4 + q % 4)));
  CTMSearchIndex index;
  size_t full_answers = 0;
  for (int round = 0; round < 2; ++round) {
    for (size_t q = 0; q < queries.size(); ++q) {
      const std::string& query = queries[q];
      CTMSearchIndex unindexed;
      if (q % 3 == 2) unindexed.ExpectBuild();
      CTMSearchIndex* fast_index = q % 3 == 2 ? &unindexed : &index;
      std::vector<RecordPageRow> fast;
      std::vector<RecordPageRow> reference;
      CTMQueryCache fast_cache;
      CTMQueryCache reference_cache;
      QueryMemory(memory_, false, fast_cache, kSearcher, query, 0, &fast, ScanMode::kFast,
                  fast_index);
      QueryMemory(memory_, false, reference_cache, kSearcher, query, 0, &reference,
                  ScanMode::kReference);
      ASSERT_EQ(fast, reference) << "round " << round << ": " << query;
      if (fast.size() == 100 && fast.front().Score == fast[1].Score) ++full_answers;
    }
    std::vector<Sentence> sentences;
    for (uint32_t i = 0; i < queries.size(); ++i) {
      sentences.push_back({i, Utf8ToUtf16(queries[i])});
    }
    std::vector<RecordPageRow> fast;
    std::vector<RecordPageRow> reference;
    ASSERT_TRUE(GetSentencesFromMemory(memory_, false, sentences, &fast, ScanMode::kFast, &index));
    ASSERT_TRUE(
        GetSentencesFromMemory(memory_, false, sentences, &reference, ScanMode::kReference));
    EXPECT_EQ(fast, reference);
    // Records near the front go: every later position shifts.
    CExclusiveLockGuard guard(memory_.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    ASSERT_TRUE(memory_.RemoveRecords(NextRecordStamp(), {2, 5, 40}, false));
    guard.Unlock();
    Tick();
  }
  // Most answers were cut at the hundredth row within a run of ties.
  EXPECT_GT(full_answers, 40u);
}

// The postings walk counts a record's matches in a small counter per
// record; a record that repeats a query word more often than the counter
// holds must still be found, exactly as the reference scan finds it.
TEST_F(MemorySearchTest, WordsRepeatedPastTheMatchCounterStillMatch) {
  auto repeated = [](const std::u16string& word, int times) {
    std::u16string text;
    for (int i = 0; i < times; ++i) text += word + u" ";
    return text;
  };
  const int lengths[] = {200, 254, 255, 256, 257, 300, 400};
  for (int length : lengths) {
    Add(repeated(u"la", length) + u"zork", u"拉");
    Add(u"mi " + repeated(u"la", length), u"拉");
    Add(repeated(u"la", length / 2) + u"do " + repeated(u"la", length / 2), u"拉");
  }
  // Common short records, so that "la" is a frequent word the walk reaches
  // only when the query's rarer words do not cover enough.
  for (int i = 0; i < 400; ++i) Add(u"la so fa", u"音");
  Tick();
  CTMSearchIndex index;
  struct QueryCase {
    int times;
    const char16_t* extra;
  };
  const QueryCase queries[] = {{255, u"zork"}, {256, u"mi"},   {300, u"do"},
                               {260, u"zork"}, {510, u"zork"}, {254, u"do"}};
  for (const QueryCase& query : queries) {
    const std::string text = Utf16ToUtf8(repeated(u"la", query.times) + query.extra);
    std::vector<RecordPageRow> fast;
    std::vector<RecordPageRow> reference;
    CTMQueryCache fast_cache;
    CTMQueryCache reference_cache;
    QueryMemory(memory_, false, fast_cache, kSearcher, text, 0, &fast, ScanMode::kFast, &index);
    QueryMemory(memory_, false, reference_cache, kSearcher, text, 0, &reference,
                ScanMode::kReference);
    EXPECT_FALSE(reference.empty()) << query.times;
    EXPECT_EQ(fast, reference) << query.times << " " << Utf16ToUtf8(query.extra);
  }
}

// Cached answers must always equal fresh ones, whatever edits, additions,
// removals and clock ticks come between the queries.
TEST_F(MemorySearchTest, CachedAnswersEqualFreshOnesUnderRandomEdits) {
  std::mt19937 random(77);
  const std::u16string words[] = {u"a", u"b", u"c", u"d", u"e", u"f", u"g"};
  auto sentence = [&]() {
    std::u16string text;
    int length = 3 + random() % 5;
    for (int i = 0; i < length; ++i) {
      if (i > 0) text += u' ';
      text += words[random() % 4 == 0 ? random() % 7 : random() % 3];
    }
    return text;
  };
  std::vector<std::string> queries;
  for (int i = 0; i < 12; ++i) {
    std::u16string query = sentence();
    queries.emplace_back(query.begin(), query.end());
  }
  const std::string phrases[] = {"a b", "b", "c a", "a a b", "g"};
  for (int i = 0; i < 400; ++i) Add(sentence(), u"t");
  Tick();
  CTMQueryCache fuzzy_cache;
  CTMQueryCache phrase_cache;
  CTMSearchIndex index;
  for (int step = 0; step < 1500; ++step) {
    switch (random() % 8) {
      case 0:
      case 1:
        Add(sentence(), u"t", random() % 2 == 0);
        break;
      case 2: {
        CExclusiveLockGuard guard(memory_.lock());
        ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
        if (memory_.RecordCount() > 0) {
          memory_.RemoveRecords(NextRecordStamp(), {random() % memory_.RecordCount()}, false);
        }
        break;
      }
      case 3:
      case 4: {
        uint32_t id = 0;
        {
          CSharedLockGuard guard(memory_.lock());
          ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
          if (memory_.RecordCount() == 0) break;
          id = memory_.Record(random() % memory_.RecordCount()).id;
        }
        Update(id, sentence(), u"t");
        break;
      }
      default:
        Tick();
        break;
    }
    std::vector<RecordPageRow> cached;
    std::vector<RecordPageRow> fresh;
    CTMQueryCache empty;
    if (random() % 3 != 0) {
      const std::string& query = queries[random() % queries.size()];
      QueryMemory(memory_, false, fuzzy_cache, kSearcher, query, 0, &cached, ScanMode::kFast,
                  &index);
      QueryMemory(memory_, false, empty, kSearcher, query, 0, &fresh, ScanMode::kReference);
      ASSERT_EQ(cached, fresh) << "step " << step << " query " << query;
    } else {
      const std::string& phrase = phrases[random() % 5];
      SearchPhraseInMemory(memory_, false, phrase_cache, phrase, 0, &cached);
      SearchPhraseInMemory(memory_, false, empty, phrase, 0, &fresh);
      ASSERT_EQ(cached, fresh) << "step " << step << " phrase " << phrase;
    }
  }
}

// Two job threads searching one memory share its cache, its postings and
// the walks' scratches (one readied ahead for a larger memory, one for a
// smaller); each still gets the answer of a lone reference search.
TEST_F(MemorySearchTest, TwoThreadsShareCacheAndPostings) {
  std::mt19937 random(3);
  const std::u16string words[] = {u"red",  u"green",  u"blue", u"cat", u"dog",
                                  u"runs", u"sleeps", u"fast", u"slow"};
  std::vector<std::string> queries;
  for (int i = 0; i < 600; ++i) {
    std::u16string text;
    for (int w = 0; w < 4 + i % 4; ++w) {
      if (w > 0) text += u' ';
      text += words[random() % 9];
    }
    Add(text, u"t", i % 3 == 0);
    if (i % 20 == 0) queries.emplace_back(text.begin(), text.end());
  }
  Tick();
  std::vector<std::vector<RecordPageRow>> expected(queries.size());
  for (size_t q = 0; q < queries.size(); ++q) {
    CTMQueryCache empty;
    QueryMemory(memory_, false, empty, kSearcher, queries[q], 0, &expected[q],
                ScanMode::kReference);
  }
  CTMQueryCache shared_cache;
  CTMSearchIndex shared_index;
  CTMSearchIndex::PrepareWalks(5000);
  CTMSearchIndex::PrepareWalks(10);
  std::atomic<int> mismatches{0};
  auto run = [&](int offset) {
    std::vector<RecordPageRow> rows;
    for (int round = 0; round < 20; ++round) {
      for (size_t q = 0; q < queries.size(); ++q) {
        size_t which = (q + offset) % queries.size();
        QueryMemory(memory_, false, shared_cache, kSearcher, queries[which], 0, &rows,
                    ScanMode::kFast, &shared_index);
        if (rows != expected[which]) ++mismatches;
      }
    }
  };
  std::thread first(run, 0);
  std::thread second(run, 7);
  first.join();
  second.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Postings follow the edits without being rebuilt: a record updated or
// added, even in the second the postings were built, is found by the very
// next query.
TEST_F(MemorySearchTest, IndexedSearchFollowsEditsAndNewRecords) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 50; ++i) {
    ids.push_back(
        Add(u"sentence number " + std::u16string(1, u'a' + i % 26) + u" of the memory", u"t"));
  }
  Tick();
  CTMSearchIndex index;
  auto query = [&](const std::string& text) {
    std::vector<RecordPageRow> fast;
    std::vector<RecordPageRow> reference;
    CTMQueryCache a;
    CTMQueryCache b;
    QueryMemory(memory_, false, a, kSearcher, text, 0, &fast, ScanMode::kFast, &index);
    QueryMemory(memory_, false, b, kSearcher, text, 0, &reference, ScanMode::kReference);
    EXPECT_EQ(fast, reference) << text;
    return fast;
  };
  query("sentence number a of the memory");
  query("sentence number b of the memory");  // builds the postings
  // Edits in the same second as the build.
  Update(ids[3], u"purple cows fly high over the moon", u"t");
  EXPECT_EQ(query("purple cows fly high over the moon").size(), 1u);
  Add(u"purple cows fly higher over the moon", u"t2");
  EXPECT_EQ(query("purple cows fly high over the moon").size(), 2u);
  Tick();
  query("purple cows fly high over the moon");
  EXPECT_EQ(query("purple cows fly high over the moon").size(), 2u);
  Update(ids[4], u"purple cows fly high over the sun", u"t");
  EXPECT_EQ(query("purple cows fly high over the moon").size(), 3u);
  EXPECT_EQ(index.build_count(), 1u);
}

}  // namespace
}  // namespace vorn
