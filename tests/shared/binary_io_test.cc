/*
 * Pins the byte layout and the failure behaviour of a little-endian binary format by writing
 * values, comparing the bytes as hex text and reading them back in the same order. Strings and
 * lists start with a variable-length count, so a reader must know how many bytes a count takes
 * before it can reach the data. Reader and writer each carry an error flag that stays set, so
 * after one failed call the later ones fail too. The file writer gathers the same format in memory
 * and passes it to a callback or a file object, so output is complete after a successful Flush.
 */
#include "shared/binary_io.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "tests/support/hex_text.h"

namespace vorn {
namespace {

// Appending byte by byte keeps zero bytes, at which a plain literal converted to std::string would
// end.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

using test::HexBytes;

TEST(BinaryIoTest, LengthPrefixGoldenBytes) {
  struct Case {
    uint32_t value;
    std::string bytes;
  };
  // Values up to 0x7F take one byte. Up to 0x7FFF they take two, high byte first with its top bit
  // set: 0x1234 gives 0x12 | 0x80 = 92, then 34. Larger values take the marker 80 00 and four
  // little-endian bytes: 70000 is 0x00011170, so 70 11 01 00 follows.
  const Case cases[] = {
      {0, "00"},
      {0x7F, "7F"},
      {0x80, "80 80"},
      {200, "80 C8"},
      {0x1234, "92 34"},
      {0x7FFF, "FF FF"},
      {0x8000, "80 00 00 80 00 00"},
      {70000, "80 00 70 11 01 00"},
      {0xFFFFFFFF, "80 00 FF FF FF FF"},
  };
  for (const Case& c : cases) {
    std::string out;
    BinaryWriter writer(&out);
    ASSERT_TRUE(writer.WriteVarInt(c.value));
    EXPECT_EQ(HexBytes(out), c.bytes) << c.value;

    BinaryReader reader(out);
    // Starts at 1 so that the case for 0 passes only if the reader stores a result.
    uint32_t v = 1;
    ASSERT_TRUE(reader.ReadLength(&v));
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

TEST(BinaryIoTest, ReaderAcceptsLongerForms) {
  struct Case {
    std::string bytes;
    uint32_t value;
  };
  // The reader doesn't insist on the shortest form: 80 05 is (0 << 8) | 5. A zero second byte is a
  // marker only after 80, so 81 00 is simply 0x100.
  const Case cases[] = {
      {Bytes({0x80, 0x05}), 5},
      {Bytes({0x80, 0x00, 0x05, 0x00, 0x00, 0x00}), 5},
      {Bytes({0x80, 0x00, 0x00, 0x00, 0x00, 0x00}), 0},
      {Bytes({0x80, 0x00, 0x34, 0x12, 0x00, 0x00}), 0x1234},
      {Bytes({0x81, 0x00}), 0x100},
  };
  for (const Case& c : cases) {
    BinaryReader reader(c.bytes);
    uint32_t v = 0;
    ASSERT_TRUE(reader.ReadLength(&v)) << HexBytes(c.bytes);
    EXPECT_EQ(v, c.value) << HexBytes(c.bytes);
  }
}

TEST(BinaryIoTest, PrefixCutShortFails) {
  // These stop before the first byte, before the second, right after the 80 00 marker, and one
  // byte short of the marker's four.
  const std::string cases[] = {
      "", Bytes({0x80}), Bytes({0xFF}), Bytes({0x80, 0x00}), Bytes({0x80, 0x00, 0x01, 0x02, 0x03}),
  };
  for (const std::string& bytes : cases) {
    BinaryReader reader(bytes);
    // A failed read must overwrite this 7 with 0, so callers never see a stale length.
    uint32_t v = 7;
    EXPECT_FALSE(reader.ReadLength(&v)) << HexBytes(bytes);
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(reader.failed());
  }
}

TEST(BinaryIoTest, ShortVarIntRefusesValuesThatWouldNotReadBack) {
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(writer.WriteShortVarInt(0x7FFF));
  EXPECT_EQ(HexBytes(out), "FF FF");
  // In the two-byte form 0x8000 would come out as 80 00, which a reader takes for the marker of
  // the four-byte form. The refusal leaves the output untouched.
  EXPECT_FALSE(writer.WriteShortVarInt(0x8000));
  EXPECT_EQ(HexBytes(out), "FF FF");
  EXPECT_FALSE(writer.WriteByte(1));  // the failure is sticky
}

TEST(BinaryIoTest, FixedWidthAndStrings) {
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(writer.WriteByte(0xAB));
  ASSERT_TRUE(writer.WriteInt16(0x1234));
  ASSERT_TRUE(writer.WriteInt32(static_cast<uint32_t>(-2)));
  ASSERT_TRUE(writer.WriteWString(u""));
  // The explicit length of 4 is needed because the literal holds a zero unit; without it the
  // string would end after the first letter.
  ASSERT_TRUE(writer.WriteWString(std::u16string(u"a\0\xD800\xFFFF", 4)));
  ASSERT_TRUE(writer.WriteString("\xE4\xB8\xAD"));
  // The counts differ in meaning: 04 counts 16-bit units and is followed by 8 bytes, while 03
  // counts the bytes of the narrow string.
  EXPECT_EQ(HexBytes(out), "AB 34 12 FE FF FF FF 00 04 61 00 00 00 00 D8 FF FF 03 E4 B8 AD");

  BinaryReader reader(out);
  uint8_t b;
  uint16_t h;
  int32_t i;
  // Preset to a non-empty value to show that reading a zero count clears the target.
  std::u16string empty = u"x", units;
  std::string text;
  ASSERT_TRUE(reader.ReadByte(&b));
  ASSERT_TRUE(reader.ReadInt16(&h));
  ASSERT_TRUE(reader.ReadInt32(&i));
  ASSERT_TRUE(reader.ReadWString(&empty));
  ASSERT_TRUE(reader.ReadWString(&units));
  ASSERT_TRUE(reader.ReadString(&text));
  EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(h, 0x1234);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(empty, u"");
  // Unpaired surrogates and zero units are carried, not validated.
  EXPECT_EQ(units, std::u16string(u"a\0\xD800\xFFFF", 4));
  EXPECT_EQ(text, "\xE4\xB8\xAD");
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(BinaryIoTest, StringCutShortLeavesTargetEmpty) {
  // Announces 3 units, holds 2.5.
  const std::string bytes = Bytes({0x03, 0x61, 0x00, 0x62, 0x00, 0x63});
  BinaryReader reader(bytes);
  std::u16string s = u"old";
  EXPECT_FALSE(reader.ReadWString(&s));
  // Nothing partial is delivered, not even the two units that arrived whole. Lists differ: they
  // keep the elements read before the cut.
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(reader.failed());
}

TEST(BinaryIoTest, HugeCountsFailWithoutReservingMemory) {
  // Each announces about 4 G elements or units over a 6-byte buffer; a
  // reader that reserved from the count would abort here.
  const std::string huge = Bytes({0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  {
    BinaryReader reader(huge);
    std::u16string s;
    EXPECT_FALSE(reader.ReadWString(&s));
  }
  {
    BinaryReader reader(huge);
    std::string s;
    EXPECT_FALSE(reader.ReadString(&s));
  }
  {
    BinaryReader reader(huge);
    StringList list;
    EXPECT_FALSE(reader.ReadStringList(&list));
    EXPECT_TRUE(list.empty());
    // Bounds the allocation as well as the size, since a large reserve would leave the list empty
    // yet still hold the memory.
    EXPECT_LT(list.capacity(), 16u);
  }
  {
    BinaryReader reader(huge);
    PairList list;
    EXPECT_FALSE(reader.ReadPairList(&list));
    EXPECT_LT(list.capacity(), 16u);
  }
  {
    BinaryReader reader(huge);
    BlockList list;
    EXPECT_FALSE(reader.ReadBlockList(&list));
    EXPECT_LT(list.capacity(), 16u);
  }
}

TEST(BinaryIoTest, StringListCutInItsThirdStringKeepsTheFirstTwo) {
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(writer.WriteStringList({u"ab", u"", u"cde"}));
  EXPECT_EQ(HexBytes(out), "03 02 61 00 62 00 00 03 63 00 64 00 65 00");
  // Leaves the third string 5 of its 6 bytes. The first two must survive, and the old content of
  // the target must be gone.
  out.pop_back();

  BinaryReader reader(out);
  StringList list = {u"old"};
  EXPECT_FALSE(reader.ReadStringList(&list));
  EXPECT_EQ(list, (StringList{u"ab", u""}));
}

TEST(BinaryIoTest, PairAndBlockLists) {
  std::string out;
  BinaryWriter writer(&out);
  // A pair is two 32-bit numbers, so 0x01020304 appears as 04 03 02 01. A block is 16 raw bytes in
  // index order, and an empty list is the single count byte 00.
  ASSERT_TRUE(writer.WritePairList({{1, 2}, {0x01020304, 0xFFFFFFFF}}));
  Block16 block;
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(writer.WriteBlockList({block}));
  ASSERT_TRUE(writer.WritePairList({}));
  EXPECT_EQ(HexBytes(out),
            "02 01 00 00 00 02 00 00 00 04 03 02 01 FF FF FF FF "
            "01 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00");

  BinaryReader reader(out);
  PairList pairs;
  BlockList blocks;
  PairList empty = {{9, 9}};
  ASSERT_TRUE(reader.ReadPairList(&pairs));
  ASSERT_TRUE(reader.ReadBlockList(&blocks));
  ASSERT_TRUE(reader.ReadPairList(&empty));
  EXPECT_EQ(pairs, (PairList{{1, 2}, {0x01020304, 0xFFFFFFFF}}));
  EXPECT_EQ(blocks, BlockList{block});
  EXPECT_TRUE(empty.empty());

  // A pair list whose second pair is cut short keeps the first.
  std::string cut = out.substr(0, 1 + 8 + 6);
  // The cut keeps 15 bytes: the count, one pair of 8 and 6 bytes of the next. The target still
  // holds two pairs from the read above, so the result also shows that they are replaced.
  BinaryReader cut_reader(cut);
  EXPECT_FALSE(cut_reader.ReadPairList(&pairs));
  EXPECT_EQ(pairs, (PairList{{1, 2}}));
}

TEST(BinaryIoTest, ErrorFlagIsSticky) {
  const std::string bytes = Bytes({0x05, 0x01, 0x02, 0x03, 0x04});
  BinaryReader reader(bytes);
  std::u16string s;
  EXPECT_FALSE(reader.ReadWString(&s));  // 5 units announced, 4 bytes left
  // The count byte is consumed but the units are not. The four bytes left would satisfy the next
  // ReadInt32, so its failure can come only from the flag.
  ASSERT_EQ(reader.remaining(), 4u);
  uint32_t v = 9;
  EXPECT_FALSE(reader.ReadInt32(&v));
  EXPECT_EQ(v, 0u);
  uint8_t raw[4];
  EXPECT_EQ(reader.ReadBytes(4, raw), 0u);
  uint32_t len;
  EXPECT_FALSE(reader.ReadLength(&len));
}

TEST(BinaryIoTest, ReadBytesIsAllOrNothing) {
  const std::string bytes = Bytes({1, 2, 3});
  BinaryReader reader(bytes);
  uint8_t out[4] = {0, 0, 0, 0};
  EXPECT_EQ(reader.ReadBytes(2, out), 2u);
  EXPECT_EQ(out[1], 2);
  // One byte is left, so asking for two returns 0 and out[0] keeps its 1 instead of becoming 3.
  EXPECT_EQ(reader.ReadBytes(2, out), 0u);
  EXPECT_EQ(out[0], 1);  // nothing copied
  EXPECT_TRUE(reader.failed());
}

TEST(BinaryIoTest, FileWriterGathersChunksAndStopsAfterAFailure) {
  std::string file;
  int calls = 0;
  BinaryFileWriter writer([&](const void* data, size_t size) {
    ++calls;
    file.append(static_cast<const char*>(data), size);
    return true;
  });
  // Each unit takes two bytes, so the text alone is twice kChunkBytes and cannot fit in one chunk.
  std::u16string long_text(BinaryFileWriter::kChunkBytes, u'x');
  ASSERT_TRUE(writer.WriteWString(long_text));
  ASSERT_TRUE(writer.WriteInt32(7));
  ASSERT_TRUE(writer.Flush());
  EXPECT_LE(calls, 4);
  BinaryReader reader(file);
  std::u16string back;
  uint32_t seven;
  ASSERT_TRUE(reader.ReadWString(&back));
  ASSERT_TRUE(reader.ReadInt32(&seven));
  EXPECT_EQ(back, long_text);
  EXPECT_EQ(seven, 7u);

  int failing_calls = 0;
  BinaryFileWriter failing([&](const void*, size_t) {
    ++failing_calls;
    return false;
  });
  EXPECT_TRUE(failing.WriteInt32(1));  // still gathered in memory
  EXPECT_FALSE(failing.Flush());
  EXPECT_FALSE(failing.WriteInt32(2));
  EXPECT_FALSE(failing.Flush());
  // The sink is not called again after it has returned false, even by the second Flush.
  EXPECT_EQ(failing_calls, 1);
}

TEST(BinaryIoTest, FileWriterOverARealFile) {
  std::string folder;
  ASSERT_TRUE(MakeTempFolder("/tmp/vorn-binio-", &folder));
  std::string path = folder + "/list.bin";
  {
    CSafeFileWriter file;
    ASSERT_TRUE(file.Open(path));
    BinaryFileWriter writer(&file);
    ASSERT_TRUE(writer.WriteStringList({u"\x4E2D\x6587", u"b"}));
    // Flush must come before Commit: small writes may still sit in the writer's memory, and the
    // file object can commit only what it has been given.
    ASSERT_TRUE(writer.Flush());
    ASSERT_TRUE(file.Commit());
  }
  std::string contents;
  ASSERT_TRUE(ReadFileToString(path, &contents));
  EXPECT_EQ(HexBytes(contents), "02 02 2D 4E 87 65 01 62 00");
  RemoveTree(folder);
}

}  // namespace
}  // namespace vorn
