// The current cell: its movements, scrolling it into view, the re-check
// after the rows or columns changed, and the navigation keys.

#include <algorithm>

#include "platform/ui/input.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/window_manager.h"
#include "server/admin/grid/grid_window.h"

namespace vorn::WTL {

// Chooses, moves and shows the current cell. Requests go through SetCurrentCell, which first tries
// to replace an unselectable cell with a selectable one, then stores it, scrolls to it if asked
// and reports the change. MoveCell works out each keyboard step without changing any state, and
// RevalidateCurrentCell reuses it after rows or columns change. A cell is valid when its row is in
// range and its column exists, is visible and has a positive width; selecting also needs a column
// past the fixed ones that allows it.
bool CVirtualGridCtrlBase::IsValidCell(CGridCell cell) const {
  const CGridColumn* column = GetColumn(cell.column);
  return column && cell.row >= 0 && cell.row < m_rows.m_nCount && column->m_bVisible &&
         column->m_nWidth > 0;
}

bool CVirtualGridCtrlBase::IsSelectableCell(CGridCell cell) const {
  return IsValidCell(cell) && cell.column >= m_fixedColumns.m_nCount &&
         GetColumn(cell.column)->m_bSelectable;
}

// Returns the target cell, or the starting one when the search finds nothing, since found begins
// as from; kFirstInGrid falls back to the current cell instead. Single steps are clamped to the
// grid, so Left from the first unfixed column searches from that column itself and stays. With one
// fixed column, Left from column 4 passes an unselectable 3 and lands on 2.
CGridCell CVirtualGridCtrlBase::MoveCell(CGridCell from, GridMove movement) const {
  const int32_t fixed = m_fixedColumns.m_nCount;
  const int32_t last_column = GetColumnCount() - 1;
  const int32_t last_row = m_rows.m_nCount - 1;
  // One row less than the view, so a page step keeps a row in sight: with 10 rows visible, row 20
  // goes to 29.
  const int32_t page = m_rcVisible.row_count - 1;
  // Walks from `start` by (dc, dr) while the moving index stays within
  // [start, stop] (in its direction); the first selectable cell wins.
  auto scan = [&](CGridCell start, int dc, int dr, int32_t stop, CGridCell* out) {
    for (CGridCell c = start; dc ? (dc > 0 ? c.column <= stop : c.column >= stop)
                                 : (dr > 0 ? c.row <= stop : c.row >= stop);
         c.column += dc, c.row += dr) {
      if (IsSelectableCell(c)) return *out = c, true;
    }
    return false;
  };
  // Down and up here refer to the index: rows_down runs to smaller row numbers, towards the top of
  // the grid.
  auto columns_down = [&](int32_t row, int32_t from_column, int32_t to_column, CGridCell* out) {
    return scan({from_column, row}, -1, 0, to_column, out);
  };
  auto columns_up = [&](int32_t row, int32_t from_column, int32_t to_column, CGridCell* out) {
    return scan({from_column, row}, 1, 0, to_column, out);
  };
  auto rows_down = [&](int32_t column, int32_t from_row, int32_t to_row, CGridCell* out) {
    return scan({column, from_row}, 0, -1, to_row, out);
  };
  auto rows_up = [&](int32_t column, int32_t from_row, int32_t to_row, CGridCell* out) {
    return scan({column, from_row}, 0, 1, to_row, out);
  };
  CGridCell found = from;
  switch (movement) {
    case GridMove::kLeft:
      columns_down(from.row, std::max(from.column - 1, fixed), fixed, &found);
      break;
    case GridMove::kRight:
      columns_up(from.row, std::min(from.column + 1, last_column), last_column, &found);
      break;
    case GridMove::kUp:
      rows_down(from.column, std::max(from.row - 1, 0), 0, &found);
      break;
    case GridMove::kDown:
      rows_up(from.column, std::min(from.row + 1, last_row), last_row, &found);
      break;
    case GridMove::kPageUp:
      rows_down(from.column, std::max(from.row - page, 0), 0, &found);
      break;
    case GridMove::kPageDown:
      rows_up(from.column, std::min(from.row + page, last_row), last_row, &found);
      break;
    case GridMove::kFirst:
      for (int32_t c = fixed; c <= from.column; ++c) {
        if (rows_up(c, 0, from.row, &found)) break;
      }
      break;
    case GridMove::kLast:
      for (int32_t c = last_column; c >= from.column; --c) {
        if (rows_down(c, last_row, from.row, &found)) break;
      }
      break;
    case GridMove::kNextRow:
      for (int32_t r = from.row + 1; r <= last_row; ++r) {
        if (columns_up(r, fixed, last_column, &found)) break;
      }
      break;
    case GridMove::kPreviousRow:
      for (int32_t r = from.row - 1; r >= 0; --r) {
        if (columns_down(r, last_column, fixed, &found)) break;
      }
      break;
    // Repairs an unselectable cell by walking along its row towards the current column, then along
    // its column towards the current row. If row 12 is asked for, the last row is 9 and row 3 is
    // current, the row walk starts at 9.
    case GridMove::kTowardCurrent: {
      if (IsSelectableCell(from)) break;
      const CGridCell cur = m_ptCurrent;
      if (from.column < cur.column &&
          columns_up(from.row, std::max(from.column, fixed), cur.column, &found)) {
        break;
      }
      if (from.column > cur.column &&
          columns_down(from.row, std::min(from.column, last_column), cur.column, &found)) {
        break;
      }
      if (from.row < cur.row && rows_up(from.column, std::max(from.row, 0), cur.row, &found)) {
        break;
      }
      if (from.row > cur.row) rows_down(from.column, std::min(from.row, last_row), cur.row, &found);
      break;
    }
    case GridMove::kFirstInGrid:
      found = m_ptCurrent;
      for (int32_t r = 0; r <= last_row; ++r) {
        if (columns_up(r, fixed, last_column, &found)) break;
      }
      break;
  }
  return found;
}

// Clamps the column past the fixed ones and takes the first selectable column from there to the
// right. The row is left as it came; if it is out of range the loop finds nothing and the
// correction is up to MoveCell.
CGridCell CVirtualGridCtrlBase::NearestSelectable(CGridCell cell) const {
  int32_t column = std::max(cell.column, m_fixedColumns.m_nCount);
  column = std::max(column, 0);
  cell.column = std::min(column, GetColumnCount() - 1);
  for (int32_t c = cell.column; c >= 0 && c < GetColumnCount(); ++c) {
    if (IsSelectableCell({c, cell.row})) {
      cell.column = c;
      break;
    }
  }
  return MoveCell(cell, GridMove::kTowardCurrent);
}

void CVirtualGridCtrlBase::NormalizeCell(CGridCell& cell, bool& select) const {
  select = select && m_rows.m_nCount > 0 && GetColumnCount() > 0;
  cell = NearestSelectable(cell);
}

bool CVirtualGridCtrlBase::SetCurrentCell(CGridCell cell, bool select, bool ensure_visible) {
  NormalizeCell(cell, select);
  // Compared after normalizing, so a request that ends at the present cell reports no change and
  // at most scrolls.
  if (cell == m_ptCurrent && select == m_bCurrentSelected) {
    if (ensure_visible) EnsureVisible(cell, false);
    return true;
  }
  // Called before and after the change so that both the old and the new place are repainted; the
  // second call follows the scroll, which can move the rectangles.
  InvalidateCurrentCell();
  m_ptCurrent = cell;
  m_bCurrentSelected = select;
  if (ensure_visible) EnsureVisible(cell, false);
  InvalidateCurrentCell();
  OnCurrentCellChanged(m_ptCurrent, m_bCurrentSelected);
  return true;
}

void CVirtualGridCtrlBase::EnsureVisible(CGridCell cell, bool partial_ok) {
  if (!m_hWnd || IsCellVisible(cell, partial_ok)) return;
  win::RECT area = GetClient();
  area.left = GetFixedRect().right;
  InvalidateRect(&area, 1);
  AfterScroll();
  const int32_t h = m_rows.m_nHeight;
  if (h <= 0) return;
  const win::RECT r = GetRowFullRect(cell.row);
  const win::RECT b = GetCellsRect();
  int32_t dy = 0;
  if (b.bottom < r.bottom) dy = b.bottom - r.bottom;
  if (r.top < b.top) dy = b.top - r.top;
  if (r.Height() > b.Height()) dy = b.top - r.top;
  // Division drops the fraction towards zero, so a row that ends 30 pixels below the area, at a
  // height of 20, gives -1, and the remainder makes it -2. Subtracting that moves the position two
  // rows on.
  int32_t rows = dy / h;
  if (m_rcVisible.row_count > 1 && dy % h != 0) rows -= 1;
  win::SCROLLINFO si;
  si.fMask = win::SIF_POS;
  si.nPos = GetVScrollPos() - rows;
  SetScrollInfo(win::SB_VERT, &si, 1);
  AfterScroll();
}

void CVirtualGridCtrlBase::RevalidateCurrentCell() {
  if (IsSelectableCell(m_ptCurrent)) {
    SetCurrentCell(m_ptCurrent, m_bCurrentSelected, false);
    return;
  }
  CGridCell cell = NearestSelectable(m_ptCurrent);
  // An unchanged cell means the search found nothing, so the first selectable cell of the grid is
  // taken. If 60 rows shrink to 10 while row 50 is current, the walk has no distance to cover and
  // row 0 is chosen.
  if (cell == m_ptCurrent) cell = MoveCell(cell, GridMove::kFirstInGrid);
  SetCurrentCell(cell, m_bCurrentSelected, true);
}

void CVirtualGridCtrlBase::InvalidateCurrentCell() {
  if (!m_hWnd || !m_ptCurrent.IsCell()) return;
  const win::RECT focus = GetFocusRect();
  const win::RECT first = GetCellRect({m_fixedColumns.m_nCount, m_ptCurrent.row});
  win::RECT both;
  win::UnionRect(&both, &focus, &first);
  InvalidateRect(&both, 1);
}

bool CVirtualGridCtrlBase::HasFocus() const { return m_hWnd && win::GetFocus() == m_hWnd; }

// The answer comes from HasFocus after the attempt, so the mouse handlers can drop a press when
// the focus was not obtained.
bool CVirtualGridCtrlBase::TakeFocus() {
  if (HasFocus() || IsWindowVisible()) SetFocus();
  return HasFocus();
}

void CVirtualGridCtrlBase::ScrollHorizontally(int32_t delta) {
  win::SCROLLINFO si;
  si.fMask = win::SIF_POS;
  si.nPos = std::max(GetHScrollPos() + delta, 0);
  SetScrollInfo(win::SB_HORZ, &si, 1);
  AfterScroll();
  win::RECT area = GetClient();
  area.left = GetFixedRect().right;
  InvalidateRect(&area, 1);
}

void CVirtualGridCtrlBase::OnNavigationKey(int vk) {
  GridMove movement;
  switch (vk) {
    case win::VK_UP:
      movement = GridMove::kUp;
      break;
    case win::VK_DOWN:
      movement = GridMove::kDown;
      break;
    case win::VK_PRIOR:
      movement = GridMove::kPageUp;
      break;
    case win::VK_NEXT:
      movement = GridMove::kPageDown;
      break;
    case win::VK_HOME:
      movement = GridMove::kFirst;
      break;
    case win::VK_END:
      movement = GridMove::kLast;
      break;
    case win::VK_LEFT:
      movement = GridMove::kLeft;
      break;
    case win::VK_RIGHT:
      movement = GridMove::kRight;
      break;
    case win::VK_TAB:
      // GetKeyState is negative while the key is held, so Shift with Tab goes to the last
      // selectable cell of the previous row, and Tab alone to the first of the next.
      movement = win::GetKeyState(win::VK_SHIFT) < 0 ? GridMove::kPreviousRow : GridMove::kNextRow;
      break;
    default:
      return;
  }
  SetCurrentCell(MoveCell(m_ptCurrent, movement), true, true);
  // Left and Right scroll the view sideways by one line step on every press,
  // through the same path as the scroll bar's arrows, so the visible range
  // and the picture follow the new position.
  if (vk == win::VK_LEFT) ScrollHorizontally(-m_nHScrollLine);
  if (vk == win::VK_RIGHT) ScrollHorizontally(m_nHScrollLine);
}

}  // namespace vorn::WTL
