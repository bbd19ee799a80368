/*
 * Checks the two converters between UTF-16 and UTF-8 on well-formed and malformed text.
 * Well-formed strings must survive both directions, and a few are also compared with literal
 * bytes, because a round trip alone would pass if both converters made the same mistake. Malformed
 * input still yields a string, with U+FFFD standing in for what could not be decoded.
 */
#include "platform/utf.h"

#include <string>

#include "gtest/gtest.h"

namespace vorn {
namespace {

TEST(UtfTest, ValidTextRoundTrips) {
  // The explicit length 3 keeps the embedded NUL, which would otherwise end the string after "a".
  const std::u16string cases[] = {
      u"",       u"abc",        std::u16string(u"a\0b", 3),
      u"é",      u"中文翻译",   u"\u0800",
      u"\uFFFF", u"\U00010000", u"\U0010FFFF",
      u"😀 x",
  };
  for (const std::u16string& text : cases) {
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  }
  EXPECT_EQ(Utf16ToUtf8(u"中"), "\xE4\xB8\xAD");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(UtfTest, InvalidUtf8BecomesOneReplacementPerBadSequence) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  // E4 B8 is a valid start, so it counts as one; 80 cannot follow E0, so each byte counts alone.
  const Case cases[] = {
      {"\x80", u"\uFFFD"},  // lone continuation
      {"a\xFF"
       "b",
       u"a\uFFFDb"},                                      // byte never used
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong lead
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // surrogate D800
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above 10FFFF
      {"\xE4\xB8", u"\uFFFD"},                            // cut short at the end
      {"\xE4\xB8x", u"\uFFFDx"},                          // cut short by ASCII
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xE4\xB8\xE4\xB8\xAD", u"\uFFFD中"},  // next lead starts over
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(UtfTest, UnpairedSurrogatesBecomeReplacement) {
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
  // A low surrogate before a high one forms no pair.
  std::u16string swapped = {u'\xDC00', u'\xD800', u'a'};
  EXPECT_EQ(Utf16ToUtf8(swapped),
            "\xEF\xBF\xBD\xEF\xBF\xBD"
            "a");
}

}  // namespace
}  // namespace vorn
