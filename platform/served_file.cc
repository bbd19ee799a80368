/*
 * Opens the files to be sent and wraps their descriptors in owning objects. The ways in (by path,
 * beneath a folder, from memory) end in Adopt, which takes ownership of the descriptor, checks it
 * with fstat and stores the size. A CDirectoryHandle has to be open before OpenBeneath can use it;
 * its resolved path serves the check made when openat2 is missing.
 */
#include "platform/served_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vorn {

namespace {

// Non-blocking so that opening a FIFO without a writer returns at once.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Asks the kernel for the path behind an open descriptor through its /proc link; empty on failure.
// readlink writes no terminator, so the length comes from n.
std::string ResolvedPathOf(int fd) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<size_t>(n));
}

}  // namespace

CDirectoryHandle::~CDirectoryHandle() { Close(); }

bool CDirectoryHandle::Open(const std::string& path) {
  Close();
  fd_ = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return false;
  real_path_ = ResolvedPathOf(fd_);
  return true;
}

void CDirectoryHandle::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  real_path_.clear();
}

CServedFile::~CServedFile() { Close(); }

// The source gives up fd_, so that its destructor does not close the descriptor now owned here.
CServedFile::CServedFile(CServedFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
}

CServedFile& CServedFile::operator=(CServedFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

void CServedFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
}

int CServedFile::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Owns fd from here on: a refusal closes it. A negative fd, from a failed open, becomes kNotFound
// whatever errno says.
CServedFile::Status CServedFile::Adopt(int fd) {
  Close();
  if (fd < 0) return kNotFound;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return kNotFound;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return kNotRegular;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return kOk;
}

CServedFile::Status CServedFile::OpenBeneath(const CDirectoryHandle& root,
                                             const std::string& relative) {
  Close();
  // A NUL would cut c_str() short, and the kernel would see another name than the one given.
  if (!root.valid() || relative.empty() || relative[0] == '/' ||
      relative.find('\0') != std::string::npos) {
    return kNotFound;
  }
  open_how how{};
  how.flags = kReadFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, root.fd(), relative.c_str(), &how, sizeof(how));
  if (fd < 0 && errno == ENOSYS) {
    // Older kernel: open, then make sure the file really lies below the root.
    fd = openat(root.fd(), relative.c_str(), kReadFlags);
    if (fd >= 0) {
      std::string real = ResolvedPathOf(static_cast<int>(fd));
      const std::string& base = root.real_path();
      // The prefix must end at a folder boundary: with base /srv/www, /srv/www2/a matches 8
      // characters but has '2' next, so it is refused. A base of / already ends in a slash. An
      // empty base proves nothing, so it refuses too.
      if (base.empty() || real.compare(0, base.size(), base) != 0 || real.size() <= base.size() ||
          (base.back() != '/' && real[base.size()] != '/')) {
        close(static_cast<int>(fd));
        fd = -1;
      }
    }
  }
  return Adopt(static_cast<int>(fd));
}

bool CServedFile::OpenMemory(const std::string& name, const std::string& bytes) {
  Close();
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, or the loop could spin without progress.
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Sealed: whoever holds the descriptor can no longer change what is sent.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return Adopt(fd) == kOk;
}

CServedFile::Status CServedFile::Open(const std::string& path) {
  Close();
  if (path.find('\0') != std::string::npos) return kNotFound;
  return Adopt(open(path.c_str(), kReadFlags));
}

}  // namespace vorn
