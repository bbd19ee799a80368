// The rows of the worker's binary list replies, and the lists that clients
// send in request bodies. Everything is in the encoding of
// shared/binary_io.h; the server decodes the same bytes.
//
// A row list is a length prefix with the number of rows, then the rows back
// to back with no padding:
//
//   TM_INFO_RECORD   Id, LanguagePair, CountA, CountB   4 bytes each, LE
//                    Name                               UTF-16 string
//                    (16 bytes plus the name)
//   RecordPageRow    Flags, Stamp, OwnerId, RecordId    4 bytes each, LE
//                    Score                              2 bytes, LE
//                    Source, Target, Note               UTF-16 strings
//                    (18 bytes plus the three strings)
//
// Example: a memory list with one row for the pair 1 -> 2 (codes 0 and 1),
// 30 confirmed and 12 unconfirmed records:
//   01  00 00 00 00  01 00 00 00  1E 00 00 00  0C 00 00 00  00
// An empty list is the single byte 00.
//
// Request bodies:
//   sentence list      count, then per sentence: id (u32 LE), text (UTF-16
//                      string)                    ("get_sentences")
//   text-triple list   count, then per triple: source, target, note
//                      (UTF-16 strings)           ("upload_tm", "upload_mt")

#ifndef VORN_SHARED_LIST_ROWS_H_
#define VORN_SHARED_LIST_ROWS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "shared/binary_io.h"

namespace vorn {

// One row of a project's term-base, memory or mounted-file list.
struct TM_INFO_RECORD {
  int32_t Id = 0;            // 0 in every list the worker writes
  int32_t LanguagePair = 0;  // (source << 16) | target, codes 0 to 7
  // Term-base and memory lists: confirmed records; mounted-file list: the
  // file's number of records.
  int32_t CountA = 0;
  // Term-base and memory lists: unconfirmed records; mounted-file list: 0.
  int32_t CountB = 0;
  // Empty for term bases and memories; the path of a mounted memory file.
  std::u16string Name;

  bool operator==(const TM_INFO_RECORD&) const = default;
};

// One memory or term record of a record page, record list or search
// result. Which value goes into each field is the filling handler's affair.
struct RecordPageRow {
  uint32_t Flags = 0;     // the record's flag word
  uint32_t Stamp = 0;     // PackedTime of the record's last change
  uint32_t OwnerId = 0;   // 0 for rows from mounted memory files
  uint32_t RecordId = 0;  // the sentence id in "get_sentences" answers
  uint16_t Score = 0;     // fuzzy score, 10000 = identical; 0 where none
  std::u16string Source;
  std::u16string Target;
  std::u16string Note;

  bool operator==(const RecordPageRow&) const = default;
};

struct Sentence {
  uint32_t Id = 0;
  std::u16string Text;

  bool operator==(const Sentence&) const = default;
};

struct TextTriple {
  std::u16string Source;
  std::u16string Target;
  std::u16string Note;

  bool operator==(const TextTriple&) const = default;
};

// Row writers: the count, then the rows in order, stopping at the first row
// that cannot be written. True when the writer is still good.
bool WriteTMInfoRecord(const TM_INFO_RECORD& row, BinaryWriter* stream);
bool WriteTMInfoList(const std::vector<TM_INFO_RECORD>& rows, BinaryWriter* stream);
bool WriteRecordPageRow(const RecordPageRow& row, BinaryWriter* stream);
bool WriteRecordList(const std::vector<RecordPageRow>& rows, BinaryWriter* stream);

// List readers: empty the output, read the count, then append elements one
// by one. The first element that cannot be read whole is removed again and
// the read fails, keeping the elements before it. A count of 0 gives an
// empty list and true; bytes after the last element are not read. No room
// is reserved beyond what the bytes left can hold.
bool ReadSentenceList(BinaryReader* reader, std::vector<Sentence>* sentences);
bool ReadTextTripleList(BinaryReader* reader, std::vector<TextTriple>* triples);

// The readers of the row lists, for the side that receives the replies,
// and the writers of the request lists, for the side that sends them. Same
// rules as above.
bool ReadTMInfoList(BinaryReader* reader, std::vector<TM_INFO_RECORD>* rows);
bool ReadRecordList(BinaryReader* reader, std::vector<RecordPageRow>* rows);
bool WriteSentenceList(const std::vector<Sentence>& sentences, BinaryWriter* stream);
bool WriteTextTripleList(const std::vector<TextTriple>& triples, BinaryWriter* stream);

}  // namespace vorn

#endif  // VORN_SHARED_LIST_ROWS_H_
