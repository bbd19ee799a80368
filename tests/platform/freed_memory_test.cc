#include "platform/freed_memory.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"

namespace vorn {
namespace {

// The process's resident memory in bytes (0 when it cannot be read).
size_t ResidentBytes() {
  std::string status;
  if (!ReadFileToString("/proc/self/status", &status)) return 0;
  const size_t at = status.find("VmRSS:");
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoull(status.c_str() + at + 6, nullptr, 10)) * 1024;
}

// Makes every page of the block resident; the writes cannot be left out.
void TouchPages(char* block, size_t bytes) {
  volatile char* pages = block;
  for (size_t i = 0; i < bytes; i += 4096) pages[i] = 1;
}

TEST(FreedMemoryTest, LargeBlocksFreedOnAThreadLeaveTheProcess) {
  if (!ReturnLargeFreedBlocksAtOnce()) {
    GTEST_SKIP() << "another allocator stands in for the C library's";
  }
  // As an index build does on a thread of its own: a large block freed
  // first (by default that raises the size from which blocks are mapped
  // on their own to its size), then a few dozen MiB in blocks just above
  // kSeparateBlockBytes, freed while the thread goes on. Left in the
  // thread's heap they would stay resident.
  constexpr size_t kFirstBytes = size_t{16} << 20;
  constexpr size_t kBlockBytes = kSeparateBlockBytes + 4096;
  constexpr size_t kBlocks = 24;
  size_t held = 0;
  size_t after = 0;
  std::thread([&] {
    {
      auto first = std::make_unique<char[]>(kFirstBytes);
      TouchPages(first.get(), kFirstBytes);
    }
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(std::make_unique<char[]>(kBlockBytes));
      TouchPages(blocks.back().get(), kBlockBytes);
    }
    held = ResidentBytes();
    blocks.clear();
    after = ResidentBytes();
  }).join();
  ASSERT_GT(held, 0u);
  // Three quarters of what was freed, so that other threads' allocations
  // meanwhile cannot make the difference.
  EXPECT_LE(after + kBlocks * kBlockBytes * 3 / 4, held)
      << "resident " << held / 1024 << " KiB before the blocks were freed, " << after / 1024
      << " KiB after";
}

}  // namespace
}  // namespace vorn
