/*
 * Checks phrase search over word ids. A text is encoded by the database, which gives it a list of
 * ids, and the engine then looks for the phrase's ids in that list. The phrase goes through the
 * same source dictionary, so its words must have been stored before it is set. Results are token
 * positions counted from 0, with -1 for no match. A table of cases, a length limit and a
 * comparison with a plain search cover this.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_phrase_search_engine.h"
#include "tests/support/char_tables_environment.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::kEnglish;

class PhraseSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { memory_.SetLanguages(kEnglish, 1); }

  // Encoding adds words the dictionary lacks, which is what makes them known to a later SetPhrase.
  // There is no target sentence, so `t` only fills the parameter.
  std::vector<uint32_t> Store(const std::u16string& source) {
    CExclusiveLockGuard guard(memory_.lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::vector<uint32_t> s, t;
    EXPECT_TRUE(memory_.EncodeSentencePair(&source, nullptr, &s, &t));
    return s;
  }

  // Where `phrase` starts in the stored `candidate`; -2 when the phrase is
  // refused.
  int Find(const std::u16string& phrase, const std::u16string& candidate) {
    // Stored before the phrase is set, so words that occur only in the candidate are known by
    // then.
    std::vector<uint32_t> ids = Store(candidate);
    CTMPhraseSearchEngine engine;
    if (!engine.SetPhrase(memory_.source_dictionary(), phrase, kEnglish)) {
      return -2;
    }
    return engine.FindPhrase(ids.data(), ids.size());
  }

  CTMDatabase memory_;
};

TEST_F(PhraseSearchTest, FindsTheLeftmostOccurrence) {
  // Makes z known: without it, "x y z" against "x y" would be refused with -2 instead of searched
  // and missed with -1.
  Store(u"a b x y z");
  struct Case {
    std::u16string phrase;
    std::u16string candidate;
    int found;
  } cases[] = {
      {u"a b", u"x a b", 1},    {u"a b", u"a x b", -1},
      {u"a b", u"a b a b", 0},  {u"a a", u"x a a", 1},
      {u"b", u"x y b b", 2},    {u"a   b", u"x a b", 1},  // spacing does not matter
      {u"x y z", u"x y", -1},                             // candidate shorter than the phrase
      {u"a, b", u"x a, b", 1},                            // punctuation is a position too
      {u"unknown", u"a b", -2},                           // a word the store never saw
      {u"", u"a b", -2},        {u"   ", u"a b", -2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.phrase, c.candidate), c.found)
        << std::string(c.phrase.begin(), c.phrase.end()) << " in "
        << std::string(c.candidate.begin(), c.candidate.end());
  }
}

TEST_F(PhraseSearchTest, AcceptsThirtyPositionsAndRefusesThirtyOne) {
  std::u16string thirty;
  // The letters wrap after 26, so wa to wd occur twice among the 30 words.
  for (int i = 0; i < 30; ++i) thirty += u"w" + std::u16string(1, u'a' + i % 26) + u" ";
  std::u16string candidate = u"start " + thirty + u"end";
  // Found at 1 because "start" takes position 0.
  EXPECT_EQ(Find(thirty, candidate), 1);
  // "end" was stored with the candidate, so the refusal comes from the length of 31 and not from
  // an unknown word.
  EXPECT_EQ(Find(thirty + u"end", candidate), -2);
}

// Bit-parallel matching against the plain definition, over random texts
// with many repeats (where shifting goes wrong first).
TEST_F(PhraseSearchTest, AgreesWithANaiveSearch) {
  const std::u16string words[] = {u"a", u"b", u"c"};
  std::mt19937 random(7);
  auto text = [&](int length) {
    std::u16string out;
    for (int i = 0; i < length; ++i) out += words[random() % 3] + u" ";
    return out;
  };
  Store(u"a b c");
  for (int round = 0; round < 2000; ++round) {
    std::u16string phrase = text(1 + random() % 5);
    std::vector<uint32_t> candidate = Store(text(random() % 20));
    std::vector<uint32_t> pattern = Store(phrase);
    int expected = -1;
    // Adding on the left avoids unsigned wrap: with 5 ids in the pattern and 2 in the candidate, 0
    // + 5 <= 2 fails at once and `expected` stays -1.
    for (size_t at = 0; at + pattern.size() <= candidate.size(); ++at) {
      bool same = true;
      for (size_t k = 0; k < pattern.size() && same; ++k) {
        // Only the index bits decide whether two words are the same; the other bits of an id are
        // ignored.
        same = (candidate[at + k] & kWordIdIndexMask) == (pattern[k] & kWordIdIndexMask);
      }
      if (same) {
        expected = static_cast<int>(at);
        break;
      }
    }
    CTMPhraseSearchEngine engine;
    ASSERT_TRUE(engine.SetPhrase(memory_.source_dictionary(), phrase, kEnglish));
    ASSERT_EQ(engine.FindPhrase(candidate.data(), candidate.size()), expected);
  }
}

}  // namespace
}  // namespace vorn
