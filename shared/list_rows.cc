/*
 * Turns lists of rows, sentences and text triples into bytes and back. Two templates, one for
 * reading and one for writing, handle the count and the loop, and the list functions hand them the
 * function for one element. An element function names the fields in wire order in a chain of &&,
 * so the first field that fails ends it. A field added or moved on one side must change in the
 * same way on the other, or the two ends lose step.
 */
#include "shared/list_rows.h"

#include <algorithm>

namespace vorn {

namespace {

// The smallest encoded element of each list: fixed fields plus one byte
// per empty string.
constexpr size_t kMinTMInfoBytes = 16 + 1;
// ReadList divides the bytes left by these sizes to cap its reservation, so they must stay above
// 0. A size above the true minimum would still read correctly, but the list might have to grow on
// the way.
constexpr size_t kMinRecordRowBytes = 18 + 3;
constexpr size_t kMinSentenceBytes = 4 + 1;
constexpr size_t kMinTripleBytes = 3;

bool ReadTMInfoRecord(BinaryReader* reader, TM_INFO_RECORD* row) {
  return reader->ReadInt32(&row->Id) && reader->ReadInt32(&row->LanguagePair) &&
         reader->ReadInt32(&row->CountA) && reader->ReadInt32(&row->CountB) &&
         reader->ReadWString(&row->Name);
}

bool ReadRecordPageRow(BinaryReader* reader, RecordPageRow* row) {
  return reader->ReadInt32(&row->Flags) && reader->ReadInt32(&row->Stamp) &&
         reader->ReadInt32(&row->OwnerId) && reader->ReadInt32(&row->RecordId) &&
         reader->ReadInt16(&row->Score) && reader->ReadWString(&row->Source) &&
         reader->ReadWString(&row->Target) && reader->ReadWString(&row->Note);
}

bool ReadSentence(BinaryReader* reader, Sentence* sentence) {
  return reader->ReadInt32(&sentence->Id) && reader->ReadWString(&sentence->Text);
}

bool ReadTextTriple(BinaryReader* reader, TextTriple* triple) {
  return reader->ReadWString(&triple->Source) && reader->ReadWString(&triple->Target) &&
         reader->ReadWString(&triple->Note);
}

bool WriteSentence(const Sentence& sentence, BinaryWriter* stream) {
  return stream->WriteInt32(sentence.Id) && stream->WriteWString(sentence.Text);
}

bool WriteTextTriple(const TextTriple& triple, BinaryWriter* stream) {
  return stream->WriteWString(triple.Source) && stream->WriteWString(triple.Target) &&
         stream->WriteWString(triple.Note);
}

template <typename T, typename ReadOne>
bool ReadList(BinaryReader* reader, std::vector<T>* list, size_t min_bytes, ReadOne read_one) {
  list->clear();
  uint32_t count;
  if (!reader->ReadLength(&count)) return false;
  // The count is not yet backed by data. With a count of 1000000 and 34 bytes left, a
  // TM_INFO_RECORD list reserves 34 / 17 = 2 rows, and the loop fails at the first row that runs
  // short.
  list->reserve(std::min<size_t>(count, reader->remaining() / min_bytes));
  for (uint32_t i = 0; i < count; ++i) {
    // The element is filled in place inside the list, which is why a half-read one has to come off
    // again.
    list->emplace_back();
    if (!read_one(reader, &list->back())) {
      list->pop_back();
      return false;
    }
  }
  return true;
}

template <typename T, typename WriteOne>
bool WriteList(const std::vector<T>& list, BinaryWriter* stream, WriteOne write_one) {
  // Checked before anything is written, since the cast below would keep only the low 32 bits of
  // the count.
  if (list.size() > UINT32_MAX) return false;
  if (!stream->WriteVarInt(static_cast<uint32_t>(list.size()))) return false;
  for (const T& element : list) {
    // The count and the earlier elements have been written by now, so after false the output does
    // not hold a whole list.
    if (!write_one(element, stream)) return false;
  }
  return true;
}

}  // namespace

bool WriteTMInfoRecord(const TM_INFO_RECORD& row, BinaryWriter* stream) {
  // The casts keep the bits of a negative value: -1 goes out as FF FF FF FF.
  return stream->WriteInt32(static_cast<uint32_t>(row.Id)) &&
         stream->WriteInt32(static_cast<uint32_t>(row.LanguagePair)) &&
         stream->WriteInt32(static_cast<uint32_t>(row.CountA)) &&
         stream->WriteInt32(static_cast<uint32_t>(row.CountB)) && stream->WriteWString(row.Name);
}

bool WriteTMInfoList(const std::vector<TM_INFO_RECORD>& rows, BinaryWriter* stream) {
  return WriteList(rows, stream, WriteTMInfoRecord);
}

bool WriteRecordPageRow(const RecordPageRow& row, BinaryWriter* stream) {
  return stream->WriteInt32(row.Flags) && stream->WriteInt32(row.Stamp) &&
         stream->WriteInt32(row.OwnerId) && stream->WriteInt32(row.RecordId) &&
         stream->WriteInt16(row.Score) && stream->WriteWString(row.Source) &&
         stream->WriteWString(row.Target) && stream->WriteWString(row.Note);
}

bool WriteRecordList(const std::vector<RecordPageRow>& rows, BinaryWriter* stream) {
  return WriteList(rows, stream, WriteRecordPageRow);
}

bool ReadSentenceList(BinaryReader* reader, std::vector<Sentence>* sentences) {
  return ReadList(reader, sentences, kMinSentenceBytes, ReadSentence);
}

bool ReadTextTripleList(BinaryReader* reader, std::vector<TextTriple>* triples) {
  return ReadList(reader, triples, kMinTripleBytes, ReadTextTriple);
}

bool ReadTMInfoList(BinaryReader* reader, std::vector<TM_INFO_RECORD>* rows) {
  return ReadList(reader, rows, kMinTMInfoBytes, ReadTMInfoRecord);
}

bool ReadRecordList(BinaryReader* reader, std::vector<RecordPageRow>* rows) {
  return ReadList(reader, rows, kMinRecordRowBytes, ReadRecordPageRow);
}

bool WriteSentenceList(const std::vector<Sentence>& sentences, BinaryWriter* stream) {
  return WriteList(sentences, stream, WriteSentence);
}

bool WriteTextTripleList(const std::vector<TextTriple>& triples, BinaryWriter* stream) {
  return WriteList(triples, stream, WriteTextTriple);
}

}  // namespace vorn
