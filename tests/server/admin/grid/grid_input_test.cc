// Mouse and keyboard through the layer's injection and message pump: the
// title tip, column sizing, header clicks, presses and double clicks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid_fixture.h"
#include "platform/ui/compositor.h"
#include "platform/ui/system_metrics.h"
#include "tests/platform/ui/box_font.h"

namespace vorn::WTL::test {
namespace {

using win::LeftClick;
using win::MoveMouse;
using win::POINT;
using win::PumpUntilIdle;
using win::RECT;

// Title tips and column sizing measure text: box glyphs of fixed advances
// keep their numbers exact.
class GridInputTest : public GridTest {
 protected:
  win::test::CScopedBoxFont box_font_;
  bool TipShown() { return list->GetTitleTip().IsWindowVisible(); }
  RECT TipRect() {
    RECT r;
    list->GetTitleTip().GetWindowRect(&r);
    return r;
  }
  RECT ScreenRect(RECT r) {
    win::MapWindowPoints(list->m_hWnd, win::HWND(), &r);
    return r;
  }
  // Each press comes a second after the last, so none makes a double click.
  void Press(POINT p) {
    tick.Advance(1000);
    win::InjectMouse(win::MouseAction::kLeftDown, win::ClientToScreenPoint(list->m_hWnd, p));
    PumpUntilIdle();
  }
  void Release(POINT p) {
    win::InjectMouse(win::MouseAction::kLeftUp, win::ClientToScreenPoint(list->m_hWnd, p));
    PumpUntilIdle();
  }
  void Move(POINT p) {
    MoveMouse(list->m_hWnd, p);
    PumpUntilIdle();
  }
  // A focused list whose first column (28 pixels) cuts every text off.
  void MakeCutList(int rows) {
    MakeList(rows, Columns({28, 100}), RECT{0, 0, 300, 150});
    SetWidthsByHand({28, 100});
    list->SetFocus();
    PumpUntilIdle();
  }
  // Points at a cut cell of the first column; the tip shows.
  void ShowTip(int row, int dx = 5) {
    const RECT cell = list->GetCellRect({0, row});
    Move(POINT{cell.left + dx, cell.top + 5});
    ASSERT_TRUE(TipShown());
  }
};

// The tip shows when the text plus one blank is wider than the cell less
// 2 pixels: 6-pixel glyphs in an 82-pixel column fit 12 characters.
TEST_F(GridInputTest, TitleTipFitRule) {
  MakeList(3, Columns({82, 100}), RECT{0, 0, 300, 150});
  SetWidthsByHand({82, 100});
  source.m_rows[0].cells = {u"abcdefghijkl", u"x"};
  source.m_rows[1].cells = {u"abcdefghijklm", u"x"};
  source.m_rows[2].cells = {u"", u"x"};
  list->SetFocus();
  PumpUntilIdle();

  const RECT fits = list->GetCellRect({0, 0});
  Move(POINT{fits.left + 10, fits.top + 4});
  EXPECT_FALSE(TipShown());
  const RECT empty = list->GetCellRect({0, 2});
  Move(POINT{empty.left + 10, empty.top + 4});
  EXPECT_FALSE(TipShown());

  const RECT cut = list->GetCellRect({0, 1});
  Move(POINT{cut.left + 10, cut.top + 4});
  ASSERT_TRUE(TipShown());
  const RECT tip = TipRect();
  const RECT cell = ScreenRect(cut);
  EXPECT_EQ(tip.left, cell.left);
  EXPECT_EQ(tip.top, cell.top);
  EXPECT_EQ(tip.bottom, cell.bottom);
  EXPECT_EQ(tip.Width(), 14 * 6);  // the text and one blank
  EXPECT_GT(tip.Width(), cut.Width());
  EXPECT_EQ(win::GetCapture(), list->GetTitleTip().m_hWnd);

  // The screen shows the tip over the grid: its background right of the
  // cell, where the next cell's "x" would otherwise be white.
  const win::CPixelSurface screen = win::CaptureScreen();
  EXPECT_EQ(win::ColorFromPixel(screen.Pixel(tip.right - 3, tip.top + 3)),
            win::GetSysColor(win::COLOR_INFOBK));

  // Up to 2 pixels past the cell's right edge the tip stays; further on it
  // hides and the grid gets the move.
  Move(POINT{cut.right + 1, cut.top + 4});
  EXPECT_TRUE(TipShown());
  Move(POINT{cut.right + 30, cut.top + 4});
  EXPECT_FALSE(TipShown());
}

TEST_F(GridInputTest, ClickOnTheTipReachesTheGrid) {
  MakeCutList(3);
  const RECT cell = list->GetCellRect({0, 2});
  const POINT at{cell.left + 12, cell.top + 6};
  Move(at);
  ASSERT_TRUE(TipShown());
  list->left_presses.clear();
  LeftClick(list->m_hWnd, at);
  PumpUntilIdle();
  EXPECT_FALSE(TipShown());
  ASSERT_EQ(list->left_presses.size(), 1u);
  EXPECT_EQ(list->left_presses[0], at);
  EXPECT_EQ(list->GetCurrentCell(), (CGridCell{0, 2}));
  EXPECT_TRUE(list->IsCurrentSelected());
}

TEST_F(GridInputTest, AltKeysAndScrollingHideTheTip) {
  MakeCutList(30);
  ShowTip(1);
  win::PressKey(win::VK_MENU);
  PumpUntilIdle();
  EXPECT_FALSE(TipShown());
  EXPECT_EQ(win::GetCapture(), win::HWND());

  ShowTip(1, 6);
  list->PostMessage(win::WM_VSCROLL, win::SB_LINEDOWN, 0);
  PumpUntilIdle();
  EXPECT_FALSE(TipShown());

  ShowTip(1, 7);
  win::PressKey(win::VK_DOWN);
  PumpUntilIdle();
  EXPECT_FALSE(TipShown());
}

// Where the tip reaches past the grid, a click on it goes to the window
// below it there: here the frame, as a client message.
int g_frame_presses = 0;
win::LRESULT CountingFrameProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  if (m == win::WM_LBUTTONDOWN) ++g_frame_presses;
  return win::DefWindowProc(h, m, w, l);
}

TEST_F(GridInputTest, ClickOnTheTipOverAnotherWindow) {
  g_frame_presses = 0;
  MakeCutList(3);
  win::SetWindowProc(frame, CountingFrameProc);
  // A narrow grid: the tip of its first column reaches past its right edge.
  list->MoveWindow(0, 0, 60, 150);
  SetWidthsByHand({40});
  source.m_rows[1].cells[0] = u"a text far wider than the grid";
  PumpUntilIdle();
  ShowTip(1);
  RECT tip = TipRect();
  RECT grid;
  list->GetWindowRect(&grid);
  ASSERT_GT(tip.right, grid.right + 4);
  win::InjectMouse(win::MouseAction::kLeftDown, POINT{tip.right - 2, tip.top + 4});
  win::InjectMouse(win::MouseAction::kLeftUp, POINT{tip.right - 2, tip.top + 4});
  PumpUntilIdle();
  EXPECT_FALSE(TipShown());
  EXPECT_EQ(g_frame_presses, 1);
}

TEST_F(GridInputTest, HeaderCaptionTip) {
  MakeList(3, {{u"A rather long caption", 60, 0, kAlignLeft}, {u"B", 100, 0, kAlignLeft}},
           RECT{0, 0, 300, 150});
  SetWidthsByHand({60, 100});
  list->SetFocus();
  PumpUntilIdle();
  Move(POINT{20, 8});
  ASSERT_TRUE(TipShown());
  EXPECT_EQ(TipRect().left, ScreenRect(RECT{0, 0, 1, 1}).left);
  Move(POINT{100, 8});  // "B" fits
  EXPECT_FALSE(TipShown());
}

TEST_F(GridInputTest, DividerGrabZones) {
  struct Case {
    std::vector<int> widths;
    int item;
    int from;  // offsets from the item's right edge, inclusive
    int to;
  };
  const Case cases[] = {
      {{15, 12, 100}, 0, -3, 2},
      {{100, 100, 50}, 0, -7, 4},
      {{8, 8, 100}, 0, -1, 0},
      {{100, 100}, 1, -7, 4},  // the last column reaches 4 to the right
  };
  MakeList(3, Columns({100, 100, 100}), RECT{0, 0, 400, 150});
  for (const Case& c : cases) {
    list.reset();
    win::DestroyWindow(frame);
    MakeList(3, Columns(c.widths), RECT{0, 0, 400, 150});
    SetWidthsByHand(c.widths);
    CGridHeaderItem* item = list->GetHeader().m_items.GetItem(c.item);
    const int edge = item->GetRect().right;
    for (int dx = c.from - 3; dx <= c.to + 3; ++dx) {
      const bool inside = dx >= c.from && dx <= c.to;
      CGridHeaderItem* found = list->HeaderDividerFromPoint(edge + dx, 5);
      EXPECT_EQ(found == item, inside) << c.widths[0] << " dx " << dx;
    }
  }
}

TEST_F(GridInputTest, DraggingADivider) {
  MakeList(3, Columns({100, 100}), RECT{0, 0, 400, 150});
  SetWidthsByHand({100, 100});
  list->SetFocus();
  PumpUntilIdle();
  const win::HCURSOR sizing = win::LoadCursor(win::HINSTANCE(), win::IDC_SIZEWE);

  // A press and release without a move changes nothing.
  Move(POINT{99, 5});
  EXPECT_EQ(win::GetCursor(), sizing);
  Press(POINT{99, 5});
  EXPECT_TRUE(list->IsSizingColumn());
  Release(POINT{99, 5});
  EXPECT_FALSE(list->IsSizingColumn());
  EXPECT_EQ(Widths(), (std::vector<int32_t>{100, 100}));

  // Far left gives the minimum, far right the maximum.
  struct Case {
    int min, max, to_x, expected;
  };
  const Case cases[] = {
      {0, 10000, -300, 0}, {30, 10000, -300, 30}, {0, 250, 2000, 250}, {0, 10000, 150, 152}};
  for (const Case& c : cases) {
    list->m_bSizingColumn = true;  // keep the fit out while the limits change
    list->GetColumn(0)->SetMinWidth(0);
    list->GetColumn(0)->SetMaxWidth(10000);
    list->GetColumn(0)->SetWidth(100);
    list->GetColumn(0)->SetMinWidth(c.min);
    list->GetColumn(0)->SetMaxWidth(c.max);
    list->m_bSizingColumn = false;
    PumpUntilIdle();
    Press(POINT{98, 5});  // the divider keeps its distance to the pointer
    Move(POINT{c.to_x, 60});
    EXPECT_EQ(win::GetCursor(), sizing);  // over the cells too
    Release(POINT{c.to_x, 60});
    EXPECT_EQ(list->GetColumn(0)->m_nWidth, c.expected) << c.to_x;
    EXPECT_EQ(win::GetCapture(), win::HWND());
  }
}

TEST_F(GridInputTest, DoubleClickOnADividerSizesToTheTexts) {
  // Box glyphs are 6 pixels wide: 37 characters measure 222.
  const std::u16string long_text(37, u'w');
  MakeList(3, Columns({100, 100, 100}), RECT{0, 0, 800, 150});
  SetWidthsByHand({100, 100, 100});
  source.m_rows[0].cells = {u"ab", long_text, u""};
  source.m_rows[1].cells = {long_text, u"x", u""};
  source.m_rows[2].cells = {u"a", u"", u""};
  list->GetColumn(1)->SetMaxWidth(200);
  list->GetColumn(2)->SetMinWidth(50);
  list->SetFocus();
  PumpUntilIdle();
  struct Case {
    int column;
    int expected;
  };
  const Case cases[] = {{0, 2 + 222 + 2 + 1}, {1, 200}, {2, 50}};
  for (const Case& c : cases) {
    const int edge = list->GetHeader().m_items.GetItem(c.column)->GetRect().right;
    LeftClick(list->m_hWnd, POINT{edge - 1, 5});
    LeftClick(list->m_hWnd, POINT{edge - 1, 5});
    PumpUntilIdle();
    EXPECT_EQ(list->GetColumn(c.column)->m_nWidth, c.expected) << c.column;
  }
  // Rows scrolled out of view do not count: with the view moved below the
  // long text's row, the second column measures only "x" (2 + 6 + 2 + 1).
  list->SetRowHeight(60);
  list->PostMessage(win::WM_VSCROLL, win::SB_LINEDOWN, 0);
  PumpUntilIdle();
  ASSERT_EQ(list->GetVisibleRange().first_row, 1);
  const int edge1 = list->GetHeader().m_items.GetItem(1)->GetRect().right;
  LeftClick(list->m_hWnd, POINT{edge1 - 1, 5});
  LeftClick(list->m_hWnd, POINT{edge1 - 1, 5});
  PumpUntilIdle();
  EXPECT_EQ(list->GetColumn(1)->m_nWidth, 11);
  // With no visible row the width stays.
  list->SetRowCount(0);
  SetWidthsByHand({120});
  const int edge = list->GetHeader().m_items.GetItem(0)->GetRect().right;
  LeftClick(list->m_hWnd, POINT{edge - 1, 5});
  LeftClick(list->m_hWnd, POINT{edge - 1, 5});
  PumpUntilIdle();
  EXPECT_EQ(list->GetColumn(0)->m_nWidth, 120);
}

TEST_F(GridInputTest, PressesAndClicks) {
  MakeList(5, Columns({100, 100}), RECT{0, 0, 300, 200});
  SetWidthsByHand({100, 100});
  PumpUntilIdle();
  // A click on a row selects it and takes the focus.
  LeftClick(list->m_hWnd, POINT{50, list->GetRowRect(3).top + 4});
  PumpUntilIdle();
  EXPECT_EQ(list->GetCurrentCell().row, 3);
  EXPECT_TRUE(list->IsCurrentSelected());
  EXPECT_TRUE(list->HasFocus());
  // Below the last row: the row stays but loses its highlight; Down goes on
  // from it.
  LeftClick(list->m_hWnd, POINT{50, 190});
  PumpUntilIdle();
  EXPECT_EQ(list->GetCurrentCell().row, 3);
  EXPECT_FALSE(list->IsCurrentSelected());
  win::PressKey(win::VK_DOWN);
  PumpUntilIdle();
  EXPECT_EQ(list->GetCurrentCell().row, 4);
  EXPECT_TRUE(list->IsCurrentSelected());
  // A header click goes to the hook and leaves the row.
  LeftClick(list->m_hWnd, POINT{150, 8});
  PumpUntilIdle();
  EXPECT_EQ(list->header_clicks, (std::vector<int32_t>{1}));
  EXPECT_EQ(list->GetCurrentCell().row, 4);
  // A right press on another row selects it first; on the current row it
  // sends no left press.
  list->left_presses.clear();
  win::RightClick(list->m_hWnd, POINT{50, list->GetRowRect(1).top + 4});
  PumpUntilIdle();
  EXPECT_EQ(list->GetCurrentCell().row, 1);
  EXPECT_EQ(list->left_presses.size(), 1u);
  win::RightClick(list->m_hWnd, POINT{60, list->GetRowRect(1).top + 4});
  PumpUntilIdle();
  EXPECT_EQ(list->left_presses.size(), 1u);
  // A double click on a row makes it current and then tells the list.
  const POINT row2{50, list->GetRowRect(2).top + 4};
  LeftClick(list->m_hWnd, row2);
  LeftClick(list->m_hWnd, row2);
  PumpUntilIdle();
  ASSERT_EQ(list->double_clicks.size(), 1u);
  EXPECT_EQ(list->double_clicks[0], (CGridCell{0, 2}));
}

TEST_F(GridInputTest, HiddenGridDropsPresses) {
  MakeList(5, Columns({100}), RECT{0, 0, 300, 200});
  list->ShowWindow(win::SW_HIDE);
  list->SendMessage(win::WM_LBUTTONDOWN, 0, win::MAKELPARAM(50, 40));
  EXPECT_FALSE(list->IsCurrentSelected());
  EXPECT_FALSE(list->HasFocus());
  EXPECT_EQ(list->SendMessage(win::WM_GETDLGCODE), win::DLGC_WANTARROWS);
  EXPECT_EQ(list->SendMessage(win::WM_ERASEBKGND), 1);
  // A message the grid passes on gets the default procedure's answer.
  list->ShowWindow(win::SW_SHOW);
  const POINT screen = win::ClientToScreenPoint(list->m_hWnd, POINT{50, 40});
  EXPECT_EQ(list->SendMessage(win::WM_NCHITTEST, 0, win::MAKELPARAM(screen.x, screen.y)),
            win::HTCLIENT);
  EXPECT_EQ(list->m_ptHitTest, (POINT{50, 40}));
}

TEST_F(GridInputTest, DestroyingTheListDestroysAShownTip) {
  MakeCutList(3);
  ShowTip(1);
  const win::HWND tip = list->GetTitleTip().m_hWnd;
  list->DestroyWindow();
  EXPECT_FALSE(win::IsWindow(tip));
  EXPECT_EQ(win::GetCapture(), win::HWND());
}

}  // namespace
}  // namespace vorn::WTL::test
