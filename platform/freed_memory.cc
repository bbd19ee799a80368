#include "platform/freed_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

void ReleasePagesWithin(const void* begin, size_t bytes) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace vorn
