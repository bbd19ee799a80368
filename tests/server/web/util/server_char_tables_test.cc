/*
 * Checks the table that assigns character class flags to 16-bit code units. One test compares the
 * full flag set of chosen units, and the other walks all 65,536 values to confirm which have no
 * class.
 */
#include "server/web/util/server_char_tables.h"

#include "gtest/gtest.h"

namespace vorn {
namespace {

TEST(ServerCharTablesTest, ClassesOfNameCharacters) {
  InitCharTables();
  // Flags are compared as a whole, so an extra flag fails as well as a missing one. U+00E9 is
  // alphabetic but carries neither case flag.
  const struct {
    char16_t unit;
    uint32_t flags;
  } kCases[] = {
      {0x0041, CHAR_LATIN | CHAR_ALPHA | CHAR_UPPER},
      {0x0061, CHAR_LATIN | CHAR_ALPHA | CHAR_LOWER},
      {0x0020, CHAR_SPACE},
      {0x0009, CHAR_CONTROL | CHAR_SPACE},
      {0x0000, CHAR_CONTROL},
      {0x0085, CHAR_CONTROL},
      {0x0027, CHAR_PUNCT | CHAR_QUOTE},
      {0x0022, CHAR_PUNCT | CHAR_QUOTE},
      {0x002D, CHAR_PUNCT | CHAR_HYPHEN},
      {0x005F, CHAR_PUNCT},
      {0x0030, CHAR_DIGIT},
      {0x00E9, CHAR_ALPHA | CHAR_LATIN_EXT},
      {0x3000, CHAR_SPACE | CHAR_CJK},
      {0x4E00, CHAR_CJK},
      {0xD800, CHAR_SURROGATE},
      {0xE000, 0},
      {0x0800, 0},
      {0xFFFF, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(GetCharClass(c.unit), c.flags) << std::hex << static_cast<int>(c.unit);
  }
}

TEST(ServerCharTablesTest, UnclassifiedUnitsAreExactlyTheUncoveredRanges) {
  struct Range {
    char16_t first, last;
  };
  const Range kUncovered[] = {
      {0x02B0, 0x02BE}, {0x0800, 0x08FF}, {0x18B0, 0x18FF}, {0x1A20, 0x1AFF}, {0x1B80, 0x1CFF},
      {0x2150, 0x2152}, {0x2DE0, 0x2DFF}, {0x9FC0, 0x9FFF}, {0xA4D0, 0xA6FF}, {0xA830, 0xA83F},
      {0xA880, 0xABFF}, {0xD7B0, 0xD7FF}, {0xE000, 0xF8FF}, {0xFE00, 0xFE0F}, {0xFFF0, 0xFFFF},
  };
  // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and never end the loop.
  for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    bool uncovered = false;
    for (const Range& range : kUncovered) {
      uncovered = uncovered || (unit >= range.first && unit <= range.last);
    }
    // Checks both directions: a listed unit must have no flags, and an unlisted one at least one.
    ASSERT_EQ(GetCharClass(static_cast<char16_t>(unit)) == 0, uncovered) << std::hex << unit;
  }
}

}  // namespace
}  // namespace vorn
