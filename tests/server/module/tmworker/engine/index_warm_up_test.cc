// The indexes built after a load: every memory of the set gets the
// postings its searches read and a pair index before any request, and
// queries and stores that arrive while the build runs get exactly the
// answers of the reference scan and of the full walk.

#include "server/module/tmworker/engine/index_warm_up.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/search_corpus.h"
#include "platform/utf.h"
#include "server/module/tmworker/engine/query_cache.h"
#include "server/module/tmworker/engine/query_cache_set.h"
#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "server/module/tmworker/engine/tm_memory_search.h"
#include "server/module/tmworker/engine/tm_pair_index.h"
#include "shared/char_tables.h"
#include "tests/support/store_record.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::kUser;
using test::StoreRecord;

class IndexWarmUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitAllCharTables();
    ResetRecordStampsForTesting();
  }
};

// The ids of the records whose pair equals (source, target) or whose side
// (target side when `target_side`) equals that side: what the pair index
// must offer at least.
std::vector<uint32_t> WalkedMatches(const CTMDatabase& memory, const std::vector<uint32_t>& source,
                                    const std::vector<uint32_t>& target, bool target_side) {
  auto same = [](std::span<const uint32_t> a, const std::vector<uint32_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  };
  std::vector<uint32_t> ids;
  CWordIdBuffer source_buffer;
  CWordIdBuffer target_buffer;
  for (size_t i = 0; i < memory.RecordCount(); ++i) {
    const TMRecord& record = memory.Record(i);
    const bool same_source = same(record.SourceIds(&source_buffer), source);
    const bool same_target = same(record.TargetIds(&target_buffer), target);
    const bool pair = same_source && same_target;
    const bool side = target_side ? same_target : same_source;
    if (pair || side) ids.push_back(record.id);
  }
  return ids;
}

// Checks, as a store does under the exclusive lock, that the pair index
// offers every record the full walk finds for the pair.
void ExpectPairIndexCovers(CTMDatabase& memory, const std::u16string& source,
                           const std::u16string& target, bool target_side) {
  CExclusiveLockGuard guard(memory.lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  std::vector<uint32_t> s;
  std::vector<uint32_t> t;
  ASSERT_TRUE(memory.EncodeSentencePair(&source, &target, &s, &t));
  CTMPairIndex& index = memory.pair_index();
  index.Sync(memory);
  std::vector<uint32_t> offered;
  index.Candidates(memory, s, t, target_side, &offered);
  for (uint32_t id : WalkedMatches(memory, s, t, target_side)) {
    EXPECT_TRUE(std::binary_search(offered.begin(), offered.end(), id))
        << "record " << id << " missing for " << Utf16ToUtf8(source);
  }
}

TEST_F(IndexWarmUpTest, EveryLoadedMemoryIsIndexedBeforeTheFirstRequest) {
  CTMDatabaseSet memories;
  CTMQueryCacheSet caches;
  // (0, 1) alone: its target side serves the requests for (1, 0). (2, 3)
  // and (3, 2) both exist: each serves its own requests only.
  const uint16_t pairs[][2] = {{0, 1}, {2, 3}, {3, 2}};
  for (const auto& pair : pairs) {
    CTMDatabase* memory = memories.Create(pair[0], pair[1]);
    memory->SetLanguages(pair[0], pair[1]);
    for (int i = 0; i < 200; ++i) {
      StoreRecord(*memory, kUser,
                  u"sentence number " + std::u16string(1, u'a' + i % 26) + u" of pair " +
                      std::u16string(1, u'0' + pair[0]),
                  u"target " + std::u16string(1, u'a' + i % 20));
    }
  }
  CIndexWarmUp warm_up;
  ASSERT_TRUE(warm_up.Start(&memories, &caches));
  warm_up.Wait();

  struct Expected {
    uint16_t source;
    uint16_t target;
    uint32_t builds;
  };
  const Expected table[] = {
      {0, 1, 1}, {1, 0, 1}, {2, 3, 1}, {3, 2, 1}, {1, 2, 0}, {2, 1, 0},  // no memory
  };
  for (const Expected& row : table) {
    EXPECT_EQ(caches.GetSearchIndex(row.source, row.target).build_count(), row.builds)
        << row.source << "->" << row.target;
  }
  for (const auto& pair : pairs) {
    CTMDatabase* memory = memories.Find(pair[0], pair[1]);
    CExclusiveLockGuard guard(memory->lock());
    ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
    EXPECT_TRUE(memory->has_pair_index()) << pair[0] << "->" << pair[1];
  }

  // The first query, in both directions, reads what was built.
  for (bool reversed : {false, true}) {
    CTMDatabase* memory = memories.Find(0, 1);
    CTMSearchIndex& index = caches.GetSearchIndex(reversed ? 1 : 0, reversed ? 0 : 1);
    const std::string text = reversed ? "target c" : "sentence number c of pair 0";
    std::vector<RecordPageRow> fast;
    std::vector<RecordPageRow> reference;
    CTMQueryCache cache;
    CTMQueryCache fresh;
    QueryMemory(*memory, reversed, cache, kUser, text, 0, &fast, ScanMode::kFast, &index);
    QueryMemory(*memory, reversed, fresh, kUser, text, 0, &reference, ScanMode::kReference);
    EXPECT_FALSE(fast.empty());
    EXPECT_EQ(fast, reference);
    EXPECT_EQ(index.build_count(), 1u);
  }
  ExpectPairIndexCovers(*memories.Find(0, 1), u"sentence number c of pair 0", u"target c", false);
}

// A pair index built under a shared hold is taken only when no record
// changed in place or went before the hand-over; appended ones are
// synced in. Whatever the memory ends up with covers its records.
TEST_F(IndexWarmUpTest, APairIndexIsTakenOnlyWhenNoRecordChangedSinceItsBuild) {
  enum class Edit { kNone, kAppend, kUpdate, kRemove, kRemoveAll };
  struct Row {
    Edit edit;
    bool taken;
  };
  const Row table[] = {{Edit::kNone, true},
                       {Edit::kAppend, true},
                       {Edit::kUpdate, false},
                       {Edit::kRemove, false},
                       {Edit::kRemoveAll, false}};
  for (const Row& row : table) {
    CTMDatabase memory;
    memory.SetLanguages(0, 1);
    for (int i = 0; i < 50; ++i) {
      StoreRecord(
          memory, kUser,
          u"pair number " + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + i / 26),
          u"target");
    }
    auto index = std::make_unique<CTMPairIndex>();
    uint64_t generation = 0;
    size_t journal_size = 0;
    {
      CSharedLockGuard guard(memory.lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      index->BuildAll(memory);
      generation = memory.layout_generation();
      journal_size = memory.changed_record_ids().size();
    }
    const std::u16string changed = u"a sentence changed in place";
    {
      CExclusiveLockGuard guard(memory.lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      std::vector<uint32_t> s;
      std::vector<uint32_t> t;
      const std::u16string target = u"target";
      ASSERT_TRUE(memory.EncodeSentencePair(&changed, &target, &s, &t));
      switch (row.edit) {
        case Edit::kNone:
          break;
        case Edit::kAppend:
          memory.AddRecord(NextRecordStamp(), kUser, false, s, t, nullptr);
          break;
        case Edit::kUpdate:
          memory.UpdateRecord(10, NextRecordStamp(), kUser, false, s, t, nullptr);
          break;
        case Edit::kRemove:
          memory.RemoveRecords(NextRecordStamp(), {49}, false);
          break;
        case Edit::kRemoveAll:
          memory.RemoveAll();
          memory.AddRecord(NextRecordStamp(), kUser, false, s, t, nullptr);
          break;
      }
      EXPECT_EQ(memory.AdoptPairIndex(std::move(index), generation, journal_size), row.taken)
          << static_cast<int>(row.edit);
    }
    ExpectPairIndexCovers(memory, changed, u"target", false);
    ExpectPairIndexCovers(memory, u"pair number ab", u"target", true);
  }
}

// Queries in both directions and stores (appends, in-place changes,
// removals) on the test's thread while the warm-up builds on its own; each
// answer is held against the reference scan, each pair lookup against the
// full walk. The first three rounds start at once with a query, a store
// and an in-place change or removal (a query waits for the postings it needs, an edit
// for the build's shared hold, and then races the hand-over of the pair
// index); the last starts once the build is done, so that the adopted pair
// index meets the edits.
TEST_F(IndexWarmUpTest, RequestsDuringTheBuildGetExactAnswers) {
  static const bench::CCorpus* corpus = new bench::CCorpus();
  // What each round asks first (a roll below), and whether it waits.
  struct Round {
    unsigned first_roll;
    bool after_build;
  };
  const Round kRounds[] = {{0, false}, {5, false}, {9, false}, {0, true}};
  for (int round = 0; round < 4; ++round) {
    auto generated = std::make_unique<bench::GeneratedMemory>();
    bench::FillMemory(*corpus, 10000, 250, generated.get());
    CTMDatabase& memory = generated->memory;
    std::mt19937_64 random(7 + round);
    auto stored_text = [&](bool target) {
      CSharedLockGuard guard(memory.lock());
      EXPECT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      std::u16string text;
      const size_t index = random() % memory.RecordCount();
      if (target) {
        memory.GetTargetText(index, &text);
      } else {
        memory.GetSourceText(index, &text);
      }
      return text;
    };
    CTMSearchIndex index;
    CTMSearchIndex reversed_index;
    CTMQueryCache cache;
    CTMQueryCache reversed_cache;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread builder([&] {
      WarmUpMemoryIndexes(memory, &index, &reversed_index, stop);
      done.store(true);
    });
    if (kRounds[round].after_build) {
      builder.join();
      CExclusiveLockGuard guard(memory.lock());
      ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
      EXPECT_TRUE(memory.has_pair_index());
    }
    for (int step = 0; step < 60 || !done.load(); ++step) {
      const unsigned roll = step == 0 ? kRounds[round].first_roll : random() % 10;
      if (roll < 5) {
        const bool reversed = random() % 3 == 0;
        std::u16string text = stored_text(reversed);
        if (!reversed) text = corpus->Variant(text, random);
        const std::string utf8 = Utf16ToUtf8(text);
        std::vector<RecordPageRow> fast;
        std::vector<RecordPageRow> reference;
        CTMQueryCache fresh;
        QueryMemory(memory, reversed, reversed ? reversed_cache : cache, kUser, utf8, 0, &fast,
                    ScanMode::kFast, reversed ? &reversed_index : &index);
        QueryMemory(memory, reversed, fresh, kUser, utf8, 0, &reference, ScanMode::kReference);
        ASSERT_EQ(fast, reference) << "round " << round << " step " << step;
      } else if (roll < 8) {
        const std::u16string source = stored_text(false);
        const std::u16string target = stored_text(true);
        ExpectPairIndexCovers(memory, source, target, random() % 2 == 0);
        StoreRecord(memory, kUser, source, corpus->Chinese(random));
      } else {
        CExclusiveLockGuard guard(memory.lock());
        ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
        const size_t at = random() % memory.RecordCount();
        if (random() % 2 == 0) {
          memory.RemoveRecords(NextRecordStamp(), {at}, false);
        } else {
          std::u16string source;
          std::u16string target;
          memory.GetSourceText(at, &source);
          memory.GetTargetText(at, &target);
          source += u" again";
          std::vector<uint32_t> s;
          std::vector<uint32_t> t;
          ASSERT_TRUE(memory.EncodeSentencePair(&source, &target, &s, &t));
          memory.UpdateRecord(at, NextRecordStamp(), memory.Record(at).owner, false, s, t, nullptr);
        }
      }
    }
    if (builder.joinable()) builder.join();
    // Whatever the build met, the indexes answer in full afterwards.
    ExpectPairIndexCovers(memory, stored_text(false), stored_text(true), true);
    EXPECT_GE(index.build_count(), 1u);
  }
}

}  // namespace
}  // namespace vorn
