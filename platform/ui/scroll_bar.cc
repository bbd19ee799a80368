/*
 * Stores range, page and position per bar in the window's record and derives from them whether the
 * bar is shown. Position and range setters go through SetScrollInfo, which clamps first and then
 * decides visibility. Showing or hiding changes the window style and re-lays the window at once,
 * so window code can run in the middle of these calls.
 */
#include "platform/ui/scroll_bar.h"

#include <algorithm>

#include "platform/ui/message_queue.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/window_system.h"

namespace vorn::win {

namespace {

// The check comes first because bar indexes the record's array; SB_BOTH gives null. The pointer
// leads into the window record, so do not use it after a call that can send messages.
ScrollBarState* BarOf(HWND hwnd, int bar) {
  if (bar != SB_HORZ && bar != SB_VERT) return nullptr;
  WindowRecord* rec = Find(hwnd);
  return rec ? &rec->bars[bar] : nullptr;
}

DWORD StyleBit(int bar) { return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL; }

// The highest position the thumb can reach.
int LastPosition(const ScrollBarState& s) {
  // Range 0..99 with page 10 gives 99 - 9 = 90; a page of 0 or 1 gives max itself.
  return s.max - std::max(static_cast<int>(s.page) - 1, 0);
}

// Shows or hides a bar; a change re-lays the non-client area at once.
void SetBarVisible(HWND hwnd, int bar, bool visible) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return;
  const DWORD bit = StyleBit(bar);
  // No change, no layout: this also stops a WM_SIZE handler that sets the same scroll data from
  // recursing without end.
  if (((rec->style & bit) != 0) == visible) return;
  if (visible) {
    rec->style |= bit;
  } else {
    rec->style &= ~bit;
  }
  NonClientChanged(hwnd);
}

void RedrawBar(HWND hwnd) {
  if (WindowRecord* rec = Find(hwnd)) rec->frame_pending = IsWindowVisible(hwnd) != 0;
}

}  // namespace

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  ScrollBarState* s = BarOf(hwnd, bar);
  if (!s || !info) return 0;
  s->set = true;
  if (info->fMask & SIF_RANGE) {
    s->min = info->nMin;
    s->max = info->nMax;
  }
  if (info->fMask & SIF_PAGE) s->page = info->nPage;
  if (info->fMask & SIF_POS) s->pos = info->nPos;
  // The page never exceeds the range; the position stays reachable.
  const int64_t span = static_cast<int64_t>(s->max) - s->min + 1;
  // The span is 64-bit because max - min can overflow an int. The page is cut before LastPosition
  // uses it.
  if (span <= 0) {
    s->page = 0;
  } else if (static_cast<int64_t>(s->page) > span) {
    s->page = static_cast<UINT>(span);
  }
  // The inner max keeps the upper bound from falling below min, which std::clamp requires. With
  // min 5 and max 0 the position becomes 5.
  s->pos = std::clamp(s->pos, s->min, std::max(s->min, LastPosition(*s)));
  // Copied now because SetBarVisible can send WM_SIZE, whose handler may change the bar or destroy
  // the window; s is not read after it.
  const int pos = s->pos;

  if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
    // Range 0..99 with page 100 gives a last position of 0, so there is nothing to scroll.
    const bool needed = s->min < LastPosition(*s);
    if (needed) {
      s->disabled = ESB_ENABLE_BOTH;
      SetBarVisible(hwnd, bar, true);
    } else if (info->fMask & SIF_DISABLENOSCROLL) {
      s->disabled = ESB_DISABLE_BOTH;
      SetBarVisible(hwnd, bar, true);
    } else {
      SetBarVisible(hwnd, bar, false);
    }
  }
  if (redraw) RedrawBar(hwnd);
  return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  ScrollBarState* s = BarOf(hwnd, bar);
  if (!s || !info || !s->set) return 0;
  if (info->fMask & SIF_RANGE) {
    info->nMin = s->min;
    info->nMax = s->max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = s->page;
  if (info->fMask & SIF_POS) info->nPos = s->pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = s->track_pos;
  return 1;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  ScrollBarState* s = BarOf(hwnd, bar);
  if (!s) return 0;
  const int before = s->pos;
  SCROLLINFO si;
  si.fMask = SIF_POS;
  si.nPos = pos;
  // With SIF_POS alone the position is clamped but visibility is not reconsidered. The call also
  // marks the bar as set, so GetScrollInfo succeeds afterwards.
  SetScrollInfo(hwnd, bar, &si, redraw);
  return before;
}

int GetScrollPos(HWND hwnd, int bar) {
  ScrollBarState* s = BarOf(hwnd, bar);
  return s ? s->pos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
  if (!BarOf(hwnd, bar)) return 0;
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  si.nMin = min;
  si.nMax = max;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return 1;
}

// Changes visibility only; range, page and position stay, and the next SetScrollInfo with a range
// or page decides visibility anew.
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  if (!Find(hwnd)) return 0;
  if (bar == SB_BOTH) {
    SetBarVisible(hwnd, SB_HORZ, show != 0);
    SetBarVisible(hwnd, SB_VERT, show != 0);
  } else if (bar == SB_HORZ || bar == SB_VERT) {
    SetBarVisible(hwnd, bar, show != 0);
  } else {
    return 0;
  }
  return 1;
}

BOOL EnableScrollBar(HWND hwnd, int bar, UINT arrows) {
  if (bar == SB_BOTH) {
    const BOOL h = EnableScrollBar(hwnd, SB_HORZ, arrows);
    // Both calls run before the results are joined, so a change on the horizontal bar cannot skip
    // the vertical one.
    const BOOL v = EnableScrollBar(hwnd, SB_VERT, arrows);
    return h || v ? 1 : 0;
  }
  ScrollBarState* s = BarOf(hwnd, bar);
  if (!s || s->disabled == arrows) return 0;
  s->disabled = arrows;
  RedrawBar(hwnd);
  return 1;
}

UINT GetScrollBarDisabled(HWND hwnd, int bar) {
  ScrollBarState* s = BarOf(hwnd, bar);
  return s ? s->disabled : ESB_ENABLE_BOTH;
}

}  // namespace vorn::win
