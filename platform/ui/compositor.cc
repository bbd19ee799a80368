#include "platform/ui/compositor.h"

#include <vector>

#include "platform/ui/nonclient_paint.h"
#include "platform/ui/window_surface.h"

namespace vorn::win {

namespace {

// Draws `hwnd` with its window's top-left at (x, y) of `dest`, limited to
// `clip` (dest pixels), then its visible children limited to its client
// area as well.
void Compose(CPixelSurface* dest, const CClipList& clip, HWND hwnd, int x, int y) {
  CWindowHost* host = WindowHost();
  WindowFrame frame;
  if (!host->GetWindowFrame(hwnd, &frame)) return;
  PaintNonClient(hwnd);
  const CPixelSurface* own = RetainedSurface(hwnd);
  if (own == nullptr) return;
  dest->Blit(clip, x, y, own->Width(), own->Height(), *own, 0, 0, kRopSrcCopy);
  const CClipList inside = ClipToRect(clip, {x + frame.client.left, y + frame.client.top,
                                             x + frame.client.right, y + frame.client.bottom});
  if (inside.empty()) return;
  const std::vector<HWND> children = host->ChildrenTopFirst(hwnd);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    WindowFrame child;
    if (!host->GetWindowFrame(*it, &child) || !(child.style & WS_VISIBLE)) continue;
    Compose(dest, inside, *it, x + child.window.left - frame.window.left,
            y + child.window.top - frame.window.top);
  }
}

}  // namespace

CPixelSurface CaptureWindow(HWND hwnd) {
  CWindowHost* host = WindowHost();
  WindowFrame frame;
  if (host == nullptr || !host->GetWindowFrame(hwnd, &frame)) return {};
  CPixelSurface out(frame.window.right - frame.window.left, frame.window.bottom - frame.window.top,
                    0xFFFFFF);
  Compose(&out, out.WholeClip(), hwnd, 0, 0);
  return out;
}

CPixelSurface CaptureScreen() {
  CPixelSurface out(DrawingSystemMetric(SM_CXSCREEN), DrawingSystemMetric(SM_CYSCREEN),
                    PixelFromColor(DrawingSysColor(COLOR_BACKGROUND)));
  CWindowHost* host = WindowHost();
  if (host == nullptr) return out;
  const std::vector<HWND> top = host->ChildrenTopFirst(HWND());
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    WindowFrame frame;
    if (!host->GetWindowFrame(*it, &frame) || !(frame.style & WS_VISIBLE)) continue;
    Compose(&out, out.WholeClip(), *it, frame.window.left, frame.window.top);
  }
  return out;
}

}  // namespace vorn::win
