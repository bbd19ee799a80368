/*
 * Pins down the bytes that BinaryWriter gives a FileInfo and how BinaryReader takes them back. A
 * hand-filled sample is written and compared with literal bytes, then whole lists pass through
 * writer and reader. Cut and false input follows, where the output vector matters as much as the
 * result: a failed read still leaves the records that were complete.
 */
#include "shared/file_info.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shared/binary_io.h"

namespace vorn {
namespace {

// Works from the highest offset down, so the byte at offset ends up lowest: 44 00 00 00 gives
// 0x44. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the rest.
uint32_t U32At(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return v;
}

// Every number is distinct, so two fields swapped on the wire cannot pass the offset check.
FileInfo Sample() {
  FileInfo info;
  info.Reserved = 0x11;
  info.HeaderSize = 0x22;
  info.FileId = 0x33;
  info.ProjectId = 0x44;
  info.UserId = 0x55;
  info.UploadTime = 0x66;
  info.DataSize = 0x77;
  info.UnitCount = 0x88;
  info.TranslatedCount = 0x99;
  info.ReviewedCount = 0xAA;
  info.Revision = 0xBB;
  info.Name = u"n";
  info.Key = u"key";
  info.Note = u"";
  return info;
}

TEST(FileInfoTest, WireOrderPutsRevisionEighth) {
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(writer.WriteFileInfo(Sample()));

  struct Field {
    size_t offset;
    uint32_t value;
  };
  const Field fields[] = {
      {0, 0x11},  {4, 0x22},  {8, 0x33},  {12, 0x44}, {16, 0x55}, {20, 0x66},
      {24, 0x77}, {28, 0xBB}, {32, 0x88}, {36, 0x99}, {40, 0xAA},
  };
  ASSERT_GE(out.size(), kFileInfoFixedBytes);
  for (const Field& f : fields) {
    EXPECT_EQ(U32At(out, f.offset), f.value) << "offset " << f.offset;
  }
  // Name "n", Key "key", Note "", no assignments.
  EXPECT_EQ(out.substr(44), std::string("\x01n\0\x03k\0e\0y\0\0\0", 12));
}

TEST(FileInfoTest, AssignmentsEndTheRecord) {
  FileInfo info;
  std::string none;
  BinaryWriter none_writer(&none);
  ASSERT_TRUE(none_writer.WriteFileInfo(info));
  // Eleven words take 44 bytes, the three empty texts one zero byte each, and the empty assignment
  // count the last one.
  EXPECT_EQ(none.size(), 48u);
  EXPECT_EQ(none.back(), '\0');

  info.Assignments = {{kFileTaskShared, 7}, {kFileTaskOwnCopy, 0x01020304}};
  std::string two;
  BinaryWriter two_writer(&two);
  ASSERT_TRUE(two_writer.WriteFileInfo(info));
  ASSERT_EQ(two.size(), 47u + 1 + 16);
  EXPECT_EQ(two.substr(47), std::string("\x02"
                                        "\x01\0\0\0\x07\0\0\0"
                                        "\0\0\0\0\x04\x03\x02\x01",
                                        17));
}

TEST(FileInfoTest, ListRoundTrip) {
  std::vector<FileInfo> list = {Sample(), FileInfo{}, Sample()};
  list[2].Assignments = {{1, 2}};
  list[2].Note = u"\x6CE8";
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(writer.WriteFileInfoList(list));
  EXPECT_EQ(out[0], '\x03');

  BinaryReader reader(out);
  std::vector<FileInfo> back;
  ASSERT_TRUE(reader.ReadFileInfoList(&back));
  EXPECT_EQ(back, list);
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(FileInfoTest, ListCutShortKeepsTheCompleteRecords) {
  std::vector<FileInfo> list = {Sample(), Sample(), Sample()};
  std::string out;
  BinaryWriter writer(&out);
  ASSERT_TRUE(writer.WriteFileInfoList(list));

  // Every cut inside the third record keeps exactly two records.
  size_t record = (out.size() - 1) / 3;
  // The count takes 1 byte and each record 56, so the cuts run from 113, which leaves nothing of
  // the third record, to 168.
  for (size_t cut = 1 + 2 * record; cut < out.size(); ++cut) {
    BinaryReader reader(out.data(), cut);
    std::vector<FileInfo> back;
    EXPECT_FALSE(reader.ReadFileInfoList(&back)) << cut;
    EXPECT_EQ(back.size(), 2u) << cut;
  }
}

TEST(FileInfoTest, HugeCountOverFewBytesFailsCheaply) {
  const std::string bytes("\x80\x00\xFF\xFF\xFF\x7F", 6);
  BinaryReader reader(bytes);
  std::vector<FileInfo> list = {Sample()};
  // Six bytes are fewer than the 48 of the smallest record, so the list must end empty, without
  // the entry it held before. The capacity bound catches a reader that reserves room by the count
  // alone.
  EXPECT_FALSE(reader.ReadFileInfoList(&list));
  EXPECT_TRUE(list.empty());
  EXPECT_LT(list.capacity(), 4u);
}

}  // namespace
}  // namespace vorn
