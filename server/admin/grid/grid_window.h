// The grid control: an owner-drawn, virtual grid window that every list of
// the administration window is built on. It keeps no cell data: it knows a
// row count, one row height and its columns, and asks a row source for the
// text of each cell it paints (raw_data_source.h).
//
// Class chain: a list class T derives from WTL::CRawDataGridCtrlImpl<T>,
// which derives from WTL::CVirtualGridCtrlImpl<T>; both are thin templates
// over CVirtualGridCtrlBase, which holds all of the grid's logic. The hooks
// a list may supply (OnHeaderClick, OnCellDoubleClick, OnCurrentCellChanged,
// OnGetCellColors, GetCellTextOffset) are virtual members of the base with
// the grid's defaults; a list overrides the ones it needs. A list's own map
// handles WM_CREATE (set the options, SetDefaultFont, SetDataSource) and
// chains to its base's map (ATL::ChainMap<T, CRawDataGridCtrlImpl<T>>).
//
// Coordinates: everything is computed on demand from the client rectangle,
// the header height, the column widths, the one row height and the two
// scroll positions (horizontal in pixels, vertical in rows), read back from
// the window's scroll bars. A cell is {column, row}; -1 in either part means
// no cell.
//
// Ownership: the grid owns its columns, header items, pens, pattern bitmap,
// theme handle and title tip; the row source and the field definitions
// belong to the list. Window thread only; nothing locks. The grid paints
// only inside WM_PAINT, through a memory bitmap of the paint box; every
// other operation asks for a repaint by invalidating.

#ifndef VORN_SERVER_ADMIN_GRID_GRID_WINDOW_H_
#define VORN_SERVER_ADMIN_GRID_GRID_WINDOW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/atl_window.h"
#include "platform/ui/gdi.h"
#include "platform/ui/ui_types.h"
#include "server/admin/grid/grid_column.h"
#include "server/admin/grid/grid_header.h"
#include "server/admin/grid/raw_data_field_def.h"
#include "server/admin/grid/raw_data_source.h"
#include "server/admin/grid/title_tip.h"

namespace vorn::WTL {

struct CGridCell {
  int32_t column = -1;
  int32_t row = -1;
  bool IsCell() const { return column >= 0 && row >= 0; }
  friend bool operator==(const CGridCell&, const CGridCell&) = default;
};

// Movements of the current cell (MoveCell).
enum class GridMove {
  kLeft,
  kRight,
  kUp,
  kDown,
  kPageUp,
  kPageDown,
  kFirst,
  kLast,
  kNextRow,
  kPreviousRow,
  kTowardCurrent,
  kFirstInGrid,
};

// The visible range: first column, first row, column count, row count.
struct CGridRange {
  int32_t first_column = 0;
  int32_t first_row = 0;
  int32_t column_count = 0;
  int32_t row_count = 0;
};

struct CGridRows {
  bool m_bAutoHeight = false;
  int32_t m_nCount = 0;
  int32_t m_nHeight;  // pixels, the same for every row
};

struct CGridFixedColumns {
  int32_t m_nCount = 0;  // frozen columns at the left; 0 in every list
  win::COLORREF m_clrBack;
  win::HFONT m_font;
  bool m_bFlat = true;
  bool m_bSeparator = true;
};

// Bits of the grid-line mask.
constexpr uint32_t kGridLinesHorizontal = 0x01;
constexpr uint32_t kGridLinesVertical = 0x02;
constexpr uint32_t kGridLinesToRightEdge = 0x04;
constexpr uint32_t kGridLinesToBottom = 0x08;
constexpr uint32_t kGridLinesFillArea = 0x10;
constexpr uint32_t kGridLinesDotted = 0x20;

// Bit of m_dwStyle: a left press in the cell area makes a cell current.
constexpr uint32_t kGridStyleClickSelects = 0x08;

constexpr win::DWORD kGridDefaultStyle =
    win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN;

using CGridWindowBase = ATL::CWindowImplBaseT<ATL::CWindow, ATL::CWinTraits<kGridDefaultStyle, 0>>;

class CVirtualGridCtrlBase : public CGridWindowBase {
 public:
  CVirtualGridCtrlBase();
  ~CVirtualGridCtrlBase() override;

  // ---- window (grid_window.cc)
  // Null when the window cannot be created; then nothing else is made.
  win::HWND Create(win::HWND parent, const win::RECT& rect, const char16_t* text = nullptr,
                   win::DWORD style = 0, win::DWORD ex_style = 0, win::UINT_PTR id = 0);
  void SetDefaultFont();
  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override {
    return ProcessGridMessage(hwnd, msg, wp, lp, result, map_id);
  }
  // The grid window's map.
  win::BOOL ProcessGridMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                               win::LRESULT& result, win::DWORD map_id);
  // The row-source grid's map: WM_SIZE with the fit to width, then the
  // grid window's map.
  win::BOOL ProcessRawDataMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                  win::LRESULT& result, win::DWORD map_id);

  // ---- hooks of the list class
  virtual void OnHeaderClick(CGridHeaderItem* /*item*/) {}
  virtual void OnCellDoubleClick(CGridCell /*cell*/) {}
  // Default: repaint the whole grid.
  virtual void OnCurrentCellChanged(CGridCell cell, bool active);
  virtual void OnGetCellColors(CGridCell /*cell*/, win::HDC /*dc*/) {}
  virtual win::POINT GetCellTextOffset(CGridCell /*cell*/) { return win::POINT{2, 2}; }

  // ---- layout and scrolling (grid_layout.cc)
  void SetDataSource(CRawDataSource* source, CRawDataFieldDefs* defs);
  void RebuildColumns();
  void SetRowCount(int32_t count);
  void SetRowHeight(int32_t height);
  void SetHeaderHeight(int32_t height);
  void FitColumnsToWidth(int32_t target, int32_t fill_column);
  void UpdateScrollBars();
  void Refresh();
  void OnColumnListChanged();
  void OnRowsChanged();
  void OnHeaderChanged();
  // Keeps one header item per column and lays the items out.
  void LayoutHeader();
  void AfterScroll() { UpdateVisibleRange(); }
  void SetFullRowSelect(bool on);
  void SetAutoHideVScroll(bool on);
  void SetShowFocus(bool on);
  void SetGridLineMask(uint32_t mask);
  void SetFixedColumnsSeparator(bool on);
  void SetHideSelection(bool on) { m_bHideSelection = on; }
  void SetEndEllipsis(bool on) { m_bEndEllipsis = on; }
  void SetHeaderEllipsis(bool on) { m_bHeaderEllipsis = on; }

  // ---- geometry and hit tests (grid_geometry.cc)
  win::RECT GetClient() const;
  int32_t GetHeaderHeight() const;
  win::RECT GetHeaderRect() const;
  win::RECT GetCellsRect() const;
  win::RECT GetFixedRect() const;
  int32_t GetFixedWidth() const;
  int32_t GetColumnsWidth(int32_t first, int32_t last) const;
  int32_t GetRowsHeight(int32_t first, int32_t last) const;
  win::POINT GetScrollOffset() const;
  win::RECT GetColumnRect(int32_t column) const;
  win::RECT GetRowRect(int32_t row) const;
  win::RECT GetCellRect(CGridCell cell) const;
  win::RECT GetColumnFullRect(int32_t column) const;
  win::RECT GetRowFullRect(int32_t row) const;
  win::RECT GetCellContentRect(CGridCell cell) const;
  win::RECT GetFocusRect() const;
  int32_t GetCellsHeight() const;
  int32_t ColumnFromX(int32_t x) const;
  int32_t RowFromY(int32_t y) const;
  CGridCell CellFromPoint(int32_t x, int32_t y) const;
  CGridHeaderItem* HeaderItemFromPoint(int32_t x, int32_t y) const;
  bool IsCellVisible(CGridCell cell, bool partial_ok) const;
  void UpdateVisibleRange();
  int32_t GetHScrollPos() const;
  int32_t GetVScrollPos() const;

  CGridColumn* GetColumn(int32_t index) const { return m_columns.Get(index); }
  int32_t GetColumnCount() const { return m_columns.GetCount(); }
  int32_t GetFixedCount() const { return m_fixedColumns.m_nCount; }
  int32_t GetRowCount() const { return m_rows.m_nCount; }
  int32_t GetRowHeight() const { return m_rows.m_nHeight; }
  const CGridRange& GetVisibleRange() const { return m_rcVisible; }
  CGridCell GetCurrentCell() const { return m_ptCurrent; }
  bool IsCurrentSelected() const { return m_bCurrentSelected; }
  CGridHeader& GetHeader() { return m_header; }
  CGridColumns& GetColumns() { return m_columns; }

  // ---- current cell and navigation (grid_navigation.cc)
  bool SetCurrentCell(CGridCell cell, bool select, bool ensure_visible);
  void NormalizeCell(CGridCell& cell, bool& select) const;
  // Steps shared by NormalizeCell and RevalidateCurrentCell: the column
  // brought into range, then the first selectable cell at or right of it,
  // then toward the current cell.
  CGridCell NearestSelectable(CGridCell cell) const;
  CGridCell MoveCell(CGridCell from, GridMove movement) const;
  bool IsValidCell(CGridCell cell) const;
  bool IsSelectableCell(CGridCell cell) const;
  void EnsureVisible(CGridCell cell, bool partial_ok);
  void OnNavigationKey(int vk);
  void RevalidateCurrentCell();
  void InvalidateCurrentCell();
  bool HasFocus() const;
  bool TakeFocus();
  // Moves the horizontal position by `delta` pixels (clamped by the bar),
  // recomputes the visible range and repaints right of the fixed columns.
  void ScrollHorizontally(int32_t delta);

  // ---- cell text (grid_paint.cc)
  std::u16string GetCellText(CGridCell cell) const;
  // One-line text that is wider than its cell ends in kEllipsis, so that a
  // cut name or note reads as cut (the title tip shows it whole).
  void DrawCellText(win::HDC dc, const win::RECT& content, win::POINT offset, int32_t align,
                    bool multi_line, bool word_wrap, const std::u16string& text) const;
  static constexpr const char16_t* kEllipsis = u"\u2026";
  // `text`, or its longest beginning with kEllipsis that is at most `width`
  // pixels wide in the device context's font.
  static std::u16string FitWithEllipsis(win::HDC dc, const std::u16string& text, int width);

  // ---- painting (grid_paint.cc)
  void Paint(win::HDC dc);
  void PaintHeader(win::HDC dc, int part);
  void PaintHeaderItems(CGridHeaderItemList& items, win::HDC dc, int part);
  void PaintHeaderItem(CGridHeaderItem* item, win::HDC dc, const win::RECT& rect);
  void DrawHeaderItem(CGridHeaderItem* item, win::HDC dc, const win::RECT& rect);
  void PaintBackground(win::HDC dc);
  void PaintCells(win::HDC dc);
  void PaintCell(CGridCell cell, win::HDC dc, const win::RECT& rect);
  void GetCellColors(CGridCell cell, win::HDC dc);
  void DrawCell(CGridCell cell, win::HDC dc, const win::RECT& rect);
  void PaintFocusRect(win::HDC dc);
  void PaintGridLines(win::HDC dc);
  void FillDottedLines(const std::vector<win::POINT>& points, win::HDC dc);
  win::HBRUSH CreateDottedBrush(win::COLORREF a, win::COLORREF b, win::HDC dc);
  bool IsCellSelected(CGridCell cell) const;

  // ---- column sizing (grid_sizing.cc)
  CGridHeaderItem* HeaderDividerFromPoint(int32_t x, int32_t y) const;
  void BeginColumnSizing(CGridHeaderItem* item, int32_t x, int32_t y);
  void TrackColumnSizing(int32_t x, int32_t y);
  void EndColumnSizing();
  void DrawSizingLine();
  int32_t GetColumnBestWidth(int32_t column) const;
  void AutoSizeColumn(CGridHeaderItem* item);
  bool IsSizingColumn() const { return m_bSizingColumn; }

  // ---- input (grid_input.cc)
  void HideTitleTip();
  // A press in the cell area: makes the cell under `p` current, or clears
  // the highlight where there is no cell. Answers the cell hit ({-1, -1}
  // for none or outside the cell area).
  CGridCell SelectCellAt(win::POINT p);
  CTitleTipCtrl& GetTitleTip() { return m_titleTip; }

  // ---- state, in declaration order
  CGridHeader m_header;
  CGridHeaderItem* m_pSizingItem = nullptr;
  CGridColumns m_columns;
  CGridRows m_rows;
  CGridFixedColumns m_fixedColumns;
  bool m_bAllowColumnSizing = true;
  bool m_bTitleTips = true;
  CTitleTipCtrl m_titleTip;
  CGridCell m_ptCurrent{0, 0};
  CGridRange m_rcVisible;
  bool m_bCurrentSelected = false;
  bool m_bSizingColumn = false;
  int32_t m_nSizingColumn = 0;
  int32_t m_nSizingOffset = 0;
  win::RECT m_rcSizing{0, 0, 0, 0};
  int32_t m_nSizingPos = 0;
  int32_t m_nSizingMin = 0;
  int32_t m_nSizingMax = 0;
  int32_t m_nSizingMoves = 0;
  bool m_bHasBoxColumns = false;
  int32_t m_nTitleTipMargin = 2;
  int32_t m_nTextMargin = 2;
  bool m_bHideSelection = true;
  bool m_bShowHeader = true;
  bool m_bGridLines = true;
  int32_t m_nGridLineWidth = 1;
  uint32_t m_dwGridLineMask = kGridLinesHorizontal | kGridLinesVertical;
  uint32_t m_dwStyle = 0x2B;
  bool m_bEndEllipsis = true;
  bool m_bShowFocus = true;
  bool m_bFullRowSelect = false;
  bool m_bCellSelect = true;
  bool m_bHeaderEllipsis = true;
  win::HFONT m_font;
  win::COLORREF m_clrWindow;
  win::COLORREF m_clrShadow;
  win::POINT m_ptHitTest{0, 0};
  win::HBITMAP m_bmpPattern;
  bool m_bDoubleBuffer = true;
  int32_t m_nHScrollPage = 100;  // pixels per horizontal page step
  int32_t m_nHScrollLine = 8;    // pixels per horizontal line step
  bool m_bAutoHideVScroll = true;
  int32_t m_nWheelScrollLines = 3;  // -1: a page per notch
  win::HPEN m_penScrollBar;
  win::HPEN m_penWindow;
  win::HPEN m_pen3DLight;
  win::HTHEME m_hTheme;
  bool m_bInFitColumns = false;

  // The row-source part.
  CRawDataSource* m_pDataSource = nullptr;
  CRawDataFieldDefs* m_pFieldDefs = nullptr;
  int32_t m_nFillColumn = -1;  // -1: the last column with a non-zero width

 private:
  // Handlers (grid_window.cc, grid_layout.cc, grid_input.cc).
  win::LRESULT OnPaint(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnGetDlgCode(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnKillFocus(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnSetFocus(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnLButtonDown(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnChar(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnSize(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnRawDataSize(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnHScroll(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnVScroll(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnNcHitTest(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnSetCursor(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnEraseBkgnd(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnMouseMove(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnLButtonUp(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnMouseWheel(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnKeyDown(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnLButtonDblClk(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnSysKeyDown(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnCaptureChanged(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnRButtonDown(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnDestroy(win::UINT, win::WPARAM, win::LPARAM);

  // Reads "WheelScrollLines"; 3 when the key or value is missing.
  static int32_t ReadWheelScrollLines();
};

// The grid window over a list class T.
template <class T>
class CVirtualGridCtrlImpl : public CVirtualGridCtrlBase {};

// The grid bound to a row source and a field definition list (either may
// be null; the lists bind theirs later with SetDataSource).
template <class T>
class CRawDataGridCtrlImpl : public CVirtualGridCtrlImpl<T> {
 public:
  explicit CRawDataGridCtrlImpl(CRawDataSource* source = nullptr,
                                CRawDataFieldDefs* defs = nullptr) {
    this->m_pDataSource = source;
    this->m_pFieldDefs = defs;
    this->m_nFillColumn = -1;
  }
  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override {
    return this->ProcessRawDataMessage(hwnd, msg, wp, lp, result, map_id);
  }
};

}  // namespace vorn::WTL

#endif  // VORN_SERVER_ADMIN_GRID_GRID_WINDOW_H_
