// Memory that a search reads at random on the processor's large pages
// (2 MiB on x86-64). With ordinary 4 KiB pages nearly every read of a
// record among a million also misses the address translation cache and
// walks the page tables, which on a virtual machine costs about as much
// as the read itself; a few hundred large pages cover what those reads
// touch.
//
// The kernel is asked for large pages; it may give small ones (large pages
// switched off, or memory too fragmented), which only costs speed. Resident
// memory grows by the unused part of each large page: for an array, at
// most one page at its end; for BackWithLargePages, the free space that
// the allocator keeps within the pages named.
//
// Thread-safe.

#ifndef VORN_PLATFORM_LARGE_PAGES_H_
#define VORN_PLATFORM_LARGE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace vorn {

constexpr size_t kLargePageBytes = size_t{2} << 20;  // 2 MiB

// `bytes` of memory aligned at least as operator new aligns, on large pages
// from 8 MiB up; throws std::bad_alloc when none is left. Free it with
// FreeLargeArray and the same size.
void* AllocateLargeArray(size_t bytes);
void FreeLargeArray(void* memory, size_t bytes);

// The allocator of a std::vector whose one array should lie on large pages.
template <class T>
struct CLargeArrayAllocator {
  using value_type = T;

  CLargeArrayAllocator() = default;
  template <class U>
  CLargeArrayAllocator(const CLargeArrayAllocator<U>&) {}

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateLargeArray(count * sizeof(T)));
  }
  void deallocate(T* memory, size_t count) { FreeLargeArray(memory, count * sizeof(T)); }

  template <class U>
  bool operator==(const CLargeArrayAllocator<U>&) const {
    return true;
  }
};

// The start of the large page that holds `address`.
inline uintptr_t LargePageOf(const void* address) {
  return reinterpret_cast<uintptr_t>(address) & ~uintptr_t{kLargePageBytes - 1};
}

// Moves the memory of the large pages that start at `pages` (any order,
// repeats allowed) onto large pages now, contents unchanged: for memory
// already allocated in many small blocks (by malloc) that a search reads
// at random. Pages not mapped, or that the kernel will not move, stay as
// they are. Returns how many were moved.
size_t BackWithLargePages(std::vector<uintptr_t> pages);

// Gives the system back the whole small pages within [begin, end) of an
// array, their contents lost (read again they hold zeros), and keeps them
// off large pages from then on: left on the large page of the used memory
// beside them, unused room stays resident, and the kernel's background
// merging would make it resident again.
void ReturnUnusedPages(const void* begin, const void* end);

// Restarts the program (the same file, arguments and environment) with
// the C library's allocator told to ask for large pages for the blocks it
// maps on their own (glibc's tunable glibc.malloc.hugetlb=1, which it
// reads only as a program starts), unless the environment already names
// that tunable. A program that fills arrays of tens of MiB as it starts
// then takes one page fault per 2 MiB instead of one per 4 KiB. Returns
// only when there was no restart: the tunable was named, a sanitizer's
// allocator stands in for the C library's, or the program file could not
// be run again (the program then runs on as it is). REQUIRES: called
// before any other thread exists, with main's `argv`.
void RestartWithLargePagesForMappedBlocks(char** argv);

// The environment entry ("GLIBC_TUNABLES=...": this process's tunables
// with that one named) for a program this one starts, so that the program
// has the large pages from its first start instead of restarting for
// them: a second start of the program file, which a loaded machine makes
// tens of milliseconds of a worker's start (CChildProcess::SetEnvironment).
std::string LargePagesForMappedBlocksEntry();

}  // namespace vorn

#endif  // VORN_PLATFORM_LARGE_PAGES_H_
