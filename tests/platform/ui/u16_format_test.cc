/*
 * Runs FormatU16 over a table of printf-style formats and compares the UTF-16 results. A number is
 * converted to what the conversion asks for, so 7 under %.2lf gives 7.00 and 9.99 under %d is cut
 * to 9.
 */
#include "platform/ui/u16_format.h"

#include <gtest/gtest.h>

namespace vorn::win {
namespace {

// Zero padding follows the sign, and the width includes it: -12 in six places is -00012. An
// unknown conversion is copied as text and uses up no argument, so the 5 goes to the %d after %q.
TEST(U16FormatTest, Table) {
  struct Case {
    std::u16string got;
    std::u16string expected;
  } cases[] = {
      {FormatU16(u"%d", 42), u"42"},
      {FormatU16(u"%d", -7), u"-7"},
      {FormatU16(u"[%6d]", 123), u"[   123]"},
      {FormatU16(u"[%-6d]", 123), u"[123   ]"},
      {FormatU16(u"[%06d]", -12), u"[-00012]"},
      {FormatU16(u"%.2lf", 3.14159), u"3.14"},
      {FormatU16(u"[%8.3lf]", 2.5), u"[   2.500]"},
      {FormatU16(u"%.2lf", 7), u"7.00"},  // an integer to a floating conversion
      {FormatU16(u"%d", 9.99), u"9"},
      {FormatU16(u"%u %x %X", 4000000000u, 255, 255u), u"4000000000 ff FF"},
      {FormatU16(u"%s=%d", u"行数", 3), u"行数=3"},
      {FormatU16(u"[%5s][%-5s][%.1s]", u"ab", u"ab", u"ab"), u"[   ab][ab   ][a]"},
      {FormatU16(u"%c%c", u'中', u'A'), u"中A"},
      {FormatU16(u"100%%"), u"100%"},
      {FormatU16(u"%d and %d", 1), u"1 and %d"},  // missing argument
      {FormatU16(u"%q %d", 5), u"%q 5"},          // unknown conversion
      {FormatU16(u"tail %"), u"tail %"},
      {FormatU16(u"%ld %lld %hd", 1L, 2LL, static_cast<short>(3)), u"1 2 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace vorn::win
