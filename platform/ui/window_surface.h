// Retained window surfaces and window device contexts: the seam between the
// window manager and the drawing side.
//
// Every window has one 32-bit surface the size of its window rectangle
// (non-client area included), kept between paints, so that drawing through
// GetDC lands on it as it would on a screen, and the compositor can build a
// picture of any window or of the screen from the surfaces without asking
// anyone to paint again (hiding a pop-up re-composes what lay under it).
//
// The window manager tells the drawing side about windows through one
// CWindowHost, installed with SetWindowHost; without one no window exists
// for drawing (GetDC answers null) and system colours and metrics come from
// the built-in tables below.
//
// Threads: the window thread only.

#ifndef VORN_PLATFORM_UI_WINDOW_SURFACE_H_
#define VORN_PLATFORM_UI_WINDOW_SURFACE_H_

#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/pixel_surface.h"
#include "platform/ui/region.h"
#include "platform/ui/ui_types.h"

namespace vorn::win {

// What drawing needs to know of one window.
struct WindowFrame {
  RECT window;    // screen coordinates
  RECT client;    // the client area, relative to the window's top-left
  DWORD style = 0;
  DWORD ex_style = 0;
  std::u16string text;  // drawn in the caption when the style has one
  bool active = false;  // the caption shows the active colours
};

// One scroll bar as the non-client painting draws it.
struct ScrollBarState {
  bool visible = false;
  bool enabled = true;  // false: both arrows and the track are drawn disabled
  int min = 0, max = 0, page = 0, pos = 0;
};

class CWindowHost {
 public:
  virtual ~CWindowHost() = default;
  // False when `hwnd` is not a window.
  virtual bool GetWindowFrame(HWND hwnd, WindowFrame* frame) const = 0;
  // The children of `parent` (the top-level windows for a null parent),
  // topmost first; hidden ones included.
  virtual std::vector<HWND> ChildrenTopFirst(HWND parent) const = 0;
  // SB_HORZ or SB_VERT; a bar the window does not show is not visible.
  virtual ScrollBarState GetScrollBar(HWND hwnd, int bar) const = 0;
  virtual COLORREF SysColor(int index) const { return DefaultSysColor(index); }
  virtual int SystemMetric(int index) const { return DefaultSystemMetric(index); }

  // The built-in tables: the classic platform colours and metrics.
  static COLORREF DefaultSysColor(int index);
  static int DefaultSystemMetric(int index);
};

// Not owned; the host must outlive its installation (install null first).
void SetWindowHost(CWindowHost* host);
CWindowHost* WindowHost();

// System colours and metrics as the drawing side sees them (the host's).
COLORREF DrawingSysColor(int index);
int DrawingSystemMetric(int index);

// The retained surface of a window, created on first use and resized to
// the window's current size (the part that both sizes share is kept; the
// rest starts white). Null when the window does not exist.
CPixelSurface* RetainedSurface(HWND hwnd);
// Drops a destroyed window's surface; DCs still open on it draw nothing.
void DropRetainedSurface(HWND hwnd);

// A DC on the client area (`client`, what GetDC gives) or the whole window
// (GetWindowDC); null when the window does not exist. ReleaseSurfaceDC
// answers 1 when it released a DC of that window.
HDC GetSurfaceDC(HWND hwnd, bool client);
int ReleaseSurfaceDC(HWND hwnd, HDC dc);

// For the window manager's BeginPaint: a DC on the client area clipped to
// `update` (client coordinates); fills ps->hdc and ps->rcPaint (the
// update region's box). Release it with EndPaintDC.
HDC CreatePaintDC(HWND hwnd, const CRegion& update, PAINTSTRUCT* ps);
void EndPaintDC(HWND hwnd, const PAINTSTRUCT* ps);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_WINDOW_SURFACE_H_
