/*
 * Checks the dictionary that numbers words from 1 in order of insertion and keeps id 0 for "no
 * word", so Size() is one more than the number of words held. The tests first go through Lookup,
 * Find and Word in memory, then through Read and Write on byte images. ListImage builds such
 * images without the dictionary, so reading and writing are held to the format itself and not just
 * to each other. The rest covers damaged input, the limit on ids, a failing sink and the bit
 * layout of a WordId.
 */
#include "server/module/tmworker/engine/word_dictionary.h"

#include <string>

#include "gtest/gtest.h"
#include "shared/binary_io.h"

namespace vorn {
namespace {

// The word list of `dict` as bytes.
std::string Image(const CWordDictionary& dict) {
  std::string bytes;
  BinaryWriter writer(&bytes);
  EXPECT_TRUE(dict.Write(&writer));
  return bytes;
}

// A stored list: the count, then each word's units and a NUL unit.
std::string ListImage(std::initializer_list<std::u16string> words) {
  std::string bytes;
  BinaryWriter writer(&bytes);
  writer.WriteInt32(static_cast<uint32_t>(words.size()));
  for (const std::u16string& word : words) {
    for (char16_t unit : word) writer.WriteInt16(unit);
    writer.WriteInt16(0);
  }
  return bytes;
}

TEST(WordDictionaryTest, NewDictionaryIsEmpty) {
  CWordDictionary dict;
  EXPECT_EQ(dict.Size(), 1u);
  EXPECT_EQ(dict.Find(u"word"), 0u);
  // With false, Lookup must not insert: the size checked next stays 1.
  EXPECT_EQ(dict.Lookup(u"word", false), 0u);
  EXPECT_EQ(dict.Size(), 1u);
  // The length is given because a plain literal would end at its first NUL. An empty list is just
  // its count, four zero bytes.
  EXPECT_EQ(Image(dict), std::string("\0\0\0\0", 4));
  EXPECT_EQ(dict.Word(0), nullptr);
  EXPECT_EQ(dict.Word(1), nullptr);
}

TEST(WordDictionaryTest, IdsFollowFirstInsertion) {
  CWordDictionary dict;
  EXPECT_EQ(dict.Lookup(u"b", true), 1u);
  EXPECT_EQ(dict.Lookup(u"a", true), 2u);
  EXPECT_EQ(dict.Lookup(u"b", true), 1u);  // the same word again
  EXPECT_EQ(dict.Size(), 3u);
  EXPECT_EQ(dict.Find(u"a"), 2u);
  EXPECT_EQ(dict.Lookup(u"a", false), 2u);
  ASSERT_NE(dict.Word(1), nullptr);
  EXPECT_EQ(*dict.Word(1), u"b");
  EXPECT_EQ(*dict.Word(2), u"a");
  // Size() is 3 here, so id 3 is the first one past the end.
  EXPECT_EQ(dict.Word(3), nullptr);
  EXPECT_EQ(dict.Word(0xFFFFFFFF), nullptr);
  // Words differing only above 0x7FFF or by a prefix are distinct.
  EXPECT_EQ(dict.Lookup(u"\xFF21", true), 3u);
  EXPECT_EQ(dict.Lookup(u"\xFF21\xFF21", true), 4u);
  EXPECT_EQ(dict.Find(u"\xFF21"), 3u);

  dict.Clear();
  EXPECT_EQ(dict.Size(), 1u);
  EXPECT_EQ(dict.Find(u"b"), 0u);
  // Clear also restarts the numbering, so the next word gets id 1 and not 5.
  EXPECT_EQ(dict.Lookup(u"c", true), 1u);
}

TEST(WordDictionaryTest, ReadGivesStoredOrderAndWritesSameBytes) {
  // The four extra bytes stand for whatever follows the list in a larger file; Read must leave
  // them unread.
  const std::string image = ListImage({u"zeta", u"alpha", u"\x4E2D\x6587"}) + "tail";
  CWordDictionary dict;
  // A word from before the read, which must be gone afterwards: Read replaces the content and does
  // not add to it.
  dict.Lookup(u"old", true);
  BinaryReader reader(image);
  ASSERT_TRUE(dict.Read(&reader));
  EXPECT_EQ(reader.remaining(), 4u);  // moved exactly past the list
  EXPECT_EQ(dict.Size(), 4u);
  EXPECT_EQ(dict.Find(u"old"), 0u);
  EXPECT_EQ(dict.Find(u"zeta"), 1u);
  EXPECT_EQ(dict.Find(u"alpha"), 2u);
  EXPECT_EQ(dict.Find(u"\x4E2D\x6587"), 3u);
  EXPECT_EQ(Image(dict), image.substr(0, image.size() - 4));
  // The example of the format.
  CWordDictionary small;
  small.Lookup(u"a", true);
  small.Lookup(u"bc", true);
  // 14 bytes: 4 for the count, 4 for "a" and its NUL unit, 6 for "bc" and its NUL unit.
  EXPECT_EQ(Image(small), std::string("\x02\0\0\0"
                                      "a\0\0\0"
                                      "b\0c\0\0\0",
                                      14));
}

TEST(WordDictionaryTest, RepeatedStoredWordKeepsPositions) {
  // Ids are positions in the list, and sentences are stored as such ids. Dropping the second "a"
  // would move "c" from 4 to 3 and change what stored sentences say, so both slots stay and Size()
  // is 4 + 1.
  const std::string image = ListImage({u"a", u"b", u"a", u"c"});
  CWordDictionary dict;
  BinaryReader reader(image);
  ASSERT_TRUE(dict.Read(&reader));
  EXPECT_EQ(dict.Size(), 5u);
  EXPECT_EQ(dict.Find(u"a"), 1u);  // the first id
  ASSERT_NE(dict.Word(3), nullptr);
  EXPECT_EQ(*dict.Word(3), u"a");
  EXPECT_EQ(*dict.Word(4), u"c");  // later ids are not shifted
  EXPECT_EQ(dict.Find(u"c"), 4u);
  EXPECT_EQ(Image(dict), image);
  // The next new id follows the slots, not the distinct words: 5, although just three different
  // words are held.
  EXPECT_EQ(dict.Lookup(u"d", true), 5u);
}

TEST(WordDictionaryTest, DamagedListsFailAndLeaveItEmpty) {
  const std::string good = ListImage({u"ab", u"cd"});
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The good image has 16 bytes: 4 for the count and 6 for each word. Cutting two bytes removes
  // the last NUL unit, cutting one leaves half of it. Replacing the first byte makes the count 5
  // with a single word behind it.
  const Case cases[] = {
      {"empty image", ""},
      {"count cut short", good.substr(0, 3)},
      {"word without its NUL", good.substr(0, good.size() - 2)},
      {"odd byte at the end", good.substr(0, good.size() - 1)},
      {"count larger than the words", ListImage({u"ab"}).replace(0, 1, "\x05")},
      {"huge count", std::string("\xFF\xFF\xFF\xFF", 4) + good.substr(4)},
  };
  for (const Case& c : cases) {
    CWordDictionary dict;
    // Makes the size check below meaningful: a failed read must drop the earlier word as well as
    // any words read before the damage.
    dict.Lookup(u"old", true);
    BinaryReader reader(c.bytes);
    EXPECT_FALSE(dict.Read(&reader)) << c.name;
    EXPECT_EQ(dict.Size(), 1u) << c.name;
    EXPECT_EQ(dict.Find(u"ab"), 0u) << c.name;
  }
}

TEST(WordDictionaryTest, CountAboveIdLimitIsRefused) {
  CWordDictionary dict(2);
  const std::string image = ListImage({u"a", u"b", u"c"});
  BinaryReader reader(image);
  EXPECT_FALSE(dict.Read(&reader));
  EXPECT_EQ(dict.Size(), 1u);
}

TEST(WordDictionaryTest, FullDictionaryRefusesNewWords) {
  // The limit is the largest id, not the size: three words fit and Size() then gives 4.
  CWordDictionary dict(3);
  EXPECT_EQ(dict.Lookup(u"a", true), 1u);
  EXPECT_EQ(dict.Lookup(u"b", true), 2u);
  EXPECT_EQ(dict.Lookup(u"c", true), 3u);
  EXPECT_EQ(dict.Lookup(u"d", true), kDictionaryFull);
  EXPECT_EQ(dict.Size(), 4u);
  EXPECT_EQ(dict.Find(u"d"), 0u);
  EXPECT_EQ(dict.Lookup(u"c", true), 3u);  // known words still work
  // Without insertion an unknown word gives 0 even when full; kDictionaryFull is the answer to a
  // refused insertion.
  EXPECT_EQ(dict.Lookup(u"d", false), 0u);
  // The limit never exceeds what fits the index bits.
  CWordDictionary capped(0xFFFFFFF0);
  EXPECT_EQ(capped.Lookup(u"x", true), 1u);
}

TEST(WordDictionaryTest, FailedFileWriteReturnsFalse) {
  CWordDictionary dict;
  // Enough words that the writer hands the file a chunk before the end.
  for (int i = 0; i < 20000; ++i) {
    // Each word differs in its last unit, from 0x4E00 to 0x9C1F, so none is a repeat. At 12 bytes
    // a word the list comes to about 240,000 bytes.
    dict.Lookup(u"word" + std::u16string(1, static_cast<char16_t>(0x4E00 + i)), true);
  }
  int chunks = 0;
  BinaryFileWriter writer([&](const void*, size_t) {
    ++chunks;
    return false;
  });
  // No Flush is called, so the failure has to come back through Write itself.
  EXPECT_FALSE(dict.Write(&writer));
  EXPECT_EQ(chunks, 1);  // nothing more is attempted after the failure
}

TEST(WordDictionaryTest, WordIdLayout) {
  // The space flag is the top bit, the class starts at bit 28 and the index fills the low 24 bits:
  // 0x80000000 + 0x10000000 + 7.
  const WordId w = MakeWordId(7, 1, true);
  EXPECT_EQ(w, 0x90000007u);
  EXPECT_EQ(WordIdIndex(w), 7u);
  EXPECT_EQ(WordIdClass(w), 1u);
  EXPECT_TRUE(WordIdSpaceFollows(w));
  EXPECT_EQ(MakeWordId(kMaxWordId, 5, false), 0x50FFFFFFu);
  EXPECT_EQ(WordIdIndex(0x50FFFFFFu), kMaxWordId);
  EXPECT_FALSE(WordIdSpaceFollows(0x50FFFFFFu));
}

}  // namespace
}  // namespace vorn
