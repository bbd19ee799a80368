#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "server/module/tmworker/engine/record_ids.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_search_engine.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::kChinese;
using test::kEnglish;

// `length` words drawn from `words`, separated by blanks.
std::u16string RandomSentence(std::mt19937& random, const std::vector<std::u16string>& words,
                              int length) {
  std::u16string text;
  for (int i = 0; i < length; ++i) {
    if (i > 0) text += u' ';
    text += words[random() % words.size()];
  }
  return text;
}

// A memory English -> Chinese; sentences are stored through the memory's
// own encoder, so the engine meets exactly what a search meets.
class SearchEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { memory_.SetLanguages(kEnglish, kChinese); }

  std::vector<uint32_t> Store(const std::u16string& source) {
    CExclusiveLockGuard guard(memory_.lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::vector<uint32_t> s, t;
    std::u16string target = u"译文";
    EXPECT_TRUE(memory_.EncodeSentencePair(&source, &target, &s, &t));
    memory_.AddRecord(1, 1, false, s, t, nullptr);
    return s;
  }

  // The score of `query` against the stored `candidate`, or -1 when the
  // query cannot be prepared.
  int Score(const std::u16string& query, const std::u16string& candidate) {
    std::vector<uint32_t> ids = Store(candidate);
    CTMSearchEngine engine;
    if (!engine.SetQueryText(memory_.source_dictionary(), query, kEnglish)) {
      return -1;
    }
    engine.SetQueryPositions(memory_.source_dictionary());
    return static_cast<int>(engine.Score(ids.data(), ids.size()));
  }

  CTMDatabase memory_;
};

TEST_F(SearchEngineTest, ScoresTheWorkedExamples) {
  struct Case {
    std::u16string query;
    std::u16string candidate;
    int score;
  } cases[] = {
      {u"the quick brown fox", u"the quick brown fox", 10000},
      // One word of four differs: d = 8, L = 4.
      {u"the quick brown fox", u"the quick green fox", 7500},
      // The numbers share their class: replacing costs 4.
      {u"Page 5", u"Page 6", 7500},
      // Deleting the classed 5 inside the sentence costs 4 ...
      {u"Page 5", u"Page", 7500},
      // ... but before the first candidate word it costs 8.
      {u"5 Page", u"Page", 5000},
      // The query is normalised like the stored sentence ("a, b").
      {u"red ,blue", u"red ,blue", 10000},
      {u"Hello !", u"Hello!", 10000},
      // The space-follows bit takes no part in comparisons.
      {u"one two", u"one  two", 10000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Score(c.query, c.candidate), c.score)
        << std::string(c.query.begin(), c.query.end()) << " / "
        << std::string(c.candidate.begin(), c.candidate.end());
  }
}

TEST_F(SearchEngineTest, RefusesQueriesWithoutKnownPlainWords) {
  Store(u"Call 555 at http://example.com, now!");
  CTMSearchEngine engine;
  const CWordDictionary& dictionary = memory_.source_dictionary();
  EXPECT_FALSE(engine.SetQueryText(dictionary, u"", kEnglish));
  EXPECT_FALSE(engine.SetQueryText(dictionary, u"unknown words", kEnglish));
  // Numbers, punctuation and addresses are stored with a class: even known
  // ones make no word of the table.
  EXPECT_FALSE(engine.SetQueryText(dictionary, u"555, http://example.com!", kEnglish));
  EXPECT_TRUE(engine.SetQueryText(dictionary, u"Call 555 now", kEnglish));
}

TEST_F(SearchEngineTest, WordFilterNeedsHalfTheSmallerWordCount) {
  std::vector<uint32_t> ten = Store(u"w0 w1 w2 w3 w4 w5 w6 w7 w8 w9");
  Store(u"x1 x2 x3 x4");  // makes the x words known
  const CWordDictionary& dictionary = memory_.source_dictionary();
  struct Case {
    std::u16string query;
    bool passes;
  } cases[] = {
      {u"w0 w1 w2 w3", false},     // 4 is below half of 10
      {u"w0 x1 x2 x3 x4", false},  // 10 and 5 need 2 shared words
      {u"w0 w1 x2 x3 x4", true},
      {u"w0 w1 w2 w3 w4 w5 w6 w7 w8 w9", true},
  };
  for (const Case& c : cases) {
    CTMSearchEngine engine;
    ASSERT_TRUE(engine.SetQueryText(dictionary, c.query, kEnglish));
    EXPECT_EQ(engine.PassesWordFilter(ten.data(), ten.size()), c.passes)
        << std::string(c.query.begin(), c.query.end());
  }
}

TEST_F(SearchEngineTest, LookupWordMaskFindsOnlyTableKeys) {
  Store(u"alpha beta gamma");
  CTMSearchEngine engine;
  ASSERT_TRUE(engine.SetQueryText(memory_.source_dictionary(), u"gamma alpha", kEnglish));
  uint32_t alpha = memory_.source_dictionary().Find(u"alpha");
  uint32_t beta = memory_.source_dictionary().Find(u"beta");
  uint32_t gamma = memory_.source_dictionary().Find(u"gamma");
  EXPECT_NE(engine.LookupWordMask(alpha), 0u);
  EXPECT_NE(engine.LookupWordMask(gamma), 0u);
  EXPECT_EQ(engine.LookupWordMask(beta), 0u);
  EXPECT_EQ(engine.LookupWordMask(0), 0u);
  EXPECT_EQ(engine.LookupWordMask(0xFFFFFF), 0u);
  EXPECT_EQ(engine.query_word_count(), 2u);
}

// Takes "a" and "b" as forms of each other, as a converter with further
// forms does: a query position holding either then has an alternative.
class CFormsEngine : public CTMSearchEngine {
 public:
  void GetWordVariants(std::set<std::u16string>* forms, const std::u16string& word) const override {
    CTMSearchEngine::GetWordVariants(forms, word);
    if (word == u"a") forms->insert(u"b");
    if (word == u"b") forms->insert(u"a");
  }
};

// The cut-off may only give up on candidates that cannot reach the
// threshold: over many random pairs it must agree with the full distance,
// with and without further forms at the positions.
TEST_F(SearchEngineTest, CutOffAgreesWithTheFullDistance) {
  const std::vector<std::u16string> words = {u"a", u"b",  u"c", u"d", u"e",      u"f",
                                             u"7", u"42", u",", u".", u"x@y.org"};
  std::mt19937 random(12345);
  auto sentence = [&](int length) { return RandomSentence(random, words, length); };
  std::vector<std::vector<uint32_t>> stored;
  for (int i = 0; i < 300; ++i) stored.push_back(Store(sentence(1 + random() % 12)));
  const uint32_t thresholds[] = {1, 2500, 5000, 7500, 9000, 10000};
  for (bool with_forms : {false, true}) {
    int with_alternatives = 0;
    for (int q = 0; q < 60; ++q) {
      std::unique_ptr<CTMSearchEngine> engine =
          with_forms ? std::make_unique<CFormsEngine>() : std::make_unique<CTMSearchEngine>();
      std::u16string query = sentence(1 + random() % 12);
      if (!engine->SetQueryText(memory_.source_dictionary(), query, kEnglish)) {
        continue;
      }
      engine->SetQueryPositions(memory_.source_dictionary());
      if (!engine->HasScoreBounds()) ++with_alternatives;
      for (const std::vector<uint32_t>& ids : stored) {
        uint32_t full = engine->Score(ids.data(), ids.size());
        for (uint32_t threshold : thresholds) {
          uint32_t cut = engine->ScoreAtLeast(ids.data(), ids.size(), threshold);
          if (full >= threshold) {
            ASSERT_EQ(cut, full) << "forms " << with_forms;
          } else {
            ASSERT_LT(cut, threshold) << "forms " << with_forms;
          }
        }
      }
    }
    EXPECT_EQ(with_alternatives > 0, with_forms);
  }
}

// The one-pass exact check of the postings search answers what its parts
// answer one after the other, for short queries (positions within 64) and
// long ones (beyond, where it falls back on the parts), and for ids with
// stray bits above the index that the word filter masks away; over the
// ids, and over a record's units, where ids of every form (one unit, two
// for large dictionary ids, three for stray bits) lie side by side.
TEST_F(SearchEngineTest, ExactBoundAgreesWithItsParts) {
  const std::vector<std::u16string> words = {u"a", u"b",  u"c", u"d", u"e",       u"f",  u"g",
                                             u"7", u"42", u",", u".", u"x@y.org", u"%s", u"'"};
  // Half of the words get small ids, the other half ids past 16,384,
  // which take two units.
  Store(u"a b c 7 , x@y.org");
  for (int line = 0; line < 170; ++line) {
    std::u16string filler;
    for (int k = 0; k < 100; ++k)
      filler += u"w" + Utf8ToUtf16(std::to_string(line * 100 + k)) + u" ";
    Store(filler);
  }
  ASSERT_GT(memory_.source_dictionary().Size(), 0x4000u);
  std::mt19937 random(4242);
  auto sentence = [&](int length) { return RandomSentence(random, words, length); };
  std::vector<std::vector<uint32_t>> stored;
  for (int i = 0; i < 300; ++i) stored.push_back(Store(sentence(1 + random() % 14)));
  for (int i = 0; i < 20; ++i) stored.push_back(Store(sentence(60 + random() % 30)));
  for (int i = 0; i < 20; ++i) {
    std::vector<uint32_t> ids = stored[random() % 300];
    for (uint32_t& id : ids) {
      if ((id & kWordIdClassMask) == 0 && random() % 3 == 0) id |= 0x01000000;
    }
    stored.push_back(ids);
  }
  const uint32_t thresholds[] = {1, 5000, 5001, 7000, 10000};
  int compared = 0;
  CWordIdBuffer buffer;
  for (int q = 0; q < 80; ++q) {
    CTMSearchEngine engine;
    const int length =
        q % 4 == 3 ? 60 + static_cast<int>(random() % 20) : 1 + static_cast<int>(random() % 14);
    if (!engine.SetQueryText(memory_.source_dictionary(), sentence(length), kEnglish)) {
      continue;
    }
    engine.SetQueryPositions(memory_.source_dictionary());
    for (const std::vector<uint32_t>& ids : stored) {
      uint32_t plain = 0;
      uint32_t matched = 0;
      const uint32_t h = engine.MatchableWords(ids.data(), ids.size(), &plain, &matched);
      const uint32_t bound =
          engine.ScoreBound(static_cast<uint32_t>(ids.size()), plain, h, matched);
      const bool passes = engine.PassesWordFilter(ids.data(), ids.size());
      std::vector<uint16_t> units(ids.size() * kMaxUnitsPerId);
      units.resize(EncodeWordIds(ids, units.data()));
      for (uint32_t threshold : thresholds) {
        const uint32_t expected = bound >= threshold && passes ? bound : 0;
        ASSERT_EQ(engine.ExactBound(ids.data(), ids.size(), threshold), expected)
            << "query " << q << ", threshold " << threshold;
        ASSERT_EQ(engine.ExactBound(units, &buffer, threshold), expected)
            << "units, query " << q << ", threshold " << threshold;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 10000);
}

// The bound that prunes candidates never falls below the score itself,
// whatever mix of plain words and classed tokens (numbers, punctuation,
// addresses) the two sides hold.
TEST_F(SearchEngineTest, ScoreBoundNeverFallsBelowTheScore) {
  const std::vector<std::u16string> words = {u"a",  u"b",       u"c",  u"d", u"7",
                                             u"42", u"3.5",     u",",  u".", u":",
                                             u"'",  u"x@y.org", u"%s", u"(", u")"};
  std::mt19937 random(777);
  auto sentence = [&](int length) {
    std::u16string text;
    for (int i = 0; i < length; ++i) {
      if (i > 0 && random() % 3 != 0) text += u' ';
      text += words[random() % words.size()];
    }
    return text;
  };
  std::vector<std::vector<uint32_t>> stored;
  for (int i = 0; i < 400; ++i) stored.push_back(Store(sentence(1 + random() % 16)));
  int tight = 0;
  for (int q = 0; q < 120; ++q) {
    CTMSearchEngine engine;
    if (!engine.SetQueryText(memory_.source_dictionary(),
                             sentence(1 + static_cast<int>(random() % 16)), kEnglish)) {
      continue;
    }
    engine.SetQueryPositions(memory_.source_dictionary());
    for (const std::vector<uint32_t>& ids : stored) {
      uint32_t plain = 0;
      uint32_t matched = 0;
      const uint32_t h = engine.MatchableWords(ids.data(), ids.size(), &plain, &matched);
      const uint32_t m = static_cast<uint32_t>(ids.size());
      const uint32_t score = engine.Score(ids.data(), ids.size());
      ASSERT_GE(engine.ScoreBound(m, plain, h, matched), score) << q;
      ASSERT_GE(engine.ScoreBound(m, plain, h), score) << q;
      if (engine.ScoreBound(m, plain, h, matched) == score) ++tight;
    }
  }
  EXPECT_GT(tight, 100);
}

// The search drops a record met in the postings as soon as its bound with
// every classed token counted as matched falls short, before it counts
// the classed tokens its summary allows: that needs the bound never to
// rise as fewer tokens are known to match.
TEST_F(SearchEngineTest, ScoreBoundNeverRisesWithFewerMatches) {
  const std::u16string queries[] = {u"a b c", u"%s: a b, c (7)", u"7 , 42 . 3.5 : %s %s",
                                    u"a 7 b 42 c %s d 3.5 a , b . c : d"};
  for (size_t q = 0; q < std::size(queries); ++q) {
    const std::u16string& query = queries[q];
    Store(query);
    CTMSearchEngine engine;
    ASSERT_TRUE(engine.SetQueryText(memory_.source_dictionary(), query, kEnglish)) << q;
    engine.SetQueryPositions(memory_.source_dictionary());
    const uint32_t plain_positions = engine.plain_position_count();
    int compared = 0;
    for (uint32_t m = 1; m <= 24; ++m) {
      for (uint32_t p = 0; p <= m; ++p) {
        for (uint32_t h = 0; h <= std::min(p, plain_positions); ++h) {
          uint32_t above = engine.ScoreBound(m, p, h);
          for (uint32_t matched = h + (m - p) + 1; matched-- > h;) {
            const uint32_t bound = engine.ScoreBound(m, p, h, matched);
            ASSERT_LE(bound, above) << "query " << q << " m " << m << " p " << p << " h " << h
                                    << " matched " << matched;
            above = bound;
            ++compared;
          }
        }
      }
    }
    EXPECT_GT(compared, 1000) << q;
  }
}

}  // namespace
}  // namespace vorn
