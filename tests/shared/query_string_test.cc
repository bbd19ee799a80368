/*
 * Checks query parsing, parameter lookup and percent coding by feeding in literal texts and
 * comparing the decoded results. Most parsing tests go through Parse, which flattens the parameter
 * list into name and value pairs so that one comparison covers names, values and order. The tests
 * of the separator, of list reuse and of lookup work on a QueryParamList directly. No test leaves
 * state behind for another.
 */
#include "shared/query_string.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace vorn {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Parse(std::string_view text) {
  QueryParamList params;
  size_t n = ParseQueryString(&params, text);
  // Checked on each call, so the return value must count the pairs kept, not the segments seen:
  // "a=%4g&b=2" has two segments and returns 1.
  EXPECT_EQ(n, params.size());
  Pairs out;
  for (const QueryParam& p : params) out.emplace_back(p.name, p.value);
  return out;
}

TEST(QueryStringTest, Cases) {
  struct Case {
    std::string text;
    Pairs pairs;
  };
  // A segment without '=', with an empty name or with a broken escape in its name or value is
  // dropped alone, and its neighbours stay. Only the first '=' splits, and '+' is not turned into
  // a space.
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"", {}},
      {"a", {}},
      {"=1", {}},
      {"a=", {{"a", ""}}},
      {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&a=1&", {{"a", "1"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a=x%2Fy", {{"a", "x/y"}}},
      {"a=x+y", {{"a", "x+y"}}},
      {"a=%e4%B8%ad", {{"a", "\xE4\xB8\xAD"}}},
      {"a=%zz", {}},
      {"a=50%", {}},
      {"a=5%4", {}},
      {"a=%4g&b=2", {{"b", "2"}}},
      {"%61=1", {{"a", "1"}}},
      {"a%=1&b=2", {{"b", "2"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      // An escaped zero byte ends the decoded text.
      {"a=x%00y&b=2", {{"a", "x"}, {"b", "2"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.text), c.pairs) << "text: " << c.text;
  }
}

TEST(QueryStringTest, TextEndsAtFirstZeroByte) {
  std::string payload("a=1&b=2", 7);
  // The zero byte is pushed separately because appending a literal would stop at it. The
  // well-formed "c=3" behind it would show up as a third pair if parsing ran on.
  payload.push_back('\0');
  payload += "c=3&binary\x01\x02";
  EXPECT_EQ(Parse(payload), (Pairs{{"a", "1"}, {"b", "2"}}));
}

TEST(QueryStringTest, OtherSeparator) {
  QueryParamList params;
  // With ';' as separator, '&' is ordinary text, so the segments are "a=1" and "b=2&c".
  EXPECT_EQ(ParseQueryString(&params, "a=1;b=2&c", ';'), 2u);
  EXPECT_EQ(params[1].name, "b");
  EXPECT_EQ(params[1].value, "2&c");
}

TEST(QueryStringTest, ParseEmptiesTheListFirst) {
  QueryParamList params = {{"old", "x"}};
  // "x" has no '=' and adds nothing, so an entry found afterwards could only be the old one.
  EXPECT_EQ(ParseQueryString(&params, "x"), 0u);
  EXPECT_TRUE(params.empty());
}

TEST(QueryStringTest, LongValuesAreKeptLongNamesAreSkipped) {
  std::string value(5000, 'v');
  EXPECT_EQ(Parse("a=" + value), (Pairs{{"a", value}}));

  // Escaped bytes count by their decoded size.
  std::string escaped_value;
  for (int i = 0; i < 5000; ++i) escaped_value += "%41";
  EXPECT_EQ(Parse("a=" + escaped_value), (Pairs{{"a", std::string(5000, 'A')}}));

  std::string longest_name(kMaxQueryNameBytes, 'n');
  EXPECT_EQ(Parse(longest_name + "=1&b=2"), (Pairs{{longest_name, "1"}, {"b", "2"}}));
  // One byte over the limit costs only that pair; b is still parsed.
  EXPECT_EQ(Parse(longest_name + "n=1&b=2"), (Pairs{{"b", "2"}}));
}

TEST(QueryStringTest, GetQueryValueTakesFirstExactMatch) {
  QueryParamList params;
  ParseQueryString(&params, "a=1&a=2&Ab=3&abc=4");
  ASSERT_NE(GetQueryValue(params, "a"), nullptr);
  EXPECT_EQ(*GetQueryValue(params, "a"), "1");
  EXPECT_EQ(GetQueryValue(params, "A"), nullptr);
  // "ab" must match neither "Ab", which differs in case, nor "abc", which it only begins.
  EXPECT_EQ(GetQueryValue(params, "ab"), nullptr);
  EXPECT_EQ(GetQueryValue(params, "abcd"), nullptr);
  EXPECT_EQ(*GetQueryValue(params, "abc"), "4");
}

// What a script's decodeURIComponent reads back: every byte but the
// unreserved ones escaped, so a header value carries any UTF-8 text and no
// line break.
TEST(QueryStringTest, PercentEncodeRoundTripsThroughPercentDecode) {
  EXPECT_EQ(PercentEncode("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(PercentEncode("群组“X”\r\n +%"),
            "%E7%BE%A4%E7%BB%84%E2%80%9CX%E2%80%9D%0D%0A%20%2B%25");
  std::string out;
  ASSERT_TRUE(PercentDecode(PercentEncode("您已不是群组“a&b”的成员。"), &out));
  EXPECT_EQ(out, "您已不是群组“a&b”的成员。");
}

TEST(QueryStringTest, PercentDecodeKeepsZeroBytes) {
  std::string out;
  ASSERT_TRUE(PercentDecode("a%00b+%2f", &out));
  // The explicit length 5 keeps the zero byte in the expected string; without it the literal would
  // end after "a".
  EXPECT_EQ(out, std::string("a\0b+/", 5));
  EXPECT_FALSE(PercentDecode("%", &out));
  EXPECT_FALSE(PercentDecode("%1", &out));
  EXPECT_FALSE(PercentDecode("%-1", &out));
}

}  // namespace
}  // namespace vorn
