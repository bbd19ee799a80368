// CContentHash: a 64-bit hash of a byte stream, the same however the
// stream is cut into pieces. It ties a derived file to the exact bytes it
// was made from and tells a damaged copy from a good one; it is no defence
// against someone who forges a file on purpose (readers still check every
// size and offset they take from such a file).
//
// Four lanes of 64-bit multiply-rotate rounds over 32-byte blocks, the tail
// and the length folded in at the end: several gigabytes a second, so that
// hashing a group file while it loads costs a few tens of milliseconds.
//
// Not thread-safe; one object per stream.

#ifndef VORN_SHARED_CONTENT_HASH_H_
#define VORN_SHARED_CONTENT_HASH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vorn {

class CGuardedMapping;

class CContentHash {
 public:
  CContentHash();

  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }

  // The hash of every byte given so far; Update may go on afterwards.
  uint64_t Finish() const;

 private:
  static constexpr size_t kBlockBytes = 32;

  void Block(const unsigned char* block);

  uint64_t lanes_[4];
  unsigned char pending_[kBlockBytes];
  size_t pending_size_ = 0;
  uint64_t total_ = 0;
};

// The hash of one piece of bytes.
uint64_t HashContent(std::string_view bytes);

// HashContent of the first `size` bytes of a mapped file, read through its
// descriptor a piece at a time (CGuardedMapping::ReadAt) rather than
// through its pages: nothing of the file becomes resident, and where the
// pages are dear to map (a virtual machine's page faults and address
// misses) the pass costs about a third. Empty when fewer bytes are there.
// `between`, when given, is called between two pieces (a reader in the
// background gives way there).
std::optional<uint64_t> HashContentOfMappedFile(const CGuardedMapping& file, size_t size,
                                                const std::function<void()>& between = {});

}  // namespace vorn

#endif  // VORN_SHARED_CONTENT_HASH_H_
