#include "server/module/tmworker/engine/term_matcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/term_database.h"
#include "shared/char_tables.h"

namespace vorn {
namespace {

class CharTablesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InitAllCharTables(); }
};
[[maybe_unused]] ::testing::Environment* const kCharTables =
    ::testing::AddGlobalTestEnvironment(new CharTablesEnvironment);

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
  std::vector<std::u16string> Found(const std::u16string& text,
                                    bool icase = false) {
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

}  // namespace
}  // namespace vorn
