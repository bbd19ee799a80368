/*
 * Checks mounted memory files from their raw bytes up to searches across a set of them.
 * BuildExternalMemoryImage turns sentence pairs into file bytes, which CExternalTMFile opens
 * directly, or which the fixture writes to a temporary folder for CExternalTMSet to mount by path.
 * The search functions then take the set, a source and target language and a text, and fill result
 * rows. Searches leave cached state behind, so the unmount and remount tests search first and
 * change the files afterwards. A set built on a CTMDatabaseSet also reports its changes to those
 * memories.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/engine/external_memory_file.h"
#include "server/module/tmworker/engine/external_memory_search.h"
#include "server/module/tmworker/engine/external_memory_set.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "tests/server/module/tmworker/engine/external_memory_image.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

using test::BuildExternalMemoryImage;
using test::ExternalPair;

// The first two pairs differ in one source word, so a query for one finds the other as a weaker
// hit. The third shares only "the" with them. The tests rely on this order, as record 0 is the
// first pair.
const std::vector<ExternalPair> kPairs = {
    {u"the red cat sleeps", u"hongmao shuijiao", u"a note"},
    {u"the red dog sleeps", u"honggou shuijiao", u""},
    {u"open the file", u"dakai wenjian", u""},
};

// Narrows unit by unit, which is right for ASCII only; the sample sentences are kept to ASCII for
// that reason.
std::string Text(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ExternalMemoryFileTest, OpensAndDecodes) {
  CExternalTMFile file;
  ASSERT_TRUE(file.OpenImage(BuildExternalMemoryImage(kPairs, 0, 1, 0)));
  EXPECT_EQ(file.pair_key(), 1u);  // 0 is taken as English to Chinese
  ASSERT_EQ(file.RecordCount(), 3u);
  std::u16string source;
  std::u16string target;
  ASSERT_TRUE(file.CopyRowTexts(0, &source, &target));
  EXPECT_EQ(Text(source), "the red cat sleeps");
  EXPECT_EQ(Text(target), "hongmao shuijiao");
  std::u16string note;
  ASSERT_TRUE(file.GetNote(0, &note));
  EXPECT_EQ(note, u"a note");
  // Three records have the indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_FALSE(file.CopyRowTexts(3, &source, &target));
  EXPECT_NE(file.FindSourceWord(u"cat"), 0u);
  // 0 means not found; the image numbers its words from 1, so no word can have that id.
  EXPECT_EQ(file.FindSourceWord(u"bird"), 0u);
}

TEST(ExternalMemoryFileTest, RefusesDamagedFiles) {
  const std::string good = BuildExternalMemoryImage(kPairs, 0, 1, 1);
  // Every prefix is refused, the whole file accepted.
  for (size_t size = 0; size < good.size(); ++size) {
    CExternalTMFile file;
    EXPECT_FALSE(file.OpenImage(good.substr(0, size))) << size;
  }
  // Each row overwrites one byte of a good image. The header is four 32-bit values, so offset 0 is
  // the tag, 4 the version and 12 the language key.
  const struct {
    const char* name;
    size_t offset;
    uint8_t value;
  } damage[] = {
      {"tag", 0, 'X'},
      {"version 257", 4, 0x01},
      {"language 8", 12, 0x08},
      {"same language twice", 12, 0x00},  // key 0x00000000 reads as 1 ...
  };
  for (const auto& d : damage) {
    std::string bad = good;
    bad[d.offset] = static_cast<char>(d.value);
    if (std::string(d.name) == "same language twice") {
      // One byte cannot make this case, because a key of 0 is accepted as English to Chinese. The
      // key holds the source in its upper half and the target in its lower half, so setting bytes
      // 12 and 14 to 1 names language 1 on both sides.
      bad[12] = 1;
      bad[14] = 1;  // key 0x00010001
    }
    CExternalTMFile file;
    EXPECT_FALSE(file.OpenImage(bad)) << d.name;
  }
  // An empty file with no words and no records mounts.
  CExternalTMFile empty;
  EXPECT_TRUE(empty.OpenImage(BuildExternalMemoryImage({}, 0, 1, 1)));
  EXPECT_EQ(empty.RecordCount(), 0u);
}

TEST(ExternalMemoryFileTest, RefusesWordListsOutOfOrder) {
  // Written by hand because BuildExternalMemoryImage sorts its words and cannot produce this
  // order.
  std::string image;
  BinaryWriter out(&image);
  out.WriteInt32(kTagVttm);
  out.WriteInt32(kStoreBodyVersion);
  out.WriteInt32(0);
  out.WriteInt32(1);
  out.WriteInt32(2);
  WriteTerminatedText(out, u"b");
  WriteTerminatedText(out, u"a");
  // An empty target word list, then no records: the rest of the image is well formed, so the order
  // of "b" and "a" is the only reason to refuse it.
  out.WriteInt32(0);
  out.WriteInt32(0);
  CExternalTMFile file;
  EXPECT_FALSE(file.OpenImage(image));
}

class ExternalMemorySetTest : public ::testing::Test {
 protected:
  // Returns the full path in the form Mount takes. Writing a name again replaces the file, which
  // the remount test needs.
  std::u16string Write(const std::string& name, const std::string& image) {
    EXPECT_TRUE(folder_.WriteFile(name, image));
    const std::string path = folder_.Path(name);
    return std::u16string(path.begin(), path.end());
  }

  test::CTempFolder folder_;
  // Lives in the fixture so that it outlasts the CExternalTMSet objects in the test bodies that
  // point to it.
  CTMDatabaseSet memories_;
};

TEST_F(ExternalMemorySetTest, MountListUnmount) {
  CExternalTMSet set(&memories_);
  // Gets one entry per hook call, so its size tells how many calls really changed the list.
  std::vector<std::vector<std::u16string>> saved;
  set.SetPathsChangedHook(
      [&saved](const std::vector<std::u16string>& paths) { saved.push_back(paths); });
  const std::u16string zh_en = Write("b.vtm", BuildExternalMemoryImage(kPairs, 1, 0, 0x00010000));
  const std::u16string en_zh = Write("a.vtm", BuildExternalMemoryImage(kPairs, 0, 1, 0));
  EXPECT_TRUE(set.Mount(zh_en));
  EXPECT_TRUE(set.Mount(en_zh));
  // The same file under another spelling of its path is mounted once.
  const std::string dotted = folder_.path() + "./a.vtm";
  EXPECT_TRUE(set.Mount(std::u16string(dotted.begin(), dotted.end())));
  EXPECT_EQ(set.size(), 2u);
  // Another case is another file on Linux: this one does not exist.
  const std::string upper = folder_.path() + "A.vtm";
  EXPECT_FALSE(set.Mount(std::u16string(upper.begin(), upper.end())));
  EXPECT_FALSE(set.Mount(Write("bad.vtm", "VTTM")));
  EXPECT_FALSE(set.Mount(u""));

  std::vector<TM_INFO_RECORD> rows = set.List();
  ASSERT_EQ(rows.size(), 2u);
  // The Chinese to English file was mounted first but is listed second: key 0x00000001 sorts
  // before 0x00010000. The saved paths follow the same order.
  EXPECT_EQ(rows[0].LanguagePair, 0x00000001);  // ascending pair keys
  EXPECT_EQ(rows[0].Name, en_zh);
  EXPECT_EQ(rows[0].CountA, 3);
  EXPECT_EQ(rows[0].CountB, 0);
  EXPECT_EQ(rows[1].LanguagePair, 0x00010000);
  // Six mounts were tried, but only two changed the set. The repeated file returned true without a
  // new save, and the three failures saved nothing.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.back(), (std::vector<std::u16string>{en_zh, zh_en}));
  EXPECT_TRUE(memories_.IsModified());

  EXPECT_FALSE(set.Unmount(u"/never/mounted.vtm"));
  EXPECT_TRUE(set.Unmount(en_zh));
  EXPECT_EQ(set.List().size(), 1u);
  EXPECT_EQ(saved.back(), (std::vector<std::u16string>{zh_en}));
  // A mounted file that was deleted can still be unmounted by its path.
  RemoveFile(Text(zh_en));
  EXPECT_TRUE(set.Unmount(zh_en));
  EXPECT_TRUE(set.List().empty());

  // Restoring drops what cannot be opened.
  CExternalTMSet again;
  // Of the three paths, zh_en was deleted above and the second en_zh is a duplicate, which leaves
  // one. Unmounting en_zh did not remove its file, so it can be opened again.
  EXPECT_EQ(again.Restore({zh_en, en_zh, en_zh}), 1u);
  EXPECT_EQ(again.Paths(), (std::vector<std::u16string>{en_zh}));
}

TEST_F(ExternalMemorySetTest, RefusesFilesAboveTheLimitWithoutReadingThem) {
  CExternalTMSet set;
  // Starts as a valid image, so that its size is the only ground for the first refusal.
  const std::u16string path = Write("big.vtm", BuildExternalMemoryImage(kPairs, 0, 1, 1));
  // A sparse file: nothing of it is read before its size is refused.
  std::filesystem::resize_file(folder_.Path("big.vtm"), kMaxExternalFileBytes + 1);
  EXPECT_FALSE(set.Mount(path));
  // The other end of the range: a file of zero bytes is refused too.
  std::filesystem::resize_file(folder_.Path("big.vtm"), 0);
  EXPECT_FALSE(set.Mount(path));
  EXPECT_EQ(set.size(), 0u);
}

TEST_F(ExternalMemorySetTest, SearchesAndTheReversedDirection) {
  CExternalTMSet set(&memories_);
  const std::u16string path = Write("a.vtm", BuildExternalMemoryImage(kPairs, 0, 1, 0x00000001));
  ASSERT_TRUE(set.Mount(path));

  std::vector<RecordPageRow> rows;
  // "the red dog sleeps" shares three of the four words and comes second; "open the file" shares
  // only "the" and is left out. An exact match scores 10000.
  ASSERT_EQ(QueryExternalTMs(set, 0, 1, "the red cat sleeps", &rows), 2u);
  EXPECT_EQ(rows[0].Score, 10000);
  EXPECT_EQ(rows[0].Flags, kMountedFileRowFlags);
  EXPECT_EQ(rows[0].OwnerId, 0u);
  EXPECT_EQ(Text(rows[0].Source), "the red cat sleeps");
  EXPECT_EQ(rows[0].Note, u"a note");
  EXPECT_LT(rows[1].Score, 10000);

  // Asked the other way round, the query is read on the target side and
  // Source holds the text in the request's source language.
  ASSERT_EQ(QueryExternalTMs(set, 1, 0, "dakai wenjian", &rows), 1u);
  EXPECT_EQ(Text(rows[0].Source), "dakai wenjian");
  EXPECT_EQ(Text(rows[0].Target), "open the file");

  ASSERT_EQ(SearchPhraseInExternalTMs(set, 0, 1, "red", &rows), 2u);
  // Phrase hits are not rated, so their score is 0 even though the word was found.
  EXPECT_EQ(rows[0].Score, 0);
  EXPECT_EQ(SearchPhraseInExternalTMs(set, 0, 1, "blue", &rows), 0u);

  std::vector<RecordPageRow> sentence_rows;
  RecordPageRow weak;
  weak.RecordId = 9;
  weak.Score = 6000;
  sentence_rows.push_back(weak);
  // Record 9 already has a row at 6000, which the exact hit replaces. Record 4 has none and gains
  // one, while 5 matches nothing and adds no row. The result is ordered by record id, so 4 comes
  // before 9.
  GetSentencesFromExternalTMs(
      set, 0, 1, {{9, u"open the file"}, {4, u"the red cat sleeps"}, {5, u"zzz"}}, &sentence_rows);
  ASSERT_EQ(sentence_rows.size(), 2u);
  EXPECT_EQ(sentence_rows[0].RecordId, 4u);
  EXPECT_EQ(sentence_rows[1].RecordId, 9u);
  EXPECT_EQ(sentence_rows[1].Score, 10000);
  EXPECT_EQ(sentence_rows[1].Flags, kMountedFileRowFlags);

  // Both directions are cached now; after the unmount neither may read
  // the freed file.
  ASSERT_TRUE(set.Unmount(path));
  EXPECT_EQ(QueryExternalTMs(set, 1, 0, "dakai wenjian", &rows), 0u);
  EXPECT_EQ(QueryExternalTMs(set, 0, 1, "the red cat sleeps", &rows), 0u);
  EXPECT_EQ(SearchPhraseInExternalTMs(set, 1, 0, "dakai", &rows), 0u);
}

TEST_F(ExternalMemorySetTest, StaleCachedHitsAreSkippedAfterARemount) {
  CExternalTMSet set;
  const std::u16string path = Write("a.vtm", BuildExternalMemoryImage(kPairs, 0, 1, 1));
  ASSERT_TRUE(set.Mount(path));
  std::vector<RecordPageRow> rows;
  // Fills the cache for the reversed direction with a hit on the third pair of the old file.
  ASSERT_EQ(QueryExternalTMs(set, 1, 0, "dakai wenjian", &rows), 1u);
  // Mounted again with other contents: the new file gets a new serial.
  ASSERT_TRUE(set.Unmount(path));
  // The same path now holds a single record, so the cached hit no longer fits its contents. The
  // path alone cannot show this; the serial does.
  Write("a.vtm", BuildExternalMemoryImage({{u"x", u"y", u""}}, 0, 1, 1));
  ASSERT_TRUE(set.Mount(path));
  EXPECT_EQ(QueryExternalTMs(set, 1, 0, "dakai wenjian", &rows), 0u);
  EXPECT_EQ(QueryExternalTMs(set, 1, 0, "y", &rows), 1u);
}

TEST_F(ExternalMemorySetTest, MountRaisesTheStampsOfBothDirections) {
  CTMDatabase* forward = memories_.Create(0, 1);
  CTMDatabase* backward = memories_.Create(1, 0);
  // A low starting value, so that a raise by the mount is visible. Both directions must rise
  // because a file for 0 to 1 also answers searches from 1 to 0.
  forward->SetLastChangeStamp(1);
  backward->SetLastChangeStamp(1);
  CExternalTMSet set(&memories_);
  const std::u16string path = Write("a.vtm", BuildExternalMemoryImage(kPairs, 0, 1, 1));
  ASSERT_TRUE(set.Mount(path));
  EXPECT_GT(forward->last_change_stamp(), 1u);
  EXPECT_GT(backward->last_change_stamp(), 1u);
  // Set back to 1 so that the unmount has to raise the stamps by itself.
  forward->SetLastChangeStamp(1);
  backward->SetLastChangeStamp(1);
  ASSERT_TRUE(set.Unmount(path));
  EXPECT_GT(forward->last_change_stamp(), 1u);
  EXPECT_GT(backward->last_change_stamp(), 1u);
}

TEST_F(ExternalMemorySetTest, MountsAreNotStarvedBySearches) {
  CExternalTMSet set;
  const std::u16string a = Write("a.vtm", BuildExternalMemoryImage(kPairs, 0, 1, 1));
  const std::u16string b = Write("b.vtm", BuildExternalMemoryImage(kPairs, 0, 1, 1));
  // This file stays mounted throughout, so the searchers have something to read while the other
  // one comes and goes.
  ASSERT_TRUE(set.Mount(a));
  std::atomic<bool> stop{false};
  std::vector<std::thread> searchers;
  for (int i = 0; i < 2; ++i) {
    searchers.emplace_back([&] {
      std::vector<RecordPageRow> rows;
      while (!stop) QueryExternalTMs(set, 1, 0, "zzz unknown", &rows);
    });
  }
  // Mount and Unmount have to get their turn between two threads that search without a break. If
  // searches could hold them off for good, this loop would not end.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(set.Mount(b));
    ASSERT_TRUE(set.Unmount(b));
  }
  stop = true;
  // The threads use `set` and `stop` by reference, so they must end before either goes out of
  // scope.
  for (std::thread& t : searchers) t.join();
  EXPECT_EQ(set.size(), 1u);
}

}  // namespace
}  // namespace vorn
