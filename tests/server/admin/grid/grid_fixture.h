// A list built on the grid the way the administration window builds its
// lists: a vector row source with virtual fields, a field table, and a list
// class whose WM_CREATE sets the lists' options, the default font and binds
// the row source, all inside window creation. Tests put it into a visible
// top-level frame so focus, input routing and painting work as on screen.

#ifndef VORN_TESTS_SERVER_ADMIN_GRID_GRID_FIXTURE_H_
#define VORN_TESTS_SERVER_ADMIN_GRID_GRID_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window_drawing.h"
#include "platform/ui/window_manager.h"
#include "server/admin/grid/grid_window.h"

namespace vorn::WTL::test {

struct TestRow {
  std::vector<std::u16string> cells;
  bool disabled = false;
};

class CTestSource : public CRawDataSourceAsVectorImpl<CTestSource, TestRow> {
 public:
  CTestSource() : CRawDataSourceAsVectorImpl(false) {}
  const char16_t* GetVirtualCellText(int32_t row, CRawDataFieldDef* def, std::u16string& buffer) {
    ++virtual_calls;
    const auto& cells = m_rows[static_cast<size_t>(row)].cells;
    const size_t i = static_cast<size_t>(def->m_nField - 1);
    if (i >= cells.size() || cells[i].empty()) return nullptr;
    buffer = cells[i];
    return buffer.c_str();
  }
  void Fill(int rows, int columns) {
    m_rows.clear();
    for (int r = 0; r < rows; ++r) {
      TestRow row;
      for (int c = 0; c < columns; ++c) {
        row.cells.push_back(u"r" + std::u16string(1, static_cast<char16_t>(u'0' + r % 10)) + u"c" +
                            std::u16string(1, static_cast<char16_t>(u'0' + c)));
      }
      m_rows.push_back(row);
    }
  }
  int virtual_calls = 0;
};

// The lists' grid: options as every list sets them, hooks recorded.
class CTestList : public CRawDataGridCtrlImpl<CTestList> {
 public:
  CTestList(CTestSource* source, CRawDataFieldDefs* fields) : source_(source), fields_(fields) {}

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override {
    static constexpr ATL::MessageMapEntry<CTestList> kMap[] = {
        ATL::OnMessage(win::WM_CREATE, &CTestList::OnCreate),
        ATL::ChainMap<CTestList, CRawDataGridCtrlImpl<CTestList>>(),
    };
    if (msg == win::WM_LBUTTONDOWN) {
      left_presses.push_back(win::POINT{win::GET_X_LPARAM(lp), win::GET_Y_LPARAM(lp)});
    }
    return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
  }

  win::LRESULT OnCreate(win::UINT, win::WPARAM, win::LPARAM) {
    SetFullRowSelect(true);
    SetGridLineMask(0x23);
    SetEndEllipsis(false);
    SetShowFocus(false);
    SetAutoHideVScroll(false);
    SetHideSelection(false);
    SetHeaderEllipsis(false);
    m_fixedColumns.m_bSeparator = true;
    SetDefaultFont();
    if (bind_on_create) SetDataSource(source_, fields_);
    return 0;
  }

  void OnHeaderClick(CGridHeaderItem* item) override { header_clicks.push_back(item->m_nColumn); }
  void OnCellDoubleClick(CGridCell cell) override { double_clicks.push_back(cell); }
  void OnCurrentCellChanged(CGridCell cell, bool active) override {
    ++current_changes;
    CVirtualGridCtrlBase::OnCurrentCellChanged(cell, active);
  }
  // As the user list: the current row on a pale blue, disabled rows grey.
  void OnGetCellColors(CGridCell cell, win::HDC dc) override {
    if (!colour_hook) return;
    if (cell.row == m_ptCurrent.row) win::SetBkColor(dc, 0xFFF8F0);
    const auto* row = static_cast<const TestRow*>(source_->GetRow(cell.row));
    if (row && row->disabled) win::SetTextColor(dc, 0x808080);
  }

  bool bind_on_create = true;
  bool colour_hook = true;
  std::vector<int32_t> header_clicks;
  std::vector<CGridCell> double_clicks;
  int current_changes = 0;
  std::vector<win::POINT> left_presses;

 private:
  CTestSource* source_;
  CRawDataFieldDefs* fields_;
};

inline win::LRESULT FrameProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  return win::DefWindowProc(h, m, w, l);
}

class GridTest : public ::testing::Test {
 protected:
  GridTest() {
    win::WNDCLASSEX wc;
    wc.lpfnWndProc = FrameProc;
    wc.hbrBackground = win::ColorIndexBrush(win::COLOR_BTNFACE);
    wc.lpszClassName = u"GridTestFrame";
    win::RegisterClassEx(wc);
  }

  // A borderless visible frame at (10, 10) whose client area is the given
  // size, and a list of `columns` columns (widths given) over `rows` rows.
  void MakeList(int rows, std::vector<FieldColumn> columns, win::RECT grid_rect,
                win::DWORD style = 0, win::DWORD ex_style = 0) {
    source.Fill(rows, static_cast<int>(columns.size()));
    fields = std::make_unique<CFieldTable>(std::move(columns));
    frame = win::CreateWindowEx(0, u"GridTestFrame", u"frame", win::WS_POPUP | win::WS_VISIBLE, 10,
                                10, grid_rect.right + 40, grid_rect.bottom + 40, win::HWND());
    list = std::make_unique<CTestList>(&source, fields.get());
    list_created_hwnd = list->Create(frame, grid_rect, nullptr, style, ex_style);
  }

  static std::vector<FieldColumn> Columns(std::vector<int> widths, int min_width = 0) {
    static const char16_t* kTitles[] = {u"One", u"Two", u"Three", u"Four", u"Five", u"Six"};
    std::vector<FieldColumn> out;
    for (size_t i = 0; i < widths.size(); ++i) {
      out.push_back({kTitles[i % 6], widths[i], min_width, kAlignLeft});
    }
    return out;
  }

  // Sets column widths as a divider drag does: the scroll bar that may
  // appear does not stretch the columns back to the window.
  void SetWidthsByHand(const std::vector<int>& widths) {
    list->m_bSizingColumn = true;
    for (size_t i = 0; i < widths.size(); ++i) {
      list->GetColumn(static_cast<int32_t>(i))->SetWidth(widths[i]);
    }
    list->m_bSizingColumn = false;
  }

  std::vector<int32_t> Widths() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < list->GetColumnCount(); ++i)
      out.push_back(list->GetColumn(i)->m_nWidth);
    return out;
  }

  win::SCROLLINFO Bar(int bar) const {
    win::SCROLLINFO si;
    si.fMask = win::SIF_ALL;
    win::GetScrollInfo(list->m_hWnd, bar, &si);
    return si;
  }

  win::CScopedWindowSystem system;
  win::CScopedWindowDrawing drawing;
  CScopedFakeTick tick{1000};
  CTestSource source;
  std::unique_ptr<CFieldTable> fields;
  win::HWND frame;
  std::unique_ptr<CTestList> list;
  win::HWND list_created_hwnd;
};

}  // namespace vorn::WTL::test

#endif  // VORN_TESTS_SERVER_ADMIN_GRID_GRID_FIXTURE_H_
