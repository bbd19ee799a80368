// The seam between the window manager and the drawing side of the layer.
//
// The window manager owns windows, their geometry, visibility, z-order and
// invalid regions; it creates no device context and draws no pixel. The
// drawing side (device contexts, retained window surfaces, the compositor)
// plugs in by installing one CWindowSurfaceHooks object. Until one is
// installed a default that does nothing stands in: GetDC and BeginPaint give
// a null HDC, erasing and non-client painting draw nothing, and everything
// else (messages, update regions, validation) works as usual, so the window
// logic can be tested without the drawing side.
//
// When the manager calls each hook:
// - SurfaceCreated: once per window, after the window record exists and
//   before WM_NCCREATE, with the initial window rectangle (screen).
// - SurfaceMoved: after every change of the window rectangle (screen
//   coordinates; a parent's move reports only the parent).
// - SurfaceShown: after the window's own WS_VISIBLE bit changed by showing
//   or hiding (not by WM_SETREDRAW, which only pauses painting).
// - SurfaceDestroyed: after WM_NCDESTROY, when the handle is no longer a
//   window.
// - GetDC: GetDC/GetWindowDC. `client` true for the client area; the DC's
//   origin is the area's top-left corner and it clips to the area.
// - BeginPaintDC: BeginPaint, with the update region in client coordinates
//   (already intersected with the client area) and its bounding box.
//   EndPaintDC is its pair.
// - ReleaseDC: ReleaseDC of a DC from GetDC.
// - FillBackground: DefWindowProc's WM_ERASEBKGND, with the class brush
//   (a real brush or a colour index + 1) and the area to fill in client
//   coordinates. Returns false when nothing could be drawn.
// - PaintNonClient: DefWindowProc's WM_NCPAINT (borders, client edge,
//   scroll bars from the window's current state).
//
// All hooks run on the window thread, possibly re-entrantly from inside
// window procedures. The hooks object is not owned by the manager and must
// outlive its installation.

#ifndef VORN_PLATFORM_UI_WINDOW_SURFACE_HOOKS_H_
#define VORN_PLATFORM_UI_WINDOW_SURFACE_HOOKS_H_

#include "platform/ui/region.h"
#include "platform/ui/ui_types.h"

namespace vorn::win {

class CWindowSurfaceHooks {
 public:
  virtual ~CWindowSurfaceHooks() = default;

  virtual void SurfaceCreated(HWND /*hwnd*/, const RECT& /*window_rect*/) {}
  virtual void SurfaceMoved(HWND /*hwnd*/, const RECT& /*window_rect*/) {}
  virtual void SurfaceShown(HWND /*hwnd*/, bool /*visible*/) {}
  virtual void SurfaceDestroyed(HWND /*hwnd*/) {}

  virtual HDC GetDC(HWND /*hwnd*/, bool /*client*/) { return nullptr; }
  virtual int ReleaseDC(HWND /*hwnd*/, HDC /*hdc*/) { return 0; }
  virtual HDC BeginPaintDC(HWND /*hwnd*/, const CRegion& /*update*/, const RECT& /*paint*/) {
    return nullptr;
  }
  virtual void EndPaintDC(HWND /*hwnd*/, HDC /*hdc*/) {}

  virtual bool FillBackground(HWND /*hwnd*/, HDC /*hdc*/, HBRUSH /*brush*/, const RECT& /*area*/) {
    return false;
  }
  virtual void PaintNonClient(HWND /*hwnd*/) {}
};

// Installs `hooks` (null: back to the default that does nothing). Window
// thread only. Returns the hooks that were installed before.
CWindowSurfaceHooks* SetWindowSurfaceHooks(CWindowSurfaceHooks* hooks);
CWindowSurfaceHooks& WindowSurfaceHooks();

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_WINDOW_SURFACE_HOOKS_H_
