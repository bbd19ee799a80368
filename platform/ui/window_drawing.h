// Plugs the drawing side into the window system of the window thread: with
// a CScopedWindowDrawing alive, GetDC, GetWindowDC, BeginPaint, the default
// WM_ERASEBKGND and WM_NCPAINT draw into the windows' retained surfaces
// (window_surface.h). Without it the window manager works as usual and
// draws nothing.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_WINDOW_DRAWING_H_
#define VORN_PLATFORM_UI_WINDOW_DRAWING_H_

#include "platform/ui/region.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/window_surface_hooks.h"

namespace vorn::win {

// The drawing side's hooks. Install one per window system, before the
// first window is created (surfaces are made as windows are created; a
// window made before gets its surface on first use).
class CWindowDrawingHooks final : public CWindowSurfaceHooks {
 public:
  void SurfaceCreated(HWND hwnd, const RECT& window_rect) override;
  void SurfaceMoved(HWND hwnd, const RECT& window_rect) override;
  void SurfaceDestroyed(HWND hwnd) override;
  HDC GetDC(HWND hwnd, bool client) override;
  int ReleaseDC(HWND hwnd, HDC hdc) override;
  HDC BeginPaintDC(HWND hwnd, const CRegion& update, const RECT& paint) override;
  void EndPaintDC(HWND hwnd, HDC hdc) override;
  bool FillBackground(HWND hwnd, HDC hdc, HBRUSH brush, const RECT& area) override;
  void PaintNonClient(HWND hwnd) override;
};

// Installs CWindowDrawingHooks into the current window system for the
// life of the object; the destructor puts back what was there and drops
// every surface. Make it right after the CScopedWindowSystem.
class CScopedWindowDrawing {
 public:
  CScopedWindowDrawing();
  ~CScopedWindowDrawing();
  CScopedWindowDrawing(const CScopedWindowDrawing&) = delete;
  CScopedWindowDrawing& operator=(const CScopedWindowDrawing&) = delete;

 private:
  CWindowDrawingHooks hooks_;
  CWindowSurfaceHooks* previous_;
};

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_WINDOW_DRAWING_H_
