/*
 * Checks the query cache and the set that hands caches out. Entries are found by their text, and
 * inserting a text again replaces its entry. A lookup that hits copies the entry out and also
 * counts as a use, so it affects which text is dropped once the cache is full. The single-threaded
 * tests pin exact contents, while the threaded one can only bound the size.
 */
#include "server/module/tmworker/engine/query_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/module/tmworker/engine/query_cache_set.h"

namespace vorn {
namespace {

// The two fixed numbers let a test see that these fields are copied too; the score tells apart
// inserts of the same text.
QueryCacheEntry Entry(const std::string& text, uint32_t score) {
  QueryCacheEntry entry;
  entry.text = text;
  entry.hits.push_back({1, score});
  entry.check_time = 77;
  entry.last_scanned_id = 9;
  return entry;
}

TEST(QueryCacheTest, LookupCopiesOutAndLeavesAMissUntouched) {
  CTMQueryCache cache;
  QueryCacheEntry out = Entry("untouched", 1);
  EXPECT_FALSE(cache.Lookup("never", &out));
  EXPECT_EQ(out.text, "untouched");
  cache.Insert(Entry("q", 6000));
  cache.Insert(Entry("q", 7000));
  ASSERT_TRUE(cache.Lookup("q", &out));
  EXPECT_EQ(out.text, "q");
  ASSERT_EQ(out.hits.size(), 1u);
  EXPECT_EQ(out.hits[0].score, 7000u);
  EXPECT_EQ(out.check_time, 77u);
  EXPECT_EQ(out.last_scanned_id, 9u);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(QueryCacheTest, ForgetsTheLeastRecentlyUsedText) {
  CTMQueryCache cache;
  for (size_t i = 0; i < kQueryCacheCapacity; ++i) {
    cache.Insert(Entry("t" + std::to_string(i), 5000));
  }
  QueryCacheEntry out;
  // Using the oldest text keeps it; the second oldest goes instead.
  ASSERT_TRUE(cache.Lookup("t0", &out));
  cache.Insert(Entry("new", 5000));
  // The hits on t0 and new make both recent, which leaves t2 as the oldest when the next text goes
  // in.
  EXPECT_TRUE(cache.Lookup("t0", &out));
  EXPECT_FALSE(cache.Lookup("t1", &out));
  EXPECT_TRUE(cache.Lookup("new", &out));
  // Without lookups the oldest insert goes first.
  cache.Insert(Entry("newer", 5000));
  EXPECT_FALSE(cache.Lookup("t2", &out));
  // These are capacity - 3 texts; with t0, new and newer they fill the cache exactly.
  for (size_t i = 3; i < kQueryCacheCapacity; ++i) {
    ASSERT_TRUE(cache.Lookup("t" + std::to_string(i), &out)) << i;
  }
  EXPECT_EQ(cache.size(), kQueryCacheCapacity);
}

TEST(QueryCacheTest, ClearForgetsEveryTextAndKeepsWorking) {
  CTMQueryCache cache;
  cache.Insert(Entry("a", 1));
  // Shares its first byte with "a", so the two keys differ only in length.
  cache.Insert(Entry("ab", 2));
  cache.Insert(Entry("\xff", 3));  // bytes compare unsigned
  QueryCacheEntry out;
  ASSERT_TRUE(cache.Lookup("\xff", &out));
  cache.Clear();
  EXPECT_FALSE(cache.Lookup("a", &out));
  EXPECT_FALSE(cache.Lookup("ab", &out));
  cache.Insert(Entry("a", 4));
  ASSERT_TRUE(cache.Lookup("a", &out));
  EXPECT_EQ(out.hits[0].score, 4u);
}

TEST(QueryCacheTest, SurvivesThreadsInsertingAndLookingUp) {
  CTMQueryCache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      QueryCacheEntry out;
      for (int i = 0; i < 5000; ++i) {
        // 7 and 4000 share no factor, so each thread goes through all 4000 texts and then repeats
        // 1000 of them, and the threads meet on the same texts.
        std::string text = "q" + std::to_string((i * 7 + t) % 4000);
        if (!cache.Lookup(text, &out)) cache.Insert(Entry(text, i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(cache.size(), kQueryCacheCapacity);
}

TEST(QueryCacheTest, CacheSetKeepsTwoCachesPerDirectedPair) {
  CTMQueryCacheSet set;
  // The reference is used again after other caches were asked for, so the set must keep a cache at
  // its address.
  CTMQueryCache& fuzzy = set.GetFuzzyQueryCache(0, 1);
  EXPECT_EQ(&fuzzy, &set.GetFuzzyQueryCache(0, 1));
  EXPECT_NE(&fuzzy, &set.GetFuzzyQueryCache(1, 0));
  EXPECT_NE(&fuzzy, &set.GetPhraseQueryCache(0, 1));
  fuzzy.Insert(Entry("x", 1));
  QueryCacheEntry out;
  EXPECT_TRUE(fuzzy.Lookup("x", &out));
  EXPECT_FALSE(set.GetPhraseQueryCache(0, 1).Lookup("x", &out));
  EXPECT_FALSE(set.GetFuzzyQueryCache(1, 0).Lookup("x", &out));
}

}  // namespace
}  // namespace vorn
