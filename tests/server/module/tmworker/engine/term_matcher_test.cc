#include "server/module/tmworker/engine/term_matcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/term_database.h"
#include "tests/support/char_tables_environment.h"

namespace vorn {
namespace {

class TermMatcherTest : public ::testing::Test {
 protected:
  void Add(const std::u16string& term) {
    CExclusiveLockGuard guard(terms_.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    std::vector<uint32_t> key;
    ASSERT_GT(terms_.EncodeTerm(term, &key), 0);
    terms_.AddRecord(true, u"t:" + term, key, 1, 1, nullptr);
  }

  // The source texts of the terms found, in span order.
  std::vector<std::u16string> Found(const std::u16string& text, bool icase = false) {
    CSharedLockGuard guard(terms_.lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    CTermMatcher matcher;
    matcher.set_case_insensitive(icase);
    matcher.FindTermsInText(text, terms_);
    std::vector<std::u16string> found;
    for (const auto& [span, records] : matcher.hits()) {
      for (const TermRecord* record : records) {
        found.push_back(terms_.DecodeTerm(record->key));
      }
    }
    return found;
  }

  std::vector<std::pair<uint32_t, uint32_t>> Spans(const std::u16string& text) {
    CSharedLockGuard guard(terms_.lock());
    EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    CTermMatcher matcher;
    matcher.FindTermsInText(text, terms_);
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const auto& [span, records] : matcher.hits()) spans.push_back(span);
    return spans;
  }

  using Texts = std::vector<std::u16string>;
  CTermDatabase terms_;
};

TEST_F(TermMatcherTest, FindsTermsAcrossRunsOfSpaces) {
  Add(u"New York");
  EXPECT_EQ(Found(u"I love New  York"), Texts({u"New York"}));
  EXPECT_EQ(Found(u"I love New\tYork!"), Texts({u"New York"}));
  EXPECT_EQ(Found(u"NewYork"), Texts());
}

TEST_F(TermMatcherTest, ReportsNestedAndOverlappingTerms) {
  Add(u"New York");
  Add(u"York");
  Add(u"New York City");
  using Spans_ = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(Spans(u"New York"), Spans_({{0, 3}, {2, 3}}));
  EXPECT_EQ(Found(u"New York City").size(), 3u);
}

TEST_F(TermMatcherTest, LowersOnlyTheFormsTheRulesAllow) {
  Add(u"apple");
  Add(u"Berlin");
  Add(u"nasa");
  EXPECT_EQ(Found(u"Apple pie"), Texts({u"apple"}));
  EXPECT_EQ(Found(u"APPLE PIE"), Texts());
  EXPECT_EQ(Found(u"APPLE PIE", true), Texts({u"apple"}));
  EXPECT_EQ(Found(u"NASA", true), Texts({u"nasa"}));
  EXPECT_EQ(Found(u"berlin wall"), Texts());  // forms only lower letters
}

TEST_F(TermMatcherTest, IgnoresLeadingSpacesAndUnknownWords) {
  Add(u"red car");
  EXPECT_EQ(Found(u"  red car"), Texts({u"red car"}));
  EXPECT_EQ(Found(u"red bus"), Texts());
  EXPECT_EQ(Found(u""), Texts());
}

// A term of thousands of words matched in a text that holds it walks that
// deep from its first token; the explicit stack carries it.
TEST_F(TermMatcherTest, WalksVeryLongMatchesWithoutRecursion) {
  std::u16string term;
  for (int i = 0; i < 5000; ++i) {
    std::string word = "w" + std::to_string(i) + " ";
    term += std::u16string(word.begin(), word.end());
  }
  term += u"end";
  Add(term);
  EXPECT_EQ(Found(u"x " + term + u" y").size(), 1u);
}

// One word repeated through a long text against a long term of that word
// matches at every start position but the last ones; each walk follows the
// whole term, so the walk must not redo the term's prefix at every step.
TEST_F(TermMatcherTest, RepeatedWordAgainstLongTermOfThatWord) {
  constexpr uint32_t kTermWords = 500;
  constexpr uint32_t kTextWords = 10000;
  std::u16string term = u"w";
  for (uint32_t i = 1; i < kTermWords; ++i) term += u" w";
  Add(term);
  Add(u"w w");
  std::u16string text = u"w";
  for (uint32_t i = 1; i < kTextWords; ++i) text += u" w";

  CSharedLockGuard guard(terms_.lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  CTermMatcher matcher;
  matcher.FindTermsInText(text, terms_);
  EXPECT_FALSE(matcher.truncated());
  // Words sit at the even token positions; a term of n words spans 2n - 1
  // tokens.
  size_t long_hits = 0;
  size_t short_hits = 0;
  for (const auto& [span, records] : matcher.hits()) {
    ASSERT_EQ(span.first % 2, 0u);
    ASSERT_EQ(records.size(), 1u);
    const size_t words = ((*records.begin())->key.size() + 1) / 2;
    ASSERT_EQ(span.second - span.first, 2 * words - 1);
    (words == kTermWords ? long_hits : short_hits) += 1;
  }
  EXPECT_EQ(long_hits, kTextWords - kTermWords + 1);
  EXPECT_EQ(short_hits, kTextWords - 1);
}

}  // namespace
}  // namespace vorn
