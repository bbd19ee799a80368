// The index file beside the group file: written from the indexes the
// warm-up built (or, after a save, built for the saved records), adopted
// at the next load without a build and answering as the reference scan
// does, also under the edits a journal replays on top; and never adopted
// when it is stale, truncated, damaged or written for other records.

#include "server/module/tmworker/engine/index_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/search_corpus.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "server/module/tmworker/engine/give_way.h"
#include "server/module/tmworker/engine/index_warm_up.h"
#include "server/module/tmworker/engine/query_cache.h"
#include "server/module/tmworker/engine/query_cache_set.h"
#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/engine/tm_memory_search.h"
#include "server/module/tmworker/engine/tm_pair_index.h"
#include "shared/binary_io.h"
#include "shared/char_tables.h"
#include "shared/content_hash.h"
#include "tests/support/store_record.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::kUser;
using test::StoreRecord;

const bench::CCorpus& Corpus() {
  static const bench::CCorpus* corpus = new bench::CCorpus();
  return *corpus;
}

// A group: its memories and the search indexes beside them, as a worker
// holds them.
struct Group {
  CTMDatabaseSet memories;
  CTMQueryCacheSet caches;
};

// The memory section of a group file for the set (what a save writes).
std::string Image(CTMDatabaseSet& memories) {
  std::string image;
  BinaryFileWriter out(BinaryFileWriter::Sink([&image](const void* data, size_t size) {
    image.append(static_cast<const char*>(data), size);
    return true;
  }));
  CTMDatabaseSet::SaveTicket ticket;
  EXPECT_TRUE(memories.Write(out, &ticket));
  EXPECT_TRUE(out.Flush());
  return image;
}

// Loads an image into a fresh group, as a start does; with `ids_of`, its
// memories then get that group's record ids back, as the journal that a
// save begins restores them.
std::unique_ptr<Group> Load(const std::string& image, Group* ids_of = nullptr) {
  auto group = std::make_unique<Group>();
  BinaryReader in(image);
  EXPECT_TRUE(group->memories.Read(in));
  if (ids_of == nullptr) return group;
  for (const auto& [key, memory] : ids_of->memories.List()) {
    CTMDatabase* loaded =
        group->memories.Find(static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key));
    CSharedLockGuard from(memory->lock());
    CExclusiveLockGuard to(loaded->lock());
    EXPECT_TRUE(from.Lock(kStoreLockTimeoutMs) && to.Lock(kStoreLockTimeoutMs));
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < memory->RecordCount(); ++i) ids.push_back(memory->Record(i).id);
    EXPECT_TRUE(loaded->RestoreRecordIds(ids, memory->next_id()));
  }
  return group;
}

// A group of two memories: (0, 1) alone, so that its target side also
// serves (1, 0), and (2, 3) with a few records.
std::unique_ptr<Group> MakeGroup(size_t records, uint64_t seed) {
  auto group = std::make_unique<Group>();
  std::mt19937_64 random(seed);
  CTMDatabase* memory = group->memories.Create(0, 1);
  memory->SetLanguages(0, 1);
  for (size_t i = 0; i < records; ++i) {
    StoreRecord(*memory, kUser, Corpus().English(random), Corpus().Chinese(random));
  }
  CTMDatabase* other = group->memories.Create(2, 3);
  other->SetLanguages(2, 3);
  for (int i = 0; i < 30; ++i)
    StoreRecord(*other, kUser, Corpus().English(random), Corpus().English(random));
  return group;
}

void WarmUp(Group& group) {
  CIndexWarmUp warm_up;
  ASSERT_TRUE(warm_up.Start(&group.memories, &group.caches));
  warm_up.Wait();
}

IndexFileState Capture(Group& group, uint64_t fingerprint) {
  IndexFileState state;
  EXPECT_TRUE(CaptureIndexFileState(fingerprint, &group.memories, &state));
  return state;
}

uint32_t Builds(Group& group) {
  return group.caches.GetSearchIndex(0, 1).build_count() +
         group.caches.GetSearchIndex(1, 0).build_count() +
         group.caches.GetSearchIndex(2, 3).build_count() +
         group.caches.GetSearchIndex(3, 2).build_count();
}

// Queries of stored texts and variants of them in both directions: the
// fast answers must equal the reference scan's, byte for byte.
void ExpectReferenceAnswers(Group& group, uint64_t seed) {
  CTMDatabase& memory = *group.memories.Find(0, 1);
  std::mt19937_64 random(seed);
  for (int q = 0; q < 24; ++q) {
    const bool reversed = q % 3 == 2;
    std::u16string text;
    {
      CSharedLockGuard guard(memory.lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      const size_t at = random() % memory.RecordCount();
      if (reversed) {
        memory.GetTargetText(at, &text);
      } else {
        memory.GetSourceText(at, &text);
        if (q % 2 == 1) text = Corpus().Variant(text, random);
      }
    }
    const std::string utf8 = Utf16ToUtf8(text);
    std::vector<RecordPageRow> fast;
    std::vector<RecordPageRow> reference;
    CTMQueryCache cache;
    CTMQueryCache fresh;
    QueryMemory(memory, reversed, cache, kUser, utf8, 0, &fast, ScanMode::kFast,
                &group.caches.GetSearchIndex(reversed ? 1 : 0, reversed ? 0 : 1));
    QueryMemory(memory, reversed, fresh, kUser, utf8, 0, &reference, ScanMode::kReference);
    ASSERT_EQ(fast, reference) << "query " << q << ": " << utf8;
  }
}

// The pair index offers every record that holds the pair or its source.
void ExpectPairIndexCovers(CTMDatabase& memory) {
  CExclusiveLockGuard guard(memory.lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  CTMPairIndex& index = memory.pair_index();
  index.Sync(memory);
  CWordIdBuffer buffer;
  for (size_t i = 0; i < memory.RecordCount(); i += 37) {
    const TMRecord& record = memory.Record(i);
    const std::span<const uint32_t> source_ids = record.SourceIds(&buffer);
    const std::vector<uint32_t> source(source_ids.begin(), source_ids.end());
    const std::span<const uint32_t> target_ids = record.TargetIds(&buffer);
    const std::vector<uint32_t> target(target_ids.begin(), target_ids.end());
    std::vector<uint32_t> offered;
    index.Candidates(memory, source, target, false, &offered);
    EXPECT_TRUE(std::binary_search(offered.begin(), offered.end(), record.id)) << record.id;
  }
}

// Appends, changes in place and removals, as a replayed journal makes them.
void Edit(CTMDatabase& memory, uint64_t seed) {
  std::mt19937_64 random(seed);
  for (int i = 0; i < 40; ++i) {
    if (i % 4 == 0) {
      StoreRecord(memory, kUser, Corpus().English(random), Corpus().Chinese(random));
      continue;
    }
    CExclusiveLockGuard guard(memory.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    const size_t at = random() % memory.RecordCount();
    if (i % 4 == 1) {
      memory.RemoveRecords(NextRecordStamp(), {at}, false);
      continue;
    }
    std::u16string source;
    std::u16string target;
    memory.GetSourceText(at, &source);
    memory.GetTargetText(at, &target);
    source += u" once more";
    std::vector<uint32_t> s;
    std::vector<uint32_t> t;
    ASSERT_TRUE(memory.EncodeSentencePair(&source, &target, &s, &t));
    memory.UpdateRecord(at, NextRecordStamp(), kUser, false, s, t, nullptr);
  }
}

class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitAllCharTables();
    ResetRecordStampsForTesting();
    ASSERT_TRUE(MakeTempFolder("index_file_test", &folder_));
    path_ = folder_ + "/GROUP1.IDX";
  }
  void TearDown() override { RemoveTree(folder_); }

  // A group of `records` saved and loaded once, warmed, and its index
  // file written; returns the group file's image.
  std::string WriteForLoadedGroup(size_t records, uint64_t seed) {
    auto made = MakeGroup(records, seed);
    const std::string image = Image(made->memories);
    auto loaded = Load(image);
    WarmUp(*loaded);
    std::atomic<bool> stop{false};
    std::string why;
    EXPECT_TRUE(WriteIndexFile(path_, Capture(*loaded, HashContent(image)), &loaded->memories,
                               &loaded->caches, /*build=*/false, stop, &why))
        << why;
    return image;
  }

  // A fresh load of `image` that adopted the index file.
  std::unique_ptr<Group> LoadAdopting(const std::string& image) {
    auto group = Load(image);
    std::string why;
    EXPECT_TRUE(LoadIndexFile(path_, HashContent(image), &group->memories, &group->caches, &why))
        << why;
    return group;
  }

  std::string folder_;
  std::string path_;
};

TEST_F(IndexFileTest, AGroupWithNoMemoryIsTwentyEightBytes) {
  Group group;
  std::atomic<bool> stop{false};
  std::string why;
  ASSERT_TRUE(WriteIndexFile(path_, Capture(group, 0x0807060504030201ull), &group.memories,
                             &group.caches, false, stop, &why))
      << why;
  std::string bytes;
  ASSERT_TRUE(ReadFileToString(path_, &bytes));
  const std::string head("VIDX\x0a\0\0\0\x01\x02\x03\x04\x05\x06\x07\x08\0\0\0\0", 20);
  ASSERT_EQ(bytes.size(), 28u);
  EXPECT_EQ(bytes.substr(0, 20), head);
  CContentHash hash;
  hash.Update(head);
  std::string checksum;
  for (int i = 0; i < 8; ++i) checksum += static_cast<char>(hash.Finish() >> (8 * i));
  EXPECT_EQ(bytes.substr(20), checksum);
}

TEST_F(IndexFileTest, TheNextLoadAdoptsItWithoutABuildAndAnswersAsTheReference) {
  const std::string image = WriteForLoadedGroup(3000, 11);
  auto group = LoadAdopting(image);
  EXPECT_TRUE(group->memories.Find(0, 1)->has_pair_index());
  EXPECT_TRUE(group->memories.Find(2, 3)->has_pair_index());
  ExpectReferenceAnswers(*group, 5);
  ExpectPairIndexCovers(*group->memories.Find(0, 1));
  EXPECT_EQ(Builds(*group), 0u);

  // Edits replayed on top follow the adopted indexes as they follow built
  // ones: still no build for a few edits.
  Edit(*group->memories.Find(0, 1), 17);
  ExpectReferenceAnswers(*group, 6);
  ExpectPairIndexCovers(*group->memories.Find(0, 1));
  EXPECT_EQ(Builds(*group), 0u);

  // A warm-up after the adoption builds nothing either.
  WarmUp(*group);
  EXPECT_EQ(Builds(*group), 0u);
}

// The target side's postings are read only when first wanted, but taken
// as of the adoption: edits made before the first search from the target
// language are followed as any edit after an adoption, and a memory that
// began a new layout meanwhile gets its postings built instead.
TEST_F(IndexFileTest, TheTargetSideIsReadWhenFirstWantedAsOfTheAdoption) {
  const std::string image = WriteForLoadedGroup(3000, 19);
  auto group = LoadAdopting(image);
  Edit(*group->memories.Find(0, 1), 23);
  ExpectReferenceAnswers(*group, 8);
  EXPECT_EQ(Builds(*group), 0u);

  auto renumbered = LoadAdopting(image);
  CTMDatabase& memory = *renumbered->memories.Find(0, 1);
  {
    CExclusiveLockGuard guard(memory.lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    ASSERT_TRUE(memory.SetRecordId(memory.RecordCount() - 1, memory.next_id()));
  }
  ExpectReferenceAnswers(*renumbered, 9);
  EXPECT_EQ(renumbered->caches.GetSearchIndex(1, 0).build_count(), 1u);
  EXPECT_EQ(renumbered->caches.GetSearchIndex(0, 1).build_count(), 1u);

  // The warm-up and the searches wanting the same side at once read it
  // once, and build nothing.
  auto raced = LoadAdopting(image);
  CIndexWarmUp warm_up;
  ASSERT_TRUE(warm_up.Start(&raced->memories, &raced->caches));
  ExpectReferenceAnswers(*raced, 10);
  warm_up.Wait();
  EXPECT_EQ(Builds(*raced), 0u);
}

// A start reads the index file while the group file is still to load:
// what it read is checked against the memories only at the adoption,
// which takes it once; a read dropped is not adopted.
TEST_F(IndexFileTest, AFileReadBeforeTheGroupLoadsIsAdoptedOnce) {
  const std::string image = WriteForLoadedGroup(3000, 13);
  CIndexFileAhead ahead;
  ahead.Start(path_, /*parts_later=*/false);
  auto group = Load(image);
  std::string why;
  ASSERT_TRUE(ahead.Adopt(HashContent(image), &group->memories, &group->caches, &why)) << why;
  EXPECT_TRUE(group->memories.Find(0, 1)->has_pair_index());
  ExpectReferenceAnswers(*group, 7);
  ExpectPairIndexCovers(*group->memories.Find(2, 3));
  EXPECT_EQ(Builds(*group), 0u);

  auto again = Load(image);
  EXPECT_FALSE(ahead.Adopt(HashContent(image), &again->memories, &again->caches, &why));
  EXPECT_TRUE(why.empty());
  ahead.Start(path_, /*parts_later=*/false);
  ahead.Drop();
  EXPECT_FALSE(ahead.Adopt(HashContent(image), &again->memories, &again->caches, &why));
  EXPECT_FALSE(again->memories.Find(0, 1)->has_pair_index());
  ExpectReferenceAnswers(*again, 7);
  EXPECT_EQ(again->caches.GetSearchIndex(0, 1).build_count(), 1u);
}

// Parts read after the load: the adoption takes where each lies, and
// while a warm-up is on its way the first search of a side does not wait
// for the side's read (it checks every record unindexed, as with no file)
// and the later ones do (here, with no warm-up running, they read it
// themselves); the warm-up reads what is left and builds nothing. With no
// warm-up, the first search and the first edit read what they want.
TEST_F(IndexFileTest, PartsReadAfterTheLoadAreLeftToTheWarmUpWhileSearchesGoOn) {
  const std::string image = WriteForLoadedGroup(3000, 41);
  auto held = [](Group& group) {
    return group.caches.GetSearchIndex(0, 1).postings_bytes().Total() +
           group.caches.GetSearchIndex(1, 0).postings_bytes().Total();
  };
  CIndexFileAhead ahead;
  ahead.Start(path_, /*parts_later=*/true);
  auto group = Load(image);
  std::string why;
  ASSERT_TRUE(ahead.Adopt(HashContent(image), &group->memories, &group->caches, &why)) << why;
  ASSERT_TRUE(ahead.adopted_intact().valid());
  CTMDatabase& memory = *group->memories.Find(0, 1);
  EXPECT_FALSE(memory.has_pair_index());
  // As CIndexWarmUp::Start marks them before the first request.
  std::vector<CTMSearchIndex*> sides = {
      &group->caches.GetSearchIndex(0, 1), &group->caches.GetSearchIndex(1, 0),
      &group->caches.GetSearchIndex(2, 3), &group->caches.GetSearchIndex(3, 2)};
  for (CTMSearchIndex* side : sides) side->ExpectBuild();
  {
    const std::string utf8 = "a sentence that is in no record";
    std::vector<RecordPageRow> rows;
    CTMQueryCache cache;
    QueryMemory(memory, false, cache, kUser, utf8, 0, &rows, ScanMode::kFast,
                &group->caches.GetSearchIndex(0, 1));
  }
  EXPECT_EQ(held(*group), 0u);
  ExpectReferenceAnswers(*group, 3);
  EXPECT_GT(group->caches.GetSearchIndex(0, 1).postings_bytes().Total(), 0u);
  EXPECT_EQ(Builds(*group), 0u);
  for (CTMSearchIndex* side : sides) side->CancelExpectedBuild();
  WarmUp(*group);
  EXPECT_GT(held(*group), 0u);
  EXPECT_TRUE(memory.has_pair_index());
  EXPECT_TRUE(ahead.adopted_intact().get());
  ExpectReferenceAnswers(*group, 4);
  ExpectPairIndexCovers(memory);
  EXPECT_EQ(Builds(*group), 0u);

  ahead.Start(path_, /*parts_later=*/true);
  auto alone = Load(image);
  ASSERT_TRUE(ahead.Adopt(HashContent(image), &alone->memories, &alone->caches, &why)) << why;
  ExpectReferenceAnswers(*alone, 5);
  ExpectPairIndexCovers(*alone->memories.Find(0, 1));
  EXPECT_EQ(Builds(*alone), 0u);
}

// After a save with edits, the indexes are built for the saved records
// and written; the next load of the saved file adopts them once the
// record ids (with the gaps the removals left) are restored, and not
// while the records are numbered 1..count.
TEST_F(IndexFileTest, AfterASaveTheIndexesOfTheSavedRecordsAreWritten) {
  auto group = MakeGroup(2000, 21);
  WarmUp(*group);
  Edit(*group->memories.Find(0, 1), 23);
  ExpectReferenceAnswers(*group, 7);  // the postings now carry a delta
  const std::string saved = Image(group->memories);
  std::atomic<bool> stop{false};
  std::string why;
  // Without a build, indexes with edits since are not written.
  EXPECT_FALSE(WriteIndexFile(path_, Capture(*group, HashContent(saved)), &group->memories,
                              &group->caches, /*build=*/false, stop, &why));
  ASSERT_TRUE(WriteIndexFile(path_, Capture(*group, HashContent(saved)), &group->memories,
                             &group->caches, /*build=*/true, stop, &why))
      << why;
  auto numbered = Load(saved);
  EXPECT_FALSE(
      LoadIndexFile(path_, HashContent(saved), &numbered->memories, &numbered->caches, &why));
  EXPECT_FALSE(why.empty());

  auto next = Load(saved, group.get());
  ASSERT_TRUE(LoadIndexFile(path_, HashContent(saved), &next->memories, &next->caches, &why))
      << why;
  ExpectReferenceAnswers(*next, 8);
  ExpectPairIndexCovers(*next->memories.Find(0, 1));
  // The edits of the journal on top, by the restored ids.
  Edit(*next->memories.Find(0, 1), 29);
  ExpectReferenceAnswers(*next, 10);
  ExpectPairIndexCovers(*next->memories.Find(0, 1));
  EXPECT_EQ(Builds(*next), 0u);
}

// A reader that gives way (a warm-up reading the file's parts after the
// load) copies a large array in steps, giving way between them, into the
// same elements; one that does not gives way nowhere. An array that lies
// off its alignment is read whole either way.
TEST(IndexFileReaderTest, ALargeArrayReadGivingWayArrivesWholeInSteps) {
  constexpr uint64_t kCount = 700000;  // 2.8 MB of u32: three steps
  std::string bytes(8 + 4 * kCount + 8, '\0');
  std::memcpy(bytes.data(), &kCount, 8);
  for (uint64_t i = 0; i < kCount; ++i) {
    const uint32_t value = static_cast<uint32_t>(i * 2654435761u);
    std::memcpy(bytes.data() + 8 + 4 * i, &value, 4);
  }
  std::vector<uint32_t> plain;
  CIndexFileReader first(bytes);
  ASSERT_TRUE(first.ReadArray(&plain, kCount));
  int gave_way = 0;
  std::vector<uint32_t> stepped;
  {
    CGivingWay giving([&gave_way] { ++gave_way; });
    CIndexFileReader second(bytes);
    ASSERT_TRUE(second.ReadArray(&stepped, kCount));
    EXPECT_EQ(second.position(), 8 + 4 * kCount);
  }
  EXPECT_EQ(stepped, plain);
  ASSERT_EQ(plain.size(), kCount);
  EXPECT_EQ(plain[kCount - 1], static_cast<uint32_t>((kCount - 1) * 2654435761u));
  EXPECT_EQ(gave_way, 3);  // before the array, and between its three steps
  GiveWay();               // out of the scope: nothing to call
  EXPECT_EQ(gave_way, 3);
}

// A file that does not belong to the bytes loaded is refused whole: the
// indexes are then built as without one, with the right answers.
TEST_F(IndexFileTest, AStaleTruncatedDamagedOrForeignFileIsNotAdopted) {
  const std::string image = WriteForLoadedGroup(1500, 31);
  std::string good;
  ASSERT_TRUE(ReadFileToString(path_, &good));
  const size_t size = good.size();
  // Another group's file, written for its own bytes.
  auto other = MakeGroup(1500, 32);
  const std::string other_image = Image(other->memories);
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t fingerprint;  // of the group file being loaded
    std::string image;
  };
  auto flipped = [&good](size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
  };
  // The same file under another version, its checksum made anew: a file
  // of the version before holds the frequent words' entries and not their
  // counts beyond the bit sets, which this one would search without.
  auto with_version = [&good](char version) {
    std::string bytes = good.substr(0, good.size() - 8);
    bytes[4] = version;
    CContentHash hash;
    hash.Update(bytes);
    const uint64_t checksum = hash.Finish();
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(checksum >> (8 * i));
    return bytes;
  };
  ASSERT_EQ(with_version(static_cast<char>(kIndexFileVersion)), good);
  // A count changed under a checksum made anew: the memory's parts are
  // read at once from where stepping over the ones before says they
  // begin, and a part that does not end where the next begins is refused.
  // The first postings' word offsets are counted at byte 60 (the head,
  // the memory's six words, an empty array of ids, two words).
  auto word_at = [&good](size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(good[at + i]);
    return value;
  };
  ASSERT_EQ(word_at(60, 8), word_at(52, 4) + 1);  // offsets: one more than the words
  auto recounted = [&good](int64_t change) {
    std::string bytes = good.substr(0, good.size() - 8);
    bytes[60] = static_cast<char>(bytes[60] + change);
    CContentHash hash;
    hash.Update(bytes);
    const uint64_t checksum = hash.Finish();
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(checksum >> (8 * i));
    return bytes;
  };
  // A byte of the packed postings entries set under a checksum made anew:
  // after the word offsets come where each group of words begins (a
  // count, then u64s) and the packed bytes (a count, then the bytes), the
  // first word's first entry in their first 4. Its position's high byte
  // made 0x7F puts it beyond the records, which its unpacking must refuse.
  const uint64_t words = word_at(52, 4);
  const size_t starts_at = 68 + 4 * (words + 1);
  const size_t packed_at = starts_at + 8 + 8 * word_at(starts_at, 8);
  ASSERT_EQ(word_at(starts_at, 8), (words + 255) / 256 + 1);
  ASSERT_GT(word_at(packed_at, 8), 64u);
  auto rewritten = [&good](size_t at, char value) {
    std::string bytes = good.substr(0, good.size() - 8);
    bytes[at] = value;
    CContentHash hash;
    hash.Update(bytes);
    const uint64_t checksum = hash.Finish();
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(checksum >> (8 * i));
    return bytes;
  };
  std::vector<Case> cases = {
      {"stale: the group file was saved with other records", good, HashContent(other_image),
       other_image},
      {"the version before", with_version(static_cast<char>(kIndexFileVersion - 1)),
       HashContent(image), image},
      {"truncated in the header", good.substr(0, 12), HashContent(image), image},
      {"truncated in the middle", good.substr(0, size / 2), HashContent(image), image},
      {"truncated by one byte", good.substr(0, size - 1), HashContent(image), image},
      {"a byte too many", good + "x", HashContent(image), image},
      {"flipped magic", flipped(1), HashContent(image), image},
      {"flipped record count", flipped(24), HashContent(image), image},
      {"flipped early in the postings", flipped(size / 20), HashContent(image), image},
      {"flipped in the middle", flipped(size / 2), HashContent(image), image},
      {"flipped in the pair tables", flipped(size - size / 10), HashContent(image), image},
      {"flipped checksum", flipped(size - 3), HashContent(image), image},
      {"forged: a count one less", recounted(-1), HashContent(image), image},
      {"forged: a count one more", recounted(1), HashContent(image), image},
      {"flipped in the packed entries", flipped(packed_at + 8 + 2), HashContent(image), image},
      {"forged: a packed entry beyond the records", rewritten(packed_at + 8 + 2, 0x7F),
       HashContent(image), image},
      {"forged: the packed entries one byte shorter", rewritten(packed_at, good[packed_at] - 1),
       HashContent(image), image},
  };
  // A foreign file that claims the loaded bytes: written for another
  // group's records under this group's fingerprint.
  {
    auto loaded_other = Load(other_image);
    WarmUp(*loaded_other);
    const std::string foreign_path = folder_ + "/foreign.IDX";
    std::atomic<bool> stop{false};
    std::string why;
    ASSERT_TRUE(WriteIndexFile(foreign_path, Capture(*loaded_other, HashContent(image)),
                               &loaded_other->memories, &loaded_other->caches, false, stop, &why));
    std::string foreign;
    ASSERT_TRUE(ReadFileToString(foreign_path, &foreign));
    cases.push_back({"foreign: another group's records", foreign, HashContent(image), image});
  }
  // Parts read after the load are adopted where only their own reads
  // find the damage; they then give nothing, as a file refused at once.
  for (const Case& c : cases) {
    for (const bool later : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (later ? ", parts read later" : ""));
      ASSERT_TRUE(SafeReplaceFile(path_, c.bytes, false));
      auto group = Load(c.image);
      CIndexFileAhead ahead;
      ahead.Start(path_, later);
      std::string why;
      if (ahead.Adopt(c.fingerprint, &group->memories, &group->caches, &why)) {
        EXPECT_TRUE(later);
      } else {
        EXPECT_FALSE(why.empty());
      }
      EXPECT_FALSE(group->memories.Find(0, 1)->has_pair_index());
      ExpectReferenceAnswers(*group, 9);
      EXPECT_EQ(group->caches.GetSearchIndex(0, 1).build_count(), 1u);
      ExpectPairIndexCovers(*group->memories.Find(0, 1));
    }
  }
  // No file at all: nothing adopted, nothing to report.
  ASSERT_TRUE(RemoveFile(path_));
  auto group = Load(image);
  std::string why;
  EXPECT_FALSE(LoadIndexFile(path_, HashContent(image), &group->memories, &group->caches, &why));
  EXPECT_TRUE(why.empty());
}

}  // namespace
}  // namespace vorn
