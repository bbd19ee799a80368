// Grid painting and cell text: a double-buffered WM_PAINT, the header band,
// the cells with their colours, the focus rectangle and the dotted grid
// lines.

#include <algorithm>
#include <cstring>

#include "platform/ui/input.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"
#include "server/admin/grid/grid_window.h"

namespace vorn::WTL {
namespace {

// The header caption buffer holds at most this many characters; longer
// captions are cut.
constexpr size_t kCaptionChars = 1027;

// FillRect takes the brush as an argument, so the DC's selected brush stays untouched and the
// temporary one can be deleted right away. The right and bottom edges of the rectangle are not
// filled.
void FillSolid(win::HDC dc, const win::RECT& rect, win::COLORREF color) {
  const win::HBRUSH brush = win::CreateSolidBrush(color);
  win::FillRect(dc, &rect, brush);
  win::DeleteObject(brush);
}

// The pen is borrowed: it is selected only for this line and the previous one goes back, so the
// shared member pens are never left selected. LineTo leaves out the end point, so a line from 0 to
// 80 covers pixels 0 to 79; the edge drawing below counts on that.
void Line(win::HDC dc, win::HPEN pen, int x1, int y1, int x2, int y2) {
  const win::HGDIOBJ old = win::SelectObject(dc, pen);
  win::MoveToEx(dc, x1, y1, nullptr);
  win::LineTo(dc, x2, y2);
  win::SelectObject(dc, old);
}

}  // namespace

// Empty text stands for every miss: no data source, no such column, a row outside 0 to
// GetRowCount() - 1, or a null answer from the source. Callers therefore need no range check of
// their own.
std::u16string CVirtualGridCtrlBase::GetCellText(CGridCell cell) const {
  if (!m_pDataSource) return u"";
  const CGridColumn* column = GetColumn(cell.column);
  if (!column) return u"";
  if (cell.row < 0 || cell.row >= m_pDataSource->GetRowCount()) return u"";
  // The source may return a pointer into this buffer, so the text is copied into the result before
  // the buffer goes out of scope.
  std::u16string scratch;
  const char16_t* text = m_pDataSource->GetCellText(cell.row, column->m_pFieldDef, scratch);
  return text ? std::u16string(text) : std::u16string();
}

// Measures with whatever font is selected in the DC, so the caller must have selected the cell
// font. Text that fits comes back unchanged. When not even the dots fit, low ends at 0 and the
// dots are returned alone, wider than asked.
std::u16string CVirtualGridCtrlBase::FitWithEllipsis(win::HDC dc, const std::u16string& text,
                                                     int width) {
  win::SIZE size;
  win::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (size.cx <= width) return text;
  // The longest beginning that leaves room for the dots; the widths only
  // grow with the length, so a binary search finds it.
  size_t low = 0;
  size_t high = text.size();
  while (low < high) {
    // Rounding up keeps the loop moving: with low 3 and high 4, mid is 4 and either branch ends
    // the search. Rounding down would give 3, and low = mid would then repeat forever.
    const size_t mid = (low + high + 1) / 2;
    std::u16string part = text.substr(0, mid) + kEllipsis;
    win::GetTextExtentPoint32W(dc, part.c_str(), static_cast<int>(part.size()), &size);
    if (size.cx <= width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // Never split a surrogate pair.
  if (low > 0 && text[low - 1] >= 0xD800 && text[low - 1] <= 0xDBFF) --low;
  return text.substr(0, low) + kEllipsis;
}

// Plain single-line text without m_bEndEllipsis is shortened by FitWithEllipsis and placed by
// ExtTextOutW. Multi-line, wrapped or m_bEndEllipsis text goes to DrawTextExW instead. Font and
// text colour must already be set in the DC.
void CVirtualGridCtrlBase::DrawCellText(win::HDC dc, const win::RECT& content, win::POINT offset,
                                        int32_t align, bool multi_line, bool word_wrap,
                                        const std::u16string& text) const {
  if (text.empty()) return;
  win::SetBkMode(dc, win::TRANSPARENT);
  if (!multi_line && !word_wrap && !m_bEndEllipsis) {
    int x = offset.x;
    win::UINT ta = win::TA_LEFT;
    // x is an anchor relative to content.left, and its meaning follows the alignment flag. With a
    // content width of 100, a margin of 2 and an offset of 2, right-aligned text ends at 98 and
    // centred text has its middle at 52.
    if (align == kAlignRight) {
      x = content.Width() - m_nTextMargin;
      ta = win::TA_RIGHT;
    } else if (align == kAlignCenter) {
      x = content.Width() / 2 + offset.x;
      ta = win::TA_CENTER;
    }
    // Offset and margin both come off the width: 100 wide with 2 and 2 leaves 96 for the text and
    // its dots.
    const std::u16string shown =
        FitWithEllipsis(dc, text, content.Width() - offset.x - m_nTextMargin);
    const win::UINT old = win::SetTextAlign(dc, ta);
    // Clipping to the content keeps glyphs off the grid lines and neighbouring cells even when the
    // shortened text is still too wide.
    win::ExtTextOutW(dc, content.left + x, content.top + offset.y, win::ETO_CLIPPED, &content,
                     shown.c_str(), static_cast<win::UINT>(shown.size()), nullptr);
    win::SetTextAlign(dc, old);
    return;
  }
  // At most 2047 characters are laid out. The copy also provides the writable buffer that
  // DrawTextExW takes.
  std::u16string cut = text.substr(0, 2047);
  win::RECT r = content;
  r.top += offset.y;
  win::DRAWTEXTPARAMS params;
  params.iLeftMargin = offset.x;
  params.iRightMargin = m_nTextMargin;
  win::UINT flags = win::DT_NOPREFIX;
  if (align == kAlignRight) flags |= win::DT_RIGHT;
  if (align == kAlignCenter) flags |= win::DT_CENTER;
  // Only reached with m_bEndEllipsis set. Dots are requested for left-aligned text alone;
  // right-aligned and centred text is simply cut at the rectangle.
  if (!multi_line && !word_wrap) {
    flags |= win::DT_SINGLELINE;
    if (align == kAlignLeft) flags |= win::DT_END_ELLIPSIS;
  }
  if (word_wrap) flags |= win::DT_WORDBREAK;
  win::DrawTextExW(dc, cut.data(), static_cast<int>(cut.size()), &r, flags, &params);
}

// Everything is drawn into a bitmap the size of the clip box and copied over in one step, so
// half-drawn states never show. Each way out calls EndPaint to match BeginPaint.
win::LRESULT CVirtualGridCtrlBase::OnPaint(win::UINT, win::WPARAM, win::LPARAM) {
  win::PAINTSTRUCT ps;
  const win::HDC paint_dc = win::BeginPaint(m_hWnd, &ps);
  if (!paint_dc) {
    win::EndPaint(m_hWnd, &ps);
    return 0;
  }
  win::RECT box;
  win::GetClipBox(paint_dc, &box);
  if (win::IsRectEmpty(&box)) {
    win::EndPaint(m_hWnd, &ps);
    return 0;
  }
  const win::HDC mem = win::CreateCompatibleDC(paint_dc);
  // Made from the paint DC, not from mem: a fresh memory DC holds a monochrome bitmap, and one
  // compatible with it would lose the colours.
  const win::HBITMAP bitmap = win::CreateCompatibleBitmap(paint_dc, box.Width(), box.Height());
  const win::HGDIOBJ old_bitmap = win::SelectObject(mem, bitmap);
  // Drawing in the memory bitmap uses client coordinates.
  win::SetWindowOrgEx(mem, box.left, box.top, nullptr);
  // A new bitmap has undefined content, so it is filled first in case Paint leaves some pixels
  // alone.
  FillSolid(mem, box, win::GetBkColor(paint_dc));
  Paint(mem);
  // The shifted origin lets source and target use the same client coordinates: with box.left at
  // 200, x = 200 reads the first column of the bitmap.
  win::BitBlt(paint_dc, box.left, box.top, box.Width(), box.Height(), mem, box.left, box.top,
              win::SRCCOPY);
  // The bitmap has to be selected out before it is deleted, because GDI does not delete an object
  // that is still selected.
  win::SelectObject(mem, old_bitmap);
  win::DeleteObject(bitmap);
  win::DeleteDC(mem);
  win::EndPaint(m_hWnd, &ps);
  return 0;
}

// Works from the front to the back: an area is painted and then cut out of the clip region, so
// later steps cannot draw over it. The clip changes are not undone here, as OnPaint drops the DC
// right afterwards.
void CVirtualGridCtrlBase::Paint(win::HDC dc) {
  const win::RECT header = GetHeaderRect();
  if (win::RectVisible(dc, &header)) {
    PaintHeader(dc, 1);
    // With the fixed part of the header cut out, items scrolled to the left in the second pass
    // slide beneath it.
    win::ExcludeClipRect(dc, header.left, header.top, header.left + GetFixedWidth(), header.bottom);
  }
  PaintHeader(dc, 0);
  // Takes the whole header band out, so background, cells and grid lines cannot reach into it.
  win::ExcludeClipRect(dc, header.left, header.top, header.right, header.bottom);
  PaintBackground(dc);
  if (m_rcVisible.column_count > 0 && m_rcVisible.row_count > 0) {
    PaintCells(dc);
    if (m_bCellSelect) PaintFocusRect(dc);
  }
  if (m_bGridLines) PaintGridLines(dc);
}

// Part 1 draws the fixed items and part 0 the scrolling ones. Paint runs part 1 first and protects
// its area before part 0.
void CVirtualGridCtrlBase::PaintHeader(win::HDC dc, int part) {
  const win::HGDIOBJ old_font = win::SelectObject(dc, m_header.m_font);
  PaintHeaderItems(m_header.m_items, dc, part);
  const win::RECT header = GetHeaderRect();
  const win::RECT client = GetClient();
  // The right end of the last item after scrolling: a total width of 500 scrolled by 120 gives 380
  // when the client starts at 0. What lies to the right of it has no item and gets the header's
  // back colour.
  const int x = client.left + m_header.m_items.GetTotalWidth() - GetHScrollPos();
  if (x < header.right) {
    FillSolid(dc, win::RECT{x, header.top, header.right, header.bottom}, m_header.m_clrBack);
  }
  // In the first pass the separator lines stop at the fixed width; the second pass runs to the
  // client edge, with the fixed stretch already clipped away.
  const int band_right = part == 1 ? client.left + GetFixedWidth() : client.right;
  if (band_right > client.left) {
    Line(dc, m_penScrollBar, client.left, header.bottom - 2, band_right, header.bottom - 2);
    Line(dc, m_penWindow, client.left, header.bottom - 1, band_right, header.bottom - 1);
  }
  if (old_font) win::SelectObject(dc, old_font);
  if (m_bSizingColumn && m_nSizingMoves > 0) DrawSizingLine();
}

// Walks the item tree depth first. An item of the other part is not drawn, but its children are
// still visited, since each child is tested by its own IsFixed.
void CVirtualGridCtrlBase::PaintHeaderItems(CGridHeaderItemList& items, win::HDC dc, int part) {
  const int32_t header_bottom = GetHeaderRect().bottom;
  for (int32_t i = 0; i < items.GetCount(); ++i) {
    CGridHeaderItem* item = items.GetItem(i);
    if ((item->IsFixed() ? 1 : 0) != part) {
      PaintHeaderItems(item->m_children, dc, part);
      continue;
    }
    const win::RECT r = item->GetRect();
    // An item without width is skipped together with its children.
    if (r.Width() <= 0) continue;
    // Visibility is tested down to the bottom of the header, not just over the item's own
    // rectangle. Otherwise a repaint touching only the rows below would drop the parent and never
    // reach its children.
    const win::RECT band{r.left, r.top, r.right, header_bottom};
    if (!win::RectVisible(dc, &band)) continue;
    PaintHeaderItem(item, dc, r);
    PaintHeaderItems(item->m_children, dc, part);
  }
}

void CVirtualGridCtrlBase::PaintHeaderItem(CGridHeaderItem* item, win::HDC dc,
                                           const win::RECT& rect) {
  DrawHeaderItem(item, dc, rect);
}

void CVirtualGridCtrlBase::DrawHeaderItem(CGridHeaderItem* item, win::HDC dc, const win::RECT& r) {
  if (m_hTheme) {
    win::DrawThemeBackground(m_hTheme, dc, win::HP_HEADERITEM, win::HIS_NORMAL, &r, nullptr);
  } else {
    FillSolid(dc, r, win::GetSysColor(win::COLOR_BTNFACE));
  }
  if (r.Width() > 0 && !item->m_strTitle.empty()) {
    win::DRAWTEXTPARAMS params;
    params.iLeftMargin = 6;
    params.iRightMargin = 6;
    win::UINT flags = win::DT_NOPREFIX;
    if (m_bHeaderEllipsis) flags |= win::DT_END_ELLIPSIS;
    if (item->m_nAlign == kAlignRight) flags |= win::DT_RIGHT;
    if (item->m_nAlign == kAlignCenter) flags |= win::DT_CENTER;
    if (item->m_bWrapTitle) flags |= win::DT_WORDBREAK;
    // One element longer than the longest copy and zero-filled, so the caption is always
    // terminated; the length of -1 passed to DrawTextExW relies on that.
    char16_t caption[kCaptionChars + 1] = {};
    const size_t n = std::min(item->m_strTitle.size(), kCaptionChars);
    std::memcpy(caption, item->m_strTitle.data(), n * sizeof(char16_t));
    win::RECT measured = r;
    // DT_CALCRECT draws nothing and only fits the rectangle to the text, with the same flags and
    // margins as the real call so that wrapping matches.
    win::DrawTextExW(dc, caption, -1, &measured, flags | win::DT_CALCRECT, &params);
    // Centres the text vertically: a height of 20 and a text height of 14 give 3 pixels above and
    // below. Taller text gives a negative shift and sticks out evenly at both ends. The horizontal
    // bounds come from r, because alignment needs the full width.
    const int dy = (r.Height() - measured.Height()) / 2;
    win::RECT text{r.left, measured.top + dy, r.right, measured.bottom + dy};
    win::SetBkMode(dc, win::TRANSPARENT);
    win::DrawTextExW(dc, caption, -1, &text, flags, &params);
  }
  if (m_hTheme) {
    Line(dc, m_penWindow, r.right - 2, r.top, r.right - 2, r.bottom - 1);
    Line(dc, m_penWindow, r.right, r.top, r.right, r.bottom - 1);
    Line(dc, m_pen3DLight, r.right - 1, r.top, r.right - 1, r.bottom);
    Line(dc, m_penScrollBar, r.left, r.bottom - 1, r.right - 1, r.bottom - 1);
  } else {
    Line(dc, m_pen3DLight, r.left, r.bottom - 2, r.right - 1, r.bottom - 2);
    Line(dc, m_penWindow, r.left, r.bottom - 1, r.right - 1, r.bottom - 1);
    Line(dc, m_pen3DLight, r.right - 2, r.top, r.right - 2, r.bottom - 1);
    // Runs to r.bottom rather than r.bottom - 1 to cover the corner pixel that the horizontal line
    // above stops short of.
    Line(dc, m_penWindow, r.right - 1, r.top, r.right - 1, r.bottom);
  }
}

// Fills only what no cell will cover: the strip to the right of the last visible column and the
// one below the last visible row. With first column 2 and three visible, the left edge of column 5
// is where the strip begins. Cells fill their own background in DrawCell.
void CVirtualGridCtrlBase::PaintBackground(win::HDC dc) {
  const win::RECT cells = GetCellsRect();
  const win::COLORREF window = win::GetSysColor(win::COLOR_WINDOW);
  const int x1 = GetColumnFullRect(m_rcVisible.first_column + m_rcVisible.column_count).left;
  if (x1 < cells.right) FillSolid(dc, win::RECT{x1, cells.top, cells.right, cells.bottom}, window);
  const int y1 = GetRowFullRect(m_rcVisible.first_row + m_rcVisible.row_count).top;
  if (y1 < cells.bottom) {
    FillSolid(dc, win::RECT{GetFixedRect().right, y1, cells.right, cells.bottom}, window);
  }
  if (m_bSizingColumn && m_nSizingMoves > 0) DrawSizingLine();
}

// Only the first column and row are looked up; further positions come from adding widths and the
// common row height. This requires every row to have the same height.
void CVirtualGridCtrlBase::PaintCells(win::HDC dc) {
  const int x0 = GetColumnRect(m_rcVisible.first_column).left;
  int y = GetRowRect(m_rcVisible.first_row).top;
  const int h = m_rows.m_nHeight;
  for (int32_t r = m_rcVisible.first_row; r < m_rcVisible.first_row + m_rcVisible.row_count; ++r) {
    int x = x0;
    for (int32_t c = m_rcVisible.first_column;
         c < m_rcVisible.first_column + m_rcVisible.column_count; ++c) {
      const CGridColumn* column = GetColumn(c);
      const int w = column ? column->GetEffectiveWidth() : 0;
      // Skips hidden and missing columns. DrawCell uses the column pointer without a test, so this
      // check is what guarantees that it exists.
      if (w == 0) continue;
      const win::RECT rect{x, y, x + w, y + h};
      // A cell outside the clip region is not painted, but x still moves on so that the next cells
      // land in the right place.
      if (win::RectVisible(dc, &rect)) PaintCell({c, r}, dc, rect);
      x += w;
    }
    y += h;
  }
}

// The default colours go back into the DC afterwards, so a highlighted cell does not pass its
// colours on to the next one.
void CVirtualGridCtrlBase::PaintCell(CGridCell cell, win::HDC dc, const win::RECT& rect) {
  GetCellColors(cell, dc);
  DrawCell(cell, dc, rect);
  win::SetBkColor(dc, win::GetSysColor(win::COLOR_WINDOW));
  win::SetTextColor(dc, win::GetSysColor(win::COLOR_WINDOWTEXT));
}

// With m_bFullRowSelect every cell of the current row counts, fixed columns included. Without it
// only the current cell counts, and never one in a fixed column: with one fixed column, a current
// cell in column 0 is not selected.
bool CVirtualGridCtrlBase::IsCellSelected(CGridCell cell) const {
  if (!m_ptCurrent.IsCell() || cell.row != m_ptCurrent.row) return false;
  return m_bFullRowSelect ||
         (cell.column == m_ptCurrent.column && cell.column >= m_fixedColumns.m_nCount);
}

// The result is the state of the DC: font, back colour and text colour. It runs twice for a cell
// painted through PaintCell, once there and once in DrawCell, so OnGetCellColors must give the
// same answer on repeated calls.
void CVirtualGridCtrlBase::GetCellColors(CGridCell cell, win::HDC dc) {
  win::SetBkColor(dc, win::GetSysColor(win::COLOR_WINDOW));
  win::SelectObject(dc, m_font);
  const bool enabled = IsWindowEnabled();
  if (!enabled) win::SetTextColor(dc, win::GetSysColor(win::COLOR_GRAYTEXT));
  const bool selected = IsCellSelected(cell);
  const bool focus = HasFocus();
  // The highlight needs an enabled window, cell selection and a selected current cell. Without
  // focus only the back colour changes, and m_bHideSelection suppresses even that.
  if (enabled && m_bCellSelect && m_bCurrentSelected && selected) {
    if (focus) {
      win::SetBkColor(dc, win::GetSysColor(win::COLOR_HIGHLIGHT));
      win::SetTextColor(dc, win::GetSysColor(win::COLOR_HIGHLIGHTTEXT));
    } else if (!m_bHideSelection) {
      win::SetBkColor(dc, win::GetSysColor(win::COLOR_BTNFACE));
    }
  }
  // Runs last, so whatever it sets wins over the defaults. A selected cell gets here only when the
  // grid has no focus and m_bShowFocus is off, which protects the highlight of a focused grid.
  if (!selected || (!m_bShowFocus && !focus)) OnGetCellColors(cell, dc);
}

void CVirtualGridCtrlBase::DrawCell(CGridCell cell, win::HDC dc, const win::RECT& rect) {
  win::RECT content = rect;
  // Leaves the right and bottom pixels to the grid lines. A cell from 100 to 180 with a line width
  // of 1 is filled up to 178, and pixel 179 is where PaintGridLines puts its line.
  if (m_dwGridLineMask & kGridLinesVertical) content.right -= m_nGridLineWidth;
  if (m_dwGridLineMask & kGridLinesHorizontal) content.bottom -= m_nGridLineWidth;
  GetCellColors(cell, dc);
  FillSolid(dc, content, win::GetBkColor(dc));
  const CGridColumn* column = GetColumn(cell.column);
  DrawCellText(dc, content, GetCellTextOffset(cell), column->m_nAlign, column->m_bMultiLine,
               column->m_bWordWrap, GetCellText(cell));
}

void CVirtualGridCtrlBase::PaintFocusRect(win::HDC dc) {
  if (!(m_bShowFocus || HasFocus()) || m_rcVisible.row_count <= 0 || !m_ptCurrent.IsCell()) return;
  win::RECT f = GetFocusRect();
  if (m_dwGridLineMask & kGridLinesVertical) f.right -= m_nGridLineWidth;
  if (m_dwGridLineMask & kGridLinesHorizontal) f.bottom -= m_nGridLineWidth;
  win::SetTextColor(dc, win::GetSysColor(win::COLOR_HIGHLIGHTTEXT));
  win::SetBkColor(dc, win::GetSysColor(win::COLOR_HIGHLIGHT));
  win::SetBkMode(dc, win::OPAQUE);
  win::SetROP2(dc, win::R2_COPYPEN);
  const win::RECT cells = GetCellsRect();
  // Confines the rectangle to the scrolling cells, so a current cell that is partly scrolled away
  // does not draw over the fixed columns or the header.
  win::IntersectClipRect(dc, GetFixedRect().right, cells.top, cells.right, cells.bottom);
  win::DrawFocusRect(dc, &f);
}

// Collects two end points for each line and then draws them all together, either as solid
// polylines or through FillDottedLines.
void CVirtualGridCtrlBase::PaintGridLines(win::HDC dc) {
  const win::RECT cells = GetCellsRect();
  const uint32_t mask = m_dwGridLineMask;
  const int h = m_rows.m_nHeight;
  int horizontal = 0;
  if (mask & kGridLinesHorizontal) {
    // In fill mode the lines continue below the last row: a height of 300 with rows of 17 gives 17
    // lines. The test of h avoids a division by zero.
    horizontal = (mask & kGridLinesFillArea) ? (h > 0 ? std::max(cells.Height() / h, 0) : 0)
                                             : m_rcVisible.row_count;
  }
  const int vertical = (mask & kGridLinesVertical) ? m_rcVisible.column_count : 0;
  const int lines = horizontal + vertical;
  if (lines == 0) return;
  std::vector<win::POINT> points;
  points.reserve(static_cast<size_t>(lines) * 2);
  if (mask & kGridLinesVertical) {
    const int top = cells.top;
    const int bottom = (mask & (kGridLinesToBottom | kGridLinesFillArea))
                           ? cells.bottom
                           : GetRowRect(m_rcVisible.first_row + m_rcVisible.row_count).top;
    int x = GetColumnRect(m_rcVisible.first_column).left;
    for (int32_t c = m_rcVisible.first_column;
         c < m_rcVisible.first_column + m_rcVisible.column_count; ++c) {
      x += GetColumn(c)->GetEffectiveWidth();
      // The line sits on the last pixel of the column: one that starts at 0 and is 80 wide gets it
      // at 79.
      points.push_back({x - 1, top});
      points.push_back({x - 1, bottom});
    }
  }
  if (mask & kGridLinesHorizontal) {
    const int left = cells.left + GetFixedWidth();
    const int right = (mask & (kGridLinesToRightEdge | kGridLinesFillArea))
                          ? cells.right
                          : GetColumnRect(m_rcVisible.first_column + m_rcVisible.column_count).left;
    int y = GetRowRect(m_rcVisible.first_row).top;
    for (int i = 0; i < horizontal; ++i) {
      y += h;
      points.push_back({left, y - 1});
      points.push_back({right, y - 1});
    }
  }
  if (points.empty()) return;
  if (mask & kGridLinesDotted) {
    FillDottedLines(points, dc);
    return;
  }
  // Each polyline has exactly two points, so 12 points give six entries of 2.
  std::vector<win::DWORD> counts(points.size() / 2, 2);
  const win::HGDIOBJ old = win::SelectObject(dc, m_pen3DLight);
  win::PolyPolyline(dc, points.data(), counts.data(), static_cast<win::DWORD>(counts.size()));
  win::SelectObject(dc, old);
}

// Draws each line as a rectangle one pixel thick, filled with the pattern brush. Points must come
// in pairs, start and end; without a brush nothing is drawn.
void CVirtualGridCtrlBase::FillDottedLines(const std::vector<win::POINT>& points, win::HDC dc) {
  const win::HBRUSH brush = CreateDottedBrush(m_clrWindow, m_clrShadow, dc);
  if (!brush) return;
  // The pattern's top-left pixel goes on client (0, 0), whatever part of
  // the window this paint covers, so a partial repaint puts the dots on the
  // same pixels as a full one.
  win::POINT origin{0, 0};
  win::GetWindowOrgEx(dc, &origin);
  win::POINT viewport{0, 0};
  win::GetViewportOrgEx(dc, &viewport);
  // The remainder in C++ keeps the sign, so 8 is added before the second one. With a viewport of 0
  // and an origin of 13, -13 % 8 is -5, which becomes 3, the same pattern phase as -13.
  const int bx = ((viewport.x - origin.x) % 8 + 8) % 8;
  const int by = ((viewport.y - origin.y) % 8 + 8) % 8;
  win::POINT old_origin;
  win::SetBrushOrgEx(dc, bx, by, &old_origin);
  for (size_t i = 0; i + 1 < points.size(); i += 2) {
    const win::POINT a = points[i];
    const win::POINT b = points[i + 1];
    win::RECT r{a.x, a.y, b.x, b.y};
    // A line has no extent across its direction and would fill nothing, so it is widened by one: x
    // from 79 to 79 becomes 79 to 80.
    if (a.x == b.x && a.y != b.y) {
      r.right = b.x + 1;
    } else if (a.x != b.x && a.y == b.y) {
      r.bottom = b.y + 1;
    }
    win::FillRect(dc, &r, brush);
  }
  win::SetBrushOrgEx(dc, old_origin.x, old_origin.y, nullptr);
  // Deleting a pattern brush leaves its bitmap alive, so m_bmpPattern can be reused by the next
  // paint.
  win::DeleteObject(brush);
}

// Rewrites the shared 8 by 8 bitmap as a checkerboard of the two colours and wraps it in a brush
// that the caller must delete. Returns a null brush when the bitmap does not exist.
win::HBRUSH CVirtualGridCtrlBase::CreateDottedBrush(win::COLORREF a, win::COLORREF b, win::HDC dc) {
  if (!m_bmpPattern) return win::HBRUSH();
  const int scroll = GetHScrollPos();
  const uint32_t pa = win::PixelFromColor(a);
  const uint32_t pb = win::PixelFromColor(b);
  uint32_t bits[64];
  for (int row = 0; row < 8; ++row) {
    const int y = 7 - row;  // bottom-up rows
    // Adding the scroll position ties the dots to the content: at scroll 3 the pixel at (0, 0) has
    // an odd sum and takes the second colour, as content pixel 3 does at scroll 0.
    for (int x = 0; x < 8; ++x) bits[row * 8 + x] = ((x + y + scroll) % 2 == 0) ? pa : pb;
  }
  win::BITMAPINFO info;
  info.bmiHeader.biWidth = 8;
  info.bmiHeader.biHeight = 8;
  win::SetDIBits(dc, m_bmpPattern, 0, 8, bits, &info, win::DIB_RGB_COLORS);
  return win::CreatePatternBrush(m_bmpPattern);
}

}  // namespace vorn::WTL
