/*
 * Pins down how text becomes normalised text, typed tokens and finally word ids. Tables of inputs
 * and expected results drive the normalisers, the tokenizer and the id encoder; the tokenizer is
 * then run on pseudo-random texts against a slow reference written out below. The character tables
 * have to be built before any of this, so the fixture does it once for the suite, and the
 * reference reads the same tables. The reference works in passes over one token list, and their
 * order matters because each pass sees what the earlier ones joined.
 */
#include "server/module/tmworker/engine/text_tokenizer.h"

#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/utf.h"
#include "server/module/tmworker/engine/word_dictionary.h"
#include "shared/char_tables.h"

namespace vorn {
namespace {

// The part of a token the tables spell out. Folded is left out, so it is checked separately; the
// defaulted comparison lets whole vectors be compared at once.
struct Tok {
  uint16_t Type;
  std::u16string Text;
  bool operator==(const Tok&) const = default;
};

// Used in failure messages; the quotes make tokens of blanks visible.
std::string Show(const std::vector<Tok>& tokens) {
  std::string s;
  for (const Tok& t : tokens) {
    s += "(" + std::to_string(t.Type) + " '" + Utf16ToUtf8(t.Text) + "') ";
  }
  return s;
}

// Also checks on each call that the returned count agrees with the vector.
std::vector<Tok> Tokens(std::u16string_view text) {
  std::vector<TextToken> tokens;
  const size_t n = TokenizeText(text, &tokens);
  EXPECT_EQ(n, tokens.size());
  std::vector<Tok> out;
  for (const TextToken& t : tokens) out.push_back({t.Type, t.Text});
  return out;
}

class TextTokenizerTest : public ::testing::Test {
 protected:
  // gtest calls this once, before the first test of the suite.
  static void SetUpTestSuite() { InitAllCharTables(); }
};

// Some literals in the tables are split in two because a \x escape takes in all the hex digits
// that follow: "\x3000" directly followed by "b" would be read as one longer escape.
struct NormalizeCase {
  std::u16string In;
  std::u16string Out;
  // The expected return value. It is not simply whether Out differs from In: a text cut at a NUL
  // but otherwise untouched still gives false.
  bool Changed;
};

TEST_F(TextTokenizerTest, NormalizeText) {
  // A comma between two digits gets no space, so "1,000,a" gains one at its second comma and not
  // at its first. CR LF and LF CR count as one break, and breaks do not collapse as spaces do: two
  // CR LF pairs leave two line feeds.
  const NormalizeCase cases[] = {
      {u"a,b", u"a, b", true},
      {u"1,000", u"1,000", false},
      {u"1,a", u"1, a", true},
      {u"1,000,a", u"1,000, a", true},
      {u"(1,2)", u"(1,2)", false},
      {u"1, 2", u"1, 2", false},
      {u"Hello !", u"Hello!", true},
      {u"a ! b", u"a! b", true},
      {u"a!b", u"a! b", true},
      {u"a!.", u"a!.", false},  // the next unit is punctuation: no space
      {u"Why ?Now", u"Why? Now", true},
      {u"a ,b", u"a, b", true},
      {u"a ;b", u"a; b", true},
      {u"(a )", u"(a)", true},
      {u"a\r\nb", u"a\nb", true},
      {u"a\rb", u"a\nb", true},
      {u"a\n\rb", u"a\nb", true},
      {u"a\r\n\r\nb", u"a\n\nb", true},
      {u"\xFF28\xFF49\xFF01", u"Hi!", true},  // full-width "Hi!"
      {u" x ", u"x", true},
      {u"a  b", u"a b", true},
      {u"a\x3000\x3000"
       u"b",
       u"a b", true},
      {u"a\x00A0"
       u"b",
       u"a b", true},
      {u"Hi!\nyou", u"Hi! \nyou", true},  // a space before the line break
      {u"Hi!\r\nyou", u"Hi! \nyou", true},
      {u"say \"x\" : y", u"say \"x\" : y", false},
      {u"a \x201D", u"a\x201D", true},
      {u"\x201Cq\x201D"
       u"b",
       u"\x201Cq\x201D"
       u"b",
       false},
      {u"plain text.", u"plain text.", false},
      {u"", u"", false},
      {u"   ", u"", true},
      {u"\x4F60\x597D \xFF0C\x4E16", u"\x4F60\x597D, \x4E16", true},
      {u"a,", u"a,", false},
      {std::u16string(u"ab\0cd", 5), u"ab", false},  // a NUL ends the text
  };
  for (const NormalizeCase& c : cases) {
    // The old content must be replaced even when the result is empty, so the output starts out
    // filled.
    std::u16string out = u"junk";
    EXPECT_EQ(NormalizeText(c.In, &out), c.Changed) << Utf16ToUtf8(c.In);
    EXPECT_EQ(out, c.Out) << Utf16ToUtf8(c.In) << " -> " << Utf16ToUtf8(out);
  }
}

// Several inputs also appear in the NormalizeText table to show the difference: "a,b" stays as it
// is here but gains a space there, and a full-width comma is kept here while the other function
// turns it into a plain comma and a space.
TEST_F(TextTokenizerTest, NormalizeTextLight) {
  const NormalizeCase cases[] = {
      // The space before a full-width comma goes; the comma stays.
      {u"\x4F60\x597D \xFF0C\x4E16\x754C", u"\x4F60\x597D\xFF0C\x4E16\x754C", true},
      // Full-width letters and digits fold.
      {u"\xFF21\xFF22\xFF11\xFF12", u"AB12", true},
      // Full-width and ideographic punctuation stays as typed.
      {u"\x4F60\x597D\xFF01", u"\x4F60\x597D\xFF01", false},
      {u"\x4F60\x597D\x3002", u"\x4F60\x597D\x3002", false},
      {u"\x4F60 \x3002", u"\x4F60\x3002", true},
      {u"\x4F60 \x201D", u"\x4F60\x201D", true},
      // The ideographic space folds to a plain one, and runs collapse.
      {u"\x4F60\x3000\x597D", u"\x4F60 \x597D", true},
      {u"a \x3000 b", u"a b", true},
      // It never inserts a space.
      {u"a,b", u"a,b", false},
      {u"a!b", u"a!b", false},
      {u"Hi !", u"Hi!", true},
      {u"a\r\nb", u"a\nb", true},
      {u"a\rb", u"a\nb", true},
      {u" x ", u"x", true},
      {u"\x201A", u"\x201A", false},  // punctuation: kept although it folds
      {u"", u"", false},
  };
  for (const NormalizeCase& c : cases) {
    std::u16string out = u"junk";
    EXPECT_EQ(NormalizeTextLight(c.In, &out), c.Changed) << Utf16ToUtf8(c.In);
    EXPECT_EQ(out, c.Out) << Utf16ToUtf8(c.In) << " -> " << Utf16ToUtf8(out);
  }
}

struct TokenCase {
  std::u16string In;
  std::vector<Tok> Out;
};

// Neighbouring units of one type form one token, except that each space, currency sign and
// punctuation mark stands alone: two spaces give two tokens, CR LF gives one. Blanks at the end
// are dropped, those at the start are kept. The types are written as plain numbers, so a changed
// constant shows up here.
TEST_F(TextTokenizerTest, SplittingByUnitType) {
  const TokenCase cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u" \r\n \t", {}},
      {u"Hello world", {{5, u"Hello"}, {1, u" "}, {5, u"world"}}},
      {u"  a", {{1, u" "}, {1, u" "}, {5, u"a"}}},
      {u"a\r\nb", {{5, u"a"}, {2, u"\r\n"}, {5, u"b"}}},
      {u"a\tb", {{5, u"a"}, {1, u"\t"}, {5, u"b"}}},
      {u"a\x3000"
       u"b",
       {{5, u"a"}, {1, u"\x3000"}, {5, u"b"}}},
      {u"\x4F60\x597D", {{10, u"\x4F60\x597D"}}},
      {u"\x3042\x4E00\x2F00", {{10, u"\x3042\x4E00\x2F00"}}},
      {u"\xD55C\xAD6D", {{8, u"\xD55C\xAD6D"}}},
      {u"\x043C\x0438\x0440", {{7, u"\x043C\x0438\x0440"}}},
      {u"\x05E9\x05DC", {{0, u"\x05E9\x05DC"}}},  // Hebrew: no type of its own
      {u"\x03B1\x03B2", {{0, u"\x03B1\x03B2"}}},  // Greek too
      {u"\x2460\x2461", {{9, u"\x2460\x2461"}}},
      {u"\x00E9", {{6, u"\x00E9"}}},
      // Punctuation before currency: "$" is a mark; FFE5 is CJK before it is
      // currency; 00A5 is currency.
      {u"$5", {{12, u"$"}, {3, u"5"}}},
      {u"\xFFE5"
       u"5",
       {{10, u"\xFFE5"}, {3, u"5"}}},
      {u"\x00A5\x00A5", {{11, u"\x00A5"}, {11, u"\x00A5"}}},
      {u"\x20AC"
       u"5",
       {{11, u"\x20AC"}, {3, u"5"}}},
      {u"a--b", {{5, u"a"}, {12, u"-"}, {12, u"-"}, {5, u"b"}}},
      {u"\xFF11\xFF12"
       u"3",
       {{3,
         u"\xFF11\xFF12"
         u"3"}}},
      // A surrogate pair is CJK text.
      {u"x\xD83D\xDE00", {{5, u"x"}, {10, u"\xD83D\xDE00"}}},
      {u"\x00D7\x00D7", {{0, u"\x00D7\x00D7"}}},
  };
  for (const TokenCase& c : cases) {
    // gtest evaluates the streamed message on failure alone, so a passing case is tokenised once.
    EXPECT_EQ(Tokens(c.In), c.Out) << Utf16ToUtf8(c.In) << ": " << Show(Tokens(c.In));
  }
}

// An exponent is taken in when digits follow it, with or without a sign. Otherwise the "e" is left
// over: after "1.5" it stays a token of its own, since a decimal does not join with letters, while
// "1e" is still a plain number and a letter and joins as type 17. A grouped number takes no
// decimal part, so "1,000.5" falls into three tokens.
TEST_F(TextTokenizerTest, Numbers) {
  const TokenCase cases[] = {
      {u"3.14", {{13, u"3.14"}}},
      {u"3.14e-2", {{13, u"3.14e-2"}}},
      {u"6.02E23", {{13, u"6.02E23"}}},
      {u"2.5E+3 x", {{13, u"2.5E+3"}, {1, u" "}, {5, u"x"}}},
      {u"1e5", {{13, u"1e5"}}},
      {u"1E-5", {{13, u"1E-5"}}},
      {u"1.5e", {{13, u"1.5"}, {5, u"e"}}},
      {u"1.5e+", {{13, u"1.5"}, {5, u"e"}, {12, u"+"}}},
      {u"1e", {{17, u"1e"}}},
      {u"\xFF11\xFF0E\xFF15", {{13, u"\xFF11\xFF0E\xFF15"}}},  // full-width
      // Version and list numbers stay split.
      {u"1.2.3", {{3, u"1"}, {12, u"."}, {3, u"2"}, {12, u"."}, {3, u"3"}}},
      {u".5.6", {{12, u"."}, {3, u"5"}, {12, u"."}, {3, u"6"}}},
      // A "." that ends the text does not make a version number.
      {u"1.2.", {{13, u"1.2"}, {12, u"."}}},
      {u"1,000,000", {{4, u"1,000,000"}}},
      {u"1,000.5", {{4, u"1,000"}, {12, u"."}, {3, u"5"}}},
      {u"1,00", {{3, u"1"}, {12, u","}, {3, u"00"}}},
      {u"12,34", {{3, u"12"}, {12, u","}, {3, u"34"}}},
      {u"1,000,00", {{4, u"1,000"}, {12, u","}, {3, u"00"}}},
      {u"1,000,", {{4, u"1,000"}, {12, u","}}},
      {u"x 42", {{5, u"x"}, {1, u" "}, {3, u"42"}}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(Tokens(c.In), c.Out) << Utf16ToUtf8(c.In) << ": " << Show(Tokens(c.In));
  }
}

TEST_F(TextTokenizerTest, JoinedWords) {
  const TokenCase cases[] = {
      {u"MP3", {{17, u"MP3"}}},
      {u"abc123def", {{17, u"abc123def"}}},
      {u"\xFF21\xFF11", {{17, u"\xFF21\xFF11"}}},  // stays full-width
      {u"caf\x00E9", {{18, u"caf\x00E9"}}},
      {u"na\x00EFve", {{18, u"na\x00EFve"}}},
      {u"\x00E9t\x00E9 2", {{18, u"\x00E9t\x00E9"}, {1, u" "}, {3, u"2"}}},
      // Letters and digits join first; a following extended letter does not
      // join the ALNUM token.
      {u"a1\x00E9", {{17, u"a1"}, {6, u"\x00E9"}}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(Tokens(c.In), c.Out) << Utf16ToUtf8(c.In) << ": " << Show(Tokens(c.In));
  }
  // Folded keeps the first part only.
  std::vector<TextToken> tokens;
  TokenizeText(u"\xFF21\xFF11", &tokens);
  ASSERT_EQ(tokens.size(), 1u);
  // Text has two units here and Folded one, so after a join the two can no longer be matched unit
  // by unit.
  EXPECT_EQ(tokens[0].Folded, u"A");
}

TEST_F(TextTokenizerTest, Addresses) {
  const TokenCase cases[] = {
      {u"see http://www.example.com/index.html now",
       {{5, u"see"},
        {1, u" "},
        {14, u"http://www.example.com/index.html"},
        {1, u" "},
        {5, u"now"}}},
      {u"HTTPS://A.COM", {{14, u"HTTPS://A.COM"}}},
      {u"ftp://files.example.org", {{14, u"ftp://files.example.org"}}},
      {u"http://a.b.com:8080/x.y-z?q=1", {{14, u"http://a.b.com:8080/x.y-z?q=1"}}},
      // One path part, or a second "/", is not taken in.
      {u"http://example.com/about", {{14, u"http://example.com"}, {12, u"/"}, {5, u"about"}}},
      {u"http://a.com/b/c.d",
       {{14, u"http://a.com"},
        {12, u"/"},
        {5, u"b"},
        {12, u"/"},
        {5, u"c"},
        {12, u"."},
        {5, u"d"}}},
      // The last host part must be letters, at most four.
      {u"http://localhost", {{5, u"http"}, {12, u":"}, {12, u"/"}, {12, u"/"}, {5, u"localhost"}}},
      {u"http://1.2", {{5, u"http"}, {12, u":"}, {12, u"/"}, {12, u"/"}, {13, u"1.2"}}},
      {u"mail john@example.com now",
       {{5, u"mail"}, {1, u" "}, {15, u"john@example.com"}, {1, u" "}, {5, u"now"}}},
      {u"a.b@c2.d.info", {{5, u"a"}, {12, u"."}, {15, u"b@c2.d.info"}}},
      {u"a@b", {{5, u"a"}, {12, u"@"}, {5, u"b"}}},
      {u"a@b.example", {{5, u"a"}, {12, u"@"}, {5, u"b"}, {12, u"."}, {5, u"example"}}},
      // The token before "@" becomes the address, whatever it is.
      {u"x @b.com", {{5, u"x"}, {15, u" @b.com"}}},
      {u"@b.com", {{12, u"@"}, {5, u"b"}, {12, u"."}, {5, u"com"}}},
      {u"a@b.c a@b.c", {{15, u"a@b.c"}, {1, u" "}, {15, u"a@b.c"}}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(Tokens(c.In), c.Out) << Utf16ToUtf8(c.In) << ": " << Show(Tokens(c.In));
  }
}

// Long hostile runs come out right (their speed is in bench/).
TEST_F(TextTokenizerTest, LongRunsJoinWhole) {
  std::u16string grouped = u"1";
  for (int i = 0; i < 20000; ++i) grouped += u",000";
  EXPECT_EQ(Tokens(grouped), (std::vector<Tok>{{4, grouped}}));

  std::u16string mails;
  for (int i = 0; i < 5000; ++i) mails += u"a@b.c ";
  std::vector<TextToken> tokens;
  // 5000 addresses with 4999 spaces between them; the space after the last address is dropped.
  // Addresses therefore sit at the even positions.
  ASSERT_EQ(TokenizeText(mails, &tokens), 2u * 5000 - 1);
  for (size_t i = 0; i < tokens.size(); i += 2) {
    ASSERT_EQ(tokens[i].Type, TOKEN_EMAIL);
    ASSERT_EQ(tokens[i].Text, u"a@b.c");
  }
}

// The length must be exactly three. This test decides whether digits after a comma form a group,
// which is why "1,00" stays split.
TEST_F(TextTokenizerTest, IsThreeDigits) {
  EXPECT_TRUE(IsThreeDigits(u"123"));
  EXPECT_TRUE(IsThreeDigits(u"\xFF11\xFF12\xFF13"));
  EXPECT_FALSE(IsThreeDigits(u"12"));
  EXPECT_FALSE(IsThreeDigits(u"1234"));
  EXPECT_FALSE(IsThreeDigits(u"12a"));
  EXPECT_FALSE(IsThreeDigits(u""));
}

TEST_F(TextTokenizerTest, TextToWordIdsPairs) {
  CWordDictionary dict;
  std::vector<TokenId> ids;
  ASSERT_EQ(TextToWordIds(u"Hello world", &dict, &ids), 3);
  const uint32_t hello = dict.Find(u"Hello");
  const uint32_t world = dict.Find(u"world");
  // 0 is also the id given to spaces, so a real word must have another one.
  ASSERT_NE(hello, 0u);
  ASSERT_NE(world, 0u);
  EXPECT_EQ(ids[0].Id, hello);
  EXPECT_EQ(ids[0].Kind, KIND_WORD | KIND_NEW);
  EXPECT_EQ(ids[1].Id, 0u);
  EXPECT_EQ(ids[1].Kind, KIND_SPACE);
  EXPECT_EQ(ids[2].Id, world);
  EXPECT_EQ(ids[2].Kind, KIND_WORD | KIND_NEW);

  // Known words are no longer new; a word added in this call stays new
  // wherever it repeats.
  ASSERT_EQ(TextToWordIds(u"world x x", &dict, &ids), 5);
  EXPECT_EQ(ids[0].Kind, KIND_WORD);
  EXPECT_EQ(ids[2].Kind, KIND_WORD | KIND_NEW);
  EXPECT_EQ(ids[4].Kind, KIND_WORD | KIND_NEW);
  // The repeated word is added once, though both of its pairs carry the new mark.
  EXPECT_EQ(ids[2].Id, ids[4].Id);
}

TEST_F(TextTokenizerTest, TextToWordIdsKinds) {
  struct KindCase {
    std::u16string In;
    std::vector<uint32_t> Kinds;        // without KIND_NEW
    std::vector<std::u16string> Words;  // the dictionary word of each pair
  };
  // CJK, enclosed and untyped characters get one pair each even where the tokenizer made one token
  // of them, and a surrogate pair counts as one character. Plain, decimal and grouped numbers
  // share KIND_NUMBER, currency signs count as KIND_PUNCT, and Cyrillic and Hangul runs are words.
  const KindCase cases[] = {
      {u"\x4F60\x597D", {KIND_CJK, KIND_CJK}, {u"\x4F60", u"\x597D"}},
      {u"\xD83D\xDE00", {KIND_CJK}, {u"\xD83D\xDE00"}},
      {u"\x5B57\xD83D\xDE00\xDE00",
       {KIND_CJK, KIND_CJK, KIND_CJK},
       {u"\x5B57", u"\xD83D\xDE00", u"\xDE00"}},  // a lone low surrogate
      {u"\x2460\x2461", {KIND_ENCLOSED, KIND_ENCLOSED}, {u"\x2460", u"\x2461"}},
      {u"\x03B1\x03B2", {KIND_CHAR, KIND_CHAR}, {u"\x03B1", u"\x03B2"}},
      {u"3.14 1,000 7",
       {KIND_NUMBER, KIND_SPACE, KIND_NUMBER, KIND_SPACE, KIND_NUMBER},
       {u"3.14", u"", u"1,000", u"", u"7"}},
      {u"a@b.cn", {KIND_EMAIL}, {u"a@b.cn"}},
      {u"http://a.cn", {KIND_URL}, {u"http://a.cn"}},
      {u"$\x00A5!", {KIND_PUNCT, KIND_PUNCT, KIND_PUNCT}, {u"$", u"\x00A5", u"!"}},
      {u"MP3", {KIND_ALNUM}, {u"MP3"}},
      {u"caf\x00E9 \x043C\x0438\x0440 \xD55C",
       {KIND_WORD, KIND_SPACE, KIND_WORD, KIND_SPACE, KIND_WORD},
       {u"caf\x00E9", u"", u"\x043C\x0438\x0440", u"", u"\xD55C"}},
      {u"a\r\n", {KIND_WORD}, {u"a"}},
  };
  for (const KindCase& c : cases) {
    // A fresh dictionary for each case makes its words unknown, which the check of the new mark
    // below relies on.
    CWordDictionary dict;
    std::vector<TokenId> ids;
    ASSERT_EQ(TextToWordIds(c.In, &dict, &ids), static_cast<int>(c.Kinds.size()))
        << Utf16ToUtf8(c.In);
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(ids[i].Kind & KIND_MASK, c.Kinds[i]) << Utf16ToUtf8(c.In) << " #" << i;
      if (c.Words[i].empty()) {
        EXPECT_EQ(ids[i].Id, 0u);
      } else {
        // Stops before the next line dereferences a null pointer.
        ASSERT_NE(dict.Word(ids[i].Id), nullptr) << Utf16ToUtf8(c.In) << " #" << i;
        EXPECT_EQ(*dict.Word(ids[i].Id), c.Words[i]) << Utf16ToUtf8(c.In) << " #" << i;
      }
      // New marks only where a word can be new.
      const uint32_t kind = ids[i].Kind & KIND_MASK;
      if (kind == KIND_SPACE || kind == KIND_CJK || kind == KIND_ENCLOSED) {
        EXPECT_EQ(ids[i].Kind & KIND_NEW, 0u);
      } else {
        EXPECT_NE(ids[i].Kind & KIND_NEW, 0u);
      }
    }
  }
}

TEST_F(TextTokenizerTest, TextToWordIdsFailsWhenDictionaryIsFull) {
  // Room for two words, which the first call uses up.
  CWordDictionary dict(2);
  std::vector<TokenId> ids;
  ASSERT_EQ(TextToWordIds(u"a b", &dict, &ids), 3);
  // "a" is known but "c" cannot be added, so the whole call fails and leaves no partial result in
  // the vector.
  EXPECT_EQ(TextToWordIds(u"a c", &dict, &ids), -1);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(TextToWordIds(u"\x4F60", &dict, &ids), -1);
  EXPECT_EQ(TextToWordIds(u"\x03B1", &dict, &ids), -1);
  // Known words still encode.
  EXPECT_EQ(TextToWordIds(u"b a", &dict, &ids), 3);
  // The two words and the slot of id 0: the failed calls added nothing.
  EXPECT_EQ(dict.Size(), 3u);
}

// A plain transcription of the tokenizer's rules that removes joined tokens
// one at a time (quadratic, but obviously right), to check the linear
// passes against on random texts.
namespace reference {

// Compares the folded form, so a full-width full stop also counts as ".".
bool Is(const TextToken& t, char16_t c) { return t.Folded.size() == 1 && t.Folded[0] == c; }
bool IsPart(const TextToken& t) {
  return t.Type == TOKEN_LATIN || t.Type == TOKEN_NUMBER || t.Type == TOKEN_ALNUM;
}
// Appends the text of tokens first to end - 1 to the token at into and erases them. Type and
// Folded of that token stay as they were, so the caller sets the type. into must lie before first,
// or the erase would shift it; tokens from end on move down.
void Absorb(std::vector<TextToken>& t, size_t into, size_t first, size_t end) {
  for (size_t k = first; k < end; ++k) t[into].Text += t[k].Text;
  t.erase(t.begin() + first, t.begin() + end);
}
// Lowers s but not the prefix, which must be given in lower case.
bool StartsNoCase(const std::u16string& s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    char16_t c = s[k];
    if (c >= u'A' && c <= u'Z') c = c - u'A' + u'a';
    if (c != prefix[k]) return false;
  }
  return true;
}

// A unit can carry several flags and the first test that matches decides, so the order of the
// tests is part of the rules. Both halves of a surrogate pair give 10, which keeps the pair
// together and joins it to CJK text beside it. What matches nothing, such as Greek, gives 0.
uint16_t UnitTypeOf(char16_t u) {
  const uint32_t f = CharClassTable[u];
  if (f & CHAR_SPACE) {
    return (FoldTable[u] == u'\n' || FoldTable[u] == u'\r') ? 2 : 1;
  }
  if (f & CHAR_DIGIT) return 3;
  if (f & CHAR_LATIN) return 5;
  if (f & CHAR_PUNCT) return 12;
  if (f & CHAR_ENCLOSED_NUMBER) return 9;
  if (f & (CHAR_CJK_RADICAL | CHAR_KANA | CHAR_CJK)) return 10;
  if (f & CHAR_HANGUL) return 8;
  if (f & CHAR_LATIN_EXT) return 6;
  if (f & CHAR_CURRENCY) return 11;
  if (f & CHAR_SURROGATE) return 10;
  if ((f & CHAR_OTHER_SCRIPT) && (ScriptTable[u] & SCRIPT_CYRILLIC)) return 7;
  return 0;
}

// Turns each run of two or more tokens of type a or b into one token. A run of one keeps its type,
// so "abc" stays 5 and does not become 17.
void JoinRuns(std::vector<TextToken>& t, uint16_t a, uint16_t b, uint16_t joined) {
  for (size_t i = 0; i < t.size(); ++i) {
    size_t j = i;
    while (j < t.size() && (t[j].Type == a || t[j].Type == b)) ++j;
    if (j - i >= 2) {
      t[i].Type = joined;
      Absorb(t, i, i + 1, j);
    }
  }
}

std::vector<TextToken> Tokenize(std::u16string_view text) {
  std::vector<TextToken> t;
  // Pass 1.
  uint16_t current = 0;
  TextToken token;
  auto close = [&](uint16_t type) {
    // Nothing is pending at the start of the text or right after a token of a single unit.
    if (token.Text.empty()) return;
    token.Type = type;
    t.push_back(token);
    token = TextToken();
  };
  for (char16_t u : text) {
    if (u == 0) break;
    const uint16_t type = UnitTypeOf(u);
    if (type != current) {
      close(current);
      current = type;
    }
    token.Text += u;
    // One folded unit for each unit of text, so the two strings have equal length until tokens are
    // joined.
    token.Folded += static_cast<char16_t>(FoldTable[u]);
    // Spaces, currency signs and punctuation are closed at once and never grow, so "--" gives two
    // tokens.
    if (type == 1 || type == 11 || type == 12) {
      close(type);
      current = 0;
    }
  }
  // No further unit comes to close the last token.
  close(current);
  // Pass 2.
  while (!t.empty() && (t.back().Type == 1 || t.back().Type == 2)) t.pop_back();
  // Pass 3.
  for (size_t i = 0; i < t.size(); ++i) {
    // The number rules need two more tokens after the digits. "1e" has one, so it passes through
    // here and is joined in pass 4.
    if (t[i].Type != 3 || !(i + 2 < t.size())) continue;
    const size_t n = t.size();
    // Refuses the parts of a version number. In "1.2.3" the pair 1.2 fails because another "."
    // follows that is not the last token, and 2.3 fails because a "." stands before it. In "1.2."
    // the second "." is the last token, so 1.2 is taken.
    if (t[i + 2].Type == 3 && Is(t[i + 1], u'.') &&
        (i + 3 >= n || !Is(t[i + 3], u'.') || i + 3 == n - 1) && (i == 0 || !Is(t[i - 1], u'.'))) {
      t[i].Type = 13;
      if (i + 4 < n && (Is(t[i + 3], u'E') || Is(t[i + 3], u'e'))) {
        if (t[i + 4].Type == 3) {
          Absorb(t, i, i + 1, i + 5);
        } else if (i + 5 < n && t[i + 5].Type == 3 && (Is(t[i + 4], u'+') || Is(t[i + 4], u'-'))) {
          Absorb(t, i, i + 1, i + 6);
        } else {
          // The "e" has no digits after it, so only the three tokens of the decimal are joined:
          // "1.5e+" leaves "e" and "+" behind.
          Absorb(t, i, i + 1, i + 3);
        }
      } else {
        Absorb(t, i, i + 1, i + 3);
      }
    } else if (Is(t[i + 1], u'E') || Is(t[i + 1], u'e')) {
      if (t[i + 2].Type == 3) {
        t[i].Type = 13;
        Absorb(t, i, i + 1, i + 3);
      } else if (i + 3 < n && t[i + 3].Type == 3 && (Is(t[i + 2], u'+') || Is(t[i + 2], u'-'))) {
        t[i].Type = 13;
        Absorb(t, i, i + 1, i + 4);
      }
    } else if (t[i + 2].Type == 3 && Is(t[i + 1], u',') && IsThreeDigits(t[i + 2].Folded)) {
      // end is one past the last token taken, and each step adds a comma with three digits.
      // "1,000,00" stops at end = 3, because "00" is too short, and leaves the second comma
      // outside. The length of the first number is not looked at.
      size_t end = i + 3;
      while (end + 1 < n && Is(t[end], u',') && t[end + 1].Type == 3 &&
             IsThreeDigits(t[end + 1].Folded)) {
        end += 2;
      }
      t[i].Type = 4;
      Absorb(t, i, i + 1, end);
    }
  }
  // Pass 4.
  JoinRuns(t, 5, 3, 17);
  // Pass 5.
  for (size_t i = 0; i < t.size(); ++i) {
    // Taken anew for each token, because joining shortens the list.
    const size_t n = t.size();
    if (t[i].Type == 5) {
      // The scheme is tested by its beginning alone, which is how "https" passes as "http". It
      // must be a pure letter token: joined with digits in pass 4, it would have type 17 and not
      // get here.
      if (i + 4 < n && (StartsNoCase(t[i].Folded, u"http") || StartsNoCase(t[i].Folded, u"ftp")) &&
          Is(t[i + 1], u':') && Is(t[i + 2], u'/') && Is(t[i + 3], u'/') && IsPart(t[i + 4])) {
        size_t end = i + 5;
        while (end + 1 < n && Is(t[end], u'.') && IsPart(t[end + 1])) end += 2;
        // The last host part must be a letter token of at most four units, so "localhost" with
        // nine fails and its tokens stay split. A host without a dot faces the same test.
        if (t[end - 1].Type != 5 || t[end - 1].Folded.size() > 4) continue;
        if (end + 1 < n && Is(t[end], u':') && t[end + 1].Type == 3) end += 2;
        if (end + 1 < n && Is(t[end], u'/') && IsPart(t[end + 1])) {
          // end moves past the path only once a separator and another part follow the first one.
          // "/index.html" is taken whole; for "/about" end still points at the slash, so the slash
          // and the word stay outside the address.
          size_t sep = end + 2;
          while (sep + 1 < n && t[sep].Folded.size() == 1 &&
                 std::u16string_view(u"+-%?=.").find(t[sep].Folded[0]) !=
                     std::u16string_view::npos &&
                 IsPart(t[sep + 1])) {
            end = sep + 2;
            sep += 2;
          }
        }
        t[i].Type = 14;
        Absorb(t, i, i + 1, end);
      }
    } else if (Is(t[i], u'@') && i > 0 && i + 1 < n && IsPart(t[i + 1])) {
      size_t end = i + 2;
      while (end + 1 < n && Is(t[end], u'.') && IsPart(t[end + 1])) end += 2;
      if (end > i + 2 && IsPart(t[end - 1]) && t[end - 1].Folded.size() <= 4) {
        t[i - 1].Type = 15;
        Absorb(t, i - 1, i, end);
        // The erased tokens began at i, so the next one to look at now stands there; this balances
        // the loop's increment.
        --i;  // the scan goes on after the address token
      }
    }
  }
  // Pass 6.
  JoinRuns(t, 5, 6, 18);
  return t;
}

}  // namespace reference

TEST_F(TextTokenizerTest, MatchesPlainRulesOnRandomTexts) {
  // Units that drive every rule: digits, marks the rules look for, letters
  // of each kind, spaces, CJK and a surrogate pair.
  const std::u16string_view alphabet[] = {u"http://",
                                          u"ftp://",
                                          u".com",
                                          u"/x",
                                          u"a@",
                                          u"1",
                                          u"0",
                                          u"000",
                                          u"12",
                                          u".",
                                          u",",
                                          u"e",
                                          u"E",
                                          u"+",
                                          u"-",
                                          u"@",
                                          u":",
                                          u"/",
                                          u"?",
                                          u"=",
                                          u"%",
                                          u"a",
                                          u"b",
                                          u"com",
                                          u"http",
                                          u"ftp",
                                          u"HTTPS",
                                          u"info",
                                          u"example",
                                          u" ",
                                          u"\n",
                                          u"\r",
                                          u"\x00E9",
                                          u"\x4E2D",
                                          u"\xFF0E",
                                          u"\xFF11",
                                          u"\xFF21",
                                          u"$",
                                          u"\x00A5",
                                          u"\x03B1",
                                          u"\xD83D\xDE00",
                                          u"\x2460",
                                          u"\x043C",
                                          u"\xAC00",
                                          u"\x3000"};
  // The fixed seed gives the same texts in each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    // The low bits of such a generator repeat after short periods, so they are shifted out.
    return (seed >> 8) & 0xFFFF;
  };
  std::vector<TextToken> tokens;
  // Types met over all rounds. Checked at the end, so that a change to the alphabet that stops
  // reaching a joining rule fails the test instead of leaving that rule uncompared.
  std::set<uint16_t> seen;
  for (int round = 0; round < 30000; ++round) {
    std::u16string text;
    const int pieces = 1 + next() % 24;
    for (int k = 0; k < pieces; ++k) {
      text += alphabet[next() % std::size(alphabet)];
    }
    // The vector is reused between rounds, so leftovers from the previous text would show as a
    // wrong count.
    TokenizeText(text, &tokens);
    const std::vector<TextToken> expected = reference::Tokenize(text);
    // Fatal, because the loop below indexes both vectors with one counter.
    ASSERT_EQ(tokens.size(), expected.size()) << Utf16ToUtf8(text);
    for (const TextToken& token : tokens) seen.insert(token.Type);
    for (size_t i = 0; i < tokens.size(); ++i) {
      ASSERT_EQ(tokens[i].Type, expected[i].Type) << Utf16ToUtf8(text) << " #" << i;
      ASSERT_EQ(tokens[i].Text, expected[i].Text) << Utf16ToUtf8(text) << " #" << i;
      // The table tests drop Folded, so this is where it is compared for tokens of many shapes.
      ASSERT_EQ(tokens[i].Folded, expected[i].Folded) << Utf16ToUtf8(text) << " #" << i;
    }
  }
  // The texts reached every joining rule.
  for (uint16_t type :
       {TOKEN_GROUPED_NUMBER, TOKEN_DECIMAL, TOKEN_URL, TOKEN_EMAIL, TOKEN_ALNUM, TOKEN_WORD}) {
    EXPECT_TRUE(seen.count(type)) << type;
  }
}

}  // namespace
}  // namespace vorn
