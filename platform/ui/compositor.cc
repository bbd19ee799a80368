/*
 * Builds pictures by walking the window tree: both entry points make an output surface filled with
 * a background pixel and hand their root windows to Compose. That paints a window's frame, copies
 * its retained surface and recurses into its visible children with a clip that can only shrink.
 * Later copies overwrite earlier ones, so the back-to-front order of the loops is what puts upper
 * windows on top.
 */
#include "platform/ui/compositor.h"

#include <vector>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/nonclient_paint.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/window_surface.h"

namespace vorn::win {

namespace {

// Copies the pixels of `own` that were drawn (not kClearPixel) to (x, y).
void CopyDrawnPixels(CPixelSurface* dest, const CClipList& clip, int x, int y,
                     const CPixelSurface& own) {
  for (int sy = 0; sy < own.Height(); ++sy) {
    const uint32_t* row = own.Row(sy);
    for (int sx = 0; sx < own.Width(); ++sx) {
      if (row[sx] != kClearPixel && ClipContains(clip, x + sx, y + sy)) {
        dest->SetPixel(x + sx, y + sy, row[sx]);
      }
    }
  }
}

// Draws `hwnd` with its window's top-left at (x, y) of `dest`, limited to
// `clip` (dest pixels), then its visible children limited to its client
// area as well.
void Compose(CPixelSurface* dest, const CClipList& clip, HWND hwnd, int x, int y) {
  RECT window;
  if (!GetWindowRect(hwnd, &window)) return;
  // The frame is painted before the surface is looked up, so the copy below includes it. A window
  // without a surface ends the walk here, and its children are not drawn either.
  PaintNonClient(hwnd);
  const CPixelSurface* own = RetainedSurface(hwnd);
  if (own == nullptr) return;
  if (GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT) {
    CopyDrawnPixels(dest, clip, x, y, *own);
  } else {
    dest->Blit(clip, x, y, own->Width(), own->Height(), *own, 0, 0, kRopSrcCopy);
  }
  const RECT client = GetClientAreaInWindow(hwnd);
  const CClipList inside =
      ClipToRect(clip, {x + client.left, y + client.top, x + client.right, y + client.bottom});
  if (inside.empty()) return;
  const std::vector<HWND> children = GetChildWindows(hwnd);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    RECT child;
    if (!(GetWindowLong(*it, GWL_STYLE) & WS_VISIBLE) || !GetWindowRect(*it, &child)) continue;
    // Both rectangles come from GetWindowRect, so their difference is the child's place in its
    // parent: with the parent at left 100 and drawn at x = 0, a child at left 130 lands at x = 30.
    Compose(dest, inside, *it, x + child.left - window.left, y + child.top - window.top);
  }
}

}  // namespace

CPixelSurface CaptureWindow(HWND hwnd) {
  RECT window;
  if (!IsWindow(hwnd) || !GetWindowRect(hwnd, &window)) return {};
  CPixelSurface out(window.right - window.left, window.bottom - window.top, 0xFFFFFF);
  Compose(&out, out.WholeClip(), hwnd, 0, 0);
  return out;
}

CPixelSurface CaptureScreen() {
  CPixelSurface out(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                    PixelFromColor(DrawingSysColor(COLOR_BACKGROUND)));
  const std::vector<HWND> top = GetChildWindows(HWND());
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    RECT window;
    if (!(GetWindowLong(*it, GWL_STYLE) & WS_VISIBLE) || !GetWindowRect(*it, &window)) continue;
    Compose(&out, out.WholeClip(), *it, window.left, window.top);
  }
  return out;
}

}  // namespace vorn::win
