// A memory DC with a white bitmap selected, for drawing tests: the pixels
// are read back from the bitmap directly, whatever the DC's clip and
// origins. Cleans up after itself.

#ifndef VORN_TESTS_PLATFORM_UI_CANVAS_H_
#define VORN_TESTS_PLATFORM_UI_CANVAS_H_

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"

namespace vorn::win::test {

// The colour of a fresh canvas and of a fresh DC's background.
inline constexpr COLORREF kWhite = RGB(255, 255, 255);

class CCanvas {
 public:
  CCanvas(int width, int height) {
    dc_ = CreateCompatibleDC(HDC());
    bitmap_ = CreateCompatibleBitmap(dc_, width, height);
    old_ = SelectObject(dc_, bitmap_);
    const RECT all{0, 0, width, height};
    FillRect(dc_, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
  }
  ~CCanvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  CCanvas(const CCanvas&) = delete;
  CCanvas& operator=(const CCanvas&) = delete;

  HDC dc() const { return dc_; }
  const CPixelSurface& surface() const { return *SurfaceOf(dc_, nullptr); }
  // The colour at device pixel (x, y).
  COLORREF At(int x, int y) const { return ColorFromPixel(surface().Pixel(x, y)); }

  // The device pixels that are not white, as "x,y" strings in row order.
  std::vector<std::string> Ink() const {
    std::vector<std::string> out;
    for (int y = 0; y < surface().Height(); ++y) {
      for (int x = 0; x < surface().Width(); ++x) {
        if (At(x, y) != kWhite) out.push_back(std::to_string(x) + "," + std::to_string(y));
      }
    }
    return out;
  }

  // Bounding box of the non-white pixels (all zero when none).
  RECT InkBox() const {
    RECT box{};
    bool any = false;
    for (int y = 0; y < surface().Height(); ++y) {
      for (int x = 0; x < surface().Width(); ++x) {
        if (At(x, y) == kWhite) continue;
        if (!any) {
          box = {x, y, x + 1, y + 1};
          any = true;
        }
        box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
               std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
      }
    }
    return box;
  }

  // Every pixel is white or exactly one of `allowed`.
  bool OnlyColours(std::vector<COLORREF> allowed) const {
    allowed.push_back(kWhite);
    for (uint32_t p : surface().Pixels()) {
      if (std::find(allowed.begin(), allowed.end(), ColorFromPixel(p)) == allowed.end()) {
        return false;
      }
    }
    return true;
  }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

}  // namespace vorn::win::test

#endif  // VORN_TESTS_PLATFORM_UI_CANVAS_H_
