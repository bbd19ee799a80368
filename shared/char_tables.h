// Process-wide character tables over UTF-16 code units.
//
// Four tables indexed by a code unit (0000 to FFFF) and one sorted list:
//  - CharClassTable: 32-bit CHAR_* flags; a unit keeps every flag of every
//    range that holds it, and readers decide by their own order of tests;
//  - ScriptTable: 32-bit SCRIPT_* flags (only SCRIPT_CYRILLIC is defined);
//  - FoldTable: the folded form of a unit (full-width forms to ASCII, the
//    no-break and ideographic spaces to 0020, small forms to their plain
//    marks); identity elsewhere, applied once;
//  - ToLowerTable: the lower-case member of a case pair; identity elsewhere;
//  - UpperCaseLetters: the upper members of the 666 case pairs, ascending.
// Code points above FFFF are never looked up: each surrogate unit carries
// CHAR_SURROGATE.
//
// Both programs build the tables from this code once, on the main thread,
// before any other thread exists (the worker in the order class, fold, case,
// script; see InitAllCharTables()). Afterwards they are only read, from any
// thread, without locks, by indexing the arrays directly.

#ifndef VORN_SHARED_CHAR_TABLES_H_
#define VORN_SHARED_CHAR_TABLES_H_

#include <cstddef>
#include <cstdint>

namespace vorn {

// Class flags of CharClassTable.
constexpr uint32_t CHAR_CONTROL = 0x1;
constexpr uint32_t CHAR_SPACE = 0x2;
constexpr uint32_t CHAR_PUNCT = 0x4;
constexpr uint32_t CHAR_QUOTE = 0x8;
constexpr uint32_t CHAR_SYMBOL = 0x10;
constexpr uint32_t CHAR_CURRENCY = 0x20;
constexpr uint32_t CHAR_DIGIT = 0x40;
constexpr uint32_t CHAR_LATIN = 0x80;
constexpr uint32_t CHAR_HYPHEN = 0x100;
constexpr uint32_t CHAR_UNIT = 0x200;
constexpr uint32_t CHAR_COMBINING = 0x400;
constexpr uint32_t CHAR_PHONETIC = 0x800;
constexpr uint32_t CHAR_NUMBER_FORM = 0x1000;
constexpr uint32_t CHAR_MATH = 0x2000;
constexpr uint32_t CHAR_ALPHA = 0x4000;
constexpr uint32_t CHAR_LATIN_EXT = 0x8000;
constexpr uint32_t CHAR_GREEK = 0x10000;
constexpr uint32_t CHAR_OTHER_SCRIPT = 0x20000;
constexpr uint32_t CHAR_CJK_RADICAL = 0x40000;
constexpr uint32_t CHAR_KANA = 0x80000;
constexpr uint32_t CHAR_HANGUL = 0x100000;
constexpr uint32_t CHAR_CJK = 0x200000;
constexpr uint32_t CHAR_UPPER = 0x400000;
constexpr uint32_t CHAR_LOWER = 0x800000;
constexpr uint32_t CHAR_OPEN = 0x1000000;
constexpr uint32_t CHAR_CLOSE = 0x2000000;
constexpr uint32_t CHAR_ENCLOSED_NUMBER = 0x4000000;
constexpr uint32_t CHAR_SUPERSCRIPT = 0x8000000;
constexpr uint32_t CHAR_SUBSCRIPT = 0x10000000;
constexpr uint32_t CHAR_NOBREAK = 0x20000000;
constexpr uint32_t CHAR_MODIFIER = 0x40000000;
constexpr uint32_t CHAR_SURROGATE = 0x80000000;

// Script flags of ScriptTable.
constexpr uint32_t SCRIPT_CYRILLIC = 0x10000;

constexpr size_t kCharTableSize = 0x10000;  // one entry per UTF-16 code unit
constexpr size_t kCasePairCount = 666;

// The tables. Index them with a char16_t (or any value 0 to FFFF).
extern uint32_t CharClassTable[kCharTableSize];
extern uint32_t ScriptTable[kCharTableSize];
extern uint16_t FoldTable[kCharTableSize];
extern uint16_t ToLowerTable[kCharTableSize];
extern uint16_t UpperCaseLetters[kCasePairCount];

// One (lower, upper) pair of the constant case table.
struct CasePair {
  uint16_t Lower;
  uint16_t Upper;
};

// The 666 case pairs in ascending order of the lower member.
const CasePair* CasePairs();

// Clears CharClassTable and sets every class flag except CHAR_ALPHA.
void InitCharClassTable();

// Fills FoldTable: identity, then the folded entries.
void InitFoldTable();

// Builds ToLowerTable and UpperCaseLetters from the case pairs. The pair
// (0131, 0049) is left out of ToLowerTable, so 0049 lowers to 0069.
void InitCaseTables();

// Clears ScriptTable and sets SCRIPT_CYRILLIC for 0400-052F, and sets
// CHAR_ALPHA in CharClassTable for the letters of the Latin, Greek, Coptic,
// Cyrillic and Hebrew blocks. REQUIRES: InitCharClassTable() ran before,
// since that clears the class table.
void InitUnicodeBlockTable();

// Builds all four tables in the order the worker uses (class, fold, case,
// script), once per process; later calls return at once. Safe to call from
// several threads (the first caller builds, the others wait), which lets
// tests and benchmarks call it freely.
void InitAllCharTables();

// True when `c` is the upper member of one of the case pairs (binary search
// over UpperCaseLetters). REQUIRES: InitCaseTables() ran.
bool IsUpperCaseLetter(uint16_t c);

}  // namespace vorn

#endif  // VORN_SHARED_CHAR_TABLES_H_
