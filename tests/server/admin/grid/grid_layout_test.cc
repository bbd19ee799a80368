// The grid window part 1: creation cascade, geometry and hit tests, the fit
// to width, scroll bars, wheel and keys through the message pump, the
// current row.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "grid_fixture.h"
#include "platform/ui/registry.h"

namespace vorn::WTL::test {
namespace {

using win::PressKey;
using win::PumpUntilIdle;
using win::RECT;
using win::Wheel;

// The creation notice must already have arrived when MakeList returns, since it is asserted before
// the pump runs. The fit is read only after the pump. The defined widths total 450 and have to
// shrink to 379 without one falling below 50.
TEST_F(GridTest, CreationCascadeFitsTheColumnsToTheWidth) {
  MakeList(40, Columns({50, 50, 150, 200}, 50), RECT{0, 0, 400, 300}, 0, win::WS_EX_CLIENTEDGE);
  ASSERT_TRUE(list_created_hwnd);
  PumpUntilIdle();
  // Window 400 less the client edges (2 + 2) and the vertical bar (17).
  const int target = 400 - 4 - 17;
  RECT client;
  win::GetClientRect(list->m_hWnd, &client);
  EXPECT_EQ(client.Width(), target);
  EXPECT_EQ(list->GetColumnsWidth(0, 3), target);
  for (int32_t w : Widths()) EXPECT_GE(w, 50);
  EXPECT_EQ(list->GetRowHeight(), 16);  // the default font's "A"
  EXPECT_EQ(list->GetHeaderHeight(), 19);
  EXPECT_EQ(list->GetRowCount(), 40);
  // The header items carry the definitions' titles, centred.
  CGridHeaderItem* item = list->GetHeader().m_items.GetItem(2);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->m_strTitle, u"Three");
  EXPECT_EQ(item->m_nAlign, kAlignCenter);
  // The caption is kept in the header item alone; the column's own title stays empty.
  EXPECT_EQ(list->GetColumn(2)->m_strTitle, u"");
  EXPECT_EQ(win::GetClassName(list->m_hWnd), u"WTL_RAWDATAGRIDCONTROL");
  EXPECT_EQ(win::GetClassStyle(list->m_hWnd), 0x0Bu);
  // The fitted columns fill the client width exactly, so nothing is left to scroll sideways.
  EXPECT_FALSE(win::GetWindowLong(list->m_hWnd, win::GWL_STYLE) & win::WS_HSCROLL);

  // A resize stretches again; a second grid finds the class registered.
  list->MoveWindow(0, 0, 600, 300);
  PumpUntilIdle();
  // The new width leaves 579 pixels, so the same columns now grow where the first fit shrank them.
  EXPECT_EQ(list->GetColumnsWidth(0, 3), 600 - 4 - 17);
  CTestList second(&source, fields.get());
  EXPECT_TRUE(second.Create(frame, RECT{0, 0, 100, 100}));
}

// The numbers follow from the window size: 300 less the 17-pixel vertical bar leaves 283, and 119
// less the 19-pixel header leaves 100 for the cells. Column 1 has width 0, so column 2 starts at
// 50, right where column 0 ends.
TEST_F(GridTest, GeometryAndHitTests) {
  MakeList(10, Columns({50, 50, 70, 60}), RECT{0, 0, 300, 119});
  list->SetRowHeight(18);
  SetWidthsByHand({50, 0, 70, 60});
  PumpUntilIdle();
  EXPECT_EQ(list->GetClient(), (RECT{0, 0, 283, 119}));
  EXPECT_EQ(list->GetHeaderRect(), (RECT{0, 0, 283, 19}));
  EXPECT_EQ(list->GetCellsRect(), (RECT{0, 19, 283, 119}));
  EXPECT_EQ(list->GetCellRect({0, 0}), (RECT{0, 19, 50, 37}));
  EXPECT_EQ(list->GetCellRect({2, 1}), (RECT{50, 37, 120, 55}));
  // The content rectangle is one pixel short of the cell at the right and at the bottom; left and
  // top are the same.
  EXPECT_EQ(list->GetCellContentRect({2, 1}), (RECT{50, 37, 119, 54}));
  EXPECT_EQ(list->GetRowFullRect(1), (RECT{0, 37, 180, 55}));
  // The full rectangles cover all rows and columns, not just those in view: ten rows of 18 below
  // the header end at 19 + 180 = 199, well under the client's bottom at 119.
  EXPECT_EQ(list->GetColumnFullRect(2), (RECT{50, 19, 120, 199}));
  // An index outside the columns gives an empty rectangle rather than a failure: before the first
  // it sits at x 0, past the last at the right end of the columns, 50 + 0 + 70 + 60 = 180.
  EXPECT_EQ(list->GetColumnRect(-1), (RECT{0, 0, 0, 119}));
  EXPECT_EQ(list->GetColumnRect(4), (RECT{180, 0, 180, 119}));

  struct Hit {
    int x, y;
    CGridCell cell;
  };
  // Right and bottom edges are exclusive: x 49 is still column 0 and x 50 is already column 2. The
  // hit test is not cut to the client area: y 198 lies below the window, yet (198 - 19) / 18 gives
  // row 9.
  const Hit hits[] = {
      {0, 19, {0, 0}},     {49, 36, {0, 0}},  {50, 37, {2, 1}},  // zero-width column never hit
      {119, 37, {2, 1}},   {120, 37, {3, 1}}, {179, 198, {3, 9}},
      {180, 20, {-1, -1}},  // right of the last column
      {10, 199, {-1, -1}},  // below the last row
      {10, 18, {-1, -1}},   // the header band
  };
  for (const Hit& h : hits) {
    EXPECT_EQ(list->CellFromPoint(h.x, h.y), h.cell) << h.x << "," << h.y;
  }
  EXPECT_EQ(list->ColumnFromX(50), 2);
  EXPECT_EQ(list->RowFromY(18), -1);

  // 10 rows of 18 in 100 pixels: rows 0 to 5, the sixth partly.
  EXPECT_EQ(list->GetVisibleRange().first_row, 0);
  EXPECT_EQ(list->GetVisibleRange().row_count, 6);
  EXPECT_EQ(list->GetVisibleRange().column_count, 4);
  list->PostMessage(win::WM_VSCROLL, win::SB_PAGEDOWN, 0);
  PumpUntilIdle();
  // Five whole rows of 18 fit into 100 pixels, so with ten rows the view can go no further than
  // row 5.
  EXPECT_EQ(list->GetVScrollPos(), 5);
  EXPECT_EQ(list->GetVisibleRange().first_row, 5);
  // Only rows 5 to 9 are left, so the count is 5 and not the 6 that would fit partly.
  EXPECT_EQ(list->GetVisibleRange().row_count, 5);
  EXPECT_EQ(list->CellFromPoint(10, 19), (CGridCell{0, 5}));

  // Sideways by 30: column 0 starts at -30, and the full row with it.
  SetWidthsByHand({50, 0, 70, 300});
  PumpUntilIdle();
  // The track position travels in the high word of the parameter. The columns now total 420
  // against a client width of 283, so 30 is well inside the scroll range. The message is sent, not
  // posted, so the results can be read without pumping.
  list->SendMessage(win::WM_HSCROLL, win::MAKEWPARAM(win::SB_THUMBTRACK, 30), 0);
  EXPECT_EQ(list->GetHScrollPos(), 30);
  EXPECT_EQ(list->GetColumnRect(0).left, -30);
  EXPECT_EQ(list->GetRowFullRect(5).left, -30);
  // Client x plus the scroll offset decides the column: 19 + 30 = 49 is the last pixel of column
  // 0, and 20 + 30 = 50 is the first of column 2.
  EXPECT_EQ(list->ColumnFromX(19), 0);
  EXPECT_EQ(list->ColumnFromX(20), 2);
}

// A window 12 pixels high is shorter than the 19-pixel header. The cell area must then come out
// with height 0, not negative, and every y in the window belongs to the header.
TEST_F(GridTest, ShortClientAreaHitsNoRow) {
  MakeList(10, Columns({100}), RECT{0, 0, 200, 12});
  EXPECT_EQ(list->GetCellsRect().Height(), 0);
  EXPECT_EQ(list->GetVisibleRange().row_count, 0);
  for (int y = 0; y < 12; ++y) EXPECT_EQ(list->RowFromY(y), -1);
}

// Widths grow in proportion to their old values, and pixels lost to rounding go to the leftmost
// columns. In the first case 450 becomes 600: the shares rounded down are 66, 66, 200 and 266,
// together 598, and the two missing pixels make the first two columns 67. Limits win over
// proportion: a minimum of 100 leaves 20 of the 120 for the other column.
TEST(FitColumnsTest, StretchTable) {
  struct Case {
    std::vector<int> widths;
    std::vector<int> mins;
    std::vector<int> maxes;
    int target;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{50, 50, 150, 200}, {}, {}, 600, {67, 67, 200, 266}},
      {{50, 0, 150, 200}, {}, {}, 600, {75, 0, 225, 300}},
      {{50, 50, 0}, {}, {}, 101, {51, 50, 0}},  // the remainder skips the zero column
      {{0, 0}, {}, {}, 300, {0, 0}},
      {{100, 200}, {}, {}, 300, {100, 200}},  // already the target
      {{50, 50}, {100, 0}, {}, 120, {100, 20}},
      {{50, 50}, {}, {55, 55}, 200, {55, 55}},  // clamped: the total stays short
      {{1, 1}, {}, {}, 1, {1, 1}},              // never below 1
  };
  // This test has no fixture, so it sets up the window system itself. It is declared outside the
  // loop so that it outlives each grid. The grids are never created as windows; the fit works on
  // the columns alone.
  win::CScopedWindowSystem system;
  for (const Case& c : cases) {
    CTestList grid(nullptr, nullptr);
    for (size_t i = 0; i < c.widths.size(); ++i) {
      CGridColumn* column = grid.GetColumns().AddColumn();
      column->SetWidth(c.widths[i]);
      // Lists shorter than the widths leave the remaining columns at their default limits.
      if (i < c.mins.size()) column->SetMinWidth(c.mins[i]);
      if (i < c.maxes.size()) column->SetMaxWidth(c.maxes[i]);
    }
    grid.FitColumnsToWidth(c.target, -1);
    std::vector<int> got;
    for (int32_t i = 0; i < grid.GetColumnCount(); ++i) got.push_back(grid.GetColumn(i)->m_nWidth);
    EXPECT_EQ(got, c.expected) << "target " << c.target;
  }
}

TEST_F(GridTest, VerticalScrollBarValues) {
  MakeList(25, Columns({100, 100}), RECT{0, 0, 300, 219});
  PumpUntilIdle();
  ASSERT_EQ(list->GetCellsRect().Height(), 200);
  win::SCROLLINFO v = Bar(win::SB_VERT);
  // The page counts whole rows only: 200 / 16 is 12.5, so 12. The maximum is the last row's index,
  // 24, not the row count.
  EXPECT_EQ(v.nPage, 12u);
  EXPECT_EQ(v.nMax, 24);
  EXPECT_EQ(win::GetScrollBarDisabled(list->m_hWnd, win::SB_VERT), win::ESB_ENABLE_BOTH);
  EXPECT_TRUE(win::GetWindowLong(list->m_hWnd, win::GWL_STYLE) & win::WS_VSCROLL);

  // Twelve rows take 192 of the 200 pixels, so 12 is the largest count that needs no scrolling.
  // The bar is then disabled but keeps its place, so the client width does not jump as rows come
  // and go.
  for (int rows : {12, 3, 0}) {
    list->SetRowCount(rows);
    PumpUntilIdle();
    v = Bar(win::SB_VERT);
    EXPECT_EQ(v.nPage, 0u) << rows;
    EXPECT_EQ(v.nMax, 0) << rows;
    EXPECT_EQ(win::GetScrollBarDisabled(list->m_hWnd, win::SB_VERT), win::ESB_DISABLE_BOTH);
    EXPECT_TRUE(win::GetWindowLong(list->m_hWnd, win::GWL_STYLE) & win::WS_VSCROLL);
  }
  // The horizontal bar appears only when the columns are wider.
  EXPECT_FALSE(win::GetWindowLong(list->m_hWnd, win::GWL_STYLE) & win::WS_HSCROLL);
  // Only the first column is set by hand; the second keeps the width it had, which is why the
  // expected maximum reads it back.
  SetWidthsByHand({400});
  EXPECT_TRUE(win::GetWindowLong(list->m_hWnd, win::GWL_STYLE) & win::WS_HSCROLL);
  const win::SCROLLINFO h = Bar(win::SB_HORZ);
  // Unlike the vertical bar, this maximum is the full width in pixels, without taking one off.
  EXPECT_EQ(h.nMax, 400 + list->GetColumn(1)->m_nWidth);
  EXPECT_EQ(h.nPage, 283u);
}

TEST_F(GridTest, LineDownAtTheEndKeepsThePosition) {
  MakeList(25, Columns({100}), RECT{0, 0, 300, 219});
  // Twenty steps are more than the 13 possible, so the last seven must leave the position alone.
  for (int i = 0; i < 20; ++i) list->PostMessage(win::WM_VSCROLL, win::SB_LINEDOWN, 0);
  PumpUntilIdle();
  EXPECT_EQ(list->GetVScrollPos(), 13);  // max - page + 1
  list->PostMessage(win::WM_VSCROLL, win::SB_PAGEDOWN, 0);
  PumpUntilIdle();
  EXPECT_EQ(list->GetVScrollPos(), 13);
  list->PostMessage(win::WM_VSCROLL, win::SB_PAGEUP, 0);
  PumpUntilIdle();
  // A page is 12 rows, so page up goes from 13 to 1.
  EXPECT_EQ(list->GetVScrollPos(), 1);
}

TEST_F(GridTest, WheelFollowsTheSetting) {
  struct Case {
    std::optional<std::u16string> setting;
    int delta;
    int expected_pos;
  };
  // The scrolled amount is cut to whole units. With three lines a notch, 39 * 3 / 120 is below 1
  // and scrolls nothing, while 40 gives exactly one line. With "-1" the unit is a whole page of 6
  // rows, so 119 of 120 scrolls nothing rather than five rows.
  const Case cases[] = {
      {std::nullopt, -120, 3},                    // missing: three lines a notch
      {std::nullopt, -39, 0},                     // too small to scroll a line
      {std::nullopt, -40, 1},  {u"-1", -120, 6},  // a page a notch
      {u"-1", -119, 0},        {u"0", -360, 0},
      {u"5", -240, 10},        {u"7abc", -120, 7},  // conversion stops at the first non-digit
  };
  for (const Case& c : cases) {
    // Each case starts from an empty registry; otherwise the "missing" cases could see a value set
    // by an earlier one.
    win::ClearRegistry();
    if (c.setting) {
      win::SetRegistryValueForTesting(win::HKEY_CURRENT_USER, u"Control Panel\\Desktop",
                                      u"WheelScrollLines", *c.setting);
    }
    // The list goes before its parent frame, and both are rebuilt so that each case starts at
    // position 0. The first pass has no frame yet.
    list.reset();
    if (frame) win::DestroyWindow(frame);
    MakeList(30, Columns({100}), RECT{0, 0, 300, 115});
    list->SetFocus();
    PumpUntilIdle();
    // Thirty rows with a page of 6 allow positions up to 24, so no expected position is cut off by
    // the end of the range.
    ASSERT_EQ(Bar(win::SB_VERT).nPage, 6u);
    Wheel(list->m_hWnd, win::POINT{20, 40}, c.delta);
    PumpUntilIdle();
    EXPECT_EQ(list->GetVScrollPos(), c.expected_pos)
        << (c.setting ? std::string(c.setting->begin(), c.setting->end()) : "missing") << " "
        << c.delta;
    // Up again by the same amount comes back to the top.
    Wheel(list->m_hWnd, win::POINT{20, 40}, -c.delta);
    PumpUntilIdle();
    EXPECT_EQ(list->GetVScrollPos(), 0);
  }
}

TEST_F(GridTest, NavigationKeys) {
  enum Mod { kNone, kShift };
  struct Case {
    const char* name;
    int start;
    int vk;
    Mod mod;
    int row;
    int pos;
  };
  // Ten rows fit, so the last position is 20. The page keys move by one row less than a page: 3 +
  // 9 = 12, which scrolls to 3 so that row 12 is the last in view. From 25 the move would pass the
  // end and stops at 29. Tab steps by rows here, although the grid has two columns.
  const Case cases[] = {
      {"down at the end", 29, win::VK_DOWN, kNone, 29, 20},
      {"up at the top", 0, win::VK_UP, kNone, 0, 0},
      {"down", 4, win::VK_DOWN, kNone, 5, 0},
      {"page down", 3, win::VK_NEXT, kNone, 12, 3},
      {"page down near the end", 25, win::VK_NEXT, kNone, 29, 20},
      {"page up", 5, win::VK_PRIOR, kNone, 0, 0},
      {"home", 20, win::VK_HOME, kNone, 0, 0},
      {"end", 3, win::VK_END, kNone, 29, 20},
      {"end at the end", 29, win::VK_END, kNone, 29, 20},
      {"tab", 3, win::VK_TAB, kNone, 4, 0},
      {"tab at the end", 29, win::VK_TAB, kNone, 29, 20},
      {"shift tab", 3, win::VK_TAB, kShift, 2, 0},
      {"shift tab at the top", 0, win::VK_TAB, kShift, 0, 0},
      {"enter does nothing", 7, win::VK_RETURN, kNone, 7, 0},
  };
  MakeList(30, Columns({100, 100}), RECT{0, 0, 300, 179});
  list->SetFocus();
  PumpUntilIdle();
  ASSERT_EQ(list->GetVisibleRange().row_count, 10);
  for (const Case& c : cases) {
    // Going to row 0 first brings the view back to the top, so the scroll position does not depend
    // on the case before. Left at 20, for example, the view would scroll only up to row 4 for
    // "down", and the expected 0 would fail.
    list->SetCurrentCell({0, 0}, true, true);
    list->SetCurrentCell({0, c.start}, true, true);
    PumpUntilIdle();
    if (c.mod == kShift) win::InjectKey(win::VK_SHIFT, true);
    PressKey(c.vk);
    if (c.mod == kShift) win::InjectKey(win::VK_SHIFT, false);
    PumpUntilIdle();
    EXPECT_EQ(list->GetCurrentCell().row, c.row) << c.name;
    EXPECT_EQ(list->GetVScrollPos(), c.pos) << c.name;
    EXPECT_TRUE(list->IsCurrentSelected()) << c.name;
    // The row ends fully in view.
    EXPECT_TRUE(list->IsCellVisible(list->GetCurrentCell(), false)) << c.name;
  }
}

// The cell area is 35 - 19 = 16 pixels, exactly one row. A page move is one row less than the
// page, which here is zero.
TEST_F(GridTest, PageKeysWithOneVisibleRowDoNotMove) {
  MakeList(30, Columns({100}), RECT{0, 0, 300, 35});
  list->SetFocus();
  list->SetCurrentCell({0, 3}, true, true);
  PumpUntilIdle();
  ASSERT_EQ(list->GetVisibleRange().row_count, 1);
  for (int vk : {win::VK_NEXT, win::VK_PRIOR}) {
    PressKey(vk);
    PumpUntilIdle();
    EXPECT_EQ(list->GetCurrentCell().row, 3);
  }
}

// Left and Right scroll sideways by 8 pixels on every press, through the
// scroll bar's path: the visible range follows, even at the first or last
// column.
TEST_F(GridTest, LeftAndRightScrollByALineStep) {
  MakeList(5, Columns({100, 100, 100, 100}), RECT{0, 0, 300, 200});
  SetWidthsByHand({200, 200, 200, 200});
  list->SetFocus();
  list->SetCurrentCell({3, 0}, true, true);
  PumpUntilIdle();
  // Making column 3 current did not scroll sideways, although it starts at 600 in a client 283
  // wide. The counts below rely on starting from 0.
  ASSERT_EQ(list->GetHScrollPos(), 0);
  PressKey(win::VK_RIGHT);  // already at the last column
  PumpUntilIdle();
  EXPECT_EQ(list->GetCurrentCell().column, 3);
  EXPECT_EQ(list->GetHScrollPos(), 8);
  for (int i = 0; i < 25; ++i) PressKey(win::VK_RIGHT);
  PumpUntilIdle();
  // That makes 26 presses in all, 26 * 8 = 208. Column 0 ends at 200 and is now out of view, and
  // column 1 starts at 200 - 208 = -8.
  EXPECT_EQ(list->GetHScrollPos(), 208);
  EXPECT_EQ(list->GetVisibleRange().first_column, 1);
  EXPECT_EQ(list->GetColumnRect(1).left, -8);
  // One press more than it takes to get back, so the last one meets the left end. The same keys
  // also walk the current column from 3 down to 0.
  for (int i = 0; i < 27; ++i) PressKey(win::VK_LEFT);
  PumpUntilIdle();
  EXPECT_EQ(list->GetHScrollPos(), 0);  // not below 0
  EXPECT_EQ(list->GetVisibleRange().first_column, 0);
  EXPECT_EQ(list->GetCurrentCell().column, 0);
}

TEST_F(GridTest, EnsureVisibleScrollsByWholeRows) {
  struct Case {
    int from_pos;
    int row;
    int pos;
  };
  // Five whole rows of 18 fit into 100 pixels. A row below the view becomes the last whole one, so
  // row 20 needs position 20 - 4 = 16. A row above becomes the first, and a row already in full
  // view moves nothing.
  const Case cases[] = {{0, 5, 1}, {1, 20, 16}, {10, 2, 2}, {0, 3, 0}, {0, 29, 25}};
  MakeList(30, Columns({100}), RECT{0, 0, 300, 119});
  list->SetRowHeight(18);
  PumpUntilIdle();
  ASSERT_EQ(list->GetCellsRect().Height(), 100);
  for (const Case& c : cases) {
    win::SCROLLINFO si;
    si.fMask = win::SIF_POS;
    si.nPos = c.from_pos;
    list->SetScrollInfo(win::SB_VERT, &si);
    // The position was set on the bar directly, not by a scroll message, so the visible range has
    // to be brought up to date before EnsureVisible is asked to work from it.
    list->UpdateVisibleRange();
    list->EnsureVisible({0, c.row}, false);
    EXPECT_EQ(list->GetVScrollPos(), c.pos) << c.row;
    EXPECT_TRUE(list->IsCellVisible({0, c.row}, false)) << c.row;
  }
}

TEST_F(GridTest, CurrentRowAfterReloads) {
  MakeList(30, Columns({100}), RECT{0, 0, 300, 179});
  EXPECT_EQ(list->GetCurrentCell(), (CGridCell{0, 0}));
  EXPECT_FALSE(list->IsCurrentSelected());  // nothing highlighted at first
  list->SetCurrentCell({0, 20}, true, true);
  // The source is refilled before the list is told its new count, so the grid is not given more
  // rows than the source holds.
  source.Fill(25, 1);
  list->SetRowCount(25);
  EXPECT_EQ(list->GetCurrentCell().row, 20);  // the row still exists
  list->SetRowCount(5);
  // Row 20 is gone, and the current row falls back to the first one, not to the nearest that
  // remains.
  EXPECT_EQ(list->GetCurrentCell().row, 0);
  EXPECT_EQ(list->GetVScrollPos(), 0);
  list->SetRowCount(0);
  // With no rows the current cell still reads as column 0, row 0, so it does not prove that a row
  // exists; callers need the row count for that.
  EXPECT_EQ(list->GetCurrentCell(), (CGridCell{0, 0}));
  EXPECT_FALSE(list->IsCurrentSelected());
  // A cell out of range is brought back toward the current one.
  list->SetRowCount(10);
  list->SetCurrentCell({5, 7}, true, false);
  // The grid has a single column, so column 5 becomes 0, while row 7 exists and is kept.
  EXPECT_EQ(list->GetCurrentCell(), (CGridCell{0, 7}));
}

// Column 1 cannot be selected and column 2 is hidden, so only columns 0 and 3 can hold the current
// cell, and a sideways move has to jump over both.
TEST_F(GridTest, MoveCellSkipsCellsThatCannotBeCurrent) {
  MakeList(5, Columns({100, 100, 100, 100}), RECT{0, 0, 400, 200});
  list->GetColumn(1)->SetSelectable(false);
  list->GetColumn(2)->m_bVisible = false;
  EXPECT_EQ(list->MoveCell({0, 2}, GridMove::kRight), (CGridCell{3, 2}));
  EXPECT_EQ(list->MoveCell({3, 2}, GridMove::kLeft), (CGridCell{0, 2}));
  EXPECT_EQ(list->MoveCell({0, 2}, GridMove::kNextRow), (CGridCell{0, 3}));
  // Going to the previous row lands on its last usable column, 3, not on the column the move
  // started from.
  EXPECT_EQ(list->MoveCell({0, 2}, GridMove::kPreviousRow), (CGridCell{3, 1}));
  EXPECT_EQ(list->MoveCell({3, 2}, GridMove::kFirst), (CGridCell{0, 0}));
  EXPECT_EQ(list->MoveCell({0, 2}, GridMove::kLast), (CGridCell{3, 4}));
  // Being valid and being selectable are separate: an unselectable column still has valid cells,
  // while a hidden one has none.
  EXPECT_FALSE(list->IsSelectableCell({1, 0}));
  EXPECT_TRUE(list->IsValidCell({1, 0}));
  EXPECT_FALSE(list->IsValidCell({2, 0}));
}

}  // namespace
}  // namespace vorn::WTL::test
