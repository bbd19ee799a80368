// The redo journal "GROUP<n>.JNL", beside the group file GROUP<n>.DBF in
// the database folder. Every edit of the group's memories and term bases
// is appended here before it is answered; a start applies the entries on
// top of the group file it loaded; each successful save of the group file
// starts a new, empty journal. All integers little-endian. This file holds
// the layout and its constants; edit_journal_writer.h encodes it,
// edit_journal_reader.h parses it.
//
// Header (48 bytes):
//   offset  0  "VJNL"                           4 bytes
//   offset  4  u32 version 2
//   offset  8  u64 generation: 1 for a group's first journal, one more for
//              each journal that a save starts
//   offset 16  u64 content hash | the group file the entries apply to, by
//   offset 24  u64 size         | its bytes (CContentHash of all of them),
//                               | so that a copy of the folder names the
//                               | same file; all 0: no group file loaded
//   offset 32  u64 0 (reserved)
//   offset 40  u32 CRC-32 (zlib) of bytes 0..39
//   offset 44  u32 0 (reserved)
// Example: generation 1 of the journal of an 18-byte group file whose
// content hash is 0x0102030405060708:
//   56 4A 4E 4C 02 00 00 00  01 00 00 00 00 00 00 00
//   08 07 06 05 04 03 02 01  12 00 00 00 00 00 00 00
//   00 00 00 00 00 00 00 00  <crc, 4 bytes> 00 00 00 00
// A version 1 header, as earlier workers wrote it, names the file by its
// FileIdentity instead (offset 16 inode, 24 size, 32 mtime ns); it is read
// so that the journal an older worker left behind still applies.
//
// Then entries, one after the other to the end of the file:
//   offset  0  u32 length L of the entry's body (bytes after these 8)
//   offset  4  u32 CRC-32 of the body
//   offset  8  body:
//     +0   u64 generation (the header's; an entry of another one is never
//               applied)
//     +8   u32 kind: the request's message type (shared/pipe_message.h):
//               store_tm, update_tm, confirm_tm, remove_tm, upload_tm,
//               their term-base twins, new_tm_database, new_mt_database,
//               func_remove_sentences, func_remove_terms; or
//               kJournalRecordIds or kJournalMountedPaths
//     +12  u32 parameter: the request's parameter word (the user, or the
//               language pair of a new store, or the clearing word)
//     +16  u32 stamp the edit took from the record clock (0: none)
//     +20  the request's payload bytes, L - 20 of them
//
// Example: a store_tm (0x1103) by user 5 with the payload "sl=1&tl=2&src=a&tar=b"
// at stamp 0x0962DB5E in generation 1 is the 49 bytes
//   29 00 00 00 <crc> 01 00 00 00 00 00 00 00 03 11 00 00 05 00 00 00
//   5E DB 62 09 73 6C 3D 31 ...
//
// kJournalRecordIds bodies fix the record ids of one store after a load:
// the loader numbers records 1..count, while the running worker's ids have
// the gaps its removals left, and every later entry names records by the
// worker's ids. Its parameter is the store's language pair
// (source << 16 | target, both 0-based), its payload:
//   u8 store kind (0 memory, 1 term base), u32 next id, u32 run count,
//   then per run: u32 first id, u32 length (ids first..first+length-1 for
//   the next `length` records in order).
// A save writes one for each store whose ids are not 1..count.
//
// kJournalEmptyStore bodies bring back a store that has no records when a
// save starts, which the loader drops: the entries after it may fill it
// again. Its parameter is the language pair as above, its payload:
//   u8 store kind (0 memory, 1 term base), u32 next id, then the store's
//   body as the group file holds it (store_body_format.h).
// A save writes one for each store without records, after the record-id
// entries; the save at the stop writes none (no edit can follow it), so
// that a start after a clean stop drops such a store, as the group file's
// rule says.
//
// kJournalMountedPaths bodies hold the list of mounted memory files after
// a mount or an unmount (parameter 0): u32 count, then per path u32 length
// in UTF-16 units and the units (u16 each).
//
// A torn last entry (a crash in the middle of a write: a short head, a
// short body or a body whose CRC does not match) ends the entries that
// are applied; what follows it is dropped and logged. Entries are capped at
// kMaxJournalEntryBytes, the pipe's own cap on a request's payload
// (kMaxPipePayload), so that any request that can arrive fits.

#ifndef VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_FORMAT_H_
#define VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "shared/pipe_message.h"

namespace vorn {

constexpr uint32_t kJournalMagic = 0x4C4E4A56;  // "VJNL"
constexpr uint32_t kJournalVersion = 2;
constexpr uint32_t kJournalVersionByIdentity = 1;  // read, never written
constexpr size_t kJournalHeaderBytes = 48;
constexpr size_t kJournalEntryHeadBytes = 8;
constexpr size_t kJournalEntryFixedBytes = 20;  // generation, kind, param, stamp
constexpr size_t kMaxJournalEntryBytes = kMaxPipePayload + kJournalEntryFixedBytes;
// A kind no request has: the record ids of one store.
constexpr uint32_t kJournalRecordIds = 0xFFFF0001u;
// Nor this: the list of mounted memory files.
constexpr uint32_t kJournalMountedPaths = 0xFFFF0002u;
// Nor this: a store without records.
constexpr uint32_t kJournalEmptyStore = 0xFFFF0003u;

// The group file a journal applies to, by its bytes; all 0 for none.
struct GroupFileName {
  uint64_t content_hash = 0;
  uint64_t size = 0;
  bool operator==(const GroupFileName&) const = default;
};

struct JournalHeader {
  uint32_t version = kJournalVersion;
  uint64_t generation = 1;
  GroupFileName group_file;     // version 2
  FileIdentity group_identity;  // version 1
};

struct JournalEntry {
  uint64_t generation = 0;
  uint32_t kind = 0;
  uint32_t param = 0;
  uint32_t stamp = 0;
  std::string payload;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_MEMORY_EDIT_JOURNAL_FORMAT_H_
