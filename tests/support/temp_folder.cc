/*
 * Creates a uniquely named folder, resolves the relative names of its file helpers against it, and
 * deletes the tree on destruction unless told to keep it.
 */
#include "tests/support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/files.h"

namespace vorn::test {

CTempFolder::CTempFolder() {
  std::string path;
  if (!MakeTempFolder("/tmp/vw-", &path)) {
    std::fprintf(stderr, "CTempFolder: cannot create a folder in /tmp\n");
    std::abort();
  }
  // The slash lets Path join by plain concatenation; the destructor cuts it off again before
  // RemoveTree.
  path_ = path + "/";
}

CTempFolder::~CTempFolder() {
  const char* keep = std::getenv("VORN_KEEP_TEMP");
  if (keep != nullptr && std::string_view(keep) == "1") {
    std::fprintf(stderr, "CTempFolder: kept %s\n", path_.c_str());
    return;
  }
  RemoveTree(path_.substr(0, path_.size() - 1));
}

bool CTempFolder::WriteFile(const std::string& relative, const std::string& contents) const {
  CFile file;
  return file.Open(Path(relative), CFile::Mode::kCreate) &&
         file.Write(contents.data(), contents.size());
}

std::string CTempFolder::ReadFile(const std::string& relative) const {
  std::string contents;
  // A failed read gives an empty string, just as an empty file does; Exists tells the two apart.
  if (!ReadFileToString(Path(relative), &contents)) contents.clear();
  return contents;
}

bool CTempFolder::Exists(const std::string& relative) const { return FileExists(Path(relative)); }

}  // namespace vorn::test
