// The one reader of request parameters: numbers with one overflow rule for
// every request file, id lists, language pairs and the text before a body.

#include "server/module/tmworker/link/request_parameters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace vorn {
namespace {

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
// There is no 64-bit minimum here: a negative number too long for 64 bits is expected to stop at
// -kMax64, one above the type's lowest value, while the 32-bit readers go down to kMin32 itself.
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

TEST(RequestParametersTest, NumbersSaturateAtTheLimitsOfTheirType) {
  struct Case {
    std::string text;
    int32_t as32;
    int64_t as64;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"abc", 0, 0},
      {" \t\n\v\f\r42x", 42, 42},
      {"+7", 7, 7},
      {"-7", -7, -7},
      {"- 7", 0, 0},
      {"2147483647", kMax32, 2147483647},
      {"2147483648", kMax32, 2147483648},
      {"-2147483648", kMin32, -2147483648LL},
      {"-2147483649", kMin32, -2147483649LL},
      {"4294967295", kMax32, 4294967295LL},
      {"99999999999999999999999999", kMax32, kMax64},
      {"-99999999999999999999999999", kMin32, -kMax64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadDecimal(c.text), c.as32) << c.text;
    EXPECT_EQ(ReadDecimal64(c.text), c.as64) << c.text;
    // Widening byte by byte gives valid UTF-16 only because every text in the table is ASCII.
    const std::u16string wide(c.text.begin(), c.text.end());
    EXPECT_EQ(ReadDecimalText(wide), c.as32) << c.text;
    const CRequestParameters params("n=" + c.text);
    // The fallback 5 is for an absent name only. A name that is present with an empty or
    // unreadable value, as in "n=" or "n=abc", gives 0.
    EXPECT_EQ(params.Int("n", 5), c.as32) << c.text;
    EXPECT_EQ(params.Int64("n", 5), c.as64) << c.text;
  }
  const CRequestParameters none("m=1");
  EXPECT_EQ(none.Int("n", 5), 5);
  EXPECT_EQ(none.Int64("n", 5), 5);
}

TEST(RequestParametersTest, LanguagePairsHaveOneRange) {
  struct Case {
    std::string query;
    bool ok;
    uint16_t source;
    uint16_t target;
  };
  // Queries count languages from 1 to 8, the results from 0 to 7, so "sl=8&tl=7" gives 7 and 6.
  // 4294967297 is 2^32 + 1: cut to 32 bits it would pass as language 1, but saturated it is out of
  // range.
  const std::vector<Case> cases = {
      {"sl=1&tl=2", true, 0, 1},  {"sl=8&tl=7", true, 7, 6},           {"sl=0&tl=2", false, 0, 0},
      {"sl=1&tl=9", false, 0, 0}, {"sl=3&tl=3", false, 0, 0},          {"sl=1", false, 0, 0},
      {"tl=1", false, 0, 0},      {"sl=4294967297&tl=2", false, 0, 0},
  };
  for (const Case& c : cases) {
    const CRequestParameters params(c.query);
    // 99 is no valid result, so an output left unwritten on success would show.
    uint16_t source = 99;
    uint16_t target = 99;
    EXPECT_EQ(params.Languages(&source, &target), c.ok) << c.query;
    if (c.ok) {
      EXPECT_EQ(source, c.source) << c.query;
      EXPECT_EQ(target, c.target) << c.query;
    }
    EXPECT_EQ(ReadLanguagePair(params.list(), &source, &target), c.ok);
  }
  // This check takes the numbers as the query has them, counted from 1.
  EXPECT_TRUE(IsLanguagePair(1, 8));
  EXPECT_FALSE(IsLanguagePair(2, 2));
  EXPECT_FALSE(IsLanguagePair(0, 2));
}

TEST(RequestParametersTest, IdListsSkipWhatIsNotAnId) {
  // The repeated 3 collapses in the set, and the space before 9 is skipped as in any number.
  EXPECT_EQ(ReadIdList("3,x,3,-1,7,,0, 9"), (std::set<uint32_t>{3, 7, 9}));
  EXPECT_EQ(ReadIdList(""), std::set<uint32_t>());
  EXPECT_EQ(CRequestParameters("ids=5,2").RecordIds("ids"), (std::set<uint32_t>{2, 5}));
  EXPECT_EQ(CRequestParameters("a=1").RecordIds("ids"), std::set<uint32_t>());
}

TEST(RequestParametersTest, TheQueryEndsAtTheFirstZeroByte) {
  // The length is explicit because a plain literal would end at the zero: 15 bytes of query, the
  // zero and 3 bytes of body.
  const std::string payload("a=1&b=%E4%B8%AD\0c=3", 19);
  const CRequestParameters params(payload);
  EXPECT_TRUE(params.HasAny());
  EXPECT_EQ(params.Int("a"), 1);
  EXPECT_EQ(params.Text("b"), u"中");
  EXPECT_FALSE(params.Has("c"));
  EXPECT_EQ(RequestText(payload), "a=1&b=%E4%B8%AD");
  EXPECT_EQ(RequestText("no body"), "no body");

  std::string_view body;
  EXPECT_TRUE(SplitRequestBody(payload, &body));
  EXPECT_EQ(body, "c=3");
  EXPECT_FALSE(SplitRequestBody("q", &body));
  // A zero with nothing after it counts as no body.
  EXPECT_FALSE(SplitRequestBody(std::string("q\0", 2), &body));
  EXPECT_FALSE(CRequestParameters("").HasAny());
}

TEST(RequestParametersTest, TrimmingTakesAsciiSpaceOnly) {
  EXPECT_EQ(TrimAsciiSpace(" \t a b \r\n"), "a b");
  // The ideographic space U+3000 is not ASCII and stays, while the vertical tab goes.
  EXPECT_EQ(TrimEditText(u"\u3000a\v"), u"\u3000a");
}

}  // namespace
}  // namespace vorn
