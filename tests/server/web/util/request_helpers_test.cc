/*
 * Checks the helpers that look up query values and turn packed times and IPv4 addresses into text.
 * The formatters come in narrow, wide and std::string forms, and the tests feed them the same
 * values so that the forms cannot drift apart.
 */
#include "server/web/util/request_helpers.h"

#include <string>

#include "gtest/gtest.h"

namespace vorn {
namespace {

TEST(FindQueryValueTest, FirstExactMatch) {
  QueryParamList params;
  // The name "a" occurs twice and the first value wins. Names are case-sensitive, and values are
  // already percent-decoded by the parser.
  ParseQueryString(&params, "a=1&content=%3Cp%3Ehi%3C%2Fp%3E&a=2&A=3");
  ASSERT_NE(FindQueryValue(params, "a"), nullptr);
  EXPECT_EQ(*FindQueryValue(params, "a"), "1");
  EXPECT_EQ(*FindQueryValue(params, "A"), "3");
  EXPECT_EQ(*FindQueryValue(params, "content"), "<p>hi</p>");
  EXPECT_EQ(FindQueryValue(params, "Content"), nullptr);
  EXPECT_EQ(FindQueryValue(params, "b"), nullptr);
  EXPECT_EQ(FindQueryValue(params, ""), nullptr);
  // Long posted values come back whole.
  const std::string long_value(100000, 'x');
  // Parsing into the same list replaces its contents. Otherwise the earlier "content" would be
  // found first.
  ParseQueryString(&params, "content=" + long_value);
  EXPECT_EQ(*FindQueryValue(params, "content"), long_value);
}

TEST(FormatPackedTimeTest, Cases) {
  CalendarTime t;
  t.year = 2012;
  t.month = 12;
  t.day = 3;
  t.hour = 9;
  t.minute = 5;
  t.second = 7;
  // From the top bit down, a stamp holds 6 bits of years since 2010, then month 4, day 5, hour 5,
  // minute 6 and second 6. 0x0962DB5E starts with 2 and 5, so May 2012. Zero and all ones give
  // empty text.
  const struct {
    PackedTime stamp;
    const char* text;
  } kCases[] = {
      {PackTime(t), "2012/12/03 09:05:07"},
      {0x0962DB5Eu, "2012/05/17 13:45:30"},
      {0xFF3F7EFBu, "2073/12/31 23:59:59"},
      {0, ""},
      {0xFFFFFFFFu, ""},
      // A damaged stamp still fits the buffer.
      {0xFFFFFFFEu, "2073/15/31 31:63:62"},
  };
  for (const auto& c : kCases) {
    char narrow[kPackedTimeTextSize];
    EXPECT_STREQ(FormatPackedTimeA(narrow, c.stamp), c.text);
    char16_t wide[kPackedTimeTextSize];
    FormatPackedTimeW(wide, c.stamp);
    EXPECT_EQ(std::u16string(wide), std::u16string(c.text, c.text + std::string(c.text).size()));
    EXPECT_EQ(PackedTimeText(c.stamp), c.text);
  }
}

TEST(FormatIPv4Test, LowestByteFirst) {
  const uint32_t address = 192u | (168u << 8) | (1u << 16) | (20u << 24);
  char narrow[kIPv4TextSize];
  EXPECT_STREQ(FormatIPv4A(narrow, address), "192.168.1.20");
  EXPECT_STREQ(FormatIPv4A(narrow, 0xFFFFFFFFu), "255.255.255.255");
  EXPECT_STREQ(FormatIPv4A(narrow, 0), "");
  char16_t wide[kIPv4TextSize];
  EXPECT_EQ(std::u16string(FormatIPv4W(wide, address)), u"192.168.1.20");
  EXPECT_EQ(std::u16string(FormatIPv4W(wide, 0)), u"");
  EXPECT_EQ(IPv4Text(0x0100007Fu), "127.0.0.1");

  std::string peer;
  EXPECT_EQ(FormatPeerAddress(&peer, address), "192.168.1.20");
  EXPECT_EQ(FormatPeerAddress(&peer, 0), "0.0.0.0");
}

}  // namespace
}  // namespace vorn
