// How the C library's allocator hands freed memory back to the system.
//
// By default glibc maps a block of 128 KiB or more on its own and unmaps
// it when it is freed, but each time such a block is freed it raises that
// size to the block's (up to 32 MiB), and the free memory a heap may keep
// at its top to twice that. A program that has freed one large block then
// gets the next ones from its heaps, and a thread's heap never gives back
// what is free inside it, nor its top below that limit: what a thread
// built and freed stays resident for the life of the process.
//
// Thread-safe; meant to be called once, before the threads start.

#ifndef VORN_PLATFORM_FREED_MEMORY_H_
#define VORN_PLATFORM_FREED_MEMORY_H_

#include <cstddef>

namespace vorn {

// Blocks of this size and more are mapped on their own: the temporary
// arrays of one entry per record of a memory of a few hundred thousand
// records and more, while what a request allocates and frees again stays
// in the heaps, where reusing it costs no page faults.
constexpr size_t kSeparateBlockBytes = size_t{1} << 20;  // 1 MiB
// The free memory a heap keeps at its top: glibc's own default, before any
// raising. A larger top stays resident in every heap that a finished
// thread left behind (at 2 MiB, about 3 MiB more in the worker after its
// index builds).
constexpr size_t kKeptHeapTopBytes = size_t{128} << 10;  // 128 KiB

// Fixes both sizes above, so that freeing a large block returns its memory
// to the system at once, whatever was freed before. False when the
// allocator does not take the settings (another allocator, such as a
// sanitizer's, stands in for it): nothing changes then.
bool ReturnLargeFreedBlocksAtOnce();

}  // namespace vorn

#endif  // VORN_PLATFORM_FREED_MEMORY_H_
