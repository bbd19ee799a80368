// Painting of a window's non-client area into its retained surface: the
// one-pixel border, the caption, the sunken client edge and the scroll bars
// with their arrows, track and thumb, and the corner where both bars meet.
//
// The layout is read back from the window: every part is placed outward
// from the client rectangle the window manager computed, so the two sides
// cannot disagree about where the client area is.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_NONCLIENT_PAINT_H_
#define VORN_PLATFORM_UI_NONCLIENT_PAINT_H_

#include "platform/ui/ui_types.h"
#include "platform/ui/window_surface.h"

namespace vorn::win {

// Where the non-client parts of a window lie, in window coordinates (the
// window's top-left is 0,0); empty rectangles for parts it does not have.
struct NonClientLayout {
  RECT border;       // outer edge of the one-pixel border
  RECT caption;
  RECT client_edge;  // outer edge of the two-pixel sunken edge
  RECT vscroll;
  RECT hscroll;
  RECT size_box;     // the corner between two visible bars
};
NonClientLayout ComputeNonClientLayout(const WindowFrame& frame, const ScrollBarState& vert,
                                       const ScrollBarState& horz);

// Paints the non-client area of `hwnd`; false when it is not a window.
bool PaintNonClient(HWND hwnd);

// The thumb of a bar whose track spans `track_length` pixels: offset from
// the track's start and length; length 0 when no thumb is shown.
struct ThumbPlacement {
  int offset = 0;
  int length = 0;
};
ThumbPlacement PlaceThumb(const ScrollBarState& bar, int track_length, int bar_thickness);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_NONCLIENT_PAINT_H_
