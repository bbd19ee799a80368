// Reference pictures of the administration window, under reference/ next
// to this file. VORN_WRITE_REFERENCES=1 writes them anew instead of
// comparing (a person then looks at each before committing it); on a
// mismatch the drawing and a difference picture land in the working folder.

#ifndef VORN_TESTS_SERVER_ADMIN_REFERENCE_PICTURE_H_
#define VORN_TESTS_SERVER_ADMIN_REFERENCE_PICTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/picture_compare.h"
#include "platform/ui/pixel_surface.h"
#include "platform/ui/png_file.h"

namespace vorn::test {

// The folder of this file; __FILE__ may be relative to the build's test
// folder, where the program lies.
inline std::string AdminReferenceFolder() {
  std::string file = __FILE__;
  file = file.substr(0, file.rfind('/') + 1) + "reference/";
  if (!file.empty() && file[0] == '/') return file;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  return (exe.parent_path() / file).lexically_normal().string();
}

inline void CheckReference(const std::string& name, const win::CPixelSurface& picture) {
  const std::string path = AdminReferenceFolder() + name + ".png";
  if (std::getenv("VORN_WRITE_REFERENCES")) {
    std::filesystem::create_directories(AdminReferenceFolder());
    ASSERT_TRUE(win::WritePngFile(path, picture));
    return;
  }
  std::string message;
  EXPECT_TRUE(win::MatchesReferencePicture(path, picture, ".", name, &message)) << message;
}

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_ADMIN_REFERENCE_PICTURE_H_
