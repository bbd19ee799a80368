/*
 * Converts project documents to and from their binary body and counts the unit states that a
 * file's statistics show. Parsing goes from the header words to the segments and then to the
 * units, because a unit's parts are checked against the number of segments already read. Writing
 * follows the same order and applies the same checks to parts, so a body it completes has no empty
 * unit and no dangling index. The functions share no state; what connects them is the body layout
 * and the rule that flags keep 24 bits.
 */
#include "server/module/tmworker/project/project_document.h"

#include <utility>

#include "shared/binary_io.h"

namespace vorn {

namespace {

// Bytes a body needs before its segment count: version, OwnerId, SyncTime
// and the three header words, plus the count's own first byte.
constexpr size_t kMinBodyBytes = 17;
// Bytes a segment needs at least: three u32 words and the first byte of
// the first string.
constexpr size_t kMinSegmentBytes = 13;
// Bytes of one unit part: PartWord and the segment index.
constexpr size_t kPartBytes = 8;

// Checks the minimum size before each segment, so a segment count larger than the body can hold
// fails at the first segment that no longer fits.
bool ReadSegment(BinaryReader& reader, DocSegment* segment) {
  if (reader.remaining() < kMinSegmentBytes) return false;
  if (!reader.ReadInt32(&segment->Flags) || !reader.ReadInt32(&segment->EditorId) ||
      !reader.ReadInt32(&segment->Number)) {
    return false;
  }
  // A stored value of 0xFF000400 becomes 0x00000400, so the top byte never reaches the status
  // tests.
  segment->Flags &= kSegmentFlagMask;
  if (!reader.ReadWString(&segment->Source) || !reader.ReadWString(&segment->Target) ||
      !reader.ReadWString(&segment->Extra) || !reader.ReadBlockList(&segment->SourceBlocks) ||
      !reader.ReadBlockList(&segment->TargetBlocks)) {
    return false;
  }
  return true;
}

bool ReadUnit(BinaryReader& reader, size_t segment_count, DocUnit* unit) {
  uint32_t parts = 0;
  if (!reader.ReadLength(&parts) || parts == 0) return false;
  // Dividing avoids the overflow that parts * 8 could have, and the check keeps a false count from
  // reserving huge memory: with 24 bytes left, 3 parts pass and 4 fail.
  if (reader.remaining() / kPartBytes < parts) return false;
  unit->Parts.reserve(parts);
  for (uint32_t i = 0; i < parts; ++i) {
    UnitPart part;
    // Segment indexes count from 0, so with 5 segments the highest valid index is 4. Later code
    // can index Segments with a parsed part directly.
    if (!reader.ReadInt32(&part.PartWord) || !reader.ReadInt32(&part.Segment) ||
        part.Segment >= segment_count) {
      return false;
    }
    unit->Parts.push_back(part);
  }
  return reader.ReadWString(&unit->Text);
}

}  // namespace

// On failure *pos stays where it was, since it moves only after the whole body has been read.
bool ParseDocument(const uint8_t* data, size_t size, size_t* pos, ProjectDocument* doc) {
  if (*pos > size) return false;
  BinaryReader reader(data + *pos, size - *pos);
  if (reader.remaining() < kMinBodyBytes) return false;
  uint16_t version = 0;
  if (!reader.ReadInt16(&version) || version != kDocumentBodyVersion) {
    return false;
  }
  if (!reader.ReadInt32(&doc->OwnerId) || !reader.ReadInt32(&doc->SyncTime) ||
      !reader.ReadInt16(&doc->HeaderWord1) || !reader.ReadInt16(&doc->HeaderWord2) ||
      !reader.ReadInt16(&doc->HeaderWord3)) {
    return false;
  }

  uint32_t segment_count = 0;
  if (!reader.ReadLength(&segment_count)) return false;
  // Nothing is reserved from the count here; the list grows with the segments actually found, so
  // memory use follows the body and not its claimed length.
  for (uint32_t i = 0; i < segment_count; ++i) {
    DocSegment segment;
    if (!ReadSegment(reader, &segment)) return false;
    doc->Segments.push_back(std::move(segment));
  }

  uint32_t unit_count = 0;
  if (!reader.ReadLength(&unit_count)) return false;
  for (uint32_t i = 0; i < unit_count; ++i) {
    DocUnit unit;
    if (!ReadUnit(reader, doc->Segments.size(), &unit)) return false;
    doc->Units.push_back(std::move(unit));
  }

  uint32_t number = 0;
  // The numbers read from the body are overwritten, which keeps Number equal to index + 1 and
  // SegmentCounter equal to the segment count, 0 for an empty document.
  for (DocSegment& segment : doc->Segments) segment.Number = ++number;
  doc->SegmentCounter = number;
  *pos += reader.position();
  return true;
}

// Output goes straight to the writer, so a false return can leave part of a body behind, which the
// caller has to discard.
bool WriteDocument(const ProjectDocument& doc, BinaryWriter& writer) {
  if (doc.Segments.size() > UINT32_MAX || doc.Units.size() > UINT32_MAX) {
    return false;
  }
  writer.WriteInt16(kDocumentBodyVersion);
  writer.WriteInt32(doc.OwnerId);
  writer.WriteInt32(doc.SyncTime);
  writer.WriteInt16(doc.HeaderWord1);
  writer.WriteInt16(doc.HeaderWord2);
  writer.WriteInt16(doc.HeaderWord3);
  if (!writer.WriteVarInt(static_cast<uint32_t>(doc.Segments.size()))) {
    return false;
  }
  for (const DocSegment& segment : doc.Segments) {
    if (!writer.WriteInt32(segment.Flags & kSegmentFlagMask) ||
        !writer.WriteInt32(segment.EditorId) || !writer.WriteInt32(segment.Number) ||
        !writer.WriteWString(segment.Source) || !writer.WriteWString(segment.Target) ||
        !writer.WriteWString(segment.Extra) || !writer.WriteBlockList(segment.SourceBlocks) ||
        !writer.WriteBlockList(segment.TargetBlocks)) {
      return false;
    }
  }
  if (!writer.WriteVarInt(static_cast<uint32_t>(doc.Units.size()))) {
    return false;
  }
  for (const DocUnit& unit : doc.Units) {
    if (unit.Parts.empty() || unit.Parts.size() > UINT32_MAX) return false;
    if (!writer.WriteVarInt(static_cast<uint32_t>(unit.Parts.size()))) {
      return false;
    }
    for (const UnitPart& part : unit.Parts) {
      // ReadUnit refuses such an index, so writing it would produce a body that cannot be read
      // back.
      if (part.Segment >= doc.Segments.size()) return false;
      if (!writer.WriteInt32(part.PartWord) || !writer.WriteInt32(part.Segment)) {
        return false;
      }
    }
    if (!writer.WriteWString(unit.Text)) return false;
  }
  // The results of the fixed-size header writes are not looked at above, so the writer's own state
  // is asked once at the end.
  return !writer.failed();
}

// The three pointers carry the old values in and the new ones out. For example, three units whose
// first segments have flags 0xC00, 0x800 with a target, and 0x800 without one give units 3,
// translated 2, reviewed 1.
bool CountUnitStates(const ProjectDocument& doc, uint32_t* units, uint32_t* translated,
                     uint32_t* reviewed) {
  uint32_t unit_count = 0;
  uint32_t translated_count = 0;
  uint32_t reviewed_count = 0;
  for (const DocUnit& unit : doc.Units) {
    ++unit_count;
    // A unit without a usable first part still counts in the total, but in neither of the other
    // two.
    if (unit.Parts.empty() || unit.Parts[0].Segment >= doc.Segments.size()) {
      continue;
    }
    const DocSegment& first = doc.Segments[unit.Parts[0].Segment];
    // The first segment stands for the whole unit; later parts do not influence the result.
    if (first.Flags & kSegmentTranslated) {
      ++translated_count;
      if (first.Flags & kSegmentReviewed) ++reviewed_count;
    } else if (!first.Target.empty()) {
      ++translated_count;
    }
  }
  if (unit_count == *units && translated_count == *translated && reviewed_count == *reviewed) {
    return false;
  }
  *units = unit_count;
  *translated = translated_count;
  *reviewed = reviewed_count;
  return true;
}

}  // namespace vorn
