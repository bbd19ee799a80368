// Opening files that the HTTP server sends: a folder handle for the web root,
// and a read-only file that is known to be a regular file with its size.
//
// Files opened beneath a root cannot escape it: "..", absolute paths and
// symbolic links that lead outside are refused by the kernel
// (openat2 with RESOLVE_BENEATH; on kernels without it the resolved path is
// checked instead). FIFOs are opened without blocking and then refused, like
// every other file that is not regular.
//
// Thread-safe: objects are independent; one object is used by one thread at a time.

#ifndef VORN_PLATFORM_SERVED_FILE_H_
#define VORN_PLATFORM_SERVED_FILE_H_

#include <cstdint>
#include <string>

namespace vorn {

// An open folder used as the anchor of OpenBeneath.
class CDirectoryHandle {
 public:
  CDirectoryHandle() = default;
  ~CDirectoryHandle();
  CDirectoryHandle(const CDirectoryHandle&) = delete;
  CDirectoryHandle& operator=(const CDirectoryHandle&) = delete;

  // Opens the folder (UTF-8 path); false when it is missing or not a folder.
  bool Open(const std::string& path);
  void Close();
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& real_path() const { return real_path_; }

 private:
  int fd_ = -1;
  std::string real_path_;  // resolved path, for kernels without openat2
};

class CServedFile {
 public:
  enum Status {
    kOk,
    kNotFound,    // missing, unreadable, or leads outside the root
    kNotRegular,  // a folder, FIFO, device or socket
  };

  CServedFile() = default;
  ~CServedFile();
  CServedFile(CServedFile&& other) noexcept;
  CServedFile& operator=(CServedFile&& other) noexcept;
  CServedFile(const CServedFile&) = delete;
  CServedFile& operator=(const CServedFile&) = delete;

  // Opens `relative` (UTF-8, "/" separated, no leading "/") below `root`.
  Status OpenBeneath(const CDirectoryHandle& root, const std::string& relative);
  // Opens a file by its full UTF-8 path.
  Status Open(const std::string& path);
  // A file in memory holding `bytes` (an anonymous, sealed memory file), so
  // that bytes kept in memory can be sent like a file: the kernel then
  // hands its pages to the socket without a copy. False on failure.
  bool OpenMemory(const std::string& name, const std::string& bytes);

  void Close();
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // Hands the descriptor over; the caller closes it (CloseDescriptor).
  int Release();

 private:
  Status Adopt(int fd);

  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace vorn

#endif  // VORN_PLATFORM_SERVED_FILE_H_
