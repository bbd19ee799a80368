/*
 * Reads rows through the cache and counts decoder runs, so an unchanged count proves that a row
 * was still held. The count and the cache live in the fixture, and every read in a test also
 * changes which row is oldest.
 */
#include "server/module/tmworker/engine/row_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// A cache whose decoder writes the key into both texts and counts its calls.
class RowCacheTest : public testing::Test {
 protected:
  std::u16string Copy(uint64_t key) {
    std::u16string source;
    std::u16string target;
    cache_.Copy(
        key,
        [&](std::u16string* s, std::u16string* t) {
          ++decoded_;
          *s = u"s" + Digits(key);
          *t = u"t" + Digits(key);
        },
        &source, &target);
    EXPECT_EQ(target, u"t" + Digits(key));
    return source;
  }

  static std::u16string Digits(uint64_t key) {
    // Decimal digits are ASCII, so widening each char gives valid UTF-16.
    const std::string text = std::to_string(key);
    return std::u16string(text.begin(), text.end());
  }

  CRowCache cache_;
  int decoded_ = 0;
};

TEST_F(RowCacheTest, KeepsTheRowsUsedLastAndReplacesTheLeastRecentlyUsed) {
  for (uint64_t key = 0; key < CRowCache::kSize; ++key) EXPECT_EQ(Copy(key), u"s" + Digits(key));
  EXPECT_EQ(decoded_, static_cast<int>(CRowCache::kSize));
  // Row 0 used again is the newest: the next new row takes row 1's slot.
  EXPECT_EQ(Copy(0), u"s0");
  EXPECT_EQ(decoded_, static_cast<int>(CRowCache::kSize));
  EXPECT_EQ(Copy(1000), u"s1000");
  EXPECT_EQ(decoded_, static_cast<int>(CRowCache::kSize) + 1);
  EXPECT_EQ(Copy(0), u"s0");
  EXPECT_EQ(Copy(2), u"s2");
  EXPECT_EQ(decoded_, static_cast<int>(CRowCache::kSize) + 1);
  // Row 1 is read last because decoding it takes a slot itself and could push out a row still to
  // be checked.
  EXPECT_EQ(Copy(1), u"s1");
  EXPECT_EQ(decoded_, static_cast<int>(CRowCache::kSize) + 2);
}

TEST_F(RowCacheTest, ForgottenRowsAreDecodedAgainAndTheOthersKept) {
  for (uint64_t key = 0; key < 10; ++key) Copy(key);
  cache_.Forget([](uint64_t key) { return key >= 5; });
  decoded_ = 0;
  for (uint64_t key = 0; key < 10; ++key) Copy(key);
  // Keys 5 to 9 matched the predicate and were dropped; 0 to 4 come from the cache.
  EXPECT_EQ(decoded_, 5);
  cache_.Clear();
  Copy(0);
  // The count runs on from 5, so one more decode shows that row 0 was cleared.
  EXPECT_EQ(decoded_, 6);
}

}  // namespace
}  // namespace vorn
