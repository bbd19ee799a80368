// CGuardedMapping: a regular file mapped for reading while it may be cut
// short under the reader. A plain mapping ends the process with SIGBUS when
// a page beyond the file's new end is read; here such a page reads as
// zeros instead, and the mapping says a read went past the end, so that
// the reader throws away what it made and reads the file again. A file
// rewritten in place without being cut short is the caller's to notice (its
// identity before and after the reads, platform/files.h).
//
// Mapping instead of reading spares a start the copy of a group file of a
// few hundred MiB and the fresh pages to copy it into: the reads take the
// page cache's pages as they are. The pages a read has mapped count in the
// process's resident memory until they are given back (GiveBack): a reader
// that passes through a large file once hands back what it has passed, so
// that the file is never resident whole beside what is made from it.
//
// The guard is one SIGBUS handler for the process, installed at the first
// Open and kept; a fault outside every guarded mapping goes to the handler
// that was there before (a sanitizer's) or ends the process as it would
// have. At most kMaxGuardedMappings are open at once; Open fails beyond.
//
// Thread-safety: an object belongs to one owner, but its bytes may be read
// by any number of threads while it is open, cut_short() and GiveBack
// included.

#ifndef VORN_PLATFORM_GUARDED_MAPPING_H_
#define VORN_PLATFORM_GUARDED_MAPPING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

constexpr size_t kMaxGuardedMappings = 8;

// How much a reader that passes through a mapped file reads between two
// givings back of what it passed (GiveBack), bytes: a call per few MiB
// costs nothing beside the reading, and the file's pages resident at once
// stay a few MiB however large it is.
constexpr size_t kGiveBackStepBytes = size_t{4} << 20;

class CGuardedMapping {
 public:
  CGuardedMapping() = default;
  ~CGuardedMapping();
  CGuardedMapping(const CGuardedMapping&) = delete;
  CGuardedMapping& operator=(const CGuardedMapping&) = delete;

  // Maps the regular file at `path` (a symbolic link is refused, never
  // followed), asking the kernel to read ahead what is not cached; each
  // page is put in place at its first read. False when it is missing, not
  // a regular file or cannot be mapped.
  bool Open(const std::string& path);
  void Close();

  std::string_view bytes() const;
  // Reads `size` bytes from `offset` of the mapped file through its
  // descriptor, not its pages: a pass that only looks at every byte once (a
  // checksum) takes them from the page cache without mapping a page, which
  // on a host where a page fault or a miss of the address cache is dear
  // costs a third of reading the same bytes through the mapping. False
  // when fewer bytes are there (the file was cut short) or the read fails.
  bool ReadAt(size_t offset, void* out, size_t size) const;
  // True once a read fell beyond the file's end since Open.
  bool cut_short() const;

  // Gives back the whole pages within [begin, end) that lie in a guarded
  // mapping open now: they stop counting in the process's resident memory,
  // and a later read takes them from the page cache again (zeros past the
  // end of a file cut short, as for any read). Any other memory is left as
  // it is, so that a reader may hand back what it has passed whether its
  // bytes are mapped or a copy. The caller keeps the mapping open
  // meanwhile.
  static void GiveBack(const void* begin, const void* end);

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;    // kept open for ReadAt while mapped
  int slot_ = -1;  // of the handler's table; -1 while closed
};

}  // namespace vorn

#endif  // VORN_PLATFORM_GUARDED_MAPPING_H_
