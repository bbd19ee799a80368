// Retained window surfaces and window device contexts: the drawing side's
// half of the seam with the window manager (window_surface_hooks.h).
//
// Every window has one 32-bit surface the size of its window rectangle
// (non-client area included), kept between paints, so that drawing through
// GetDC lands on it as it would on a screen, and the compositor can build a
// picture of any window or of the screen from the surfaces without asking
// anyone to paint again (hiding a pop-up re-composes what lay under it).
//
// The window manager reaches these through the hooks of window_drawing.h.
//
// Threads: the window thread only.

#ifndef VORN_PLATFORM_UI_WINDOW_SURFACE_H_
#define VORN_PLATFORM_UI_WINDOW_SURFACE_H_

#include "platform/ui/gdi.h"
#include "platform/ui/pixel_surface.h"
#include "platform/ui/region.h"
#include "platform/ui/ui_types.h"

namespace vorn::win {

// The retained surface of a window, created on first use and resized to
// the window's current size (the part both sizes share is kept; the rest
// starts white; a side is at most 8192 pixels). Null when the window does
// not exist.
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
