/*
 * Turns the raw bytes of a journal into its header and the entries to replay, in one forward pass.
 * The header is taken only when its magic, version and CRC all hold; otherwise the result keeps
 * header_ok false and no entries. The walk then stops at the first entry it cannot read whole,
 * because an unusable length leaves no way to find where the next entry starts.
 */
#include "server/module/tmworker/memory/edit_journal_reader.h"

#include "shared/crc32.h"
#include "shared/fixed_coding.h"

namespace vorn {

ParsedJournal ParseJournal(std::string_view bytes) {
  ParsedJournal parsed;
  if (bytes.size() < kJournalHeaderBytes || DecodeFixed32(bytes, 0) != kJournalMagic ||
      (DecodeFixed32(bytes, 4) != kJournalVersion &&
       DecodeFixed32(bytes, 4) != kJournalVersionByIdentity) ||
      DecodeFixed32(bytes, 40) != Crc32(bytes.substr(0, 40))) {
    return parsed;
  }
  parsed.header_ok = true;
  parsed.header.version = DecodeFixed32(bytes, 4);
  parsed.header.generation = DecodeFixed64(bytes, 8);
  if (parsed.header.version == kJournalVersionByIdentity) {
    parsed.header.group_identity.inode = DecodeFixed64(bytes, 16);
    parsed.header.group_identity.size = DecodeFixed64(bytes, 24);
    parsed.header.group_identity.modified_ns = static_cast<int64_t>(DecodeFixed64(bytes, 32));
  } else {
    parsed.header.group_file.content_hash = DecodeFixed64(bytes, 16);
    parsed.header.group_file.size = DecodeFixed64(bytes, 24);
  }
  size_t at = kJournalHeaderBytes;
  parsed.good_bytes = at;
  while (at < bytes.size()) {
    if (bytes.size() - at < kJournalEntryHeadBytes) break;
    const uint32_t length = DecodeFixed32(bytes, at);
    // A body shorter than 20 bytes could not hold the fixed fields decoded below. The head check
    // above keeps the subtraction from wrapping below zero.
    if (length < kJournalEntryFixedBytes || length > kMaxJournalEntryBytes ||
        bytes.size() - at - kJournalEntryHeadBytes < length) {
      break;
    }
    const std::string_view body = bytes.substr(at + kJournalEntryHeadBytes, length);
    if (Crc32(body) != DecodeFixed32(bytes, at + 4)) break;
    at += kJournalEntryHeadBytes + length;
    JournalEntry entry;
    entry.generation = DecodeFixed64(body, 0);
    if (entry.generation != parsed.header.generation) {
      ++parsed.other_generation;
    } else {
      entry.kind = DecodeFixed32(body, 8);
      entry.param = DecodeFixed32(body, 12);
      entry.stamp = DecodeFixed32(body, 16);
      entry.payload.assign(body.substr(kJournalEntryFixedBytes));
      parsed.entries.push_back(std::move(entry));
    }
    // Moves past intact entries of another generation too. A header and one 49-byte entry give 48
    // + 49 = 97.
    parsed.good_bytes = at;
  }
  parsed.torn_bytes = bytes.size() - parsed.good_bytes;
  return parsed;
}

}  // namespace vorn
