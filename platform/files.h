// Files and folders: the program folder, whole-file reads, the safe
// replacement that every file saved by the worker goes through, and a plain
// RAII file. Paths are UTF-8. All functions are thread-safe; a CFile or
// CSafeFileWriter object is used by one thread at a time.

#ifndef VORN_PLATFORM_FILES_H_
#define VORN_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The separator between the folders of a path on this platform.
constexpr char16_t kPathSeparator = u'/';

// The folder of the running program file, ending in '/'. False when the
// path cannot be read or does not fit PATH_MAX.
bool GetProgramFolder(std::string* folder);

bool FileExists(const std::string& path);    // any kind of file
bool FolderExists(const std::string& path);  // a folder (links followed)
// A folder in which this process may create and remove files.
bool FolderWritable(const std::string& path);
bool RemoveFile(const std::string& path);  // false also when missing
// Renames a file or folder within one file system (atomic; an existing
// file at `to` is replaced). False when `from` is missing or on error.
bool RenamePath(const std::string& from, const std::string& to);
// Gives the file at `from` a second name `to` (a hard link; `to` must not
// exist). False on error.
bool LinkPath(const std::string& from, const std::string& to);
// The size of a file in bytes, -1 when it cannot be read.
int64_t FileSizeOf(const std::string& path);
// Creates one folder (mode 0755 before umask); true when it exists already.
bool CreateFolder(const std::string& path);
// Removes a file or a whole folder tree. Symbolic links are removed, never
// followed. True when nothing is left at `path`.
bool RemoveTree(const std::string& path);
// Makes `link` a symbolic link to `target`.
bool CreateSymbolicLink(const std::string& target, const std::string& link);
// Names of the entries of a folder, without "." and "..", in no order.
bool ListFolder(const std::string& path, std::vector<std::string>* names);

// Creates a new private folder (mode 0700) whose name is `prefix` followed
// by six random characters; `*path` gets its path without a trailing '/'.
bool MakeTempFolder(const std::string& prefix, std::string* path);

// Reads the whole file into `*contents`.
bool ReadFileToString(const std::string& path, std::string* contents);

// As ReadFileToString, but only a regular file is read: a symbolic link at
// `path` is refused, never followed. For the files in database/, where a
// link planted by whoever may write the folder must not make the server
// read (and later replace) a file elsewhere.
bool ReadRegularFileToString(const std::string& path, std::string* contents);

// What tells one version of a file from another without reading it: its
// inode, size and modification time. A rename keeps it; a rewrite, a copy
// or a restore from elsewhere changes it. All zero for "no file".
struct FileIdentity {
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at `path` (a link is not followed); the zero
// identity when nothing is there. False on any other error.
bool GetFileIdentity(const std::string& path, FileIdentity* identity);

class CFile;
// Reads an open file from its current position to its end.
bool ReadOpenFile(CFile& file, std::string* contents);

// Opens a regular file for reading, never through a symbolic link, and
// sets *size to its length: the descriptor (close-on-exec) to map it from,
// or -1 when it is missing or not a regular file.
int OpenRegularFileToMap(const std::string& path, size_t* size);

// A regular file's bytes mapped read-only, so that a large file is read
// once, straight from the page cache, without a copy in the process and
// by several threads at once. The file must not be cut shorter while it
// is mapped (the bytes beyond the new end would fault); the files the
// worker maps are only ever replaced by a rename, which leaves the mapped
// bytes as they were. Move-only; unmapped on destruction.
class CMappedFile {
 public:
  CMappedFile() = default;
  ~CMappedFile();
  CMappedFile(CMappedFile&& other) noexcept;
  CMappedFile& operator=(CMappedFile&& other) noexcept;
  CMappedFile(const CMappedFile&) = delete;
  CMappedFile& operator=(const CMappedFile&) = delete;

  // Maps the regular file at `path`; a symbolic link there is refused,
  // never followed. False when it is missing, not a regular file or cannot
  // be mapped. An empty file maps to no bytes.
  bool Open(const std::string& path);
  void Close();
  std::string_view bytes() const {
    return std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Copies `from` to a new or truncated file `to`, executable when asked.
bool CopyFile(const std::string& from, const std::string& to, bool executable);

// Replaces the file at `path` so that a crash at any moment leaves either
// the old or the new contents in place:
//   1. write `path` + ".$$$" and flush it to disk;
//   2. keep the old file as `path` + ".BAK" (a hard link, replacing an older
//      ".BAK"), so the live name never disappears;
//   3. rename the ".$$$" file over `path` (atomic);
//   4. flush the folder so the rename itself is durable.
// On failure the old file is untouched and the ".$$$" file is removed.
// The ".$$$" file is always made new (a stale one is removed first, and
// the open refuses to follow a link or to reuse a file that appears
// meanwhile), so a link planted at that name or at `path` never makes a
// save write anywhere else: the rename replaces the link itself.
//
// Usage: Open, any number of Append, then Commit. A writer destroyed
// without a successful Commit removes its ".$$$" file. Commit(false) skips
// step 2 and leaves an existing ".BAK" as it is: for a live file that is
// known to be damaged, whose bytes must not replace the last good copy.
class CSafeFileWriter {
 public:
  CSafeFileWriter() = default;
  ~CSafeFileWriter();
  CSafeFileWriter(const CSafeFileWriter&) = delete;
  CSafeFileWriter& operator=(const CSafeFileWriter&) = delete;

  bool Open(const std::string& path);
  bool Append(const void* data, size_t size);
  bool Append(std::string_view data) { return Append(data.data(), data.size()); }
  bool Commit(bool replace_backup = true);
  // Flushes what was appended to the disk and gives the identity the file
  // will have once installed (a rename keeps it). Optional before Commit,
  // for a companion file that must name the new file before it is in
  // place. False (and nothing changed) on an error.
  bool FlushForCommit(FileIdentity* identity);
  // Removes the ".$$$" file of a writer that will not be committed.
  void Discard() { Abandon(); }
  // The system's error number of the step that failed last (such as
  // ENOSPC for a full disk); 0 while nothing failed. Open clears it.
  int error() const { return error_; }

 private:
  void Abandon();

  int fd_ = -1;
  bool failed_ = false;  // an Append failed: Commit must not install
  int error_ = 0;
  std::string path_;
};

// Limits the size of the files this process writes to `bytes` (-1: the
// limit it had before the first call); a write beyond it fails with
// "File too large" instead of ending the process. For tests of a disk
// that refuses a write halfway.
bool LimitFileSizeForTesting(int64_t bytes);

// A countdown over the steps that make files durable: from this call on,
// every write, flush (fsync, fdatasync) and rename through this module
// (or only those of `kind`) is counted, and the `step`th (1 for the next
// one) fails with EIO, once; the others run as usual. 0 counts without
// failing; -1 stops counting. For tests that fail a save, a journal start
// and a load at every step in turn, and for counting flushes. Thread-safe.
enum class FileStep { kAny, kWrite, kFlush, kRename };
void FailFileStepForTesting(int64_t step, FileStep kind = FileStep::kAny);
// The steps counted since the last FailFileStepForTesting.
int64_t FileStepsForTesting();

// The system's text for an error number, such as "No space left on device".
std::string ErrorText(int error);

// One-call form of CSafeFileWriter.
bool SafeReplaceFile(const std::string& path, std::string_view contents,
                     bool replace_backup = true);

// A plain file. Move-only; closed on destruction.
class CFile {
 public:
  enum class Mode {
    kRead,            // existing file, read only
    kReadNoFollow,    // kRead, but a symbolic link at the path is refused
    kReadWrite,       // existing file, read and write
    kCreate,          // create or truncate, read and write
    kAppend,          // create when missing, never truncate; every write goes
                      // to the end
    kAppendNoFollow,  // kAppend, but a symbolic link at the path is
                      // refused instead of followed
  };

  CFile() = default;
  ~CFile();
  CFile(CFile&& other) noexcept;
  CFile& operator=(CFile&& other) noexcept;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  bool Open(const std::string& path, Mode mode);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Reads up to `size` bytes at the current position; returns the number
  // read (0 at the end of the file) or -1 on error.
  int64_t Read(void* data, size_t size);
  // Reads exactly `size` bytes; false on error or an early end.
  bool ReadExact(void* data, size_t size);
  bool Write(const void* data, size_t size);
  bool Seek(int64_t offset);  // from the start of the file
  int64_t Size() const;       // -1 on error
  bool Sync();
  // Flushes the file's data (not every attribute) to the disk.
  bool DataSync();
  // Cuts or extends the file to `size` bytes.
  bool Truncate(int64_t size);
  // True for an open regular file (not a device, a folder or a pipe).
  bool IsRegular() const;
  // The system's error number of the last call that failed; 0 before any.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace vorn

#endif  // VORN_PLATFORM_FILES_H_
