/*
 * Checks lookup tables indexed by a 16-bit character unit: class flags, script, folding and lower
 * case, plus the case pairs and the upper-case list. The tables are global and are filled once
 * before the first test; the tests only read them, so they can run in any order. Sampled entries
 * show what a unit maps to, while sweeps over the full table and counts of changed entries catch
 * units altered by mistake. The case tests build on each other, because the lower-case table is
 * compared with the pair list.
 */
#include "shared/char_tables.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace vorn {
namespace {

class CharTablesTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before its first test. A test that uses these tables without
  // this fixture has to initialize them itself.
  static void SetUpTestSuite() { InitAllCharTables(); }
};

struct ClassCase {
  uint16_t Unit;
  uint32_t Flags;  // the whole word
};

TEST_F(CharTablesTest, ClassWordsOfSampleUnits) {
  // Words are compared whole, so an extra flag fails as surely as a missing one. Ranges overlap:
  // 0x00D7 is a math sign but also carries CHAR_ALPHA, because it lies inside the letter range
  // 0x00C0 to 0x02AF. Full-width forms add CHAR_CJK to the flags of their plain counterparts, as
  // 0xFF21 does to those of 0x0041.
  const ClassCase cases[] = {
      {0x0041, CHAR_LATIN | CHAR_ALPHA | CHAR_UPPER},
      {0x0061, CHAR_LATIN | CHAR_ALPHA | CHAR_LOWER},
      {0x0020, CHAR_SPACE},
      {0x0009, CHAR_CONTROL | CHAR_SPACE},
      {0x000A, CHAR_CONTROL | CHAR_SPACE},
      {0x000B, CHAR_CONTROL},  // not a space
      {0x000C, CHAR_CONTROL},
      {0x0085, CHAR_CONTROL},
      {0x0027, CHAR_PUNCT | CHAR_QUOTE},
      {0x0022, CHAR_PUNCT | CHAR_QUOTE},
      {0x002D, CHAR_PUNCT | CHAR_HYPHEN},
      {0x005F, CHAR_PUNCT},
      {0x0024, CHAR_PUNCT | CHAR_CURRENCY},
      {0x0028, CHAR_PUNCT | CHAR_OPEN},
      {0x0030, CHAR_DIGIT},
      {0x00A0, CHAR_SPACE | CHAR_NOBREAK},
      {0x00A5, CHAR_SYMBOL | CHAR_CURRENCY},
      {0x00AB, CHAR_SYMBOL | CHAR_OPEN},
      {0x00B2, CHAR_SYMBOL | CHAR_SUPERSCRIPT},
      {0x00B5, CHAR_SYMBOL | CHAR_UNIT},
      {0x00C0, CHAR_ALPHA | CHAR_LATIN_EXT},
      {0x00D7, CHAR_MATH | CHAR_ALPHA},
      {0x02BF, CHAR_MODIFIER},
      {0x02AF, CHAR_ALPHA | CHAR_LATIN_EXT},
      {0x0391, CHAR_ALPHA | CHAR_GREEK},
      {0x0410, CHAR_ALPHA | CHAR_OTHER_SCRIPT},
      {0x05D0, CHAR_ALPHA | CHAR_OTHER_SCRIPT},
      {0x1E00, CHAR_ALPHA | CHAR_LATIN_EXT},
      {0x1F00, CHAR_ALPHA | CHAR_GREEK},
      {0x2011, CHAR_PUNCT | CHAR_HYPHEN | CHAR_NOBREAK},
      {0x201C, CHAR_PUNCT | CHAR_QUOTE | CHAR_OPEN},
      {0x2028, CHAR_PUNCT},
      {0x2030, CHAR_PUNCT | CHAR_UNIT},
      {0x2081, CHAR_SUBSCRIPT},
      {0x20AC, CHAR_CURRENCY},
      {0x2160, CHAR_NUMBER_FORM},
      {0x2460, CHAR_SYMBOL | CHAR_ENCLOSED_NUMBER},
      {0x2C80, CHAR_ALPHA | CHAR_OTHER_SCRIPT},
      {0x3000, CHAR_SPACE | CHAR_CJK},
      {0x3001, CHAR_PUNCT | CHAR_CJK},
      {0x3008, CHAR_PUNCT | CHAR_CJK | CHAR_OPEN},
      {0x3042, CHAR_KANA},
      {0x3105, CHAR_CJK_RADICAL},
      {0x3200, CHAR_CJK | CHAR_ENCLOSED_NUMBER},
      {0x4E00, CHAR_CJK},
      {0xAC00, CHAR_HANGUL},
      {0xD800, CHAR_SURROGATE},
      {0xDFFF, CHAR_SURROGATE},
      {0xE000, 0},
      {0xFE20, CHAR_COMBINING},
      {0xFF10, CHAR_DIGIT | CHAR_CJK},
      {0xFF21, CHAR_LATIN | CHAR_ALPHA | CHAR_UPPER | CHAR_CJK},
      {0xFF65, CHAR_PUNCT | CHAR_KANA | CHAR_CJK},
      {0xFFE5, CHAR_SYMBOL | CHAR_CURRENCY | CHAR_CJK},
      {0xFFFF, 0},
  };
  for (const ClassCase& c : cases) {
    EXPECT_EQ(CharClassTable[c.Unit], c.Flags) << std::hex << c.Unit;
  }
}

// The word is 0 exactly for the units that no range covers; every other
// unit is classified (the server's user-name check relies on this).
TEST_F(CharTablesTest, UnclassifiedUnitsAreExactlyTheGaps) {
  // Both ends belong to the gap: 0x02BE has no flags, while 0x02BF is already CHAR_MODIFIER.
  // Giving a new range a class means shrinking or removing its gap here.
  const std::pair<uint32_t, uint32_t> gaps[] = {
      {0x02B0, 0x02BE}, {0x0800, 0x08FF}, {0x18B0, 0x18FF}, {0x1A20, 0x1AFF}, {0x1B80, 0x1CFF},
      {0x2150, 0x2152}, {0x2DE0, 0x2DFF}, {0x9FC0, 0x9FFF}, {0xA4D0, 0xA6FF}, {0xA830, 0xA83F},
      {0xA880, 0xABFF}, {0xD7B0, 0xD7FF}, {0xE000, 0xF8FF}, {0xFE00, 0xFE0F}, {0xFFF0, 0xFFFF},
  };
  // The counter is wider than a unit because the table reaches 0xFFFF; a 16-bit counter would wrap
  // to 0 and the loop would never end.
  for (uint32_t c = 0; c < kCharTableSize; ++c) {
    const bool in_gap = std::any_of(std::begin(gaps), std::end(gaps),
                                    [c](auto g) { return c >= g.first && c <= g.second; });
    EXPECT_EQ(CharClassTable[c] == 0, in_gap) << std::hex << c;
  }
}

// Whole ranges of the flags the tokenizer and the user-name check decide by.
TEST_F(CharTablesTest, FlagRangesAreExact) {
  // One flag with all the inclusive ranges that carry it; a single unit is a range whose ends are
  // equal.
  struct Expect {
    uint32_t Flag;
    std::vector<std::pair<uint32_t, uint32_t>> Ranges;
  };
  // A listed flag must be set inside its ranges and clear everywhere else. CHAR_SPACE therefore
  // skips 0x000B and 0x000C but takes 0x000D, and CHAR_PUNCT leaves out 0x3004 to 0x3007.
  const Expect expects[] = {
      {CHAR_CONTROL, {{0x0000, 0x001F}, {0x007F, 0x009F}}},
      {CHAR_SPACE,
       {{0x0009, 0x000A}, {0x000D, 0x000D}, {0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x3000, 0x3000}}},
      {CHAR_QUOTE, {{0x0022, 0x0022}, {0x0027, 0x0027}, {0x2018, 0x2019}, {0x201C, 0x201D}}},
      {CHAR_DIGIT, {{0x0030, 0x0039}, {0xFF10, 0xFF19}}},
      {CHAR_LATIN, {{0x0041, 0x005A}, {0x0061, 0x007A}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}}},
      {CHAR_SURROGATE, {{0xD800, 0xDFFF}}},
      {CHAR_ALPHA,
       {{0x0041, 0x005A},
        {0x0061, 0x007A},
        {0x00C0, 0x02AF},
        {0x0370, 0x052F},
        {0x0590, 0x05FF},
        {0x1E00, 0x1FFF},
        {0x2C80, 0x2CFF},
        {0xFF21, 0xFF3A},
        {0xFF41, 0xFF5A}}},
      {CHAR_PUNCT,
       {{0x0021, 0x002F},
        {0x003A, 0x0040},
        {0x005B, 0x0060},
        {0x007B, 0x007E},
        {0x2000, 0x206F},
        {0x3001, 0x3003},
        {0x3008, 0x3011},
        {0x3014, 0x301F},
        {0xFE10, 0xFE1F},
        {0xFE30, 0xFE6F},
        {0xFF01, 0xFF0F},
        {0xFF1A, 0xFF20},
        {0xFF3B, 0xFF40},
        {0xFF5B, 0xFF65}}},
  };
  for (const Expect& e : expects) {
    for (uint32_t c = 0; c < kCharTableSize; ++c) {
      const bool in_range = std::any_of(e.Ranges.begin(), e.Ranges.end(),
                                        [c](auto r) { return c >= r.first && c <= r.second; });
      // The mask isolates one flag, since the word may hold others. ASSERT stops at the first
      // wrong unit, so a shifted range doesn't print thousands of failures.
      ASSERT_EQ((CharClassTable[c] & e.Flag) != 0, in_range)
          << "flag " << std::hex << e.Flag << " unit " << c;
    }
  }
}

TEST_F(CharTablesTest, ScriptTableMarksCyrillicOnly) {
  for (uint32_t c = 0; c < kCharTableSize; ++c) {
    // The class table gives 0x0410 and 0x05D0 the same flags, so this table is what tells Cyrillic
    // from the other scripts there.
    const uint32_t expected = (c >= 0x0400 && c <= 0x052F) ? SCRIPT_CYRILLIC : 0;
    ASSERT_EQ(ScriptTable[c], expected) << std::hex << c;
  }
}

TEST_F(CharTablesTest, FoldTable) {
  // Full-width forms 0xFF01 to 0xFF5E fold by subtracting 0xFEE0: 0xFF21 becomes 0x0041. The small
  // forms from 0xFE50 on follow no single offset, so each one is listed, along with the holes
  // between them.
  const std::pair<uint16_t, uint16_t> cases[] = {
      {0xFF01, 0x0021},
      {0xFF21, 0x0041},
      {0xFF0C, 0x002C},
      {0xFF5E, 0x007E},
      {0x00A0, 0x0020},
      {0x3000, 0x0020},
      {0xFE51, 0x3001},
      {0x201A, 0xFF0C},
      {0xFE50, 0x002C},
      {0xFE52, 0x002E},
      {0xFE54, 0x003B},
      {0xFE55, 0x003A},
      {0xFE56, 0x003F},
      {0xFE57, 0x0021},
      {0xFE59, 0x0028},
      {0xFE5A, 0x0029},
      {0xFE5B, 0x007B},
      {0xFE5C, 0x007D},
      {0xFE5D, 0x0028},
      {0xFE5E, 0x0029},
      {0xFE5F, 0x0023},
      {0xFE60, 0x0026},
      {0xFE61, 0x002A},
      {0xFE62, 0x002B},
      {0xFE63, 0x002D},
      {0xFE64, 0x003C},
      {0xFE65, 0x003E},
      {0xFE66, 0x003D},
      {0xFE68, 0x005C},
      {0xFE69, 0x0024},
      {0xFE6A, 0x0025},
      {0xFE6B, 0x0040},
      // Not folded.
      {0xFF00, 0xFF00},
      {0xFF5F, 0xFF5F},
      {0xFFE5, 0xFFE5},
      {0xFE53, 0xFE53},
      {0xFE58, 0xFE58},
      {0xFE67, 0xFE67},
      {0x0041, 0x0041},
      {0x4E00, 0x4E00},
  };
  for (auto [from, to] : cases) {
    EXPECT_EQ(FoldTable[from], to) << std::hex << from;
  }
  // Applied once: a folded 201A stays the full-width comma.
  EXPECT_EQ(FoldTable[FoldTable[0x201A]], 0x002C);
  EXPECT_EQ(FoldTable[0x201A], 0xFF0C);
  // Everything outside the listed units is the identity.
  int changed = 0;
  // Adds 1 for each unit that maps to something other than itself.
  for (uint32_t c = 0; c < kCharTableSize; ++c) changed += FoldTable[c] != c;
  // The sum is 94 full-width forms (0xFF01 to 0xFF5E), 2 spaces (0x00A0 and 0x3000), the low quote
  // 0x201A and 25 small forms, 122 in all. A new fold has to be added to this count too.
  EXPECT_EQ(changed, 94 + 2 + 1 + 25);
}

TEST_F(CharTablesTest, CasePairsAreTheSixHundredSixtySix) {
  const CasePair* pairs = CasePairs();
  for (size_t i = 1; i < kCasePairCount; ++i) {
    // Strictly rising order also rules out a lower member listed twice. Upper members may repeat:
    // 0x0049 belongs to both 0x0069 and 0x0131.
    ASSERT_LT(pairs[i - 1].Lower, pairs[i].Lower) << i;
  }
  EXPECT_EQ(pairs[0].Lower, 0x0061);
  EXPECT_EQ(pairs[0].Upper, 0x0041);
  EXPECT_EQ(pairs[kCasePairCount - 1].Lower, 0xFF5A);
  EXPECT_EQ(pairs[kCasePairCount - 1].Upper, 0xFF3A);
  // Sampled pairs from each kind of offset.
  const std::pair<uint16_t, uint16_t> samples[] = {
      {0x00FF, 0x0178}, {0x0101, 0x0100}, {0x0131, 0x0049}, {0x01C6, 0x01C4},
      {0x0253, 0x0181}, {0x0258, 0x018E}, {0x0259, 0x018F}, {0x0292, 0x01B7},
      {0x03AC, 0x0386}, {0x03CC, 0x038C}, {0x0451, 0x0401}, {0x0561, 0x0531},
      {0x10D0, 0x10A0}, {0x1F51, 0x1F59}, {0x1F80, 0x1F88}, {0x24D0, 0x24B6},
  };
  for (auto [lower, upper] : samples) {
    const CasePair* end = pairs + kCasePairCount;
    // The init-capture copies the value because C++17 doesn't let a lambda capture a structured
    // binding directly.
    const CasePair* it =
        std::find_if(pairs, end, [l = lower](const CasePair& p) { return p.Lower == l; });
    // Has to be an ASSERT, because the next line dereferences the iterator and must not run on the
    // end pointer.
    ASSERT_NE(it, end) << std::hex << lower;
    EXPECT_EQ(it->Upper, upper) << std::hex << lower;
  }
  // Every second unit only: 1F52 and 0102 are not lower members.
  for (uint16_t absent : {0x1F52, 0x0102, 0x0130, 0x01C5, 0x1E9E}) {
    EXPECT_FALSE(std::any_of(pairs, pairs + kCasePairCount,
                             [absent](const CasePair& p) { return p.Lower == absent; }))
        << std::hex << absent;
  }
}

TEST_F(CharTablesTest, UpperCaseLetters) {
  // is_sorted accepts equal neighbours, which the list needs because it holds 0x0049 twice.
  EXPECT_TRUE(std::is_sorted(std::begin(UpperCaseLetters), std::end(UpperCaseLetters)));
  // Both 0x0069 and the dotless 0x0131 have 0x0049 as their upper member, and the list keeps one
  // entry for each pair.
  EXPECT_EQ(std::count(std::begin(UpperCaseLetters), std::end(UpperCaseLetters), 0x0049), 2);
  for (uint16_t c :
       {0x0041, 0x00C0, 0x0391, 0x0410, 0x10A0, 0x24B6, 0xFF21, 0x0049, 0x0178, 0x1F88}) {
    EXPECT_TRUE(IsUpperCaseLetter(c)) << std::hex << c;
  }
  // Being a capital in Unicode is not enough: 0x0130 and 0x1E9E are capitals but not upper members
  // of a pair, so the answer is false. The last two probe the ends of the unit range.
  for (uint16_t c : {0x0061, 0x0130, 0x01C5, 0x1E9E, 0x0000, 0xFFFF}) {
    EXPECT_FALSE(IsUpperCaseLetter(c)) << std::hex << c;
  }
}

TEST_F(CharTablesTest, ToLowerTable) {
  // Units that are not an upper member map to themselves, as 0x0130 and 0x0061 do. The result may
  // lie below the input: 0x0178 goes to 0x00FF.
  const std::pair<uint16_t, uint16_t> cases[] = {
      {0x0049, 0x0069}, {0x0041, 0x0061}, {0x018E, 0x0258}, {0x10A0, 0x10D0},
      {0x1F88, 0x1F80}, {0x24B6, 0x24D0}, {0xFF21, 0xFF41}, {0x0130, 0x0130},
      {0x01C5, 0x01C5}, {0x0061, 0x0061}, {0x0178, 0x00FF}, {0x0401, 0x0451},
  };
  for (auto [from, to] : cases) {
    EXPECT_EQ(ToLowerTable[from], to) << std::hex << from;
  }
  // Every pair but the dotless i lowers its upper member; nothing else
  // changes.
  const CasePair* pairs = CasePairs();
  int changed = 0;
  for (uint32_t c = 0; c < kCharTableSize; ++c) changed += ToLowerTable[c] != c;
  // One less than the number of pairs, because two pairs share 0x0049 and a table entry can hold
  // only one result. Together with the loop below, this shows that no unit outside the pairs
  // changes.
  EXPECT_EQ(changed, static_cast<int>(kCasePairCount) - 1);
  for (size_t i = 0; i < kCasePairCount; ++i) {
    // Skipped because 0x0049 lowers to 0x0069, so the pair of the dotless i cannot be undone
    // through this table.
    if (pairs[i].Lower == 0x0131) continue;
    EXPECT_EQ(ToLowerTable[pairs[i].Upper], pairs[i].Lower) << i;
  }
}

}  // namespace
}  // namespace vorn
