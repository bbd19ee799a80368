// Grid layout and scrolling: columns from field definitions, the fit to the
// window width, the scroll bars, and scrolling by bar and wheel.

#include <vector>

#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"
#include "server/admin/grid/grid_window.h"

namespace vorn::WTL {

// Builds columns from field definitions, fits their widths to the window and keeps the header,
// scroll bars and visible range in step. Changes to rows, columns or header run a common chain:
// UpdateScrollBars sets range and page, UpdateVisibleRange follows, and the current cell is
// rechecked where rows or columns changed. The vertical bar counts rows, the horizontal one pixels
// of the unfixed columns. The scroll handlers change the bar position, repaint and finish with
// AfterScroll. Setting a source rebuilds the columns before the row count, and a null source gives
// zero rows.
void CVirtualGridCtrlBase::SetDataSource(CRawDataSource* source, CRawDataFieldDefs* defs) {
  m_pDataSource = source;
  m_pFieldDefs = defs;
  RebuildColumns();
  SetRowCount(m_pDataSource ? m_pDataSource->GetRowCount() : 0);
}

// Recreates one column for each leaf definition, in leaf order; without definitions the grid is
// left with no columns. BuildFields returns an array ended by a null pointer, which both walks
// over top rely on.
void CVirtualGridCtrlBase::RebuildColumns() {
  m_columns.Clear();
  if (!m_pFieldDefs) {
    m_bHasBoxColumns = false;
    return;
  }
  CRawDataFieldDef** top = m_pFieldDefs->BuildFields();
  std::vector<CRawDataFieldDef*> leaves;
  for (CRawDataFieldDef** d = top; *d; ++d) (*d)->CollectFields(leaves);
  bool has_boxes = false;
  for (CRawDataFieldDef* d : leaves) {
    CGridColumn* c = m_columns.AddColumn();
    c->SetTitle(u"");
    c->SetWidth(d->m_nWidth);
    c->SetAlign(d->m_nAlign);
    c->SetFieldDef(d);
    if (d->m_nBoxKind != 0) {
      c->SetBoxKind(d->m_nBoxKind);
      has_boxes = true;
    }
    // Value labels take precedence over a custom editor: a definition with both gets the list and
    // edit kind 3 or 2, not 4.
    if (!d->m_valueLabels.empty()) {
      c->SetListItems(d->m_valueLabels);
      c->SetEditKind(d->m_bIndexValued ? 3 : 2);
    } else if (d->m_bCustomEditor) {
      c->SetEditKind(4);
    }
    if (d->m_nMinWidth > 0) c->SetMinWidth(d->m_nMinWidth);
    if (d->m_nMaxWidth > 0) c->SetMaxWidth(d->m_nMaxWidth);
    if (d->m_bReadOnly) c->SetReadOnly(true);
    if (!d->m_bSelectable) c->SetSelectable(false);
  }
  int32_t k = 0;
  for (CRawDataFieldDef** d = top; *d; ++d, ++k) {
    if (CGridHeaderItem* item = m_header.m_items.GetItem(k)) {
      item->SetTitle((*d)->m_strTitle);
      item->SetAlign((*d)->m_nHeaderAlign);
    }
  }
  LayoutHeader();
  m_bHasBoxColumns = has_boxes;
}

// Brings the top-level items level with the columns by comparing the last item's column with the
// last column. If the items end at column 2 and the columns at 4, items for 3 and 4 are appended
// and the existing ones are not recreated; if the items run past the end, the stale ones go.
// AppendItem is used because AddItem would start a layout of its own for each item.
void CVirtualGridCtrlBase::LayoutHeader() {
  CGridHeaderItemList& items = m_header.m_items;
  const int32_t last_column = GetColumnCount() - 1;
  const CGridHeaderItem* last_item = items.GetItem(items.GetCount() - 1);
  if (!last_item) {
    for (int32_t c = 0; c <= last_column; ++c) {
      CGridHeaderItem* item = items.AppendItem();
      item->m_nColumn = c;
      item->m_strTitle = GetColumn(c)->m_strTitle;
      item->m_nAlign = GetColumn(c)->m_nAlign;
    }
  } else if (last_item->m_nColumn < last_column) {
    for (int32_t c = last_item->m_nColumn + 1; c <= last_column; ++c) {
      CGridHeaderItem* item = items.AppendItem();
      item->m_nColumn = c;
      item->m_strTitle = GetColumn(c)->m_strTitle;
      item->m_nAlign = GetColumn(c)->m_nAlign;
    }
  } else if (last_item->m_nColumn > last_column) {
    items.RemoveStaleItems();
  }
  items.SyncWithColumns();
  m_header.LayOutItems();
}

void CVirtualGridCtrlBase::OnColumnListChanged() {
  // The upper limit leaves at least one column to scroll, and the lower one must come second: with
  // no columns the first gives -1, which then becomes 0. Three fixed columns out of two become
  // one.
  if (m_fixedColumns.m_nCount > GetColumnCount() - 1)
    m_fixedColumns.m_nCount = GetColumnCount() - 1;
  if (m_fixedColumns.m_nCount < 0) m_fixedColumns.m_nCount = 0;
  LayoutHeader();
  UpdateScrollBars();
  UpdateVisibleRange();
  RevalidateCurrentCell();
  if (m_hWnd) Invalidate(1);
}

void CVirtualGridCtrlBase::OnRowsChanged() {
  UpdateScrollBars();
  UpdateVisibleRange();
  RevalidateCurrentCell();
  if (m_hWnd) Invalidate(1);
}

void CVirtualGridCtrlBase::OnHeaderChanged() {
  UpdateScrollBars();
  UpdateVisibleRange();
  if (m_hWnd) Invalidate(1);
}

void CVirtualGridCtrlBase::Refresh() {
  UpdateScrollBars();
  UpdateVisibleRange();
  RevalidateCurrentCell();
  if (m_hWnd) Invalidate(1);
}

void CVirtualGridCtrlBase::SetRowCount(int32_t count) {
  if (count < 0) count = 0;
  if (count == m_rows.m_nCount) return;
  m_rows.m_nCount = count;
  OnRowsChanged();
}

void CVirtualGridCtrlBase::SetRowHeight(int32_t height) {
  if (height < 0) height = 0;
  if (height == m_rows.m_nHeight) return;
  m_rows.m_nHeight = height;
  OnRowsChanged();
}

void CVirtualGridCtrlBase::SetHeaderHeight(int32_t height) {
  if (height < 0) height = 0;
  if (height == m_header.m_nHeight) return;
  m_header.m_nHeight = height;
  m_header.LayOutItems();
  OnHeaderChanged();
}

// Scales each visible column in proportion to its width, then gives the remainder to fill_column,
// or to the last visible column if that is negative. Three columns of 100 fitted to 400 become
// (100 * 400 + 150) / 300 = 133 each, 399 in all, and the last one gets the missing pixel.
void CVirtualGridCtrlBase::FitColumnsToWidth(int32_t target, int32_t fill_column) {
  // The sums and the products are unsigned 32-bit on purpose: the stretch
  // rounds exactly as the lists have always been laid out.
  uint32_t sum = 0;
  int32_t last_visible = -1;
  for (int32_t i = 0; i < GetColumnCount(); ++i) {
    const int32_t w = GetColumn(i)->GetEffectiveWidth();
    sum += static_cast<uint32_t>(w);
    if (w != 0) last_visible = i;
  }
  const uint32_t wanted = static_cast<uint32_t>(target);
  // A zero sum must leave here, as it is the divisor below.
  if (sum == wanted || target == 0 || sum == 0) return;
  auto clamp = [](const CGridColumn* c, int32_t n) {
    if (n < c->m_nMinWidth) {
      n = c->m_nMinWidth;
    } else if (n > c->m_nMaxWidth) {
      n = c->m_nMaxWidth;
    }
    return n < 1 ? 1 : n;
  };
  int32_t rest = target;
  for (int32_t i = 0; i < GetColumnCount(); ++i) {
    CGridColumn* c = GetColumn(i);
    const uint32_t w = static_cast<uint32_t>(c->GetEffectiveWidth());
    if (w == 0) continue;
    const int32_t n = clamp(c, static_cast<int32_t>((w * wanted + sum / 2) / sum));
    c->SetWidth(n);
    rest -= n;
  }
  // The remainder is negative when the columns came out too wide, and it also holds what the width
  // limits took or added. It is clamped again, so the total can still miss the target.
  if (rest != 0) {
    if (fill_column < 0) fill_column = last_visible;
    if (CGridColumn* c = GetColumn(fill_column))
      c->SetWidth(clamp(c, c->GetEffectiveWidth() + rest));
  }
  LayoutHeader();
}

void CVirtualGridCtrlBase::UpdateScrollBars() {
  if (!m_hWnd) return;
  const win::RECT cells = GetCellsRect();
  int page = 0;
  int max = 0;
  // The range runs from 0 to the last row and the page is the number of whole rows that fit. With
  // 50 rows of 20 pixels in a height of 200, the page is 10, the maximum 49 and the last position
  // 40. When all rows fit, both are 0, and OnVScroll takes a zero page as nothing to scroll.
  if (m_rows.m_nCount > 0 && m_rows.m_nHeight > 0) {
    page = cells.Height() / m_rows.m_nHeight;
    if (page >= m_rows.m_nCount) {
      page = 0;
    } else {
      max = m_rows.m_nCount - 1;
    }
  }
  const bool scrolls = page != 0 && static_cast<uint32_t>(max) >= static_cast<uint32_t>(page);
  win::EnableScrollBar(m_hWnd, win::SB_VERT,
                       scrolls ? win::ESB_ENABLE_BOTH : win::ESB_DISABLE_BOTH);
  win::SCROLLINFO v;
  v.fMask = win::SIF_RANGE | win::SIF_PAGE;
  // Keeps an unneeded bar in view but disabled; without this flag the system removes it, which
  // changes the client width.
  if (!scrolls && !m_bAutoHideVScroll) v.fMask |= win::SIF_DISABLENOSCROLL;
  v.nMin = 0;
  v.nMax = max;
  v.nPage = static_cast<win::UINT>(page);
  SetScrollInfo(win::SB_VERT, &v, 1);

  int hmax = 0;
  int hpage = 0;
  if (GetColumnCount() > 0) {
    hmax = GetColumnsWidth(0, GetColumnCount() - 1) - GetFixedWidth();
    // The cell area may have changed with the vertical bar.
    hpage = GetCellsRect().Width() - GetFixedWidth();
    // Compared unsigned, a negative page, from fixed columns wider than the cell area, counts as
    // huge, so the horizontal bar gets an empty range.
    if (static_cast<uint32_t>(hpage) >= static_cast<uint32_t>(hmax)) {
      hpage = 0;
      hmax = 0;
    }
  }
  win::SCROLLINFO h;
  h.fMask = win::SIF_RANGE | win::SIF_PAGE;
  h.nMin = 0;
  h.nMax = hmax;
  h.nPage = static_cast<win::UINT>(hpage);
  SetScrollInfo(win::SB_HORZ, &h, 1);
}

win::LRESULT CVirtualGridCtrlBase::OnSize(win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  DefWindowProc(msg, wp, lp);
  UpdateScrollBars();
  UpdateVisibleRange();
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnRawDataSize(win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  DefWindowProc(msg, wp, lp);
  UpdateScrollBars();
  UpdateVisibleRange();
  if (m_bSizingColumn || m_bInFitColumns) return 0;
  win::RECT window;
  GetWindowRect(&window);
  win::RECT frame{0, 0, 0, 0};
  win::AdjustWindowRectEx(&frame, GetStyle(), 0, GetExStyle());
  // The bar's width is taken off whether or not it is showing, so the target does not shift as the
  // bar comes and goes. A window of 820 with a frame of 4 and a bar of 17 gives 799.
  const int32_t target = window.Width() - frame.Width() - win::GetSystemMetrics(win::SM_CXVSCROLL);
  if (target <= 0) return 0;
  // Stops a size message that arrives during the fit from starting another one.
  m_bInFitColumns = true;
  FitColumnsToWidth(target, m_nFillColumn);
  m_bInFitColumns = false;
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnVScroll(win::UINT, win::WPARAM wp, win::LPARAM) {
  HideTitleTip();
  SetMsgHandled(0);
  win::SCROLLINFO si;
  si.fMask = win::SIF_ALL;
  if (!GetScrollInfo(win::SB_VERT, &si) || si.nPage == 0) return 0;
  const int page = static_cast<int>(si.nPage);
  // Does no limiting of its own: page steps can pass either end, and SetScrollInfo brings the
  // position back into range.
  auto move_to = [&](int pos) {
    win::SCROLLINFO p;
    p.fMask = win::SIF_POS;
    p.nPos = pos;
    SetScrollInfo(win::SB_VERT, &p, 1);
    Invalidate(1);
  };
  switch (win::LOWORD(wp)) {
    case win::SB_LINEUP:
      if (si.nPos > 0) move_to(si.nPos - 1);
      break;
    case win::SB_LINEDOWN:
      if (si.nPos < si.nMax) move_to(si.nPos + 1);
      break;
    case win::SB_PAGEUP:
      if (si.nPos > 0) move_to(si.nPos - page);
      break;
    case win::SB_PAGEDOWN:
      if (si.nPos < si.nMax) move_to(si.nPos + page);
      break;
    case win::SB_THUMBPOSITION:
      Invalidate(1);
      break;
    case win::SB_THUMBTRACK:
      move_to(si.nTrackPos);
      break;
    default:
      break;
  }
  AfterScroll();
  return 0;
}

win::LRESULT CVirtualGridCtrlBase::OnHScroll(win::UINT, win::WPARAM wp, win::LPARAM) {
  HideTitleTip();
  SetMsgHandled(0);
  win::RECT area = GetClient();
  area.left = GetFixedRect().right;
  win::SCROLLINFO si;
  si.fMask = win::SIF_ALL;
  if (!GetScrollInfo(win::SB_HORZ, &si) || si.nPage == 0) return 0;
  const int page = static_cast<int>(si.nPage);
  auto set_pos = [&](int pos) {
    win::SCROLLINFO p;
    p.fMask = win::SIF_POS;
    p.nPos = pos;
    return SetScrollInfo(win::SB_HORZ, &p, 1);
  };
  switch (win::LOWORD(wp)) {
    case win::SB_LINELEFT:
      if (si.nPos != 0) {
        set_pos(std::max(si.nPos - m_nHScrollLine, 0));
        InvalidateRect(&area, 1);
      }
      break;
    case win::SB_LINERIGHT:
      // The last position is nMax - page + 1, so this test fails once the end is in view.
      if (si.nPos + page <= si.nMax) {
        if (set_pos(si.nPos + m_nHScrollLine) != 0) InvalidateRect(&area, 1);
      }
      break;
    case win::SB_PAGELEFT:
      if (si.nPos != 0) {
        set_pos(std::max(si.nPos - m_nHScrollPage, 0));
        InvalidateRect(&area, 1);
      }
      break;
    case win::SB_PAGERIGHT:
      if (si.nPos + page <= si.nMax) {
        set_pos(si.nPos + m_nHScrollPage);
        InvalidateRect(&area, 1);
      }
      break;
    case win::SB_THUMBPOSITION:
      InvalidateRect(&area, 1);
      break;
    case win::SB_THUMBTRACK:
      set_pos(static_cast<int16_t>(win::HIWORD(wp)));
      InvalidateRect(&area, 1);
      break;
    default:
      break;
  }
  AfterScroll();
  return 0;
}

// Turns the wheel into posted scroll messages so that OnVScroll does the work. With three lines
// per notch, a delta of -120 gives n = -3 and so three SB_LINEDOWN messages; a setting of -1 sends
// one page step per notch.
win::LRESULT CVirtualGridCtrlBase::OnMouseWheel(win::UINT, win::WPARAM wp, win::LPARAM) {
  SetRedraw(0);
  const int delta = win::GET_WHEEL_DELTA_WPARAM(wp);
  int n = 0;
  win::WPARAM up = win::SB_LINEUP;
  win::WPARAM down = win::SB_LINEDOWN;
  if (m_nWheelScrollLines == -1) {
    n = delta / win::WHEEL_DELTA;
    up = win::SB_PAGEUP;
    down = win::SB_PAGEDOWN;
  } else {
    n = delta * m_nWheelScrollLines / win::WHEEL_DELTA;
  }
  for (int i = 0; i < (n > 0 ? n : -n); ++i) PostMessage(win::WM_VSCROLL, n > 0 ? up : down, 0);
  SetRedraw(1);
  return 1;
}

void CVirtualGridCtrlBase::SetFullRowSelect(bool on) {
  if (on == m_bFullRowSelect) return;
  m_bFullRowSelect = on;
  if (m_hWnd) {
    const win::RECT cells = GetCellsRect();
    InvalidateRect(&cells, 1);
  }
}

void CVirtualGridCtrlBase::SetAutoHideVScroll(bool on) {
  if (on == m_bAutoHideVScroll) return;
  m_bAutoHideVScroll = on;
  if (m_hWnd) {
    UpdateScrollBars();
    Invalidate(1);
  }
}

void CVirtualGridCtrlBase::SetShowFocus(bool on) {
  if (on == m_bShowFocus) return;
  m_bShowFocus = on;
  if (m_hWnd) Invalidate(1);
}

void CVirtualGridCtrlBase::SetGridLineMask(uint32_t mask) {
  if (mask == m_dwGridLineMask) return;
  m_dwGridLineMask = mask;
  if (m_hWnd) Invalidate(1);
}

void CVirtualGridCtrlBase::SetFixedColumnsSeparator(bool on) {
  if (on == m_fixedColumns.m_bSeparator) return;
  m_fixedColumns.m_bSeparator = on;
  Refresh();
}

}  // namespace vorn::WTL
