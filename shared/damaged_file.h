// Keeping a file that failed to load before the next save replaces it.
//
// The copy is "<path>.damaged-YYYYMMDD-HHMMSS" (local time), with "-2",
// "-3", ... appended when that name is taken. A copy is made once: when a
// "<name>.damaged-*" file beside it already holds the same bytes (a start
// that finds the same damaged file again, nothing saved meanwhile), no
// second one is made.
//
// Example: database/GROUP7.DBF -> database/GROUP7.DBF.damaged-20121217-134530
//
// Thread-compatible: callers copy one file at a time.

#ifndef VORN_SHARED_DAMAGED_FILE_H_
#define VORN_SHARED_DAMAGED_FILE_H_

#include <string>

namespace vorn {

// Keeps the file at `path`, whose bytes are `contents`, as described above,
// and says on stderr, after `program` and ": ", where it went.
void KeepDamagedFile(const char* program, const std::string& path, const std::string& contents);

// The free "<path>.damaged-YYYYMMDD-HHMMSS[-n]" name for a file that is to
// be moved aside rather than copied.
std::string FreeDamagedCopyPath(const std::string& path);

// "YYYYMMDD-HHMMSS" of the local time ("unknown-time" when it cannot be
// read), the stamp of the names above.
std::string LocalTimeStamp();

}  // namespace vorn

#endif  // VORN_SHARED_DAMAGED_FILE_H_
