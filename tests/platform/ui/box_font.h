// Forces the window layer's built-in box glyphs for as long as the guard
// lives. Their advances are fixed (kNarrowAdvance and kWideAdvance) while
// the line metrics are the real face's, so tests of layout arithmetic (text
// extents, margins, title tips, column sizing) can state exact numbers that
// do not move with the font files.

#ifndef VORN_TESTS_PLATFORM_UI_BOX_FONT_H_
#define VORN_TESTS_PLATFORM_UI_BOX_FONT_H_

#include <cstdlib>
#include <string>

#include "platform/ui/font_face.h"

namespace vorn::win::test {

class CScopedBoxFont {
 public:
  CScopedBoxFont() {
    const char* old = std::getenv(kFontPathVariable);
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv(kFontPathVariable, "/nonexistent/font.ttf", 1);
  }
  ~CScopedBoxFont() {
    if (had_) {
      setenv(kFontPathVariable, saved_.c_str(), 1);
    } else {
      unsetenv(kFontPathVariable);
    }
  }
  CScopedBoxFont(const CScopedBoxFont&) = delete;
  CScopedBoxFont& operator=(const CScopedBoxFont&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace vorn::win::test

#endif  // VORN_TESTS_PLATFORM_UI_BOX_FONT_H_
