// A fresh private folder under /tmp for one test, removed with everything
// in it when the object is destroyed (set VORN_KEEP_TEMP=1 in the
// environment to keep it for a look after a failure).
//
// The path is short on purpose ("/tmp/vw-XXXXXX/"): socket paths below it
// must stay within 107 bytes.

#ifndef VORN_TESTS_SUPPORT_TEMP_FOLDER_H_
#define VORN_TESTS_SUPPORT_TEMP_FOLDER_H_

#include <string>

namespace vorn::test {

class CTempFolder {
 public:
  CTempFolder();  // aborts the test program if no folder can be made
  ~CTempFolder();
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  // The folder, ending in '/'.
  const std::string& path() const { return path_; }
  // path() + relative.
  std::string Path(const std::string& relative) const { return path_ + relative; }

  // Writes `contents` to path() + relative (the folder must exist).
  bool WriteFile(const std::string& relative, const std::string& contents) const;
  // Reads path() + relative; empty when missing.
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_TEMP_FOLDER_H_
