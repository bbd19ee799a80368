/*
 * Wraps the POSIX file calls for the rest of the program: whole-file reads, read-only mappings,
 * folder listing and removal, and the replacement of a file by way of a temporary one. CFile and
 * the file writer each own one descriptor and close it when destroyed. Their writes, flushes and
 * the final rename pass through small helpers that a test can make fail at a chosen step. A
 * replacement runs in a fixed order: Open makes the temporary file beside the target, Append fills
 * it, and Commit flushes it and renames it over the target, while Abandon deletes it.
 */
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace vorn {

namespace {

// The countdown of FailFileStepForTesting: armed, the steps counted since
// it was armed, and the step that fails (0: none left to fail).
std::atomic<bool> g_steps_armed{false};
std::atomic<FileStep> g_counted_kind{FileStep::kAny};
std::atomic<int64_t> g_steps{0};
std::atomic<int64_t> g_failing_step{0};

// Counts a write, flush or rename while the countdown is armed; true (with
// errno EIO, as a failing disk gives) when it is the one to fail.
bool StepFails(FileStep kind) {
  // Unarmed, the step returns before it touches the counter, so g_steps holds nothing but steps
  // taken while armed.
  if (!g_steps_armed.load(std::memory_order_relaxed)) return false;
  const FileStep counted = g_counted_kind.load();
  if (counted != FileStep::kAny && counted != kind) return false;
  // fetch_add gives the old count, so the first step is number 1. With g_failing_step at 3, two
  // steps pass, the third fails and the fourth passes again.
  const int64_t step = g_steps.fetch_add(1) + 1;
  if (step != g_failing_step.load()) return false;
  errno = EIO;
  return true;
}

// A step chosen to fail skips the real call, so nothing is flushed, and errno is already set for
// the caller.
int Fsync(int fd) { return StepFails(FileStep::kFlush) ? -1 : ::fsync(fd); }
int Fdatasync(int fd) { return StepFails(FileStep::kFlush) ? -1 : ::fdatasync(fd); }
int Rename(const char* from, const char* to) {
  return StepFails(FileStep::kRename) ? -1 : ::rename(from, to);
}

// One call counts as one step, however many write calls it takes. A write may accept fewer bytes
// than asked, so the loop goes on from where it stopped. On failure part of the data may already
// be in the file, and errno tells the caller why.
bool WriteFd(int fd, const void* data, size_t size) {
  if (StepFails(FileStep::kWrite)) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Makes the folder entry changes in the folder of `path` durable.
void SyncParentFolder(const std::string& path) {
  // The folder part of the path: "a/b" gives "a", a bare "b" gives ".", and "/b" gives "/", which
  // needs its own case because the text before its slash is empty.
  std::string folder = ".";
  size_t slash = path.rfind('/');
  if (slash == 0) {
    folder = "/";
  } else if (slash != std::string::npos) {
    folder = path.substr(0, slash);
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

bool GetProgramFolder(std::string* folder) {
  std::vector<char> buf(PATH_MAX);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long result without a word and adds no terminator, so a result that fills the
  // buffer counts as cut off.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return false;
  std::string path(buf.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  // The slash stays on the result: "/opt/x/prog" gives "/opt/x/", ready for a file name to be
  // appended.
  if (slash == std::string::npos) return false;
  *folder = path.substr(0, slash + 1);
  return true;
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenamePath(const std::string& from, const std::string& to) {
  return Rename(from.c_str(), to.c_str()) == 0;
}

// Unlike a rename, link fails when `to` already exists, so it never replaces a file.
bool LinkPath(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0;
}

void FailFileStepForTesting(int64_t step, FileStep kind) {
  // Disarmed while the other values change and armed last. Step 0 counts without failing any step,
  // as the numbers start at 1. A negative step leaves the countdown off and also resets the count,
  // so a test reads FileStepsForTesting first.
  g_steps_armed.store(false);
  g_counted_kind.store(kind);
  g_steps.store(0);
  g_failing_step.store(step);
  g_steps_armed.store(step >= 0);
}

int64_t FileStepsForTesting() { return g_steps.load(); }

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  // mkdir gives EEXIST for a plain file of that name too, so an existing entry is accepted only
  // when it is a folder or a link to one.
  return errno == EEXIST && FolderExists(path);
}

// A path that is already gone counts as removed. Because of lstat a symbolic link is deleted as a
// link, and the tree it points to stays untouched.
bool RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  std::vector<std::string> names;
  if (!ListFolder(path, &names)) return false;
  bool ok = true;
  for (const std::string& name : names) {
    // The recursive call stands left of && so that it runs even after an earlier failure: the rest
    // of the tree still goes, and the result remembers the failure.
    ok = RemoveTree(path + "/" + name) && ok;
  }
  return ::rmdir(path.c_str()) == 0 && ok;
}

bool FolderWritable(const std::string& path) {
  // Making or removing an entry in a folder takes both write and search permission.
  return FolderExists(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool CreateSymbolicLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // RemoveTree relies on these two being left out; with ".." in the list it would climb into the
    // parent folder.
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(dir);
  return true;
}

bool MakeTempFolder(const std::string& prefix, std::string* path) {
  std::string pattern = prefix + "XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy of the pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return false;
  *path = buf.data();
  return true;
}

bool ReadFileToString(const std::string& path, std::string* contents) {
  CFile file;
  if (!file.Open(path, CFile::Mode::kRead)) return false;
  return ReadOpenFile(file, contents);
}

// Reads from the file's current position to its end. On a read error the contents are emptied, so
// a caller never gets half a file.
bool ReadOpenFile(CFile& file, std::string* contents) {
  contents->clear();
  // Read straight into a buffer of the file's size (large files: appending
  // 64 KiB pieces moved the bytes again on every growth); the loop still
  // takes a file that grows or shrinks meanwhile as it finds it.
  const int64_t expected = file.Size();
  size_t filled = 0;
  // With a size of 0 or an unknown one (-1) the string stays empty, and the loop starts with the
  // probe.
  if (expected > 0) contents->resize(static_cast<size_t>(expected));
  for (;;) {
    if (filled == contents->size()) {
      // Whether the end is reached is asked of a small buffer first: a
      // larger one for a file read whole would move all of its bytes.
      char probe[4096];
      const int64_t n = file.Read(probe, sizeof(probe));
      if (n < 0) {
        contents->clear();
        return false;
      }
      if (n == 0) return true;
      // The probe holds at most 4096 bytes, so its bytes fit in the added room. Growth is 64 KiB
      // until an eighth of the file is more: at 1 MiB read, 128 KiB is added.
      contents->resize(filled + std::max<size_t>(65536, filled / 8));
      std::memcpy(contents->data() + filled, probe, static_cast<size_t>(n));
      filled += static_cast<size_t>(n);
      continue;
    }
    int64_t n = file.Read(contents->data() + filled, contents->size() - filled);
    if (n < 0) {
      contents->clear();
      return false;
    }
    // The end came before the buffer was full, so the unread tail of zeros is cut off.
    if (n == 0) {
      contents->resize(filled);
      return true;
    }
    filled += static_cast<size_t>(n);
  }
}

bool ReadRegularFileToString(const std::string& path, std::string* contents) {
  contents->clear();
  CFile file;
  if (!file.Open(path, CFile::Mode::kReadNoFollow)) return false;
  // Asked of the open descriptor, so the answer holds for the file that is then read, even if the
  // path is given to another meanwhile.
  if (!file.IsRegular()) return false;
  return ReadOpenFile(file, contents);
}

CMappedFile::~CMappedFile() { Close(); }

// The source is left empty, so its destructor does not unmap memory that now belongs to this
// object.
CMappedFile::CMappedFile(CMappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

CMappedFile& CMappedFile::operator=(CMappedFile&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// Returns a descriptor that the caller must close, or -1, in which case `size` is not written. A
// symbolic link as the last part of the path is refused.
int OpenRegularFileToMap(const std::string& path, size_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  *size = static_cast<size_t>(st.st_size);
  return fd;
}

bool CMappedFile::Open(const std::string& path) {
  Close();
  size_t size = 0;
  const int fd = OpenRegularFileToMap(path, &size);
  if (fd < 0) return false;
  // mmap refuses a length of 0, so an empty file is opened as null data with size 0. The mapping
  // outlasts the descriptor, which can be closed at once.
  void* data = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (data == MAP_FAILED) return false;
  if (data != nullptr) {
    // Read ahead of the readers when the bytes are not cached yet.
    ::madvise(data, size, MADV_WILLNEED);
  }
  data_ = data;
  size_ = size;
  return true;
}

void CMappedFile::Close() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

bool GetFileIdentity(const std::string& path, FileIdentity* identity) {
  *identity = FileIdentity();
  struct stat st {};
  // A missing file is a success with a default identity, so callers can tell "not there" from
  // "could not look".
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  identity->inode = static_cast<uint64_t>(st.st_ino);
  identity->size = static_cast<uint64_t>(st.st_size);
  // Seconds are widened before the multiplication: 2 s and 5 ns give 2000000005.
  identity->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool CopyFile(const std::string& from, const std::string& to, bool executable) {
  CFile in;
  if (!in.Open(from, CFile::Mode::kRead)) return false;
  // The mode counts only when this call creates the file; an existing `to` keeps its permissions.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    int64_t n = in.Read(buf, sizeof(buf));
    if (n <= 0) {
      ok = (n == 0);
      break;
    }
    if (!WriteFd(fd, buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  // close comes first so that it runs after a failed copy too, and its own error fails the copy,
  // since a delayed write error may show up only here.
  return (::close(fd) == 0) && ok;
}

// ------------------------------------------------------ safe replacement

CSafeFileWriter::~CSafeFileWriter() { Abandon(); }

bool CSafeFileWriter::Open(const std::string& path) {
  Abandon();
  path_ = path;
  failed_ = false;
  error_ = 0;
  const std::string temp = path + ".$$$";
  // A stale ".$$$" (a crash mid-save, or something planted) goes first;
  // the new one must then be made by this open, never found.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    error_ = errno;
    path_.clear();
    return false;
  }
  fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = errno;
    path_.clear();
    return false;
  }
  return true;
}

// A failure sticks: later calls write nothing, and Commit then refuses, so a file with a gap never
// replaces the target.
bool CSafeFileWriter::Append(const void* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  if (!WriteFd(fd_, data, size)) {
    error_ = errno;
    failed_ = true;
  }
  return !failed_;
}

// Whatever the result, the writer is closed afterwards and needs a new Open.
bool CSafeFileWriter::Commit(bool replace_backup) {
  if (fd_ < 0) return false;
  // The bytes must be on disk before the rename; otherwise a crash could leave the target's name
  // on a file without its data. After a failed Append, error_ keeps that first cause.
  if (failed_ || Fsync(fd_) != 0) {
    if (!failed_) error_ = errno;
    Abandon();
    return false;
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error_ = errno;
    ::unlink((path_ + ".$$$").c_str());
    path_.clear();
    return false;
  }
  const std::string temp = path_ + ".$$$";
  const std::string backup = path_ + ".BAK";
  bool ok = true;
  struct stat st {};
  // The backup is a second name for the old file, so the target's name is never missing: the
  // rename moves that name to the new file, and ".BAK" keeps the old contents. link does not
  // overwrite, hence the unlink first. On a first save there is nothing to back up.
  if (replace_backup && ::lstat(path_.c_str(), &st) == 0) {
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) ok = false;
    if (ok && ::link(path_.c_str(), backup.c_str()) != 0) ok = false;
  }
  if (ok && Rename(temp.c_str(), path_.c_str()) != 0) ok = false;
  // Once a step fails the later ones are skipped, so errno still belongs to that step; it is saved
  // before the unlink below can change it.
  if (!ok) error_ = errno;
  if (ok) {
    SyncParentFolder(path_);
  } else {
    ::unlink(temp.c_str());
  }
  path_.clear();
  return ok;
}

// Gives the identity of the temporary file, still open. The rename in Commit keeps inode, size and
// modification time, so the target can later be compared with it through GetFileIdentity, provided
// nothing is appended in between.
bool CSafeFileWriter::FlushForCommit(FileIdentity* identity) {
  if (fd_ < 0 || failed_) return false;
  struct stat st {};
  if (Fsync(fd_) != 0 || ::fstat(fd_, &st) != 0) {
    error_ = errno;
    return false;
  }
  identity->inode = static_cast<uint64_t>(st.st_ino);
  identity->size = static_cast<uint64_t>(st.st_size);
  identity->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

void CSafeFileWriter::Abandon() {
  // An open descriptor means the temporary file is still this writer's. After Commit there is
  // none, so the destructor deletes nothing.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink((path_ + ".$$$").c_str());
  }
  path_.clear();
}

bool LimitFileSizeForTesting(int64_t bytes) {
  static struct rlimit original {};
  static bool saved = false;
  if (!saved) {
    if (::getrlimit(RLIMIT_FSIZE, &original) != 0) return false;
    saved = true;
  }
  // Starts from the limits saved at the first call, so a negative `bytes` restores them.
  struct rlimit limit = original;
  if (bytes >= 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Past the limit the default SIGXFSZ would end the process; with it ignored, the write fails
    // with EFBIG. The hard limit stays, so the soft one can be raised again.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
  }
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU form returns the text, which need not be in the buffer.
  return ::strerror_r(error, buffer, sizeof(buffer));
}

bool SafeReplaceFile(const std::string& path, std::string_view contents, bool replace_backup) {
  CSafeFileWriter writer;
  // When a step fails, the writer's destructor removes whatever temporary file is left.
  return writer.Open(path) && writer.Append(contents) && writer.Commit(replace_backup);
}

// ------------------------------------------------------------------ file

CFile::~CFile() { Close(); }

CFile::CFile(CFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

CFile& CFile::operator=(CFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool CFile::Open(const std::string& path, Mode mode) {
  // The file held before is closed first, so after a failed Open the object holds none.
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kReadNoFollow:
      flags |= O_RDONLY | O_NOFOLLOW;
      break;
    case Mode::kReadWrite:
      flags |= O_RDWR;
      break;
    case Mode::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Mode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case Mode::kAppendNoFollow:
      flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
      break;
  }
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) error_ = errno;
  return fd_ >= 0;
}

void CFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// May return fewer bytes than asked; 0 is the end of the file and -1 an error or a closed file.
int64_t CFile::Read(void* data, size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t n = ::read(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// False also when the file ends early; the bytes read until then are in `data`, and the position
// has moved past them.
bool CFile::ReadExact(void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    int64_t n = Read(p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return false;
  if (WriteFd(fd_, data, size)) return true;
  error_ = errno;
  return false;
}

bool CFile::Seek(int64_t offset) {
  return fd_ >= 0 && offset >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == offset;
}

int64_t CFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool CFile::Sync() { return fd_ >= 0 && Fsync(fd_) == 0; }

// fdatasync may leave out metadata that reading the data back does not need, such as the
// modification time.
bool CFile::DataSync() {
  if (fd_ < 0) return false;
  if (Fdatasync(fd_) == 0) return true;
  error_ = errno;
  return false;
}

// Growing a file this way fills the new part with zeros. The read and write position does not
// move.
bool CFile::Truncate(int64_t size) {
  if (fd_ < 0) return false;
  if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
  error_ = errno;
  return false;
}

bool CFile::IsRegular() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vorn
