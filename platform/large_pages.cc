#include "platform/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/sanitizers.h"

namespace vorn {

namespace {

// Arrays below this many bytes come from operator new: for them a large
// page would be mostly unused memory.
constexpr size_t kLargeArrayMinBytes = size_t{8} << 20;  // 8 MiB

// The address sanitizer checks only memory that came from its own
// allocator.
bool UsesLargePages(size_t bytes) { return !kAddressSanitizer && bytes >= kLargeArrayMinBytes; }

// MADV_COLLAPSE (Linux 6.1 on; older kernels refuse it, leaving the page
// to the kernel's background merging); the C library's headers here
// predate it.
#ifdef MADV_COLLAPSE
constexpr int kAdviseCollapse = MADV_COLLAPSE;
#else
constexpr int kAdviseCollapse = 25;
#endif

size_t RoundedUp(size_t bytes) { return (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1); }

}  // namespace

void* AllocateLargeArray(size_t bytes) {
  if (!UsesLargePages(bytes)) return ::operator new(bytes);
  // Mapped one large page longer, so that the array can start on a large
  // page boundary; the ends outside it are given back.
  const size_t size = RoundedUp(bytes);
  const size_t mapped = size + kLargePageBytes;
  void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = LargePageOf(reinterpret_cast<void*>(start + kLargePageBytes - 1));
  if (aligned > start) munmap(area, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  // Before the first touch, so that each page is large from its first
  // fault on.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreeLargeArray(void* memory, size_t bytes) {
  if (memory == nullptr) return;
  if (!UsesLargePages(bytes)) {
    ::operator delete(memory);
    return;
  }
  munmap(memory, RoundedUp(bytes));
}

size_t BackWithLargePages(std::vector<uintptr_t> pages) {
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  size_t moved = 0;
  for (uintptr_t page : pages) {
    void* start = reinterpret_cast<void*>(page);
    // The first keeps the page large when the allocator's memory around
    // it is freed and touched again; the second moves it now, where the
    // kernel would otherwise do so over minutes in the background.
    if (madvise(start, kLargePageBytes, MADV_HUGEPAGE) != 0) continue;
    if (madvise(start, kLargePageBytes, kAdviseCollapse) == 0) ++moved;
  }
  return moved;
}

void ReturnUnusedPages(const void* begin, const void* end) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
  if (last <= first) return;
  void* start = reinterpret_cast<void*>(first);
  // The first splits the range from the large pages' area before the
  // second empties it.
  madvise(start, last - first, MADV_NOHUGEPAGE);
  madvise(start, last - first, MADV_DONTNEED);
}

namespace {

constexpr char kTunablesName[] = "GLIBC_TUNABLES";
constexpr char kHugeTlbTunable[] = "glibc.malloc.hugetlb";

}  // namespace

std::string LargePagesForMappedBlocksEntry() {
  const char* given = std::getenv(kTunablesName);
  std::string value = given != nullptr ? given : "";
  if (value.find(kHugeTlbTunable) == std::string::npos) {
    value += (value.empty() ? "" : ":") + std::string(kHugeTlbTunable) + "=1";
  }
  return std::string(kTunablesName) + "=" + value;
}

void RestartWithLargePagesForMappedBlocks(char** argv) {
  if (kAddressSanitizer || kThreadSanitizer) return;
  constexpr const char* kName = kTunablesName;
  constexpr const char* kTunable = kHugeTlbTunable;
  const char* given = std::getenv(kName);
  // Named already, whatever its value: also what ends the restart.
  if (given != nullptr && std::strstr(given, kTunable) != nullptr) return;
  // A copy: setenv may free the string the environment held.
  const std::optional<std::string> tunables =
      given != nullptr ? std::optional<std::string>(given) : std::nullopt;
  std::string value = tunables && !tunables->empty() ? *tunables + ":" : "";
  value += std::string(kTunable) + "=1";
  if (setenv(kName, value.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not restarted: the program runs on with the allocator's defaults, and
  // a program it starts is not given the setting either.
  if (tunables) {
    setenv(kName, tunables->c_str(), 1);
  } else {
    unsetenv(kName);
  }
}

}  // namespace vorn
