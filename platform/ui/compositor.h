// Pictures of windows built from their retained surfaces: what a screen
// would show, without a screen.
//
// A window's picture is its own surface (with a freshly painted non-client
// area) and over it each visible child, bottom of the z-order first, cut to
// the parent's client area and to whatever cuts the parent; the screen is
// the desktop colour with the visible top-level windows on it, bottom
// first, so a tip over a grid shows over it and hiding the tip shows the
// grid again without repainting anything.
//
// Nothing here sends messages: pending WM_PAINTs are the caller's to pump
// before taking a picture.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_COMPOSITOR_H_
#define VORN_PLATFORM_UI_COMPOSITOR_H_

#include "platform/ui/pixel_surface.h"
#include "platform/ui/ui_types.h"

namespace vorn::win {

// The window's size; empty when it is not a window. A hidden window is
// still pictured (its visible children with it).
CPixelSurface CaptureWindow(HWND hwnd);

// SM_CXSCREEN x SM_CYSCREEN pixels.
CPixelSurface CaptureScreen();

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_COMPOSITOR_H_
