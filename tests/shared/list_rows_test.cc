/*
 * Fixes the wire form of the list rows shared by writer and reader. Each list is a count followed
 * by its rows; numbers are little-endian, and each text is a count of UTF-16 units followed by two
 * bytes per unit. Golden bytes pin the layout, and reading them back checks the other direction.
 * Short or false input must fail, yet sentences completed before the cut stay in the output.
 */
#include "shared/list_rows.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shared/binary_io.h"
#include "tests/support/hex_text.h"

namespace vorn {
namespace {

using test::HexBytes;

TEST(ListRowsTest, EmptyListsAreOneZeroByte) {
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(WriteTMInfoList({}, &writer));
  ASSERT_TRUE(WriteRecordList({}, &writer));
  // Both writers append to the same string, so each list contributes one of the two zero bytes.
  EXPECT_EQ(HexBytes(out), "00 00");
}

TEST(ListRowsTest, MemoryListRowGoldenBytes) {
  TM_INFO_RECORD row;
  row.LanguagePair = (0 << 16) | 1;
  row.CountA = 30;
  row.CountB = 12;
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(WriteTMInfoList({row}, &writer));
  // One count byte, then a row of four 4-byte numbers and the zero prefix of its empty Name.
  ASSERT_EQ(out.size(), 1u + 17u);
  EXPECT_EQ(HexBytes(out), "01 00 00 00 00 01 00 00 00 1E 00 00 00 0C 00 00 00 00");

  BinaryReader reader(out);
  std::vector<TM_INFO_RECORD> back;
  ASSERT_TRUE(ReadTMInfoList(&reader, &back));
  EXPECT_EQ(back, std::vector<TM_INFO_RECORD>{row});
}

TEST(ListRowsTest, MountedFileRowCarriesItsPath) {
  TM_INFO_RECORD row{0, (1 << 16) | 0, 5, 0, u"/data/\x8BB0\x5FC6.vtm"};
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(WriteTMInfoRecord(row, &writer));
  // The prefix 0C counts units, not bytes: 6 for "/data/", 2 for the two wide characters and 4 for
  // ".vtm". 2F is the low byte of the first slash.
  EXPECT_EQ(HexBytes(out.substr(0, 18)), "00 00 00 00 00 00 01 00 05 00 00 00 00 00 00 00 0C 2F");
  // WriteTMInfoRecord writes a bare row, so the list count of 1 has to be put in front before
  // ReadTMInfoList can take it.
  std::string list = std::string("\x01", 1) + out;
  BinaryReader reader(list);
  std::vector<TM_INFO_RECORD> back;
  ASSERT_TRUE(ReadTMInfoList(&reader, &back));
  EXPECT_EQ(back[0].Name, row.Name);
}

TEST(ListRowsTest, RecordPageRowGoldenBytes) {
  RecordPageRow empty;
  std::string one;
  BinaryWriter one_writer(&one);
  ASSERT_TRUE(WriteRecordPageRow(empty, &one_writer));
  // Four 4-byte numbers and one 2-byte number make 18, and three empty texts add a byte each.
  EXPECT_EQ(one.size(), 21u);

  RecordPageRow row{0x01000002, 0x0962DB5E, 7, 0x1234, 10000, u"a", u"\x4E2D", u""};
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(WriteRecordList({row, empty}, &writer));
  // 10 27 is 10000 (0x2710) in two bytes; the four numbers before it take four bytes each. The
  // texts then need 3, 3 and 1 bytes, which brings the row to 25.
  EXPECT_EQ(HexBytes(out.substr(0, 1 + 25)),
            "02 02 00 00 01 5E DB 62 09 07 00 00 00 34 12 00 00 10 27 "
            "01 61 00 01 2D 4E 00");
  EXPECT_EQ(out.size(), 1u + 25u + 21u);

  BinaryReader reader(out);
  std::vector<RecordPageRow> back;
  ASSERT_TRUE(ReadRecordList(&reader, &back));
  EXPECT_EQ(back, (std::vector<RecordPageRow>{row, empty}));
}

TEST(ListRowsTest, SentenceListCutShortKeepsCompleteSentences) {
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(WriteSentenceList({{1, u"one"}, {2, u"two"}, {3, u"three"}}, &writer));

  // Every cut inside the third sentence (in its id, its prefix or its
  // units) gives false with the first two.
  size_t third = 1 + 2 * (4 + 1 + 6);
  // The third sentence starts at 23 and the list ends at 38, so the first cut leaves none of it
  // and the last cut drops one byte.
  for (size_t cut = third; cut < out.size(); ++cut) {
    BinaryReader reader(out.data(), cut);
    // The old entry shows that the reader replaces the list instead of adding to it, even when it
    // fails.
    std::vector<Sentence> sentences = {{9, u"old"}};
    EXPECT_FALSE(ReadSentenceList(&reader, &sentences)) << cut;
    EXPECT_EQ(sentences, (std::vector<Sentence>{{1, u"one"}, {2, u"two"}})) << cut;
  }

  BinaryReader whole(out);
  std::vector<Sentence> sentences;
  ASSERT_TRUE(ReadSentenceList(&whole, &sentences));
  EXPECT_EQ(sentences.size(), 3u);
  EXPECT_EQ(sentences[2].Text, u"three");
}

TEST(ListRowsTest, TextTripleList) {
  std::vector<TextTriple> triples = {{u"s", u"t", u"n"}, {u"", u"", u""}};
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(WriteTextTripleList(triples, &writer));
  EXPECT_EQ(HexBytes(out), "02 01 73 00 01 74 00 01 6E 00 00 00 00");

  BinaryReader reader(out);
  std::vector<TextTriple> back;
  ASSERT_TRUE(ReadTextTripleList(&reader, &back));
  EXPECT_EQ(back, triples);

  // A count of 0 is an empty list, whatever follows.
  const std::string zero("\x00\x05\x61\x00", 4);
  BinaryReader zero_reader(zero);
  back = triples;
  EXPECT_TRUE(ReadTextTripleList(&zero_reader, &back));
  EXPECT_TRUE(back.empty());
  // Only the count is consumed, so a caller can go on reading at the 05 that follows.
  EXPECT_EQ(zero_reader.position(), 1u);

  // A missing or cut count fails.
  BinaryReader none(std::string_view{});
  EXPECT_FALSE(ReadTextTripleList(&none, &back));
  EXPECT_TRUE(back.empty());
}

TEST(ListRowsTest, HugeCountsDoNotReserve) {
  // The first six bytes are a huge count; the other five hold one whole sentence, id 1 with an
  // empty text. The reader must store that one and fail on the next, with its capacity growing by
  // rows read and not by the count.
  const std::string bytes("\x80\x00\xFF\xFF\xFF\xFF\x01\x00\x00\x00\x00", 11);
  {
    BinaryReader reader(bytes);
    std::vector<Sentence> sentences;
    EXPECT_FALSE(ReadSentenceList(&reader, &sentences));
    EXPECT_EQ(sentences.size(), 1u);
    EXPECT_LT(sentences.capacity(), 8u);
  }
  {
    BinaryReader reader(bytes);
    std::vector<TextTriple> triples;
    EXPECT_FALSE(ReadTextTripleList(&reader, &triples));
    EXPECT_LT(triples.capacity(), 8u);
  }
}

}  // namespace
}  // namespace vorn
