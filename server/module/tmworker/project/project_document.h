// A project file's working content: its text cut into segments (source,
// target, a third text, status flags) and grouped into units that give the
// order and layout of the segments. The worker keeps one shared document per
// project file and one private copy per user who works on a copy of their
// own; clients fetch documents and send them back as bodies (below).
//
// Document body, all integers little-endian, lengths, strings and lists in
// the length-prefixed encoding of shared/binary_io.h:
//
//   u16   version 256 (bytes 00 01)
//   u32   OwnerId
//   u32   SyncTime (packed time)
//   u16   HeaderWord1, u16 HeaderWord2, u16 HeaderWord3
//   len   number of segments, then per segment:
//           u32 Flags (low 24 bits), u32 EditorId, u32 Number,
//           Source, Target, Extra (UTF-16 strings),
//           SourceBlocks, TargetBlocks (counted lists of 16-byte blocks)
//   len   number of units, then per unit:
//           a counted list of (u32 PartWord, u32 segment index), the index
//           counting the segments above from 0; then Text (UTF-16 string)
//
// Example: the empty document of owner 0 is
//   00 01  00 00 00 00  00 00 00 00  00 00 00 00 00 00  00  00
//
// A document is owned by whoever holds it (a CDataFileManager for the shared
// document and the copies, a request for uploaded and answered documents).
// It has no lock of its own: the owner serialises access.

#ifndef VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_DOCUMENT_H_
#define VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/binary_io.h"

namespace vorn {

// Segment status bits (DocSegment::Flags).
// Set by a client on the segments it changed; never in a document that the
// worker hands out.
constexpr uint32_t kSegmentChanged = 0x1;
// Client marks that a synchronisation of the shared document clears.
constexpr uint32_t kSegmentClientMarks = 0x300;
// Confirmed as translated.
constexpr uint32_t kSegmentTranslated = 0x400;
// Reviewed; counts only in the shared document.
constexpr uint32_t kSegmentReviewed = 0x800;
// The bits that decide whether two documents differ.
constexpr uint32_t kSegmentStatusBits = 0xF00;
// Cleared together with a withheld target.
constexpr uint32_t kSegmentWithheldBits = 0x700;
// Flags keep only their low 24 bits, on reading and on writing.
constexpr uint32_t kSegmentFlagMask = 0x00FFFFFF;

constexpr uint16_t kDocumentBodyVersion = 256;

// One inline record of a source or target text, carried as raw bytes.
using DocBlock = Block16;

struct DocSegment {
  uint32_t Flags = 0;
  uint32_t EditorId = 0;  // user whose document last supplied the segment
  std::u16string Source;
  std::u16string Target;
  std::u16string Extra;
  std::vector<DocBlock> SourceBlocks;
  std::vector<DocBlock> TargetBlocks;
  uint32_t Number = 0;  // 1 for the first segment; renumbered on every read
  // In memory only, set by ComputeSourceOffsets (document_merge.h): UTF-16
  // units of Source before this segment and in it. 64-bit so that no
  // document, however it repeats its segments, can wrap them.
  uint64_t SourceOffset = 0;
  uint64_t SourceLength = 0;
};

// One segment of a unit: a carried word and the index of the segment in the
// document's Segments.
struct UnitPart {
  uint32_t PartWord = 0;
  uint32_t Segment = 0;
};

struct DocUnit {
  std::vector<UnitPart> Parts;  // never empty in a valid document
  std::u16string Text;
  // In memory only (ComputeSourceOffsets).
  uint64_t SourceOffset = 0;
  uint64_t SourceLength = 0;
};

struct ProjectDocument {
  uint32_t SyncTime = 0;  // packed time of the synchronisation that made it
  uint16_t HeaderWord1 = 0;
  uint16_t HeaderWord2 = 0;
  uint16_t HeaderWord3 = 0;
  uint32_t OwnerId = 0;         // 0 for the shared document
  uint32_t SegmentCounter = 0;  // Number of the last segment
  std::vector<DocSegment> Segments;
  std::vector<DocUnit> Units;
};

// Reads one body at `data + *pos` (at most `size - *pos` bytes) into `doc`,
// which must be empty, and advances *pos past it. Segments are numbered
// 1, 2, 3 whatever numbers the body holds. False when the body is cut short,
// has another version, a unit without parts or a part naming a segment that
// is not there; `doc` then holds a partial document to be discarded.
bool ParseDocument(const uint8_t* data, size_t size, size_t* pos, ProjectDocument* doc);

// Appends one body (to a reply payload, or to a file through
// BinaryFileWriter). False when a unit has no parts or names a segment that
// is not in the document, or when the writer fails.
bool WriteDocument(const ProjectDocument& doc, BinaryWriter& writer);

// The statistics of a project file: every unit counts in `units`; a unit
// whose first segment has kSegmentTranslated, or lacks it but has a target,
// counts as translated; one with kSegmentTranslated and kSegmentReviewed
// also as reviewed. Returns false when the three results equal the values
// passed in; otherwise stores them and returns true.
bool CountUnitStates(const ProjectDocument& doc, uint32_t* units, uint32_t* translated,
                     uint32_t* reviewed);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_PROJECT_PROJECT_DOCUMENT_H_
