/*
 * Splits a rectangle into pane, bar, pane along one axis and lets the mouse move the bar. Sizing
 * turns the stored share into a pixel position, and UpdateSplitLayout turns that position into
 * pane rectangles. A press starts a drag; moves either shift the bar directly or toggle an
 * inverted ghost, and EndDrag settles the result. During a drag the share is left alone and is
 * brought up to date when the drag ends.
 */
#include "platform/ui/splitter_window.h"

#include <algorithm>

#include "platform/ui/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"

namespace vorn::WTL {

// Metrics are taken across the bar, so a vertical bar uses the x ones. The fixed tables give 4 + 2
// * 2 = 8 pixels in all. This also resets m_cxyMin and m_bFullDrag, so values set before WM_CREATE
// are lost.
void CSplitterWindowBase::GetSystemSettings() {
  m_cxySplitBar = win::GetSystemMetrics(m_bVertical ? win::SM_CXFRAME : win::SM_CYFRAME);
  m_cxyBarEdge = 2 * win::GetSystemMetrics(m_bVertical ? win::SM_CXEDGE : win::SM_CYEDGE);
  m_cxyMin = 0;
  m_bFullDrag = true;  // the layer has no drag-full-windows setting; it is on
}

int32_t CSplitterWindowBase::Extent() const {
  return m_bVertical ? m_rcSplitter.Width() : m_rcSplitter.Height();
}

void CSplitterWindowBase::SetSplitterRect(const win::RECT* rect, bool update) {
  if (rect) {
    m_rcSplitter = *rect;
  } else {
    GetClientRect(&m_rcSplitter);
  }
  if (m_bProportional) {
    // Recomputes the pixel position from the share without touching it.
    const int32_t total = Extent() - m_cxySplitBar - m_cxyBarEdge;
    // With an extent of 408 and an 8 pixel bar, total is 400 and a share of 2500 gives 100. The
    // product is 64-bit because a total above 214748 times the scale overflows 32 bits. With no
    // room the position is 0 but the share survives, so the bar returns when the window grows.
    m_xySplitterPos = total > 0 ? static_cast<int32_t>(static_cast<int64_t>(total) *
                                                       m_nProportionalPos / kSplitterScale)
                                : 0;
  }
  if (update) UpdateSplitLayout();
}

bool CSplitterWindowBase::SetSplitterPos(int32_t pos, bool update) {
  // -1 asks for the middle: (408 - 8) / 2 = 200.
  if (pos == -1) pos = (Extent() - m_cxySplitBar - m_cxyBarEdge) / 2;
  const int32_t high = Extent() - m_cxySplitBar - m_cxyBarEdge - m_cxyMin;
  // The lower bound is applied last, so when both minimums do not fit the first pane's wins:
  // extent 100, bar 8 and minimum 60 give high = 32 and pos = 60.
  pos = std::max(m_cxyMin, std::min(pos, high));
  pos = std::max(pos, 0);
  const bool changed = pos != m_xySplitterPos;
  m_xySplitterPos = pos;
  if (m_bProportional && !m_bDragging) UpdateProportionalPos();
  if (update && changed) UpdateSplitLayout();
  return changed;
}

// The inverse of the step in SetSplitterRect. Both divisions truncate, so a round trip can lose a
// pixel: 100 of 300 gives 3333, which gives back 99. That is why a resize does not call this.
void CSplitterWindowBase::UpdateProportionalPos() {
  const int32_t total = Extent() - m_cxySplitBar - m_cxyBarEdge;
  if (total > 0) {
    m_nProportionalPos =
        static_cast<int32_t>(static_cast<int64_t>(m_xySplitterPos) * kSplitterScale / total);
  }
}

void CSplitterWindowBase::SetSplitterPosPct(int32_t pct, bool update) {
  m_nProportionalPos = std::clamp(pct, 0, kSplitterScale);
  // Passing the stored rectangle keeps it; null would read the client area again. The new share
  // moves the bar only in proportional mode.
  SetSplitterRect(&m_rcSplitter, update);
}

void CSplitterWindowBase::SetSplitterPanes(win::HWND top, win::HWND bottom, bool update) {
  m_hWndPane[kSplitPaneTop] = top;
  m_hWndPane[kSplitPaneBottom] = bottom;
  if (update) UpdateSplitLayout();
}

win::HWND CSplitterWindowBase::GetSplitterPane(int pane) const {
  // Guards the array index; kSplitPaneNone ends here as null.
  if (pane != kSplitPaneTop && pane != kSplitPaneBottom) return nullptr;
  return m_hWndPane[pane];
}

bool CSplitterWindowBase::GetSplitterBarRect(win::RECT* rect) const {
  if (m_xySplitterPos < 0) return false;
  *rect = m_rcSplitter;
  const int32_t thickness = m_cxySplitBar + m_cxyBarEdge;
  if (m_bVertical) {
    rect->left = m_rcSplitter.left + m_xySplitterPos;
    rect->right = rect->left + thickness;
  } else {
    rect->top = m_rcSplitter.top + m_xySplitterPos;
    rect->bottom = rect->top + thickness;
  }
  return true;
}

bool CSplitterWindowBase::IsOverSplitterBar(int32_t x, int32_t y) const {
  win::RECT bar;
  if (!GetSplitterBarRect(&bar)) return false;
  // Right and bottom are exclusive: a bar at 200 that is 8 thick covers 200 to 207, and 208
  // belongs to the second pane.
  return x >= bar.left && x < bar.right && y >= bar.top && y < bar.bottom;
}

void CSplitterWindowBase::UpdateSplitLayout() {
  if (m_xySplitterPos < 0) return;
  win::RECT bar;
  GetSplitterBarRect(&bar);
  win::RECT first = m_rcSplitter;
  win::RECT second = m_rcSplitter;
  if (m_bVertical) {
    first.right = bar.left;
    second.left = bar.right;
  } else {
    first.bottom = bar.top;
    second.top = bar.bottom;
  }
  const win::RECT panes[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    // The panes belong to the caller and may have been destroyed since they were set.
    if (m_hWndPane[i] && win::IsWindow(m_hWndPane[i])) {
      win::SetWindowPos(m_hWndPane[i], nullptr, panes[i].left, panes[i].top, panes[i].Width(),
                        panes[i].Height(), win::SWP_NOZORDER);
    }
  }
  // Only the bar needs painting by the splitter; the panes cover the rest.
  InvalidateRect(&bar, 1);
}

// A toggle: calls must come in pairs with m_xyGhostPos unchanged between them, or an inverted band
// stays on screen.
void CSplitterWindowBase::DrawGhostBar() {
  win::RECT bar = m_rcSplitter;
  const int32_t thickness = m_cxySplitBar + m_cxyBarEdge;
  if (m_bVertical) {
    bar.left = m_rcSplitter.left + m_xyGhostPos;
    bar.right = bar.left + thickness;
  } else {
    bar.top = m_rcSplitter.top + m_xyGhostPos;
    bar.bottom = bar.top + thickness;
  }
  // Onto the windows themselves, not through a paint, so the second call at
  // the same place gives the pixels back. Each pane has its own surface
  // above the splitter's, so the band is inverted in every one it crosses.
  const win::HDC dc = GetDC();
  if (dc) {
    win::InvertRect(dc, &bar);
    ReleaseDC(dc);
  }
  for (const win::HWND pane : m_hWndPane) {
    if (!pane || !win::IsWindowVisible(pane)) continue;
    win::RECT in_pane = bar;
    win::MapWindowPoints(m_hWnd, pane, &in_pane);
    // Window coordinates: the band crosses the pane's borders and bars too.
    const win::RECT client_in_window = win::GetClientAreaInWindow(pane);
    // A window DC starts at the window's corner, not at its client area. If the client area begins
    // 2 pixels in, client x 10 is window x 12.
    win::OffsetRect(&in_pane, client_in_window.left, client_in_window.top);
    const win::HDC pane_dc = win::GetWindowDC(pane);
    if (!pane_dc) continue;
    win::InvertRect(pane_dc, &in_pane);
    win::ReleaseDC(pane, pane_dc);
  }
}

// Ends a drag once; later calls do nothing. With apply false a ghost drag leaves the bar where it
// was, while a full drag keeps the last position reached.
void CSplitterWindowBase::EndDrag(bool apply) {
  if (!m_bDragging) return;
  const int32_t ghost = m_xyGhostPos;
  // Must run while m_xyGhostPos still names the drawn place, since this second inversion is what
  // erases the ghost.
  if (ghost >= 0) DrawGhostBar();
  m_xyGhostPos = -1;
  // Cleared before SetSplitterPos, which refreshes the share only outside a drag.
  m_bDragging = false;
  if (apply && !m_bFullDrag && ghost >= 0) SetSplitterPos(ghost);
  // Full dragging moved the bar without touching the share, so it catches up here.
  if (m_bProportional) UpdateProportionalPos();
}

// Returns 1 with result set when the message is handled, 0 to leave it to others. x and y are
// meaningful only for the mouse messages.
win::BOOL CSplitterWindowBase::ProcessSplitterMessage(win::HWND /*hwnd*/, win::UINT msg,
                                                      win::WPARAM wp, win::LPARAM lp,
                                                      win::LRESULT& result) {
  const int32_t x = win::GET_X_LPARAM(lp);
  const int32_t y = win::GET_Y_LPARAM(lp);
  switch (msg) {
    case win::WM_CREATE:
      GetSystemSettings();
      result = 0;
      return 1;
    case win::WM_SIZE:
      // A minimized window has no useful client area to lay out, so the old layout is kept.
      if (wp != win::SIZE_MINIMIZED) SetSplitterRect();
      result = 0;
      return 1;
    case win::WM_ERASEBKGND:
      result = 1;  // the bar is painted in WM_PAINT, the panes cover the rest
      return 1;
    case win::WM_PAINT: {
      win::PAINTSTRUCT ps;
      const win::HDC dc = win::BeginPaint(m_hWnd, &ps);
      win::RECT bar;
      if (dc && GetSplitterBarRect(&bar)) {
        win::FillRect(dc, &bar, win::GetSysColorBrush(win::COLOR_3DFACE));
      }
      // Runs even when no bar was drawn, because each BeginPaint needs its EndPaint.
      win::EndPaint(m_hWnd, &ps);
      result = 0;
      return 1;
    }
    case win::WM_SETCURSOR:
      if (win::LOWORD(static_cast<win::DWORD>(lp)) == win::HTCLIENT &&
          win::HWND(static_cast<uintptr_t>(wp)) == m_hWnd) {
        // WM_SETCURSOR carries no coordinates, so the point comes from the message position, which
        // is in screen coordinates.
        const win::DWORD packed = win::GetMessagePos();
        win::POINT p{win::GET_X_LPARAM(static_cast<win::LPARAM>(packed)),
                     win::GET_Y_LPARAM(static_cast<win::LPARAM>(packed))};
        ScreenToClient(&p);
        if (IsOverSplitterBar(p.x, p.y)) {
          win::SetCursor(win::LoadCursor(nullptr, m_bVertical ? win::IDC_SIZEWE : win::IDC_SIZENS));
          result = 1;
          return 1;
        }
      }
      return 0;
    case win::WM_LBUTTONDOWN:
      if (IsOverSplitterBar(x, y)) {
        SetCapture();
        m_bDragging = true;
        // Remembers where on the bar the press fell so the bar does not jump: bar at 200 and press
        // at 203 give 3, and a move to 253 then gives 250.
        m_cxyDragOffset =
            (m_bVertical ? x - m_rcSplitter.left : y - m_rcSplitter.top) - m_xySplitterPos;
        if (!m_bFullDrag) {
          m_xyGhostPos = m_xySplitterPos;
          DrawGhostBar();
        }
      }
      result = 0;
      return 1;
    case win::WM_MOUSEMOVE:
      if (m_bDragging && win::GetCapture() == m_hWnd) {
        int32_t pos =
            (m_bVertical ? x - m_rcSplitter.left : y - m_rcSplitter.top) - m_cxyDragOffset;
        const int32_t high = Extent() - m_cxySplitBar - m_cxyBarEdge - m_cxyMin;
        // The same limits as in SetSplitterPos, so the ghost shows where the bar will land.
        pos = std::max(0, std::max(m_cxyMin, std::min(pos, high)));
        if (m_bFullDrag) {
          SetSplitterPos(pos);
        } else if (pos != m_xyGhostPos) {
          DrawGhostBar();  // off at the old place
          m_xyGhostPos = pos;
          DrawGhostBar();
        }
      }
      result = 0;
      return 1;
    case win::WM_LBUTTONUP:
      if (m_bDragging) {
        // Before ReleaseCapture, which sends WM_CAPTURECHANGED: with the drag still on, that
        // handler would end it with false and drop the new position.
        EndDrag(true);
        win::ReleaseCapture();
      }
      result = 0;
      return 1;
    case win::WM_CAPTURECHANGED:
      // Lost to another window mid-drag: the ghost goes, the bar stays.
      if (m_bDragging) EndDrag(false);
      result = 0;
      return 1;
    case win::WM_KEYDOWN:
      if (m_bDragging && wp == static_cast<win::WPARAM>(win::VK_ESCAPE)) {
        EndDrag(false);
        win::ReleaseCapture();
      }
      result = 0;
      return 1;
    case win::WM_LBUTTONDBLCLK:
      if (IsOverSplitterBar(x, y)) SetSplitterPos();  // back to the middle
      result = 0;
      return 1;
    case win::WM_SETFOCUS: {
      // With kSplitPaneNone, or an empty pane, the focus stays on the splitter.
      const int pane = m_nDefActivePane;
      if ((pane == kSplitPaneTop || pane == kSplitPaneBottom) && m_hWndPane[pane]) {
        win::SetFocus(m_hWndPane[pane]);
      }
      result = 0;
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace vorn::WTL
