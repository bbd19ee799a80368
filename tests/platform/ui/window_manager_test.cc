/*
 * Checks how windows are created, placed, stacked, shown and destroyed, mainly by the order of the
 * messages they receive. The trace window class records each message that isn't marked quiet under
 * the window's name, and a test may install an answer that replaces the default handling or just
 * observes it. TakeTrace returns the record and empties it, so it is also called to drop messages
 * from the setup. The trace is shared by the process and is reset before each test.
 */
#include "platform/ui/window_manager.h"

#include <gtest/gtest.h>

#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/system_metrics.h"
#include "tests/platform/ui/trace_window.h"

namespace vorn::win {
namespace {

using testing::MakeTraceWindow;
using testing::TakeTrace;
using Trace = std::vector<std::string>;

class WindowManagerTest : public ::testing::Test {
 protected:
  // Runs after system_ has been constructed, so the window system exists when the classes are
  // registered.
  void SetUp() override { testing::SetUpTraceClasses(); }
  CScopedWindowSystem system_;
};

TEST_F(WindowManagerTest, CreateOrderForHiddenAndVisibleWindows) {
  const HWND frame = MakeTraceWindow(u"frame", WS_POPUP, {10, 20, 210, 120});
  ASSERT_TRUE(frame);
  const HWND child = MakeTraceWindow(u"child", WS_CHILD | WS_VISIBLE, {5, 5, 55, 25}, frame);
  ASSERT_TRUE(child);
  // The hidden frame gets no WM_SHOWWINDOW, while the child gets one for its own WS_VISIBLE
  // although its parent is hidden.
  EXPECT_EQ(TakeTrace(), (Trace{"frame:WM_NCCREATE", "frame:WM_CREATE", "frame:WM_SIZE",
                                "frame:WM_MOVE", "child:WM_NCCREATE", "child:WM_CREATE",
                                "child:WM_SIZE", "child:WM_MOVE", "child:WM_SHOWWINDOW"}));
  // A visible top-level window is activated and takes the focus.
  const HWND top = MakeTraceWindow(u"top", WS_POPUP | WS_VISIBLE, {0, 0, 50, 50});
  EXPECT_EQ(TakeTrace(), (Trace{"top:WM_NCCREATE", "top:WM_CREATE", "top:WM_SIZE", "top:WM_MOVE",
                                "top:WM_SHOWWINDOW", "top:WM_NCACTIVATE", "top:WM_ACTIVATE",
                                "top:WM_SETFOCUS"}));
  EXPECT_EQ(GetActiveWindow(), top);
  EXPECT_EQ(GetFocus(), top);
  EXPECT_EQ(GetWindowTextString(child), u"child");
}

TEST_F(WindowManagerTest, FailedCreation) {
  // Refusing WM_NCCREATE ends the window before WM_CREATE, so no WM_DESTROY follows. After -1 from
  // WM_CREATE the window gets both destroy messages.
  struct Case {
    const char* name;
    UINT message;
    LRESULT answer;
    Trace expected;
  } cases[] = {
      {"WM_NCCREATE refused", WM_NCCREATE, 0, {"w:WM_NCCREATE", "w:WM_NCDESTROY"}},
      {"WM_CREATE -1",
       WM_CREATE,
       -1,
       {"w:WM_NCCREATE", "w:WM_CREATE", "w:WM_DESTROY", "w:WM_NCDESTROY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace window learns its name in WM_NCCREATE before looking for an answer, so an answer
    // installed under the name works from the first message on.
    testing::Trace().answers["w"] = [&c](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (m == c.message) return c.answer;
      return std::nullopt;
    };
    EXPECT_FALSE(MakeTraceWindow(u"w", WS_POPUP, {0, 0, 10, 10}));
    EXPECT_EQ(TakeTrace(), c.expected);
    // The failed window must not stay behind in the list of top-level windows.
    EXPECT_TRUE(GetChildWindows(nullptr).empty());
  }
}

TEST_F(WindowManagerTest, DestroyOrderDropsCaptureFocusAndActivation) {
  const HWND frame = MakeTraceWindow(u"frame", WS_POPUP, {0, 0, 300, 200});
  const HWND a = MakeTraceWindow(u"a", WS_CHILD | WS_VISIBLE, {0, 0, 100, 100}, frame);
  const HWND b = MakeTraceWindow(u"b", WS_CHILD | WS_VISIBLE, {0, 0, 50, 50}, a);
  const HWND c = MakeTraceWindow(u"c", WS_CHILD | WS_VISIBLE, {100, 0, 200, 100}, frame);
  // A popup can't be owned by a child window, so the owner becomes the top-level window that
  // contains c.
  const HWND popup = MakeTraceWindow(u"popup", WS_POPUP, {0, 0, 20, 20}, c);  // owner: frame
  ASSERT_TRUE(popup);
  EXPECT_EQ(GetWindow(popup, GW_OWNER), frame);
  // Focus in a child also activates its top-level window, which is why the frame gets deactivation
  // messages below.
  SetFocus(b);
  SetCapture(a);
  TakeTrace();

  EXPECT_TRUE(DestroyWindow(frame));
  // Owned popups go first. Capture, focus and activation are then given up while their windows
  // still exist. WM_DESTROY runs from parent to children, with c before a because c was created
  // later and lies on top; WM_NCDESTROY reaches children before their parent, so b precedes a and
  // the frame comes last.
  EXPECT_EQ(TakeTrace(),
            (Trace{"popup:WM_DESTROY", "popup:WM_NCDESTROY", "a:WM_CAPTURECHANGED",
                   "b:WM_KILLFOCUS", "frame:WM_NCACTIVATE", "frame:WM_ACTIVATE", "frame:WM_DESTROY",
                   "c:WM_DESTROY", "a:WM_DESTROY", "b:WM_DESTROY", "c:WM_NCDESTROY",
                   "b:WM_NCDESTROY", "a:WM_NCDESTROY", "frame:WM_NCDESTROY"}));
  for (HWND h : {frame, a, b, c, popup}) EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(GetFocus());
  EXPECT_FALSE(GetCapture());
  EXPECT_FALSE(GetActiveWindow());
  // Handles are never handed out again.
  const HWND next = MakeTraceWindow(u"next", WS_POPUP, {0, 0, 10, 10});
  // A handle kept past its window's end therefore can't come to mean a newer window, and
  // destroying it again just fails.
  for (HWND h : {frame, a, b, c, popup}) EXPECT_NE(next, h);
  EXPECT_FALSE(DestroyWindow(frame));
}

TEST_F(WindowManagerTest, ChildrenDestroyedFromWmDestroyAreNotDestroyedTwice) {
  const HWND parent = MakeTraceWindow(u"parent", WS_POPUP, {0, 0, 100, 100});
  const HWND pane = MakeTraceWindow(u"pane", WS_CHILD, {0, 0, 50, 50}, parent);
  testing::Trace().answers["parent"] = [pane](HWND, UINT m, WPARAM,
                                              LPARAM) -> std::optional<LRESULT> {
    // Destroys the child while the parent's own destruction is under way. The nullopt below lets
    // default handling go on.
    if (m == WM_DESTROY && IsWindow(pane)) DestroyWindow(pane);
    return std::nullopt;
  };
  TakeTrace();
  DestroyWindow(parent);
  // The pane's messages are nested inside the parent's and appear once, although the parent would
  // otherwise destroy its children itself.
  EXPECT_EQ(TakeTrace(), (Trace{"parent:WM_DESTROY", "pane:WM_DESTROY", "pane:WM_NCDESTROY",
                                "parent:WM_NCDESTROY"}));
}

TEST_F(WindowManagerTest, NonClientLayout) {
  // The frame is taken off first, then the bars: with the client edge and both bars, the right
  // side is 100 - 2 - 17 = 81 and the bottom 60 - 2 - 17 = 41. A caption has a 3-pixel frame and
  // 19 pixels of title, so its client area starts at y = 22.
  struct Case {
    const char* name;
    DWORD style;
    DWORD ex_style;
    RECT client;  // in window coordinates, for a 100 x 60 window
  } cases[] = {
      {"plain child", WS_CHILD, 0, {0, 0, 100, 60}},
      {"border", WS_CHILD | WS_BORDER, 0, {1, 1, 99, 59}},
      {"client edge", WS_CHILD, WS_EX_CLIENTEDGE, {2, 2, 98, 58}},
      {"border and client edge", WS_CHILD | WS_BORDER, WS_EX_CLIENTEDGE, {3, 3, 97, 57}},
      {"vertical bar", WS_CHILD | WS_VSCROLL, 0, {0, 0, 83, 60}},
      {"both bars and edge", WS_CHILD | WS_VSCROLL | WS_HSCROLL, WS_EX_CLIENTEDGE, {2, 2, 81, 41}},
      {"caption", WS_POPUP | WS_CAPTION, 0, {3, 22, 97, 57}},
      {"thick frame", WS_POPUP | WS_THICKFRAME, 0, {4, 4, 96, 56}},
      {"too small for its bars", WS_CHILD | WS_VSCROLL, 0, {0, 0, 83, 60}},
  };
  const HWND parent = MakeTraceWindow(u"parent", WS_POPUP, {0, 0, 400, 400});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HWND w =
        CreateWindowEx(c.ex_style, testing::kTraceClass, u"w", c.style, 10, 20, 100, 60, parent);
    ASSERT_TRUE(w);
    EXPECT_EQ(GetClientAreaInWindow(w), c.client);
    RECT client;
    GetClientRect(w, &client);
    // GetClientRect gives the same area in client coordinates, which start at 0, 0.
    EXPECT_EQ(client, (RECT{0, 0, c.client.Width(), c.client.Height()}));
    // AdjustWindowRectEx is the inverse, without the scroll bars.
    RECT adjusted{0, 0, 50, 30};
    AdjustWindowRectEx(&adjusted, c.style, 0, c.ex_style);
    const int bars_x = (c.style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    const int bars_y = (c.style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0;
    // What adjusting adds must equal what the frame takes away. With both bars and the edge, 100 -
    // 79 - 17 = 4, the 2 pixels of edge on either side.
    EXPECT_EQ(adjusted.Width() - 50, 100 - c.client.Width() - bars_x);
    EXPECT_EQ(adjusted.Height() - 30, 60 - c.client.Height() - bars_y);
    DestroyWindow(w);
  }
}

TEST_F(WindowManagerTest, CoordinateMapping) {
  const HWND frame = CreateWindowEx(0, testing::kTraceClass, u"frame", WS_POPUP | WS_BORDER, 100,
                                    50, 300, 200, nullptr);
  const HWND child = CreateWindowEx(WS_EX_CLIENTEDGE, testing::kTraceClass, u"child",
                                    WS_CHILD | WS_VISIBLE, 10, 20, 100, 100, frame);
  POINT p{0, 0};
  // A client origin is the window's position plus its frame: 1 pixel of border for the frame
  // window and 2 of client edge for the child. Going back to the frame's client area leaves (113 -
  // 101, 73 - 51) = (12, 22).
  ClientToScreen(child, &p);
  EXPECT_EQ(p, (POINT{100 + 1 + 10 + 2, 50 + 1 + 20 + 2}));
  ScreenToClient(frame, &p);
  EXPECT_EQ(p, (POINT{12, 22}));
  POINT q{5, 5};
  MapWindowPoints(child, frame, &q, 1);
  EXPECT_EQ(q, (POINT{17, 27}));
  RECT r;
  GetWindowRect(child, &r);
  // The window rectangle includes the client edge, so it starts 2 pixels before the child's client
  // origin at (113, 73).
  EXPECT_EQ(r, (RECT{111, 71, 211, 171}));
}

TEST_F(WindowManagerTest, WindowFromPointAsksHitTestsAndPassesTransparentHits) {
  const HWND frame = MakeTraceWindow(u"frame", WS_POPUP | WS_VISIBLE, {0, 0, 300, 200});
  const HWND below = MakeTraceWindow(u"below", WS_CHILD | WS_VISIBLE, {0, 0, 100, 100}, frame);
  const HWND glass = MakeTraceWindow(u"glass", WS_CHILD | WS_VISIBLE, {0, 0, 100, 100}, frame);
  const HWND hidden = MakeTraceWindow(u"hidden", WS_CHILD, {200, 0, 300, 100}, frame);
  const HWND off =
      MakeTraceWindow(u"off", WS_CHILD | WS_VISIBLE | WS_DISABLED, {100, 100, 200, 200}, frame);
  ASSERT_TRUE(hidden && off);
  EXPECT_EQ(GetTopWindow(frame), off);  // created last: on top
  EXPECT_EQ(WindowFromPoint({50, 50}), glass);
  // Hit testing asks the window itself by message, so an answer can change the result.
  // HTTRANSPARENT sends the search on to the sibling underneath.
  testing::Trace().answers["glass"] = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_NCHITTEST) return HTTRANSPARENT;
    return std::nullopt;
  };
  EXPECT_EQ(WindowFromPoint({50, 50}), below);
  EXPECT_EQ(WindowFromPoint({250, 50}), frame);    // hidden child skipped
  EXPECT_EQ(WindowFromPoint({150, 150}), frame);   // disabled child: its parent answers
  EXPECT_EQ(WindowFromPoint({400, 400}), HWND());  // nothing there
}

TEST_F(WindowManagerTest, ZOrderAndTopmostBand) {
  const HWND a = MakeTraceWindow(u"a", WS_POPUP, {0, 0, 10, 10});
  const HWND tip = MakeTraceWindow(u"tip", WS_POPUP, {0, 0, 10, 10}, nullptr, WS_EX_TOPMOST);
  const HWND b = MakeTraceWindow(u"b", WS_POPUP, {0, 0, 10, 10});
  // Listed from top to bottom. A new window goes to the top of its band, and b, though newer,
  // stays below the topmost tip.
  EXPECT_EQ(GetChildWindows(nullptr), (std::vector<HWND>{tip, b, a}));
  // HWND_TOP raises a within its own band, above b but not above tip.
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetChildWindows(nullptr), (std::vector<HWND>{tip, a, b}));
  // Leaving the topmost band puts tip at the top of the normal one, so it is still above a once b
  // has moved up.
  SetWindowPos(tip, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(b, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetChildWindows(nullptr), (std::vector<HWND>{b, tip, a}));
  SetWindowPos(tip, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetChildWindows(nullptr), (std::vector<HWND>{b, a, tip}));
  // Next means further down the order and previous further up.
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), tip);
  EXPECT_EQ(GetWindow(a, GW_HWNDPREV), b);
}

TEST_F(WindowManagerTest, SetWindowPosShowsWithoutActivating) {
  const HWND owner = MakeTraceWindow(u"owner", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  const HWND tip = MakeTraceWindow(u"tip", WS_POPUP, {0, 0, 10, 10}, owner, WS_EX_TOOLWINDOW);
  TakeTrace();
  // The four numbers are position and size, so the window ends at (20 + 40, 30 + 10).
  SetWindowPos(tip, HWND_TOPMOST, 20, 30, 40, 10, 0x54);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(GetActiveWindow(), owner);
  EXPECT_EQ(GetFocus(), owner);
  // Position and size of 0x54 (no z-order change asked) still apply.
  RECT r;
  GetWindowRect(tip, &r);
  EXPECT_EQ(r, (RECT{20, 30, 60, 40}));
  // Showing it this way adds no WM_SHOWWINDOW, and the owner gets no message about activation or
  // focus.
  EXPECT_EQ(TakeTrace(), (Trace{"tip:WM_SIZE", "tip:WM_MOVE"}));
  ShowWindow(tip, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(WindowManagerTest, MoveWindowSendsSizeAndMoveOnlyForChanges) {
  const HWND parent = MakeTraceWindow(u"parent", WS_POPUP, {0, 0, 300, 300});
  const HWND w = MakeTraceWindow(u"w", WS_CHILD, {0, 0, 100, 100}, parent);
  // The moves build on each other, so each expected trace compares with the rectangle before it.
  // The third keeps the position and widens from 100 to 110, hence WM_SIZE alone.
  struct Case {
    RECT to;
    Trace expected;
  } cases[] = {
      {{0, 0, 100, 100}, {}},
      {{10, 0, 110, 100}, {"w:WM_MOVE"}},
      {{10, 0, 120, 100}, {"w:WM_SIZE"}},
      {{0, 5, 50, 50}, {"w:WM_SIZE", "w:WM_MOVE"}},
  };
  TakeTrace();
  for (const Case& c : cases) {
    MoveWindow(w, c.to.left, c.to.top, c.to.Width(), c.to.Height(), 1);
    EXPECT_EQ(TakeTrace(), c.expected);
  }
}

TEST_F(WindowManagerTest, MinimisedWindowHasAnEmptyClientArea) {
  const HWND frame =
      MakeTraceWindow(u"frame", WS_POPUP | WS_VISIBLE | WS_CAPTION, {0, 0, 200, 100});
  std::vector<std::pair<WPARAM, LPARAM>> sizes;
  // Installed after creation, so the list starts with the minimising and not with the window's
  // first WM_SIZE.
  testing::Trace().answers["frame"] = [&](HWND, UINT m, WPARAM wp,
                                          LPARAM lp) -> std::optional<LRESULT> {
    if (m == WM_SIZE) sizes.emplace_back(wp, lp);
    return std::nullopt;
  };
  ShowWindow(frame, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(frame));
  RECT client;
  GetClientRect(frame, &client);
  EXPECT_TRUE(IsRectEmpty(&client));
  ShowWindow(frame, SW_RESTORE);
  EXPECT_FALSE(IsIconic(frame));
  GetClientRect(frame, &client);
  // The caption frame takes 3 pixels left, right and below and 22 above: 200 - 6 = 194 and 100 -
  // 25 = 75.
  EXPECT_EQ(client, (RECT{0, 0, 194, 75}));
  EXPECT_EQ(sizes, (std::vector<std::pair<WPARAM, LPARAM>>{{SIZE_MINIMIZED, 0},
                                                           {SIZE_RESTORED, MAKELPARAM(194, 75)}}));
}

TEST_F(WindowManagerTest, TextAndStyles) {
  const HWND w = MakeTraceWindow(u"start", WS_POPUP, {0, 0, 10, 10});
  SetWindowText(w, u"数据 1");
  EXPECT_EQ(GetWindowTextString(w), u"数据 1");
  char16_t small[3];
  // Three units hold two characters and the terminator; the result counts the characters without
  // it.
  EXPECT_EQ(GetWindowText(w, small, 3), 2);
  EXPECT_EQ(std::u16string(small), u"数据");
  // Styles travel as signed LONG, and WS_POPUP is the top bit, so the value is cast here and cast
  // back for the comparison.
  SetWindowLong(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_BORDER | WS_VISIBLE));
  // The visible bit is ShowWindow's, not the style setter's.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(w, GWL_STYLE)), WS_POPUP | WS_BORDER);
  // The result tells whether the window was disabled before the call: no the first time, yes the
  // second.
  EXPECT_FALSE(EnableWindow(w, 0));
  EXPECT_TRUE(EnableWindow(w, 1));
  EXPECT_TRUE(IsWindowEnabled(w));
}

}  // namespace
}  // namespace vorn::win
