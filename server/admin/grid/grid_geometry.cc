// Grid geometry and hit testing: every rectangle is computed on demand from
// the client rectangle, the header height, the column widths, the row
// height and the two scroll positions.

#include <algorithm>

#include "platform/ui/scroll_bar.h"
#include "platform/ui/window_manager.h"
#include "server/admin/grid/grid_window.h"

namespace vorn::WTL {
namespace {

int ScrollPos(win::HWND hwnd, int bar) {
  // Answers 0 without a window or readable scroll data, so the geometry also works before the
  // window exists.
  if (!hwnd) return 0;
  win::SCROLLINFO si;
  si.fMask = win::SIF_POS;
  return win::GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

}  // namespace

// The horizontal position counts pixels, the vertical one whole rows; GetScrollOffset brings both
// to pixels.
int32_t CVirtualGridCtrlBase::GetHScrollPos() const { return ScrollPos(m_hWnd, win::SB_HORZ); }
int32_t CVirtualGridCtrlBase::GetVScrollPos() const { return ScrollPos(m_hWnd, win::SB_VERT); }

win::RECT CVirtualGridCtrlBase::GetClient() const {
  win::RECT r{0, 0, 0, 0};
  if (m_hWnd) win::GetClientRect(m_hWnd, &r);
  return r;
}

int32_t CVirtualGridCtrlBase::GetHeaderHeight() const {
  // Levels start at 0, so a header with one layer of children has depth 1 and two rows; an empty
  // header still gets one row.
  return (m_header.m_items.GetDepth() + 1) * m_header.m_nHeight;
}

win::RECT CVirtualGridCtrlBase::GetHeaderRect() const {
  win::RECT r = GetClient();
  // A hidden header becomes a rectangle of height 0, which lets the cells start at the client's
  // top.
  r.bottom = m_bShowHeader ? r.top + GetHeaderHeight() : r.top;
  return r;
}

win::RECT CVirtualGridCtrlBase::GetCellsRect() const {
  win::RECT r = GetClient();
  r.top = GetHeaderRect().bottom;
  // In a window shorter than its header the cell area collapses to height 0 instead of turning
  // upside down.
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

win::RECT CVirtualGridCtrlBase::GetFixedRect() const {
  win::RECT r = GetCellsRect();
  // With no fixed columns the range is 0 to -1, which sums to 0.
  r.right = r.left + GetColumnsWidth(0, m_fixedColumns.m_nCount - 1);
  return r;
}

int32_t CVirtualGridCtrlBase::GetFixedWidth() const { return GetFixedRect().Width(); }

int32_t CVirtualGridCtrlBase::GetColumnsWidth(int32_t first, int32_t last) const {
  int32_t sum = 0;
  // The range includes both ends and is cut to the existing columns; hidden columns add 0.
  for (int32_t i = std::max(first, 0); i <= std::min(last, GetColumnCount() - 1); ++i) {
    sum += GetColumn(i)->GetEffectiveWidth();
  }
  return sum;
}

int32_t CVirtualGridCtrlBase::GetRowsHeight(int32_t first, int32_t last) const {
  return last < first ? 0 : (last - first + 1) * m_rows.m_nHeight;
}

win::POINT CVirtualGridCtrlBase::GetScrollOffset() const {
  // Both values are zero or negative, to be added to unscrolled coordinates. At row height 20 and
  // vertical position 3, rows 0 to 2 lie above the view and y is -60.
  return win::POINT{-GetHScrollPos(), -GetRowsHeight(0, GetVScrollPos() - 1)};
}

win::RECT CVirtualGridCtrlBase::GetColumnRect(int32_t column) const {
  // Must come before the range checks: without columns, the two branches below would call each
  // other forever.
  if (GetColumnCount() == 0) {
    const int32_t left = GetCellsRect().left;
    return win::RECT{left, 0, left, 0};
  }
  // Positions outside the columns give a rectangle of width 0 at the near edge of the first or
  // last column, so callers may ask for the column after the last.
  if (column < 0) {
    win::RECT r = GetColumnRect(0);
    r.right = r.left;
    return r;
  }
  if (column > GetColumnCount() - 1) {
    win::RECT r = GetColumnRect(GetColumnCount() - 1);
    r.left = r.right;
    return r;
  }
  win::RECT r = GetClient();
  r.left += GetColumnsWidth(0, column - 1);
  // Only columns behind the fixed ones scroll. With a fixed column of 50, two columns of 80 and a
  // scroll position of 30, column 2 starts at 130 - 30 = 100.
  if (column >= m_fixedColumns.m_nCount) r.left += GetScrollOffset().x;
  r.right = r.left + GetColumn(column)->GetEffectiveWidth();
  return r;
}

win::RECT CVirtualGridCtrlBase::GetRowRect(int32_t row) const {
  // Only top and bottom carry meaning in the result. With the cells starting at 20, row height 20
  // and vertical position 3, row 5 has its top at 20 + 100 - 60 = 60.
  const int32_t top = GetCellsRect().top + GetRowsHeight(0, row - 1) + GetScrollOffset().y;
  return win::RECT{0, top, 0, top + m_rows.m_nHeight};
}

win::RECT CVirtualGridCtrlBase::GetCellRect(CGridCell cell) const {
  const win::RECT c = GetColumnRect(cell.column);
  const win::RECT r = GetRowRect(cell.row);
  return win::RECT{c.left, r.top, c.right, r.bottom};
}

win::RECT CVirtualGridCtrlBase::GetColumnFullRect(int32_t column) const {
  const win::RECT c = GetColumnRect(column);
  return win::RECT{c.left, GetRowRect(0).top, c.right, GetRowRect(m_rows.m_nCount - 1).bottom};
}

win::RECT CVirtualGridCtrlBase::GetRowFullRect(int32_t row) const {
  const win::RECT r = GetRowRect(row);
  // Once scrolled, the first scrolling column can start left of the client area; the row then
  // reaches out to it.
  const int32_t left = std::min(GetClient().left, GetColumnRect(m_fixedColumns.m_nCount).left);
  return win::RECT{left, r.top, GetColumnRect(GetColumnCount() - 1).right, r.bottom};
}

win::RECT CVirtualGridCtrlBase::GetCellContentRect(CGridCell cell) const {
  win::RECT r = GetCellRect(cell);
  if (m_bGridLines) {
    if (m_dwGridLineMask & kGridLinesVertical) r.right -= m_nGridLineWidth;
    if (m_dwGridLineMask & kGridLinesHorizontal) r.bottom -= m_nGridLineWidth;
    // A hidden column, or one narrower than the line, would otherwise give a right edge before the
    // left one.
    if (r.left > r.right) r.left = r.right;
  }
  return r;
}

win::RECT CVirtualGridCtrlBase::GetFocusRect() const {
  if (m_bFullRowSelect) return GetRowFullRect(m_ptCurrent.row);
  return GetCellRect(m_ptCurrent);
}

int32_t CVirtualGridCtrlBase::GetCellsHeight() const { return GetCellsRect().Height(); }

int32_t CVirtualGridCtrlBase::ColumnFromX(int32_t x) const {
  int32_t left = GetClient().left;
  // Fixed columns are tested first, at their unscrolled places, so they win where scrolled columns
  // slide beneath them.
  const int32_t fixed = std::min(m_fixedColumns.m_nCount, GetColumnCount());
  for (int32_t i = 0; i < fixed; ++i) {
    const int32_t w = GetColumn(i)->GetEffectiveWidth();
    if (w != 0 && x >= left && x < left + w) return i;
    left += w;
  }
  // From here on the scroll offset applies, as in GetColumnRect.
  left += GetScrollOffset().x;
  for (int32_t i = fixed; i < GetColumnCount(); ++i) {
    const int32_t w = GetColumn(i)->GetEffectiveWidth();
    if (w != 0 && x >= left && x < left + w) return i;
    left += w;
  }
  return -1;
}

int32_t CVirtualGridCtrlBase::RowFromY(int32_t y) const {
  if (m_rows.m_nHeight <= 0) return -1;
  const int32_t d = y - (GetCellsRect().top + GetScrollOffset().y);
  // Tested before dividing, because integer division rounds toward zero and would turn -5 / 20
  // into row 0.
  if (d < 0) return -1;
  const int32_t row = d / m_rows.m_nHeight;
  return row < m_rows.m_nCount ? row : -1;
}

CGridCell CVirtualGridCtrlBase::CellFromPoint(int32_t x, int32_t y) const {
  const CGridCell cell{ColumnFromX(x), RowFromY(y)};
  // A miss in either direction clears both parts, so callers never get half a cell.
  return cell.column == -1 || cell.row == -1 ? CGridCell{-1, -1} : cell;
}

namespace {

CGridHeaderItem* FindItemAt(const CGridHeaderItemList& items, win::POINT p) {
  for (int32_t i = 0; i < items.GetCount(); ++i) {
    CGridHeaderItem* item = items.GetItem(i);
    const win::RECT r = item->GetRect();
    if (item->IsVisible() && win::PtInRect(&r, p)) return item;
    // Children are searched even when the parent misses, since a group's own rectangle covers only
    // its own header row.
    if (CGridHeaderItem* sub = FindItemAt(item->m_children, p)) return sub;
  }
  return nullptr;
}

}  // namespace

CGridHeaderItem* CVirtualGridCtrlBase::HeaderItemFromPoint(int32_t x, int32_t y) const {
  return FindItemAt(m_header.m_items, win::POINT{x, y});
}

bool CVirtualGridCtrlBase::IsCellVisible(CGridCell cell, bool partial_ok) const {
  const win::RECT r = GetCellRect(cell);
  win::RECT a = GetCellsRect();
  // Fixed columns cover scrolled ones, so for a scrolling cell the visible area begins at their
  // right edge.
  if (m_fixedColumns.m_nCount > 0 && cell.column >= m_fixedColumns.m_nCount) {
    a.left = GetFixedRect().right;
  }
  win::RECT i;
  const bool meets = win::IntersectRect(&i, &r, &a);
  if (partial_ok) return meets;
  // The cell is wholly visible when clipping leaves it unchanged. A cell of a hidden column has an
  // empty rectangle and never meets the area.
  return meets && i == r;
}

void CVirtualGridCtrlBase::UpdateVisibleRange() {
  const int32_t last = GetColumnCount() - 1;
  if (last < 0) {
    m_rcVisible.first_column = 0;
    m_rcVisible.column_count = 0;
  } else {
    const win::RECT cells = GetCellsRect();
    const int32_t fixed_right = GetFixedRect().right;
    // Left edge of the first scrolling column after scrolling; from the first addition on, x is
    // the right edge of column i.
    int32_t x = GetFixedWidth() + GetClient().left - GetHScrollPos();
    int32_t i = m_fixedColumns.m_nCount;
    // Skips columns that end under the fixed ones. With a fixed column of 50, three columns of 80
    // and scroll position 100, x runs -50, 30, 110, so column 2 comes first.
    while (i < last) {
      x += GetColumn(i)->GetEffectiveWidth();
      if (x >= fixed_right) break;
      ++i;
    }
    m_rcVisible.first_column = i;
    // Goes on until a column reaches the right edge. In the same example, with cells ending at
    // 200, column 3 is added and the count is 2.
    while (i < last && x < cells.right) {
      ++i;
      x += GetColumn(i)->GetEffectiveWidth();
    }
    m_rcVisible.column_count = i - m_rcVisible.first_column + 1;
  }
  // Also keeps a row height of 0 away from the division below.
  if (m_rows.m_nCount <= 0 || m_rows.m_nHeight <= 0) {
    m_rcVisible.first_row = 0;
    m_rcVisible.row_count = 0;
    return;
  }
  m_rcVisible.first_row = GetVScrollPos();
  const int32_t height = GetCellsHeight();
  // A partly shown row counts too: height 105 at row height 20 gives 6. The cap below then stops
  // at the last row.
  int32_t count = height / m_rows.m_nHeight + (height % m_rows.m_nHeight > 0 ? 1 : 0);
  if (m_rcVisible.first_row + count > m_rows.m_nCount)
    count = m_rows.m_nCount - m_rcVisible.first_row;
  m_rcVisible.row_count = count;
}

}  // namespace vorn::WTL
