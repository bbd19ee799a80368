// The postings entries as the index file packs them: read back exactly for
// words of every length and step, at both entry layouts and across the
// parts the unpacking runs in; a packing that does not hold the entries
// the offsets say is refused, never read beyond its bytes.

#include "server/module/tmworker/engine/postings_file_packing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
namespace search_index {
namespace {

// Postings of some words: per word where its entries begin, and the
// entries.
struct Words {
  std::vector<uint32_t> offsets{0};
  std::vector<uint32_t> entries;
  void Add(const std::vector<uint32_t>& word) {
    entries.insert(entries.end(), word.begin(), word.end());
    offsets.push_back(static_cast<uint32_t>(entries.size()));
  }
};

// The file's form of the words: group starts and the packed bytes with
// their slack, as the index file's writer makes them.
struct Packed {
  std::vector<uint64_t> starts;
  std::string bytes;
};

Packed Pack(const Words& words) {
  Packed packed;
  packed.starts = PackedGroupStarts(words.offsets, words.entries);
  std::vector<uint8_t> bytes;
  for (size_t group = 0; group + 1 < packed.starts.size(); ++group) {
    PackGroup(words.offsets, words.entries, group, &bytes);
  }
  EXPECT_EQ(bytes.size(), packed.starts.back());
  bytes.resize(bytes.size() + kFilePackedSlack, 0);
  packed.bytes.assign(bytes.begin(), bytes.end());
  return packed;
}

bool Unpack(const Packed& packed, const Words& words, uint32_t count,
            std::vector<uint32_t>* entries) {
  return UnpackEntries(packed.bytes, packed.starts, words.offsets, count, entries,
                       std::numeric_limits<size_t>::max());
}

// A word of `n` ascending entries of a class at most `classes`, from
// `first` on, stepping by up to `most_step` within a class.
std::vector<uint32_t> Word(std::mt19937& random, uint32_t n, uint32_t first, uint32_t most_step,
                           uint32_t shift, uint32_t classes) {
  std::vector<uint32_t> word;
  uint32_t position = first;
  uint32_t klass = 0;
  for (uint32_t k = 0; k < n; ++k) {
    if (classes > 0 && random() % 97 == 0 && klass + 1 < classes) {
      ++klass;
      position = random() % 100;
    }
    word.push_back(position | (shift == 32 ? 0 : klass << shift));
    position += most_step == 0 ? 0 : random() % (most_step + 1);
  }
  return word;
}

TEST(PostingsFilePackingTest, EntriesReadBackExactly) {
  struct Case {
    const char* name;
    uint32_t count;  // records: 24-bit positions with classes above, or 32-bit
    std::vector<std::vector<uint32_t>> words;
  };
  std::mt19937 random(7);
  const uint32_t wide = uint32_t{1} << 25;  // positions beyond 24 bits
  std::vector<Case> cases = {
      {"no word", 100, {}},
      {"words of no entry", 100, {{}, {}, {}}},
      {"one entry", 100, {{42}}},
      {"one entry of the top class", 1 << 24, {{0xFF000000u | 0xFFFFFF}}},
      {"two entries", 100, {{3, 90}}},
      {"a block and one", 1000, {Word(random, 129, 0, 7, 24, 0), Word(random, 130, 5, 7, 24, 0)}},
      {"repeats (steps of 0)", 100, {std::vector<uint32_t>(1000, 17)}},
      {"many, small steps, classes", 1 << 20, {Word(random, 50000, 3, 20, 24, 256)}},
      {"large steps", 1 << 24, {Word(random, 3000, 0, 5000, 24, 0)}},
      {"steps of every width",
       0xFFFFFFFFu,
       {{0, 1, 3, 7, 1u << 8, 1u << 16, 1u << 24, 1u << 31, 0xFFFFFFFEu, 0xFFFFFFFEu}}},
      {"32-bit positions, large steps", wide, {Word(random, 5000, 1, 3000, 32, 0)}},
      {"32-bit positions, one wide step a block", wide, {[&] {
         std::vector<uint32_t> word = Word(random, 1000, 0, 3, 32, 0);
         for (size_t k = 64; k < word.size(); ++k) word[k] += uint32_t{1} << 24;
         return word;
       }()}},
  };
  // Many words in many groups, enough entries that the unpacking runs in
  // parts.
  {
    Case many{"many words across groups and parts", 1 << 24, {}};
    for (int w = 0; w < 3000; ++w) {
      const uint32_t n = w % 7 == 0 ? 2000 : static_cast<uint32_t>(random() % 40);
      many.words.push_back(Word(random, n, random() % 1000, 300, 24, 40));
    }
    cases.push_back(many);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Words words;
    for (const auto& word : c.words) words.Add(word);
    const Packed packed = Pack(words);
    std::vector<uint32_t> entries;
    ASSERT_TRUE(Unpack(packed, words, c.count, &entries));
    EXPECT_EQ(entries, words.entries);
  }
}

TEST(PostingsFilePackingTest, DenseWordsTakeAboutAThirdOfTheirEntries) {
  std::mt19937 random(11);
  Words words;
  for (int w = 0; w < 200; ++w) words.Add(Word(random, 5000, 0, 400, 24, 60));
  const Packed packed = Pack(words);
  EXPECT_LT(packed.bytes.size(), words.entries.size() * 4 / 3);
}

// Each way the bytes can fail to hold what the offsets say, on a word of
// 200 entries (a block of 128 steps, then one of 71): its first entry,
// then width and exception count at bytes 4 and 5.
TEST(PostingsFilePackingTest, APackingThatDoesNotHoldTheEntriesIsRefused) {
  std::mt19937 random(3);
  Words words;
  std::vector<uint32_t> word = Word(random, 200, 10, 50, 24, 0);
  for (size_t k = 100; k < word.size(); ++k) word[k] += 1 << 20;  // one exception
  words.Add(word);
  const Packed good = Pack(words);
  ASSERT_EQ(good.bytes[5], 1);
  const uint32_t count = 1 << 22;
  std::vector<uint32_t> entries;
  ASSERT_TRUE(Unpack(good, words, count, &entries));
  const size_t first_bits = 6;
  const size_t exception_at = first_bits + (128 * static_cast<uint8_t>(good.bytes[4]) + 7) / 8;
  ASSERT_EQ(good.bytes[exception_at], 99);  // the step into entry 100
  struct Case {
    const char* name;
    std::function<void(Packed*, Words*, uint32_t*)> change;
  };
  const std::vector<Case> cases = {
      {"a width beyond 32 bits", [](Packed* p, Words*, uint32_t*) { p->bytes[4] = 33; }},
      {"more exceptions than steps",
       [](Packed* p, Words*, uint32_t*) { p->bytes[5] = static_cast<char>(200); }},
      {"exceptions beyond the bytes", [](Packed* p, Words*, uint32_t*) { p->bytes[5] = 120; }},
      {"an exception outside its block",
       [exception_at](Packed* p, Words*, uint32_t*) {
         p->bytes[exception_at] = static_cast<char>(128);
       }},
      {"a step that goes down",
       [exception_at](Packed* p, Words*, uint32_t*) {
         for (size_t k = 1; k <= 4; ++k) p->bytes[exception_at + k] = '\xFF';
       }},
      {"a position beyond the records", [](Packed*, Words*, uint32_t* c) { *c = 200; }},
      {"more entries than the bytes hold",
       [](Packed*, Words* w, uint32_t*) { w->offsets.back() += 100; }},
      {"fewer entries than the bytes hold",
       [](Packed*, Words* w, uint32_t*) { w->offsets.back() -= 1; }},
      {"a forged count beyond what any packing holds",
       [](Packed*, Words* w, uint32_t*) { w->offsets.back() = 0xFFFFFFF0u; }},
      {"the words end before the slack",
       [](Packed* p, Words*, uint32_t*) { p->starts.back() -= 1; }},
      {"no slack", [](Packed* p, Words*, uint32_t*) { p->bytes.resize(p->starts.back()); }},
      {"group starts missing", [](Packed* p, Words*, uint32_t*) { p->starts.pop_back(); }},
      {"a group start that is not 0", [](Packed* p, Words*, uint32_t*) { p->starts[0] = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packed packed = good;
    Words changed = words;
    uint32_t records = count;
    c.change(&packed, &changed, &records);
    EXPECT_FALSE(Unpack(packed, changed, records, &entries));
  }
}

}  // namespace
}  // namespace search_index
}  // namespace vorn
