// Parsing a redo journal file (layout in edit_journal_format.h) into its
// header and the entries a start applies.
//
// Thread-safe (no state).

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_READER_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_READER_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "server/module/tmworker/memory/edit_journal_format.h"

namespace vorn {

// What a journal file holds.
struct ParsedJournal {
  bool header_ok = false;  // false: not a journal (or a damaged header)
  JournalHeader header;
  std::vector<JournalEntry> entries;  // complete, of the header's generation
  size_t good_bytes = 0;              // header plus those entries
  size_t torn_bytes = 0;              // what follows the last good entry
  size_t other_generation = 0;        // complete entries of another one
};

// Reads the header, then entries up to the first torn one (a short head,
// a short body, a length out of bounds or a CRC that does not match).
ParsedJournal ParseJournal(std::string_view bytes);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_READER_H_
