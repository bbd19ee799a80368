// Column sizing by the header dividers: grab zones, the drag with its XOR
// tracking line, and the automatic width on a double click.

#include <algorithm>

#include "platform/ui/input.h"
#include "platform/ui/window_manager.h"
#include "server/admin/grid/grid_window.h"

namespace vorn::WTL {
namespace {

// Grab zone reach left of a divider by the item's width, and right of it by
// the next column's width: narrow columns keep room for the pointer.
int ReachLeft(int width) { return width < 10 ? 1 : width < 20 ? 3 : 7; }
int ReachRight(int next_width) { return next_width < 10 ? 1 : next_width < 20 ? 3 : 5; }

}  // namespace

namespace {

// Goes from right to left, so where dividers share a place the item further right wins. An item is
// tested before its children, and an invisible one hides its children too.
CGridHeaderItem* ScanDividers(const CVirtualGridCtrlBase& grid, const CGridHeaderItemList& items,
                              win::POINT p) {
  const int32_t last_column = grid.GetColumnCount() - 1;
  for (int32_t i = items.GetCount() - 1; i >= 0; --i) {
    CGridHeaderItem* item = items.GetItem(i);
    if (!item->IsVisible()) continue;
    const win::RECT r = item->GetRect();
    const int w = r.Width();
    int right_reach = 5;
    if (item->m_nColumn < last_column)
      right_reach = ReachRight(grid.GetColumn(item->m_nColumn + 1)->m_nWidth);
    // An 80 wide item ending at 200, followed by a column 15 wide, is grabbed from 193 to 202. A
    // zero-width item takes only the pixels from its edge onwards, which leaves those to the left
    // for its neighbour and still lets it be dragged open.
    const win::RECT zone{w == 0 ? r.right : r.right - ReachLeft(w), r.top, r.right + right_reach,
                         r.bottom};
    if (win::PtInRect(&zone, p)) return item;
    if (CGridHeaderItem* sub = ScanDividers(grid, item->m_children, p)) return sub;
  }
  return nullptr;
}

}  // namespace

// An item whose column index lies past the last column is returned without further checks. For
// real columns, m_bFixedWidth or a cleared m_bAllowColumnSizing makes the divider unavailable.
CGridHeaderItem* CVirtualGridCtrlBase::HeaderDividerFromPoint(int32_t x, int32_t y) const {
  CGridHeaderItem* item = ScanDividers(*this, m_header.m_items, win::POINT{x, y});
  if (!item) return nullptr;
  const CGridColumn* column = GetColumn(item->m_nColumn);
  if (item->m_nColumn > GetColumnCount() - 1) return item;
  if (column && !column->m_bFixedWidth && m_bAllowColumnSizing) return item;
  return nullptr;
}

// Dragging the divider of a group resizes its last visible column. Limits and rectangle are noted
// once here and stay fixed for the whole drag.
void CVirtualGridCtrlBase::BeginColumnSizing(CGridHeaderItem* item, int32_t x, int32_t) {
  m_pSizingItem = item;
  m_nSizingColumn = item->GetLastVisibleColumn();
  if (const CGridColumn* column = GetColumn(m_nSizingColumn)) {
    m_rcSizing = GetColumnFullRect(m_nSizingColumn);
    m_nSizingMin = column->m_nMinWidth;
    m_nSizingMax = column->m_nMaxWidth;
  } else {
    m_rcSizing = item->GetRect();
    m_nSizingMin = 0;
    m_nSizingMax = kMaxColumnWidth;
  }
  m_rcSizing.top = item->GetLevel() * m_header.m_nHeight;
  m_rcSizing.bottom = GetClient().Height();
  m_nSizingPos = m_rcSizing.right;
  // Keeps the distance between pointer and divider: pressing at 197 for a divider at 200 gives 3,
  // so the line does not jump to the pointer on the first move.
  m_nSizingOffset = m_nSizingPos - x;
  m_nSizingMoves = 0;
  m_bSizingColumn = true;
  SetCapture();
}

// The line is on the screen exactly when m_nSizingMoves is above 0; the order of drawing and
// counting keeps it so. With the left edge at 120, an offset of 3 and a minimum of 40, x = 150
// asks for 33, is raised to 40 and puts the line at 160.
void CVirtualGridCtrlBase::TrackColumnSizing(int32_t x, int32_t) {
  if (!m_bSizingColumn) return;
  const int width = std::clamp(x + m_nSizingOffset - m_rcSizing.left, m_nSizingMin, m_nSizingMax);
  const int pos = m_rcSizing.left + width;
  // On the first move the line still has to appear, even in the same place. After that another
  // drawing here would erase it.
  if (pos == m_nSizingPos) {
    if (m_nSizingMoves == 0) DrawSizingLine();
    ++m_nSizingMoves;
    return;
  }
  if (m_nSizingMoves > 0) DrawSizingLine();  // erases the line at the old place
  ++m_nSizingMoves;
  m_nSizingPos = pos;
  DrawSizingLine();
}

void CVirtualGridCtrlBase::DrawSizingLine() {
  // Straight onto the window, outside the double buffer, so drawing it a
  // second time at the same place removes it.
  const win::HDC dc = GetDC();
  if (!dc) return;
  const win::HPEN pen = win::CreatePen(win::PS_SOLID, 1, win::RGB(255, 255, 255));
  const win::HGDIOBJ old_pen = win::SelectObject(dc, pen);
  const int old_rop = win::SetROP2(dc, win::R2_XORPEN);
  win::MoveToEx(dc, m_nSizingPos, m_rcSizing.top, nullptr);
  win::LineTo(dc, m_nSizingPos, m_rcSizing.bottom);
  win::SetROP2(dc, old_rop);
  win::SelectObject(dc, old_pen);
  win::DeleteObject(pen);
  ReleaseDC(dc);
}

void CVirtualGridCtrlBase::EndColumnSizing() {
  if (!m_bSizingColumn) return;
  win::ReleaseCapture();
  // A press and release without a move changes no width. Otherwise the line is erased first, while
  // m_nSizingPos and the window content still match what was drawn.
  if (m_nSizingMoves > 0) {
    DrawSizingLine();
    const int width = std::clamp(m_nSizingPos - m_rcSizing.left, m_nSizingMin, m_nSizingMax);
    if (CGridColumn* column = GetColumn(m_nSizingColumn)) column->SetWidth(width);
    m_pSizingItem->SetWidth(width);
  }
  // Cleared only after the widths are set, so the re-layout they cause still sees a sizing in
  // progress, as in AutoSizeColumn.
  m_bSizingColumn = false;
  OnHeaderChanged();
}

// Measures only the rows now visible, so longer text elsewhere does not count. With no visible
// rows the current width is returned.
int32_t CVirtualGridCtrlBase::GetColumnBestWidth(int32_t column_index) const {
  const CGridColumn* column = GetColumn(column_index);
  if (!column) return 0;
  if (m_rcVisible.row_count == 0) return column->m_nWidth;
  const win::HDC dc = win::GetDC(m_hWnd);
  win::HGDIOBJ old_font;
  // A window DC starts with the system font, so the cell font must be selected for the measured
  // widths to match the painted ones.
  if (dc) old_font = win::SelectObject(dc, m_font);
  const int line = (m_bGridLines && (m_dwGridLineMask & kGridLinesVertical)) ? m_nGridLineWidth : 0;
  int best = 0;
  for (int32_t r = m_rcVisible.first_row; r < m_rcVisible.first_row + m_rcVisible.row_count; ++r) {
    const std::u16string text = GetCellText({column_index, r});
    win::SIZE size{0, 0};
    if (dc && !text.empty()) {
      win::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    }
    // A text 60 wide with a margin of 2 and a grid line of 1 needs 65. Empty cells still count
    // with the fixed parts.
    best = std::max(best, 2 + static_cast<int>(size.cx) + m_nTextMargin + line);
  }
  if (dc) {
    if (old_font) win::SelectObject(dc, old_font);
    win::ReleaseDC(m_hWnd, dc);
  }
  return best;
}

// Only the upper limit is applied here, not m_nMinWidth.
void CVirtualGridCtrlBase::AutoSizeColumn(CGridHeaderItem* item) {
  CGridColumn* column = GetColumn(item->GetLastVisibleColumn());
  if (!column) return;
  const int width = std::min(GetColumnBestWidth(item->GetLastVisibleColumn()), column->m_nMaxWidth);
  // Keeps the fit to width out while the new width re-lays the grid out.
  m_bSizingColumn = true;
  column->SetWidth(width);
  m_bSizingColumn = false;
}

}  // namespace vorn::WTL
