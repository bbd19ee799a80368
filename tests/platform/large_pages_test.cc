#include "platform/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace vorn {
namespace {

// Writes a pattern that differs per word and per array, and checks it.
void Fill(uint64_t* words, size_t count, uint64_t seed) {
  for (size_t i = 0; i < count; ++i) words[i] = (i + 1) * 0x9E3779B97F4A7C15ull ^ seed;
}
bool Holds(const uint64_t* words, size_t count, uint64_t seed) {
  for (size_t i = 0; i < count; ++i) {
    if (words[i] != ((i + 1) * 0x9E3779B97F4A7C15ull ^ seed)) return false;
  }
  return true;
}

TEST(LargePagesTest, ArraysOfEverySizeHoldWhatIsWritten) {
  // Below the size from which arrays lie on large pages, exactly at it,
  // and odd sizes above it; two arrays alive at once must not overlap.
  const size_t kSizes[] = {1,
                           4096,
                           (size_t{8} << 20) - 8,
                           size_t{8} << 20,
                           (size_t{9} << 20) + 8,
                           (size_t{33} << 20) + 4096};
  for (size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    const size_t words = std::max<size_t>(bytes / 8, 1);
    void* first = AllocateLargeArray(words * 8);
    void* second = AllocateLargeArray(words * 8);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % alignof(std::max_align_t), 0u);
    Fill(static_cast<uint64_t*>(first), words, 1);
    Fill(static_cast<uint64_t*>(second), words, 2);
    EXPECT_TRUE(Holds(static_cast<uint64_t*>(first), words, 1));
    EXPECT_TRUE(Holds(static_cast<uint64_t*>(second), words, 2));
    FreeLargeArray(first, words * 8);
    FreeLargeArray(second, words * 8);
  }
}

TEST(LargePagesTest, VectorGrowsAcrossTheThreshold) {
  // Growth by doubling moves the elements from operator new's memory to
  // mapped large pages and between mappings; each step must keep them.
  std::vector<uint64_t, CLargeArrayAllocator<uint64_t>> values;
  constexpr size_t kCount = size_t{3} << 20;  // 24 MiB at the end
  for (size_t i = 0; i < kCount; ++i) values.push_back(i * 3);
  for (size_t i = 0; i < kCount; i += 4099) ASSERT_EQ(values[i], i * 3);
  values.resize(10);
  values.shrink_to_fit();
  EXPECT_EQ(values[9], 27u);
}

TEST(LargePagesTest, MovingPagesKeepsTheirContents) {
  // Memory from malloc, as the records' ids are: named pages in any order,
  // repeated, and pages that are not mapped at all (the zero page, and the
  // one past a freed mapping's end) are all accepted.
  constexpr size_t kWords = (size_t{12} << 20) / 8;
  std::unique_ptr<uint64_t[]> block(new uint64_t[kWords]);
  Fill(block.get(), kWords, 7);
  std::vector<uintptr_t> pages;
  for (size_t i = kWords; i-- > 0;) pages.push_back(LargePageOf(&block[i]));
  pages.push_back(LargePageOf(&block[0]));
  pages.push_back(0);
  BackWithLargePages(pages);
  EXPECT_TRUE(Holds(block.get(), kWords, 7));
  // Writes after the move land where reads find them.
  Fill(block.get(), kWords, 8);
  EXPECT_TRUE(Holds(block.get(), kWords, 8));
}

TEST(LargePagesTest, UnusedRoomIsGivenBackAndTheUsedEdgesKept) {
  // A large array with used memory around room that is given back: the
  // small pages wholly inside the room leave the process (mincore) and
  // read as zeros, the partial pages at its two ends keep every byte.
  constexpr size_t kWords = (size_t{12} << 20) / 8;
  void* memory = AllocateLargeArray(kWords * 8);
  auto* words = static_cast<uint64_t*>(memory);
  Fill(words, kWords, 9);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t first = (size_t{3} << 20) / 8 + 5;  // not on a page's edge
  const size_t last = (size_t{7} << 20) / 8 + 3;
  ReturnUnusedPages(&words[first], &words[last]);
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(&words[first]) + page - 1) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(&words[last]) & ~(page - 1);
  std::vector<unsigned char> resident((end - begin) / page);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()), 0);
  EXPECT_EQ(std::count(resident.begin(), resident.end(), 0),
            static_cast<std::ptrdiff_t>(resident.size()));
  for (size_t i = 0; i < kWords; ++i) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(&words[i]);
    const uint64_t kept = (i + 1) * 0x9E3779B97F4A7C15ull ^ 9;
    ASSERT_EQ(words[i], at >= begin && at < end ? 0 : kept) << i;
  }
  FreeLargeArray(memory, kWords * 8);
}

}  // namespace
}  // namespace vorn
