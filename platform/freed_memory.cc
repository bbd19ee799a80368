#include "platform/freed_memory.h"

#include <malloc.h>

namespace vorn {

namespace {

// Under the address and thread sanitizers their own allocator serves
// every block, and the C library's settings change nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOtherAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOtherAllocator = true;
#else
constexpr bool kOtherAllocator = false;
#endif
#else
constexpr bool kOtherAllocator = false;
#endif

}  // namespace

bool ReturnLargeFreedBlocksAtOnce() {
  if (kOtherAllocator) return false;
  // Either setting alone stops the raising; both are set so that neither
  // stays at whatever the raising had reached.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kSeparateBlockBytes)) == 1;
  const bool kept = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapTopBytes)) == 1;
  return mapped && kept;
}

}  // namespace vorn
