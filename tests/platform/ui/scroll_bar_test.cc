/*
 * Drives the vertical scroll bar of a child window and checks what it stores, when it shows and
 * which messages it sends. Tests set range, page and position through SetInfo, then read back
 * scroll info, window style and client size. The last reachable position is max - (page - 1), or
 * max without a page, and the bar shows when that lies above min or when it is asked to stay
 * disabled. The shared trace is emptied before a step whose messages are to be compared.
 */
#include "platform/ui/scroll_bar.h"

#include <gtest/gtest.h>

#include "platform/ui/message_queue.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"
#include "tests/platform/ui/trace_window.h"

namespace vorn::win {
namespace {

using testing::MakeTraceWindow;
using testing::TakeTrace;
using Trace = std::vector<std::string>;

class ScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SetUpTraceClasses();
    frame_ = MakeTraceWindow(u"frame", WS_POPUP | WS_VISIBLE, {0, 0, 400, 400});
    // The client edge takes 2 pixels on each side, so the 204-pixel window has a client area of
    // 200 while no bar shows.
    grid_ =
        MakeTraceWindow(u"grid", WS_CHILD | WS_VISIBLE, {0, 0, 204, 204}, frame_, WS_EX_CLIENTEDGE);
    PumpUntilIdle();
    // Drops the messages of creation and first painting, so that a test sees just its own.
    TakeTrace();
  }

  // Fields the mask leaves out are still filled in but have no effect. The result is the position
  // kept after clamping.
  int SetInfo(UINT mask, int min, int max, UINT page, int pos = 0) {
    SCROLLINFO si;
    si.fMask = mask;
    si.nMin = min;
    si.nMax = max;
    si.nPage = page;
    si.nPos = pos;
    return SetScrollInfo(grid_, SB_VERT, &si, 1);
  }

  CScopedWindowSystem system_;
  HWND frame_, grid_;
};

TEST_F(ScrollBarTest, InfoFailsBeforeTheFirstSet) {
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  EXPECT_FALSE(GetScrollInfo(grid_, SB_VERT, &si));
  // Setting the position alone is enough to create the vertical bar's info; the horizontal bar
  // keeps its own and still has none.
  SetInfo(SIF_POS, 0, 0, 0, 0);
  EXPECT_TRUE(GetScrollInfo(grid_, SB_VERT, &si));
  EXPECT_FALSE(GetScrollInfo(grid_, SB_HORZ, &si));
}

TEST_F(ScrollBarTest, VisibilityFollowsRangeAndPage) {
  struct Case {
    const char* name;
    UINT mask;
    int min, max;
    UINT page;
    bool visible;
    UINT disabled;
    UINT stored_page;
  } cases[] = {
      {"25 rows, 12 on a page", SIF_RANGE | SIF_PAGE, 0, 24, 12, true, ESB_ENABLE_BOTH, 12},
      {"everything fits, kept disabled", SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 0, 0, true,
       ESB_DISABLE_BOTH, 0},
      {"everything fits, hidden", SIF_RANGE | SIF_PAGE, 0, 0, 0, false, ESB_ENABLE_BOTH, 0},
      {"page covers the range", SIF_RANGE | SIF_PAGE, 0, 11, 12, false, ESB_ENABLE_BOTH, 12},
      {"page larger than the range is cut", SIF_RANGE | SIF_PAGE, 0, 5, 40, false, ESB_ENABLE_BOTH,
       6},
      {"one position beyond the page", SIF_RANGE | SIF_PAGE, 0, 12, 12, true, ESB_ENABLE_BOTH, 12},
      {"no page", SIF_RANGE | SIF_PAGE, 0, 5, 0, true, ESB_ENABLE_BOTH, 0},
  };
  // The cases share one window, so each starts from the bar state the one before it left. With 0
  // to 12 and a page of 12 the last position is 12 - 11 = 1, so the bar shows; with 0 to 11 it is
  // 0, and the bar hides.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetInfo(c.mask, c.min, c.max, c.page);
    EXPECT_EQ((GetWindowLong(grid_, GWL_STYLE) & static_cast<LONG>(WS_VSCROLL)) != 0, c.visible);
    if (c.visible) {
      EXPECT_EQ(GetScrollBarDisabled(grid_, SB_VERT), c.disabled);
    }
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(grid_, SB_VERT, &si));
    // A page can't exceed the number of positions: 40 on the range 0 to 5 is stored as 6.
    EXPECT_EQ(si.nPage, c.stored_page);
    RECT client;
    GetClientRect(grid_, &client);
    EXPECT_EQ(client.right, 200 - (c.visible ? GetSystemMetrics(SM_CXVSCROLL) : 0));
  }
}

TEST_F(ScrollBarTest, PositionIsClampedToTheLastReachablePosition) {
  // The last reachable position is 24 - (12 - 1) = 13, where the final page ends exactly at 24.
  SetInfo(SIF_RANGE | SIF_PAGE, 0, 24, 12);
  struct Case {
    int asked;
    int kept;
  } cases[] = {{5, 5}, {13, 13}, {14, 13}, {30, 13}, {-3, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetInfo(SIF_POS, 0, 0, 0, c.asked), c.kept) << c.asked;
    EXPECT_EQ(GetScrollPos(grid_, SB_VERT), c.kept);
  }
  // A smaller range pulls the position back too.
  SetInfo(SIF_POS, 0, 0, 0, 13);
  // The mask names just the range, so the page stays 12 despite the 0 passed here, and the limit
  // becomes 15 - 11 = 4.
  SetInfo(SIF_RANGE, 0, 15, 0);
  EXPECT_EQ(GetScrollPos(grid_, SB_VERT), 4);
}

TEST_F(ScrollBarTest, VisibilityChangeSendsTheNewClientSizeAtOnce) {
  std::vector<int> widths;
  testing::Trace().answers["grid"] = [&](HWND, UINT m, WPARAM,
                                         LPARAM lp) -> std::optional<LRESULT> {
    // The low word of WM_SIZE's lParam is the client width: 200 - 17 = 183 once the bar shows.
    if (m == WM_SIZE) widths.push_back(LOWORD(static_cast<uintptr_t>(lp)));
    return std::nullopt;
  };
  SetInfo(SIF_RANGE | SIF_PAGE, 0, 24, 12);
  // Sent inside SetScrollInfo, before it returned.
  EXPECT_EQ(TakeTrace(), (Trace{"grid:WM_SIZE"}));
  EXPECT_EQ(widths, (std::vector<int>{183}));
  SetInfo(SIF_RANGE | SIF_PAGE, 0, 30, 12);  // still needed: no change
  EXPECT_EQ(TakeTrace(), (Trace{}));
  SetInfo(SIF_RANGE | SIF_PAGE, 0, 5, 12);
  EXPECT_EQ(TakeTrace(), (Trace{"grid:WM_SIZE"}));
  EXPECT_EQ(widths, (std::vector<int>{183, 200}));
  PumpUntilIdle();
  // Painting waits for the message loop. The erase comes second because it is sent while WM_PAINT
  // is being handled, and the trace records a message on entry.
  EXPECT_EQ(TakeTrace(), (Trace{"grid:WM_PAINT", "grid:WM_ERASEBKGND"}));
}

TEST_F(ScrollBarTest, EnableReportsChangesAndClicksScroll) {
  SetInfo(SIF_RANGE | SIF_PAGE, 0, 24, 12);
  EXPECT_TRUE(EnableScrollBar(grid_, SB_VERT, ESB_DISABLE_BOTH));
  // Asking for the state the bar already has reports no change.
  EXPECT_FALSE(EnableScrollBar(grid_, SB_VERT, ESB_DISABLE_BOTH));
  RECT window;
  GetWindowRect(grid_, &window);
  const RECT bar = GetScrollBarRect(grid_, SB_VERT);
  // The bar's rectangle is relative to the window's corner, so the window's screen position is
  // added; 3 pixels above the lower end lies in the down arrow.
  const POINT down_arrow{window.left + bar.left + 5, window.top + bar.bottom - 3};
  PumpUntilIdle();
  TakeTrace();
  InjectMouse(MouseAction::kLeftDown, down_arrow, 1);
  InjectMouse(MouseAction::kLeftUp, down_arrow, 1);
  PumpUntilIdle();
  // The bar lies outside the client area, so presses arrive as non-client messages, and a disabled
  // bar turns them into no WM_VSCROLL.
  EXPECT_EQ(TakeTrace(), (Trace{"grid:WM_NCLBUTTONDOWN", "grid:WM_NCLBUTTONUP"}));  // disabled

  EnableScrollBar(grid_, SB_VERT, ESB_ENABLE_BOTH);
  std::vector<int> codes;
  testing::Trace().answers["grid"] = [&](HWND, UINT m, WPARAM wp,
                                         LPARAM) -> std::optional<LRESULT> {
    if (m == WM_VSCROLL) codes.push_back(LOWORD(wp));
    return std::nullopt;
  };
  // Between the thumb and the arrow. The window doesn't move the position on WM_VSCROLL, so the
  // thumb is still at the top for the second click.
  const POINT track_below{down_arrow.x, window.top + bar.bottom - 40};
  InjectMouse(MouseAction::kLeftDown, down_arrow, 2000);
  InjectMouse(MouseAction::kLeftUp, down_arrow, 2000);
  InjectMouse(MouseAction::kLeftDown, track_below, 4000);
  InjectMouse(MouseAction::kLeftUp, track_below, 4000);
  PumpUntilIdle();
  // Each press sends its scroll code and each release ends with SB_ENDSCROLL.
  EXPECT_EQ(codes, (std::vector<int>{SB_LINEDOWN, SB_ENDSCROLL, SB_PAGEDOWN, SB_ENDSCROLL}));
}

}  // namespace
}  // namespace vorn::win
