/*
 * Preserves a file that failed to load, copying it aside only when no earlier copy in its folder
 * holds the same bytes. The copy's name comes from the local time and a probe of the disk for a
 * free suffix. Nothing reserves that name, so the copy has to follow before another writer takes
 * it.
 */
#include "shared/damaged_file.h"

#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "shared/packed_time.h"

namespace vorn {

std::string LocalTimeStamp() {
  CalendarTime t;
  char stamp[32] = "unknown-time";
  if (GetLocalCalendarTime(&t)) {
    std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  }
  return stamp;
}

std::string FreeDamagedCopyPath(const std::string& path) {
  const std::string base = path + ".damaged-" + LocalTimeStamp();
  std::string candidate = base;
  // Counting starts at 2 because the name without a number is the first copy.
  for (int n = 2; FileExists(candidate); ++n) {
    candidate = base + "-" + std::to_string(n);
  }
  return candidate;
}

void KeepDamagedFile(const char* program, const std::string& path, const std::string& contents) {
  const size_t slash = path.rfind('/');
  // The slash stays with the folder, so folder + name is a usable path: "database/GROUP7.DBF"
  // splits into "database/" and "GROUP7.DBF".
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string prefix = path.substr(folder.size()) + ".damaged-";
  std::vector<std::string> names;
  if (ListFolder(folder.empty() ? "." : folder, &names)) {
    for (const std::string& name : names) {
      std::string earlier;
      // The prefix is tested first so that unrelated files are not read.
      if (name.rfind(prefix, 0) == 0 && ReadFileToString(folder + name, &earlier) &&
          earlier == contents) {
        std::fprintf(stderr, "%s: %s could not be loaded; kept as %s\n", program, path.c_str(),
                     (folder + name).c_str());
        return;
      }
    }
  }
  const std::string copy = FreeDamagedCopyPath(path);
  if (CopyFile(path, copy, /*executable=*/false)) {
    std::fprintf(stderr, "%s: %s could not be loaded; copied to %s\n", program, path.c_str(),
                 copy.c_str());
  } else {
    std::fprintf(stderr, "%s: %s could not be loaded; copying it aside failed\n", program,
                 path.c_str());
  }
}

}  // namespace vorn
