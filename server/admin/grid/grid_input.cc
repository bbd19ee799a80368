// Keyboard, mouse, focus, cursor and paint messages of the grid window.

#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window_manager.h"
#include "server/admin/grid/grid_window.h"

namespace vorn::WTL {
namespace {

// Turns window messages into grid actions: presses choose cells or work the header, keys move the
// current cell, and mouse moves drive column sizing and title tips. Mouse positions are unpacked
// as signed client coordinates, except in the hit test, whose screen point is converted and kept
// in m_ptHitTest for the cursor handler. m_bSizingColumn ties the press that starts a column drag
// to the moves and the release that follow. Handlers that call SetMsgHandled(0) let the message go
// on to further processing.
win::POINT PointOf(win::LPARAM lp) {
  return win::POINT{win::GET_X_LPARAM(lp), win::GET_Y_LPARAM(lp)};
}

}  // namespace

void CVirtualGridCtrlBase::HideTitleTip() { m_titleTip.HideTitleTip(); }

// Returns the cell under the point, which may differ from m_ptCurrent afterwards because
// SetCurrentCell moves an unselectable target to a selectable one. With the style bit off, or a
// point outside the cell area, nothing changes and a default cell comes back.
CGridCell CVirtualGridCtrlBase::SelectCellAt(win::POINT p) {
  const win::RECT cells = GetCellsRect();
  if (!(m_dwStyle & kGridStyleClickSelects) || !win::PtInRect(&cells, p)) return CGridCell{};
  const CGridCell cell = CellFromPoint(p.x, p.y);
  if (cell.IsCell()) {
    SetCurrentCell(cell, true, true);
  } else {
    // Below the rows or right of the columns: the row stays current but
    // loses its highlight.
    HideTitleTip();
    SetCurrentCell(m_ptCurrent, false, false);
  }
  return cell;
}

// Asks a dialog for the arrow keys, which it would otherwise use to move between controls. Tab is
// not asked for.
win::LRESULT CVirtualGridCtrlBase::OnGetDlgCode(win::UINT, win::WPARAM, win::LPARAM) {
  return win::DLGC_WANTARROWS;
}

// Reports the background as erased so that the system does not fill it first, which leaves
// painting to cover the whole area.
win::LRESULT CVirtualGridCtrlBase::OnEraseBkgnd(win::UINT, win::WPARAM, win::LPARAM) { return 1; }

win::LRESULT CVirtualGridCtrlBase::OnSetFocus(win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  DefWindowProc(msg, wp, lp);
  if (m_rows.m_nCount > 0) InvalidateCurrentCell();
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnKillFocus(win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  DefWindowProc(msg, wp, lp);
  if (m_rows.m_nCount > 0) InvalidateCurrentCell();
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnKeyDown(win::UINT, win::WPARAM wp, win::LPARAM) {
  HideTitleTip();
  OnNavigationKey(static_cast<int>(wp));
  SetMsgHandled(0);
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnChar(win::UINT, win::WPARAM, win::LPARAM) {
  SetMsgHandled(0);
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnSysKeyDown(win::UINT, win::WPARAM, win::LPARAM) {
  HideTitleTip();
  SetMsgHandled(0);
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnCaptureChanged(win::UINT, win::WPARAM, win::LPARAM) {
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnLButtonDown(win::UINT, win::WPARAM, win::LPARAM lp) {
  HideTitleTip();
  if (!TakeFocus()) {
    win::ReleaseCapture();
    return 0;
  }
  const win::POINT p = PointOf(lp);
  const win::RECT header = GetHeaderRect();
  if (m_bShowHeader && win::PtInRect(&header, p)) {
    // The divider is tried before the item, since a point near an edge can lie on both. Header
    // presses end here as handled and do not reach SelectCellAt.
    if (CGridHeaderItem* divider = HeaderDividerFromPoint(p.x, p.y)) {
      BeginColumnSizing(divider, p.x, p.y);
      return 0;
    }
    if (CGridHeaderItem* item = HeaderItemFromPoint(p.x, p.y)) OnHeaderClick(item);
    return 0;
  }
  SelectCellAt(p);
  SetMsgHandled(0);
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnLButtonUp(win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  DefWindowProc(msg, wp, lp);
  HideTitleTip();
  if (m_bSizingColumn) EndColumnSizing();
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnLButtonDblClk(win::UINT, win::WPARAM, win::LPARAM lp) {
  HideTitleTip();
  if (!TakeFocus()) {
    win::ReleaseCapture();
    return 0;
  }
  const win::POINT p = PointOf(lp);
  const win::RECT header = GetHeaderRect();
  if (m_bShowHeader && win::PtInRect(&header, p)) {
    if (CGridHeaderItem* divider = HeaderDividerFromPoint(p.x, p.y)) AutoSizeColumn(divider);
    return 0;
  }
  const CGridCell cell = SelectCellAt(p);
  // Counts only when the cell hit really became current: with one fixed column, a double click in
  // column 0 makes a cell further right current and does nothing more here.
  if (cell.IsCell() && cell == m_ptCurrent) OnCellDoubleClick(cell);
  SetMsgHandled(0);
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnRButtonDown(win::UINT, win::WPARAM wp, win::LPARAM lp) {
  HideTitleTip();
  const win::POINT p = PointOf(lp);
  const CGridCell cell = CellFromPoint(p.x, p.y);
  // A right press first makes its row current, as a left click would, so
  // the context menu acts on the row under the pointer.
  if (cell.IsCell() && cell != m_ptCurrent) {
    SendMessage(win::WM_LBUTTONDOWN, wp, lp);
    SendMessage(win::WM_LBUTTONUP, wp, lp);
  }
  SetMsgHandled(0);
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnMouseMove(win::UINT, win::WPARAM, win::LPARAM lp) {
  SetMsgHandled(0);
  const win::POINT p = PointOf(lp);
  if (m_bSizingColumn) {
    TrackColumnSizing(p.x, p.y);
    return 0;
  }
  if (!m_bTitleTips) return 0;
  CGridHeaderItem* item = HeaderItemFromPoint(p.x, p.y);
  const CGridCell cell = CellFromPoint(p.x, p.y);
  std::u16string text;
  win::RECT rect{0, 0, 0, 0};
  if (item) {
    text = item->m_strTitle;
    rect = item->GetRect();
  } else if (cell.IsCell()) {
    text = GetCellText(cell);
    rect = GetCellRect(cell);
  }
  if (text.empty()) return 0;
  win::RECT text_rect = rect;
  text_rect.right -= m_nTitleTipMargin;
  win::RECT hover = rect;
  hover.right += 2;
  m_titleTip.ShowTitleTip(text, text_rect, win::POINT{1, 1}, 0, &hover, m_font);
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnNcHitTest(win::UINT, win::WPARAM, win::LPARAM lp) {
  win::POINT p = PointOf(lp);
  ScreenToClient(&p);
  // WM_SETCURSOR carries no position, so the client point is saved here for OnSetCursor, which
  // runs after the hit test.
  m_ptHitTest = p;
  SetMsgHandled(0);
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnSetCursor(win::UINT, win::WPARAM, win::LPARAM lp) {
  const win::HCURSOR sizing = win::LoadCursor(win::HINSTANCE(), win::IDC_SIZEWE);
  if (m_bSizingColumn) {
    win::SetCursor(sizing);
    return 1;
  }
  const win::RECT header = GetHeaderRect();
  if (static_cast<win::LRESULT>(win::LOWORD(static_cast<uintptr_t>(lp))) == win::HTCLIENT &&
      m_bShowHeader && win::PtInRect(&header, m_ptHitTest) &&
      HeaderDividerFromPoint(m_ptHitTest.x, m_ptHitTest.y)) {
    win::SetCursor(sizing);
    return 1;
  }
  SetMsgHandled(0);
  return 0;
}

}  // namespace vorn::WTL
