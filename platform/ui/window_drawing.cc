/*
 * Forwards the window manager's hook calls to the retained surfaces: a window's creation, move and
 * end make, look up or drop its surface, and device contexts are handed out on that surface.
 * CScopedWindowDrawing keeps these hooks installed for its lifetime.
 */
#include "platform/ui/window_drawing.h"

#include "platform/ui/gdi.h"
#include "platform/ui/nonclient_paint.h"
#include "platform/ui/window_surface.h"

namespace vorn::win {

// The surface follows the window's rectangle as the manager reports it;
// RetainedSurface reads that rectangle itself.
void CWindowDrawingHooks::SurfaceCreated(HWND hwnd, const RECT& /*window_rect*/) {
  RetainedSurface(hwnd);
}

void CWindowDrawingHooks::SurfaceMoved(HWND hwnd, const RECT& /*window_rect*/) {
  RetainedSurface(hwnd);
}

void CWindowDrawingHooks::SurfaceDestroyed(HWND hwnd) { DropRetainedSurface(hwnd); }

HDC CWindowDrawingHooks::GetDC(HWND hwnd, bool client) { return GetSurfaceDC(hwnd, client); }

int CWindowDrawingHooks::ReleaseDC(HWND hwnd, HDC hdc) { return ReleaseSurfaceDC(hwnd, hdc); }

HDC CWindowDrawingHooks::BeginPaintDC(HWND hwnd, const CRegion& update, const RECT& /*paint*/) {
  return CreatePaintDC(hwnd, update);
}

void CWindowDrawingHooks::EndPaintDC(HWND hwnd, HDC hdc) { ReleaseSurfaceDC(hwnd, hdc); }

bool CWindowDrawingHooks::FillBackground(HWND /*hwnd*/, HDC hdc, HBRUSH brush, const RECT& area) {
  return FillRect(hdc, &area, brush) != 0;
}

// The qualified name is needed: plain PaintNonClient would find this method again and recurse
// without end.
void CWindowDrawingHooks::PaintNonClient(HWND hwnd) { vorn::win::PaintNonClient(hwnd); }

CScopedWindowDrawing::CScopedWindowDrawing() : previous_(SetWindowSurfaceHooks(&hooks_)) {}

CScopedWindowDrawing::~CScopedWindowDrawing() {
  // The former hooks go back first, so window calls no longer reach hooks_ while the surfaces are
  // dropped.
  SetWindowSurfaceHooks(previous_);
  DropAllRetainedSurfaces();
}

}  // namespace vorn::win
