// Every decoder of the shared encodings is fed cut and damaged copies of
// valid input. Each copy lies in a heap block of exactly its size, so a
// read past the end shows under AddressSanitizer; without it the test
// still checks that damaged input fails cleanly and never grows a list
// beyond what its bytes can hold.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shared/binary_io.h"
#include "shared/file_info.h"
#include "shared/list_rows.h"
#include "shared/query_string.h"

namespace vorn {
namespace {

// Runs every decoder over `bytes` and returns how many succeeded.
int DecodeAll(const std::string& bytes) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  const uint8_t* data = exact.get();
  const size_t size = bytes.size();
  int ok = 0;

  {
    BinaryReader reader(data, size);
    std::vector<FileInfo> list;
    ok += reader.ReadFileInfoList(&list);
    EXPECT_LE(list.size() * 48, size);
  }
  {
    BinaryReader reader(data, size);
    std::vector<RecordPageRow> rows;
    ok += ReadRecordList(&reader, &rows);
    EXPECT_LE(rows.size() * 21, size);
  }
  {
    BinaryReader reader(data, size);
    std::vector<TM_INFO_RECORD> rows;
    ok += ReadTMInfoList(&reader, &rows);
    EXPECT_LE(rows.size() * 17, size);
  }
  {
    BinaryReader reader(data, size);
    std::vector<Sentence> sentences;
    ok += ReadSentenceList(&reader, &sentences);
    EXPECT_LE(sentences.size() * 5, size);
  }
  {
    BinaryReader reader(data, size);
    std::vector<TextTriple> triples;
    ok += ReadTextTripleList(&reader, &triples);
    EXPECT_LE(triples.size() * 3, size);
  }
  {
    BinaryReader reader(data, size);
    StringList strings;
    PairList pairs;
    BlockList blocks;
    std::string text;
    ok += reader.ReadStringList(&strings) && reader.ReadPairList(&pairs) &&
          reader.ReadBlockList(&blocks) && reader.ReadString(&text);
    EXPECT_LE(reader.position(), size);
  }
  {
    QueryParamList params;
    ParseQueryString(&params, std::string_view(reinterpret_cast<const char*>(data), size));
    EXPECT_LE(params.size(), size / 2 + 1);
  }
  return ok;
}

std::string ValidSample() {
  std::string out;
  BinaryWriter writer(&out);
  FileInfo info;
  info.Name = u"name";
  info.Key = u"k";
  info.Assignments = {{1, 2}, {0, 3}};
  EXPECT_TRUE(writer.WriteFileInfoList({info, info}));
  RecordPageRow row{1, 2, 3, 4, 5, u"src", u"tgt", u"n"};
  EXPECT_TRUE(WriteRecordList({row, row}, &writer));
  EXPECT_TRUE(writer.WriteVarInt(0x9000));
  EXPECT_TRUE(writer.WriteWString(u"tail"));
  return out;
}

// One valid encoding per decoder, and that decoder over bytes held in a
// heap block of exactly their size.
struct Encoding {
  const char* name;
  std::string bytes;
  bool (*decode)(BinaryReader* reader);
};

std::vector<Encoding> ValidEncodings() {
  std::vector<Encoding> encodings;
  auto add = [&](const char* name, auto write, bool (*decode)(BinaryReader*)) {
    std::string bytes;
    BinaryWriter writer(&bytes);
    EXPECT_TRUE(write(&writer)) << name;
    encodings.push_back({name, bytes, decode});
  };
  FileInfo info;
  info.Name = u"name";
  info.Key = u"k";
  info.Assignments = {{1, 2}, {0, 3}};
  add(
      "file info list",
      [&](BinaryWriter* w) {
        return w->WriteFileInfoList({info, info});
      },
      [](BinaryReader* r) {
        std::vector<FileInfo> list;
        return r->ReadFileInfoList(&list);
      });
  const RecordPageRow row{1, 2, 3, 4, 5, u"src", u"tgt", u"n"};
  add(
      "record list",
      [&](BinaryWriter* w) {
        return WriteRecordList({row, row}, w);
      },
      [](BinaryReader* r) {
        std::vector<RecordPageRow> rows;
        return ReadRecordList(r, &rows);
      });
  TM_INFO_RECORD tm_row;
  tm_row.LanguagePair = 0x00010002;
  tm_row.CountA = 7;
  tm_row.Name = u"/tmp/a.vtm";
  add(
      "memory list",
      [&](BinaryWriter* w) {
        return WriteTMInfoList({tm_row, tm_row}, w);
      },
      [](BinaryReader* r) {
        std::vector<TM_INFO_RECORD> rows;
        return ReadTMInfoList(r, &rows);
      });
  add(
      "sentence list",
      [](BinaryWriter* w) {
        return WriteSentenceList({{4, u"save the file"}, {5, u"x"}}, w);
      },
      [](BinaryReader* r) {
        std::vector<Sentence> sentences;
        return ReadSentenceList(r, &sentences);
      });
  add(
      "text triple list",
      [](BinaryWriter* w) {
        return WriteTextTripleList({{u"a", u"b", u"c"}, {u"d", u"", u"f"}}, w);
      },
      [](BinaryReader* r) {
        std::vector<TextTriple> triples;
        return ReadTextTripleList(r, &triples);
      });
  add(
      "string list",
      [](BinaryWriter* w) {
        return w->WriteStringList({u"one", u"two"});
      },
      [](BinaryReader* r) {
        StringList strings;
        return r->ReadStringList(&strings);
      });
  return encodings;
}

TEST(DecoderRobustnessTest, EveryCutFailsCleanly) {
  for (const Encoding& encoding : ValidEncodings()) {
    const std::string& bytes = encoding.bytes;
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      std::unique_ptr<uint8_t[]> exact(new uint8_t[cut == 0 ? 1 : cut]);
      std::copy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut), exact.get());
      BinaryReader reader(exact.get(), cut);
      // Only the whole encoding decodes; every shorter cut is refused.
      EXPECT_EQ(encoding.decode(&reader), cut == bytes.size())
          << encoding.name << " cut at " << cut << " of " << bytes.size();
    }
  }
  // And every decoder over every cut of a mixed sample stays inside it
  // (DecodeAll checks the bounds; AddressSanitizer the reads).
  const std::string sample = ValidSample();
  for (size_t cut = 0; cut <= sample.size(); ++cut) {
    DecodeAll(sample.substr(0, cut));
  }
}

TEST(DecoderRobustnessTest, RandomDamage) {
  const std::string sample = ValidSample();
  std::mt19937 rng(20261214);
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = sample;
    int changes = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < changes; ++i) {
      size_t at = rng() % damaged.size();
      // Favour the bytes that make lengths and counts large.
      static const uint8_t kHot[] = {0x80, 0x00, 0xFF, 0x7F};
      damaged[at] = static_cast<char>(rng() % 2 ? kHot[rng() % 4] : rng());
    }
    damaged.resize(rng() % (damaged.size() + 1));
    DecodeAll(damaged);
  }
}

}  // namespace
}  // namespace vorn
