#include "platform/freed_memory.h"

#include <malloc.h>

#include "platform/sanitizers.h"

namespace vorn {

bool ReturnLargeFreedBlocksAtOnce() {
  // Under the address and thread sanitizers their own allocator serves
  // every block, and the C library's settings change nothing.
  if (kAddressSanitizer || kThreadSanitizer) return false;
  // Either setting alone stops the raising; both are set so that neither
  // stays at whatever the raising had reached.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kSeparateBlockBytes)) == 1;
  const bool kept = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapTopBytes)) == 1;
  return mapped && kept;
}

}  // namespace vorn
