// Encoding the redo journal's header and entries (layout in
// edit_journal_format.h). CEditJournal (edit_journal.h) appends what these
// encode; the reader (edit_journal_reader.h) parses it back.
//
// Thread-safe (no state).

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_WRITER_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "server/module/tmworker/memory/edit_journal_format.h"

namespace vorn {

// The 48 header bytes of `header`, in its version's layout.
std::string EncodeJournalHeader(const JournalHeader& header);

// Appends the entry's bytes (head and body) to `*out`.
void EncodeJournalEntry(uint64_t generation, uint32_t kind, uint32_t param, uint32_t stamp,
                        std::string_view payload, std::string* out);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_WRITER_H_
