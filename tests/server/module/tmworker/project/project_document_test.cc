/*
 * Pins down the byte form of one project document and what reading, writing and counting accept. A
 * golden document is built by hand, written, compared with a literal hex dump and parsed back; the
 * damage cases then change chosen offsets of those same bytes, so a change in the layout moves
 * them too. The remaining cases spell their documents in the fixture's short language and check
 * how far a parse advances, how segments are renumbered, which units cannot be written and how
 * units are counted.
 */
#include "server/module/tmworker/project/project_document.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/binary_io.h"
#include "tests/server/module/tmworker/project/document_test_fixture.h"
#include "tests/support/hex_text.h"

namespace vorn {
namespace {

using testing_docs::Doc;
using testing_docs::DocText;
using testing_docs::DocumentBytes;

using test::HexBytes;

// Sets the position to 0 first, so it reads the body at the front of `bytes`; the test with two
// bodies calls ParseDocument itself to carry the position on.
bool Parse(const std::string& bytes, ProjectDocument* doc, size_t* pos) {
  *pos = 0;
  return ParseDocument(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), pos, doc);
}

// Gives neighbouring fields different values, so that two swapped fields show in the bytes. The
// target and the second block list stay empty to show that each is still written, as a single 0
// byte.
ProjectDocument GoldenDocument() {
  ProjectDocument doc;
  doc.OwnerId = 5;
  doc.SyncTime = 0x0962DB5E;
  doc.HeaderWord1 = 1;
  doc.HeaderWord2 = 2;
  doc.HeaderWord3 = 3;
  DocSegment segment;
  segment.Flags = 0xFF000C00;  // the top byte is never written
  segment.EditorId = 7;
  segment.Number = 1;
  segment.Source = std::u16string(u"ab");
  segment.Extra = std::u16string(u"x");
  DocBlock block;
  for (uint8_t i = 0; i < 16; ++i) block[i] = i;
  segment.SourceBlocks.push_back(block);
  doc.Segments.push_back(segment);
  doc.Units.push_back({{{0x11, 0}}, u"t", 0, 0});
  return doc;
}

constexpr char kGoldenBody[] =
    "00 01 05 00 00 00 5E DB 62 09 01 00 02 00 03 00 "        // head
    "01 "                                                     // 1 segment
    "00 0C 00 00 07 00 00 00 01 00 00 00 "                    // flags, editor, number
    "02 61 00 62 00 00 01 78 00 "                             // "ab", "", "x"
    "01 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 "  // blocks
    "01 01 11 00 00 00 00 00 00 00 01 74 00";                 // 1 unit

TEST(ProjectDocumentTest, GoldenBody) {
  const std::string bytes = DocumentBytes(GoldenDocument());
  EXPECT_EQ(HexBytes(bytes), kGoldenBody);

  ProjectDocument back;
  size_t pos = 0;
  ASSERT_TRUE(Parse(bytes, &back, &pos));
  EXPECT_EQ(pos, bytes.size());
  EXPECT_EQ(back.OwnerId, 5u);
  EXPECT_EQ(back.SyncTime, 0x0962DB5Eu);
  EXPECT_EQ(back.HeaderWord3, 3);
  ASSERT_EQ(back.Segments.size(), 1u);
  // 0xFF000C00 went in: the top byte is written as 0, and the bits 0x400 and 0x800 come back.
  EXPECT_EQ(back.Segments[0].Flags, 0xC00u);
  EXPECT_EQ(back.Segments[0].SourceBlocks.size(), 1u);
  EXPECT_EQ(back.Segments[0].Extra, u"x");
  EXPECT_EQ(back.Units[0].Parts[0].PartWord, 0x11u);
  EXPECT_EQ(back.Units[0].Text, u"t");
  EXPECT_EQ(DocumentBytes(back), bytes);
}

TEST(ProjectDocumentTest, EmptyDocumentAndRenumbering) {
  ProjectDocument empty;
  const std::string bytes = DocumentBytes(empty);
  // 18 bytes: the 16-byte head, then a segment count and a unit count of 0.
  EXPECT_EQ(HexBytes(bytes), "00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  ProjectDocument back;
  size_t pos = 0;
  ASSERT_TRUE(Parse(bytes, &back, &pos));
  EXPECT_TRUE(back.Segments.empty());
  EXPECT_TRUE(back.Units.empty());

  ProjectDocument numbered = Doc("a b c");
  // The numbers 7, 3, 9 have gaps and are out of order; they must come back as 1, 2, 3, by
  // position in the list.
  numbered.Segments[0].Number = 7;
  numbered.Segments[1].Number = 3;
  numbered.Segments[2].Number = 9;
  ProjectDocument renumbered;
  ASSERT_TRUE(Parse(DocumentBytes(numbered), &renumbered, &pos));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(renumbered.Segments[i].Number, i + 1);
  }
  EXPECT_EQ(renumbered.SegmentCounter, 3u);
}

TEST(ProjectDocumentTest, ParseAdvancesOverOneBodyOnly) {
  const std::string one = DocumentBytes(Doc("a=A! b"));
  const std::string two = one + DocumentBytes(Doc("c"));
  ProjectDocument first;
  ProjectDocument second;
  size_t pos = 0;
  ASSERT_TRUE(
      ParseDocument(reinterpret_cast<const uint8_t*>(two.data()), two.size(), &pos, &first));
  // The position is both input and output. It must stop exactly at the second body, because the
  // next call starts there.
  EXPECT_EQ(pos, one.size());
  ASSERT_TRUE(
      ParseDocument(reinterpret_cast<const uint8_t*>(two.data()), two.size(), &pos, &second));
  EXPECT_EQ(pos, two.size());
  EXPECT_EQ(DocText(first), "a=A! b");
  EXPECT_EQ(DocText(second), "c");
}

TEST(ProjectDocumentTest, DamagedBodiesFail) {
  const std::string good = DocumentBytes(GoldenDocument());
  // Offsets in the golden body: the segment count at 16, the first string
  // at 29, the unit count at 56, the unit's part count at 57 and its
  // segment index at 62.
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string version = good;
  version[0] = 1;
  // Keeps the bytes through the unit count, then adds a part count of 0 and the text "t", so that
  // only the parts are missing.
  std::string no_parts = good.substr(0, 57) + std::string("\x00\x01\x74\x00", 4);
  std::string index_equal = good;
  index_equal[62] = 1;  // one segment: index 1 names nothing
  std::string more_segments = good;
  more_segments[16] = 2;
  std::string long_string = good;
  long_string[29] = 0x7F;  // "ab" claims 127 units
  // The last four bytes hold the count, low byte first: 0x7FFFFFFF, with no segment behind it.
  std::string huge_count = good.substr(0, 16) + std::string("\x80\x00\xFF\xFF\xFF\x7F", 6);
  const Case cases[] = {
      {"head only", good.substr(0, 16)},
      {"version 257", version},
      {"a unit with no parts", no_parts},
      {"a part index equal to the segment count", index_equal},
      {"more segments announced than present", more_segments},
      {"a string longer than the body", long_string},
      {"a segment count of two billion", huge_count},
  };
  for (const Case& c : cases) {
    ProjectDocument doc;
    size_t pos = 0;
    EXPECT_FALSE(Parse(c.bytes, &doc, &pos)) << c.name;
  }
  // The body has 69 bytes, so this tries the prefixes of 0 to 68 bytes. The unit's text comes
  // last, so even one lost byte leaves a field incomplete.
  for (size_t n = 0; n < good.size(); ++n) {
    ProjectDocument doc;
    size_t pos = 0;
    EXPECT_FALSE(Parse(good.substr(0, n), &doc, &pos)) << "prefix " << n;
  }
}

TEST(ProjectDocumentTest, WriteRefusesUnitsWithoutValidParts) {
  ProjectDocument no_parts = Doc("a");
  no_parts.Units.push_back(DocUnit{});
  ProjectDocument bad_index = Doc("a");
  // The document has one segment, so 0 is the only valid index.
  bad_index.Units[0].Parts[0].Segment = 1;
  std::string bytes;
  BinaryWriter writer(&bytes);
  EXPECT_FALSE(WriteDocument(no_parts, writer));
  EXPECT_FALSE(WriteDocument(bad_index, writer));
}

TEST(ProjectDocumentTest, CountUnitStates) {
  const ProjectDocument doc = Doc("a=A b! c=C!# d=D# e f+g=G!");
  uint32_t units = 0;
  uint32_t translated = 0;
  uint32_t reviewed = 0;
  ASSERT_TRUE(CountUnitStates(doc, &units, &translated, &reviewed));
  // a: target; b: 0x400; c: 0x400 and 0x800; d: target, 0x800 alone does
  // not review; e: nothing; f: its first segment decides.
  EXPECT_EQ(units, 6u);
  EXPECT_EQ(translated, 4u);
  EXPECT_EQ(reviewed, 1u);
  // The result tells whether a count changed: the first call turned three zeros into 6, 4 and 1,
  // the second finds them already there.
  EXPECT_FALSE(CountUnitStates(doc, &units, &translated, &reviewed));
}

}  // namespace
}  // namespace vorn
