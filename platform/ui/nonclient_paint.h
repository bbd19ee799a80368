// Painting of a window's non-client area into its retained surface: the
// frame (a one-pixel border, or a raised dialog frame), the caption, the
// sunken client edge, the scroll bars with their arrows, track and thumb,
// and the corner where both bars meet.
//
// Every part is placed from the window manager's own layout (client area
// and scroll-bar rectangles in window coordinates), so the two sides cannot
// disagree about where anything is.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_NONCLIENT_PAINT_H_
#define VORN_PLATFORM_UI_NONCLIENT_PAINT_H_

#include "platform/ui/ui_types.h"

namespace vorn::win {

// Paints the non-client area of `hwnd`; false when it is not a window.
bool PaintNonClient(HWND hwnd);

// A scroll bar as it is drawn.
struct ScrollBarLook {
  bool enabled = true;  // false: grey arrows and no thumb
  int min = 0, max = 0, page = 0, pos = 0;
};

// The thumb of a bar whose track spans `track_length` pixels: offset from
// the track's start and length; length 0 when no thumb is shown.
struct ThumbPlacement {
  int offset = 0;
  int length = 0;
};
ThumbPlacement PlaceThumb(const ScrollBarLook& bar, int track_length, int bar_thickness);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_NONCLIENT_PAINT_H_
