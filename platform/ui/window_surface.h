// Retained window surfaces and window device contexts: the drawing side's
// half of the seam with the window manager (window_surface_hooks.h).
//
// Every window has one 32-bit surface the size of its window rectangle
// (non-client area included), kept between paints, so that drawing through
// GetDC lands on it as it would on a screen, and the compositor can build a
// picture of any window or of the screen from the surfaces without asking
// anyone to paint again (hiding a pop-up re-composes what lay under it).
//
// CScopedWindowDrawing plugs the drawing side into the window system of the
// window thread: from then on GetDC, GetWindowDC, BeginPaint, WM_ERASEBKGND
// and WM_NCPAINT draw into the surfaces. Without it the window manager
// works as usual and draws nothing.
//
// Threads: the window thread only.

#ifndef VORN_PLATFORM_UI_WINDOW_SURFACE_H_
#define VORN_PLATFORM_UI_WINDOW_SURFACE_H_

#include "platform/ui/gdi.h"
#include "platform/ui/pixel_surface.h"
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

// The retained surface of a window, created on first use and resized to
// the window's current size (the part both sizes share is kept; the rest
// starts white). Null when the window does not exist.
CPixelSurface* RetainedSurface(HWND hwnd);
// Drops a window's surface; DCs still open on it draw nothing from then on.
void DropRetainedSurface(HWND hwnd);
void DropAllRetainedSurfaces();

// A DC on the client area (`client`, what GetDC gives) or the whole window
// (GetWindowDC); null when the window does not exist. ReleaseSurfaceDC
// answers 1 when it released a DC of that window.
HDC GetSurfaceDC(HWND hwnd, bool client);
int ReleaseSurfaceDC(HWND hwnd, HDC dc);
// A DC on the client area clipped to `update` (client coordinates), as
// BeginPaint gives.
HDC CreatePaintDC(HWND hwnd, const CRegion& update);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_WINDOW_SURFACE_H_
