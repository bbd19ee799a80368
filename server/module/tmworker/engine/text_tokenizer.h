// Normalising and tokenising: the one place where a text becomes words.
//
// TextToWordIds splits a UTF-16 text into tokens (TokenizeText) and looks
// each token up in a word dictionary, giving one (id, kind) pair per word.
// A memory normalises a sentence before it stores it: NormalizeText for most
// languages, NormalizeTextLight for Chinese and Japanese. Terms, queries and
// phrases are tokenised as they are.
//
// Every input is a UTF-16 text that ends at its first NUL unit or at the end
// of the view, whichever comes first.
//
// REQUIRES: the character tables of shared/char_tables.h are built.
// Thread-safe: no state is kept between calls. TextToWordIds adds words to
// the dictionary it is given, so the caller holds the store's exclusive lock
// when that dictionary belongs to a store.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_TEXT_TOKENIZER_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_TEXT_TOKENIZER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class CWordDictionary;

// Token types.
constexpr uint16_t TOKEN_OTHER = 0;            // a run of units of no other type
constexpr uint16_t TOKEN_SPACE = 1;            // one white-space unit, not a line break
constexpr uint16_t TOKEN_NEWLINE = 2;          // a run of units that fold to LF or CR
constexpr uint16_t TOKEN_NUMBER = 3;           // a run of digits
constexpr uint16_t TOKEN_GROUPED_NUMBER = 4;   // "1,000,000"
constexpr uint16_t TOKEN_LATIN = 5;            // a run of basic Latin letters
constexpr uint16_t TOKEN_LATIN_EXT = 6;        // a run of extended Latin letters
constexpr uint16_t TOKEN_CYRILLIC = 7;         // a run of Cyrillic letters
constexpr uint16_t TOKEN_HANGUL = 8;           // a run of Hangul
constexpr uint16_t TOKEN_ENCLOSED_NUMBER = 9;  // a run of enclosed numbers
constexpr uint16_t TOKEN_CJK = 10;             // CJK, kana, radicals, surrogates
constexpr uint16_t TOKEN_CURRENCY = 11;        // one currency sign
constexpr uint16_t TOKEN_PUNCT = 12;           // one punctuation mark
constexpr uint16_t TOKEN_DECIMAL = 13;         // "3.14", "1e5", "2.5E-3"
constexpr uint16_t TOKEN_URL = 14;             // an "http" or "ftp" address
constexpr uint16_t TOKEN_EMAIL = 15;           // an e-mail address
constexpr uint16_t TOKEN_ALNUM = 17;           // letters and digits: "MP3"
constexpr uint16_t TOKEN_WORD = 18;            // basic and extended Latin: "café"

// Token kinds of TextToWordIds (bits 0-30 of TokenId::Kind).
constexpr uint32_t KIND_CHAR = 0;      // type 0; one pair per code unit
constexpr uint32_t KIND_SPACE = 1;     // types 1, 2; id 0
constexpr uint32_t KIND_WORD = 2;      // types 5, 6, 7, 8, 18
constexpr uint32_t KIND_NUMBER = 3;    // types 3, 4, 13
constexpr uint32_t KIND_EMAIL = 4;     // type 15
constexpr uint32_t KIND_URL = 5;       // type 14
constexpr uint32_t KIND_CJK = 6;       // type 10; per unit or surrogate pair
constexpr uint32_t KIND_ENCLOSED = 7;  // type 9; one pair per code unit
constexpr uint32_t KIND_PUNCT = 8;     // types 11, 12
constexpr uint32_t KIND_ALNUM = 10;    // type 17
// Bit 31 of a kind: the word was not in the dictionary when the call began.
// Never set on KIND_SPACE, KIND_CJK or KIND_ENCLOSED.
constexpr uint32_t KIND_NEW = 0x80000000;
constexpr uint32_t KIND_MASK = 0x7FFFFFFF;

// The class bits (kTokenClass*, word_dictionary.h) that a word of `kind`
// carries, KIND_NEW or not: in a stored record's word ids and in a query's
// positions alike, so that the two always agree. 0 for plain words.
uint32_t TokenClassOfKind(uint32_t kind);

// One token of a text.
struct TextToken {
  uint16_t Type = TOKEN_OTHER;
  // The token's code units as they stand in the input. A token that joined
  // others (numbers, addresses, words) holds all their units; this is the
  // form the dictionary receives.
  std::u16string Text;
  // The FoldTable image of the token's first part: the units it had before
  // it joined any other token. The tokenizer compares literals with it.
  std::u16string Folded;
};

// One element of TextToWordIds' output.
struct TokenId {
  uint32_t Id = 0;    // dictionary id; 0 for a space or line break
  uint32_t Kind = 0;  // KIND_* in bits 0-30, KIND_NEW in bit 31
};

// Normalises a sentence before a memory stores it (every language but
// Chinese and Japanese): folds full-width forms and odd spaces, collapses
// runs of spaces, drops a space before "!", ")", ";", "?", ",", U+201D,
// puts one after ",", "!", ")", ";", "?" when anything but punctuation
// follows (not between digits: "1,000"), turns CR LF and lone CR into LF,
// and trims one leading and one trailing space. Examples:
// "a ,b" -> "a, b"; "1,000" stays; "1,a" -> "1, a"; "Hello !" -> "Hello!";
// "Ｈｉ！" -> "Hi!"; "Hi!\nyou" -> "Hi! \nyou" (a kept quirk: the line break
// counts as a word after the mark). `out` is emptied first. True when the
// output differs from the input.
bool NormalizeText(std::u16string_view text, std::u16string* out);

// The light form for Chinese and Japanese: the same space handling, but it
// never inserts a space, and full-width and ideographic punctuation stays as
// typed while full-width letters, digits and spaces are folded. Example:
// "你好 ，世界" -> "你好，世界". `out` is emptied first. True when the output
// differs from the input.
bool NormalizeTextLight(std::u16string_view text, std::u16string* out);

// The 0-based language codes of a memory side whose sentences get the
// light form.
constexpr uint16_t kLanguageChinese = 1;
constexpr uint16_t kLanguageJapanese = 2;

// Splits `text` into tokens: runs of one character type, then joins numbers
// ("3.14", "1,000"), letters with digits ("MP3"), addresses ("http://a.b.com",
// "x@y.org") and mixed Latin words ("café"). Trailing spaces and line breaks
// make no tokens. `tokens` is emptied first. Returns the number of tokens.
// Runs in time linear in the text.
size_t TokenizeText(std::u16string_view text, std::vector<TextToken>* tokens);

// True when `s` has exactly 3 code units and each carries CHAR_DIGIT.
bool IsThreeDigits(std::u16string_view s);

// Tokenises `text` and looks each word up in `dict`, adding the missing ones.
// One pair per token, except that types 0, 9 and 10 give one pair per code
// unit (a surrogate pair counting as one unit in type 10). `out` is emptied
// first. Returns the number of pairs, or -1 when the dictionary ran out of
// ids (kDictionaryFull): `out` is then empty, the words added before stay in
// the dictionary, and the caller's encoding fails.
int TextToWordIds(std::u16string_view text, CWordDictionary* dict, std::vector<TokenId>* out);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_TEXT_TOKENIZER_H_
