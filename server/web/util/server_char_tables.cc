#include "server/web/util/server_char_tables.h"

namespace vorn {

// The shared builder also fills the fold, case and script tables, which the
// server does not read; building them costs a few milliseconds once, and
// one builder keeps both programs' class tables identical.
void InitCharTables() { InitAllCharTables(); }

uint32_t GetCharClass(char16_t unit) {
  // Never read a table that is still empty: an unclassified word would let
  // a control character or a blank through a name check.
  static const bool built = (InitCharTables(), true);
  (void)built;
  return CharClassTable[unit];
}

}  // namespace vorn
