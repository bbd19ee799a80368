/*
 * Builds the byte forms that ParseJournal reads back. Both functions write fields in layout order
 * and take each checksum only over bytes already in place. An entry goes onto the end of the
 * caller's string, so several can be gathered in one buffer.
 */
#include "server/module/tmworker/memory/edit_journal_writer.h"

#include "shared/crc32.h"
#include "shared/fixed_coding.h"

namespace vorn {

std::string EncodeJournalHeader(const JournalHeader& header) {
  std::string out;
  PutFixed32(&out, kJournalMagic);
  PutFixed32(&out, header.version);
  PutFixed64(&out, header.generation);
  if (header.version == kJournalVersionByIdentity) {
    PutFixed64(&out, header.group_identity.inode);
    PutFixed64(&out, header.group_identity.size);
    PutFixed64(&out, static_cast<uint64_t>(header.group_identity.modified_ns));
  } else {
    PutFixed64(&out, header.group_file.content_hash);
    PutFixed64(&out, header.group_file.size);
    PutFixed64(&out, 0);
  }
  // The CRC must be taken here, when `out` holds exactly the first 40 bytes; the reserved word
  // after it is not covered.
  PutFixed32(&out, Crc32(out));
  PutFixed32(&out, 0);
  return out;
}

void EncodeJournalEntry(uint64_t generation, uint32_t kind, uint32_t param, uint32_t stamp,
                        std::string_view payload, std::string* out) {
  const size_t head = out->size();
  const size_t length = kJournalEntryFixedBytes + payload.size();
  out->reserve(head + kJournalEntryHeadBytes + length);
  PutFixed32(out, static_cast<uint32_t>(length));
  PutFixed32(out, 0);  // the CRC, once the body is there
  PutFixed64(out, generation);
  PutFixed32(out, kind);
  PutFixed32(out, param);
  PutFixed32(out, stamp);
  out->append(payload);
  const uint32_t crc = Crc32(std::string_view(*out).substr(head + kJournalEntryHeadBytes));
  // Offsets count from `head`, not from the buffer's start, so entries already in `*out` stay
  // untouched.
  EncodeFixed32(out->data() + head + 4, crc);
}

}  // namespace vorn
