// The standard scroll bars of a window (SB_HORZ, SB_VERT).
//
// A bar has no information until the first SetScrollInfo (GetScrollInfo
// fails before). SetScrollInfo keeps 0 <= page <= max - min + 1 and the
// position within min .. max - max(page - 1, 0), and returns the position.
// When the range or the page is set, the bar's visibility follows: it is
// needed when min < max - max(page - 1, 0); a needed bar is shown and
// enabled; one that is not needed is hidden, or, with SIF_DISABLENOSCROLL,
// shown disabled. A change of visibility re-lays the non-client area at
// once: the window is sent WM_SIZE with the new client size before
// SetScrollInfo returns, and its client area is invalidated.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_SCROLL_BAR_H_
#define VORN_PLATFORM_UI_SCROLL_BAR_H_

#include "platform/ui/ui_types.h"

namespace vorn::win {

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);  // previous position
int GetScrollPos(HWND hwnd, int bar);
BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw);
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);
// ESB_* arrows to disable; nonzero when the state changed.
BOOL EnableScrollBar(HWND hwnd, int bar, UINT arrows);
// ESB_* flags of the bar's disabled arrows.
UINT GetScrollBarDisabled(HWND hwnd, int bar);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_SCROLL_BAR_H_
