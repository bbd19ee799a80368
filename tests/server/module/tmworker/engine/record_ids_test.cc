#include "server/module/tmworker/engine/record_ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

namespace vorn {
namespace {

std::vector<uint16_t> Encode(const std::vector<uint32_t>& ids) {
  std::vector<uint16_t> units(ids.size() * kMaxUnitsPerId);
  units.resize(EncodeWordIds(ids, units.data()));
  return units;
}

std::vector<uint32_t> Decode(const std::vector<uint16_t>& units) {
  std::vector<uint32_t> ids(units.size());
  ids.resize(DecodeWordIds(units.data(), units.size(), ids.data()));
  return ids;
}

// Each form at its edges, and ids no tokenizer makes (index 0, bits 24-27
// set): every one reads back as it was, in the units the format names.
TEST(RecordIdsTest, EachFormAtItsEdgesReadsBackExactly) {
  const struct {
    uint32_t id;
    std::vector<uint16_t> units;
  } kCases[] = {
      {0x80000007, {0x8007}},                  // plain, a space follows
      {0x00000001, {0x0001}},                  // the least plain index
      {0x00003FFF, {0x3FFF}},                  // the largest plain index
      {0x00004000, {0x4000, 0x0008}},          // just past it: long
      {0x10000003, {0x4803}},                  // classed
      {0xD00007FF, {0xEFFF}},                  // the largest classed index, class 5
      {0x10000800, {0x4000, 0x2001}},          // just past it: long
      {0x00012345, {0x4345, 0x0024}},          // long, class 0
      {0xF0FFFFFF, {0xC7FF, 0xFFFF}},          // long, class 7, largest index
      {0x00000000, {0x4000, 0x0000}},          // index 0: long
      {0x80000000, {0xC000, 0x0000}},          // index 0 with a space: long
      {0x70000000, {0x7800}},                  // class 7 alone
      {0x0F000001, {0x0000, 0x0001, 0x0F00}},  // bits 24-27: full
      {0xFFFFFFFF, {0x0000, 0xFFFF, 0xFFFF}},
      {0x81000000, {0x0000, 0x0000, 0x8100}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    EXPECT_EQ(UnitsOfWordId(c.id), c.units.size());
    EXPECT_EQ(Encode({c.id}), c.units);
    EXPECT_EQ(Decode(c.units), std::vector<uint32_t>{c.id});
  }
}

// Random sequences mixing every form read back exactly, and two sequences
// have equal units exactly when their ids are equal (records are compared
// by their units).
TEST(RecordIdsTest, SequencesReadBackAndCompareByTheirUnits) {
  std::mt19937 random(7);  // 32-bit draws
  auto id_of_some_form = [&]() -> uint32_t {
    const uint32_t space = random() % 2 == 0 ? 0x80000000u : 0;
    switch (random() % 5) {
      case 0:
        return space | (1 + random() % 0x3FFF);
      case 1:
        return space | (1 + random() % 7) << 28 | random() % 0x800;
      case 2:
        return space | (random() % 8) << 28 | random() % 0x1000000;
      case 3:
        return space | random() % 3;  // small: equal ids come up often
      default:
        return static_cast<uint32_t>(random());
    }
  };
  std::vector<std::vector<uint32_t>> sequences;
  for (int n = 0; n < 400; ++n) {
    std::vector<uint32_t> ids(random() % 6);
    for (uint32_t& id : ids) id = id_of_some_form();
    ASSERT_EQ(Decode(Encode(ids)), ids);
    sequences.push_back(ids);
  }
  for (size_t a = 0; a < sequences.size(); ++a) {
    for (size_t b = 0; b < sequences.size(); ++b) {
      ASSERT_EQ(Encode(sequences[a]) == Encode(sequences[b]), sequences[a] == sequences[b]);
    }
  }
}

// Long sequences, as a group file stores them (little-endian, at any
// alignment): the units are those of each id encoded alone, whether the
// ids come in runs of one-unit forms (taken several at once), mixed with
// long ones, or with the edges of every form among them.
TEST(RecordIdsTest, StoredSequencesEncodeAsEachIdAlone) {
  const uint32_t kEdges[] = {0x80000007, 0x00000001, 0x00003FFF, 0x00004000, 0x10000003,
                             0xD00007FF, 0x10000800, 0x00012345, 0xF0FFFFFF, 0x00000000,
                             0x80000000, 0x70000000, 0x0F000001, 0xFFFFFFFF, 0x81000000,
                             0x8000BFFF, 0xF00007FF, 0x80003FFF};
  std::mt19937 random(11);
  auto one_unit = [&]() -> uint32_t {
    const uint32_t space = random() % 2 == 0 ? 0x80000000u : 0;
    return random() % 2 == 0 ? space | (1 + random() % 0x3FFF)
                             : space | (1 + random() % 7) << 28 | random() % 0x800;
  };
  for (int n = 0; n < 2000; ++n) {
    std::vector<uint32_t> ids(random() % 40);
    for (uint32_t& id : ids) {
      const uint32_t any_index = (random() % 8) << 28 | random() % 0x1000000;
      id = random() % 6 == 0   ? kEdges[random() % std::size(kEdges)]
           : random() % 4 == 0 ? (random() % 2) << 31 | any_index
                               : one_unit();
    }
    std::vector<uint16_t> alone;
    for (const uint32_t id : ids) {
      const std::vector<uint16_t> units = Encode({id});
      alone.insert(alone.end(), units.begin(), units.end());
    }
    const size_t shift = static_cast<size_t>(n % 4);
    std::vector<char> stored(shift + 4 * ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      for (size_t b = 0; b < 4; ++b) stored[shift + 4 * i + b] = static_cast<char>(ids[i] >> 8 * b);
    }
    std::vector<uint16_t> units(ids.size() * kMaxUnitsPerId);
    units.resize(EncodeStoredWordIds(stored.data() + shift, ids.size(), units.data()));
    ASSERT_EQ(units, alone) << n;
    ASSERT_EQ(Encode(ids), alone) << n;
  }
}

TEST(RecordIdsTest, ARecordsSidesAndItsCopiesReadBack) {
  const std::vector<uint32_t> source = {0x80000001, 0x00012345, 0x0F000001};
  const std::vector<uint32_t> target = {0x10000003, 0x00000002};
  CRecordIds ids;
  ids.Assign(source, target);
  EXPECT_EQ(ids.source_units(), 6u);
  EXPECT_EQ(ids.unit_count(), 8u);
  EXPECT_TRUE(ids.has_source() && ids.has_target());
  CWordIdBuffer buffer;
  const CRecordIds copy = ids;
  for (const CRecordIds* record : {&std::as_const(ids), &copy}) {
    const std::span<const uint32_t> got_source = record->Source(&buffer);
    EXPECT_EQ(std::vector<uint32_t>(got_source.begin(), got_source.end()), source);
    const std::span<const uint32_t> got_target = record->Target(&buffer);
    EXPECT_EQ(std::vector<uint32_t>(got_target.begin(), got_target.end()), target);
  }
  // The same ids split otherwise between the sides are another record.
  CRecordIds moved;
  const std::vector<uint32_t> longer_target = {0x0F000001, 0x10000003, 0x00000002};
  moved.Assign(std::span<const uint32_t>(source.data(), source.size() - 1), longer_target);
  EXPECT_EQ(moved.unit_count(), ids.unit_count());
  EXPECT_FALSE(moved == ids);
  EXPECT_TRUE(copy == ids);
  CRecordIds empty;
  empty.Assign(std::span<const uint32_t>(), target);
  EXPECT_FALSE(empty.has_source());
  EXPECT_TRUE(empty.Source(&buffer).empty());
}

}  // namespace
}  // namespace vorn
