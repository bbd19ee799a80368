// Checks, before the first test of the program, that every file of the
// window layer's pinned font set is installed. The reference pictures are
// drawn with those files; without one of them every picture test would fail
// on pixels, far from the cause. Including this header is all it takes.
// A program run with VORN_UI_FONT set chose its font itself and is not
// checked.

#ifndef VORN_TESTS_SUPPORT_FONT_SET_ENVIRONMENT_H_
#define VORN_TESTS_SUPPORT_FONT_SET_ENVIRONMENT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/ui/font_face.h"

namespace vorn::test {

class CFontSetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(win::kFontPathVariable) != nullptr) return;
    for (const win::PinnedFontFile& file : win::kPinnedFontSet) {
      ASSERT_EQ(access(file.path, R_OK), 0) << file.path << " is missing: install the package "
                                            << file.package << " (scripts/install-deps.sh does)";
    }
  }
};

inline ::testing::Environment* const kFontSetEnvironment =
    ::testing::AddGlobalTestEnvironment(new CFontSetEnvironment);

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_FONT_SET_ENVIRONMENT_H_
