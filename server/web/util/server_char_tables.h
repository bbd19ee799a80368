// The server's character lookups: the same 64K class table as the worker
// (CharClassTable of shared/char_tables.h, with every flag, CHAR_ALPHA
// included), read one UTF-16 code unit at a time by the checks of user
// input such as a new account's name.
//
// What those checks rely on: the word is 0 exactly for the code units that
// no range covers, CHAR_CONTROL, CHAR_SPACE and CHAR_QUOTE sit on exactly
// their code units, and so does CHAR_PUNCT.
//
// Thread-safety: the table is built once (InitCharTables at start-up, or at
// the latest by the first GetCharClass) and only read afterwards, from any
// thread, without locks.

#ifndef VORN_SERVER_WEB_UTIL_SERVER_CHAR_TABLES_H_
#define VORN_SERVER_WEB_UTIL_SERVER_CHAR_TABLES_H_

#include <cstdint>

#include "shared/char_tables.h"

namespace vorn {

// Fills CharClassTable completely. The program entry calls it before any
// thread exists; later calls return at once.
void InitCharTables();

// The CHAR_* flags of one code unit.
uint32_t GetCharClass(char16_t unit);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_UTIL_SERVER_CHAR_TABLES_H_
