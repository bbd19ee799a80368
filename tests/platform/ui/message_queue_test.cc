/*
 * Checks the order in which the queue hands out posted messages, input, paint and quit, and what
 * default handling does with them. Tests post or invalidate, take messages by hand or with
 * PumpUntilIdle, and compare them with the trace. Paint is not stored like a post: it is made from
 * a window's update region once nothing else waits. The last tests cover threads, where another
 * thread may post to a window but not send to it.
 */
#include "platform/ui/message_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tick.h"
#include "platform/ui/input.h"
#include "platform/ui/window_manager.h"
#include "tests/platform/ui/trace_window.h"

namespace vorn::win {
namespace {

using testing::MakeTraceWindow;
using testing::TakeTrace;
using Trace = std::vector<std::string>;

class MessageQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::SetUpTraceClasses(); }
  CScopedWindowSystem system_;
};

// Two private messages of the kind a window posts to itself.
constexpr UINT kActivatedMessage = WM_APP + 0x3005;
constexpr UINT kLayoutMessage = WM_APP + 0x301D;

// Each case fills the queue, peeks for one message number without removing it, then drains the
// queue in posting order.
TEST_F(MessageQueueTest, PeekWithRangeFilterFindsExactlyTheQueuedMessage) {
  const HWND splitter = MakeTraceWindow(u"splitter", WS_POPUP, {0, 0, 10, 10});
  const HWND other = MakeTraceWindow(u"other", WS_POPUP, {0, 0, 10, 10});
  struct Case {
    const char* name;
    std::vector<std::pair<HWND, UINT>> queued;
    HWND filter;
    bool found;
    HWND found_hwnd;
  } cases[] = {
      {"empty queue", {}, splitter, false, {}},
      {"other messages only",
       {{splitter, WM_USER}, {splitter, kLayoutMessage + 1}},
       splitter,
       false,
       {}},
      {"for another window", {{other, kLayoutMessage}}, splitter, false, {}},
      {"behind others",
       {{splitter, WM_USER}, {other, kLayoutMessage}, {splitter, kLayoutMessage}},
       splitter,
       true,
       splitter},
      {"any window", {{other, kActivatedMessage}, {other, kLayoutMessage}}, HWND(), true, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [hwnd, msg] : c.queued) ASSERT_TRUE(PostMessage(hwnd, msg, 7, 9));
    MSG msg;
    // Equal lower and upper bounds make the range match a single message number.
    EXPECT_EQ(PeekMessage(&msg, c.filter, kLayoutMessage, kLayoutMessage, PM_NOREMOVE) != 0,
              c.found);
    if (c.found) {
      EXPECT_EQ(msg.message, kLayoutMessage);
      EXPECT_EQ(msg.hwnd, c.found_hwnd);
      EXPECT_EQ(msg.wParam, 7u);
    }
    // Nothing was removed: everything queued is still taken in order.
    for (const auto& [hwnd, m] : c.queued) {
      ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
      EXPECT_EQ(msg.hwnd, hwnd);
      EXPECT_EQ(msg.message, m);
    }
    // This also guarantees that the next case starts with an empty queue.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  }
}

TEST_F(MessageQueueTest, RangeFilterSkipsInputWithoutAskingWindows) {
  const HWND w = MakeTraceWindow(u"w", WS_POPUP | WS_VISIBLE, {0, 0, 50, 50});
  PumpUntilIdle();
  testing::Trace().quiet.erase(WM_NCHITTEST);
  testing::Trace().quiet.erase(WM_SETCURSOR);
  TakeTrace();
  MoveMouse(w, {5, 5});
  MSG msg;
  // Turning a pending move into a message needs a hit test and a cursor request, which call into
  // windows. A peek whose range excludes the mouse must leave the move pending without doing
  // either.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, kLayoutMessage, kLayoutMessage, PM_NOREMOVE));
  EXPECT_TRUE(TakeTrace().empty());
  // Nothing is dispatched here, so the two trace entries below come from the peek itself.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(TakeTrace(), (Trace{"w:WM_NCHITTEST", "w:WM_SETCURSOR"}));
}

TEST_F(MessageQueueTest, QuitComesAfterThePostedMessages) {
  const HWND w = MakeTraceWindow(u"w", WS_POPUP, {0, 0, 10, 10});
  PostMessage(w, WM_USER + 1, 0, 0);
  // Quit is requested between two posts but held back until both are taken. GetMessage then
  // returns 0 and the exit code is in wParam.
  PostQuitMessage(3);
  PostMessage(w, WM_USER + 2, 0, 0);
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 1);
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 2);
  EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MessageQueueTest, PostedMessagesDieWithTheirWindow) {
  const HWND w = MakeTraceWindow(u"w", WS_POPUP, {0, 0, 10, 10});
  PostMessage(w, WM_USER, 0, 0);
  // Destroying the window drops what was queued for it, and its old handle no longer accepts
  // posts.
  DestroyWindow(w);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
}

TEST_F(MessageQueueTest, MessageTimeComesFromTheMessageClock) {
  CScopedFakeTick tick(1000);
  const HWND w = MakeTraceWindow(u"w", WS_POPUP, {0, 0, 10, 10});
  PostMessage(w, WM_USER, 0, 0);
  // Time is stamped when a message is posted. Both are taken at 1250, yet the first still reports
  // 1000.
  tick.Advance(250);
  PostMessage(w, WM_USER, 0, 0);
  MSG msg;
  PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
  EXPECT_EQ(GetMessageTime(), 1000u);
  PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
  EXPECT_EQ(GetMessageTime(), 1250u);
}

// The cases share both windows and run in order: drawing switched off in one is still off when the
// next begins, and the last one hides what the one before showed.
TEST_F(MessageQueueTest, PaintOnlyWhenIdleAndVisible) {
  const HWND frame = MakeTraceWindow(u"frame", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  const HWND hidden = MakeTraceWindow(u"hidden", WS_CHILD, {0, 0, 50, 50}, frame);
  PumpUntilIdle();
  TakeTrace();

  struct Case {
    const char* name;
    std::function<void()> act;
    Trace expected;
  } cases[] = {
      {"nothing invalid", [] {}, {}},
      {"hidden window invalidated", [&] { InvalidateRect(hidden, nullptr, 1); }, {}},
      {"posted message first, then the paint",
       [&] {
         // The paint is requested before the post but comes out after it. The trace prints WM_USER
         // by its number, 0x0400.
         InvalidateRect(frame, nullptr, 0);
         PostMessage(frame, WM_USER, 0, 0);
       },
       {"frame:0x0400", "frame:WM_PAINT"}},
      {"erase requested",
       [&] { InvalidateRect(frame, nullptr, 1); },
       {"frame:WM_PAINT", "frame:WM_ERASEBKGND"}},
      {"drawing switched off",
       [&] {
         // What is invalidated while drawing is off is lost and not kept for later: the next case
         // paints without the erase requested here.
         SendMessage(frame, WM_SETREDRAW, 0, 0);
         InvalidateRect(frame, nullptr, 1);
       },
       {"frame:WM_SETREDRAW"}},
      {"drawing on again, then invalidated",
       [&] {
         SendMessage(frame, WM_SETREDRAW, 1, 0);
         InvalidateRect(frame, nullptr, 0);
       },
       {"frame:WM_SETREDRAW", "frame:WM_PAINT"}},
      {"shown: painted whole, with erase; the parent is not repainted",
       [&] { ShowWindow(hidden, SW_SHOW); },
       {"hidden:WM_SHOWWINDOW", "hidden:WM_PAINT", "hidden:WM_ERASEBKGND"}},
      {"hidden again: the parent repaints what the child covered",
       [&] { ShowWindow(hidden, SW_HIDE); },
       {"hidden:WM_SHOWWINDOW", "frame:WM_PAINT", "frame:WM_ERASEBKGND"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    PumpUntilIdle();
    EXPECT_EQ(TakeTrace(), c.expected);
  }
}

TEST_F(MessageQueueTest, BeginPaintGivesTheUpdateRegionAndValidates) {
  const HWND w = MakeTraceWindow(u"w", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  PumpUntilIdle();
  const RECT small{10, 10, 20, 20};
  const RECT tall{50, 40, 60, 200};  // clipped to the client area
  InvalidateRect(w, &small, 0);
  InvalidateRect(w, &tall, 0);
  RECT box;
  // The update rectangle is the box around both parts. The tall one is cut from 200 to 100 at the
  // bottom, so {10,10,20,20} and {50,40,60,100} give {10,10,60,100}.
  EXPECT_TRUE(GetUpdateRect(w, &box, 0));
  EXPECT_EQ(box, (RECT{10, 10, 60, 100}));
  // Removes only the small part, so the paint below covers the clipped tall one alone.
  ValidateRect(w, &small);
  PAINTSTRUCT ps;
  // BeginPaint validates the region it reports, which is why no update rectangle and no WM_PAINT
  // remain afterwards.
  BeginPaint(w, &ps);
  EXPECT_EQ(ps.rcPaint, (RECT{50, 40, 60, 100}));
  EXPECT_FALSE(ps.fErase);
  EndPaint(w, &ps);
  EXPECT_FALSE(GetUpdateRect(w, &box, 0));
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

// Win32 keeps making WM_PAINT until the region is validated. Here one delivery is enough even if
// the handler ignores it; otherwise PumpUntilIdle would never become idle.
TEST_F(MessageQueueTest, AnIgnoredPaintDoesNotComeBack) {
  const HWND w = MakeTraceWindow(u"w", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  testing::Trace().answers["w"] = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_PAINT) return 0;  // no BeginPaint
    return std::nullopt;
  };
  TakeTrace();
  // The count of 1 is the single paint from creating the window visible.
  EXPECT_EQ(PumpUntilIdle(), 1);
  EXPECT_EQ(TakeTrace(), (Trace{"w:WM_PAINT"}));
  RECT box;
  EXPECT_FALSE(GetUpdateRect(w, &box, 0));
}

TEST_F(MessageQueueTest, ParentWithoutClipChildrenInvalidatesChildren) {
  struct Case {
    DWORD parent_style;
    bool child_painted;
  } cases[] = {{WS_POPUP | WS_VISIBLE, true}, {WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, false}};
  for (const Case& c : cases) {
    const HWND parent = MakeTraceWindow(u"parent", c.parent_style, {0, 0, 100, 100});
    const HWND child = MakeTraceWindow(u"child", WS_CHILD | WS_VISIBLE, {10, 10, 30, 30}, parent);
    PumpUntilIdle();
    const RECT corner{0, 0, 20, 20};
    // The corner and the child share {10,10,20,20} in the parent. Less the child's origin (10,10),
    // that is {0,0,10,10} in the child, provided the parent does not clip its children.
    InvalidateRect(parent, &corner, 0);
    RECT box;
    EXPECT_EQ(GetUpdateRect(child, &box, 0) != 0, c.child_painted);
    if (c.child_painted) {
      EXPECT_EQ(box, (RECT{0, 0, 10, 10}));
    }
    // The child goes with its parent, so the next case starts without either.
    DestroyWindow(parent);
  }
}

// Compares a class without redraw styles, where only newly uncovered area becomes invalid, with
// one where a size change in either direction invalidates the whole client area.
TEST_F(MessageQueueTest, RedrawOnResizeByClassStyle) {
  WNDCLASSEX wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = testing::TraceProc;
  wc.lpszClassName = u"Redraw";
  RegisterClassEx(wc);
  struct Case {
    const char16_t* cls;
    RECT to;  // new size at the same place
    RECT update;
  } cases[] = {
      {testing::kTraceClass, {0, 0, 150, 100}, {100, 0, 150, 100}},  // only the new strip
      {testing::kTraceClass, {0, 0, 80, 120}, {0, 100, 80, 120}},
      {testing::kTraceClass, {0, 0, 80, 90}, {0, 0, 0, 0}},  // smaller: nothing new
      {u"Redraw", {0, 0, 150, 100}, {0, 0, 150, 100}},
      {u"Redraw", {0, 0, 80, 90}, {0, 0, 80, 90}},
  };
  for (const Case& c : cases) {
    const HWND w = CreateWindowEx(0, c.cls, u"w", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr);
    PumpUntilIdle();
    // Each window starts at 100 by 100. Growing to 150 by 100 uncovers x from 100 to 150; going to
    // 80 by 120 uncovers y from 100 to 120 across the new width of 80.
    MoveWindow(w, 0, 0, c.to.right, c.to.bottom, 1);
    RECT box;
    // The result is not checked because a case may have nothing to update; the rectangle is then
    // all zeros, as the table expects.
    GetUpdateRect(w, &box, 0);
    EXPECT_EQ(box, c.update);
    MoveWindow(w, 0, 0, c.to.right, c.to.bottom, 1);  // no change: nothing more
    RECT again;
    // No pump ran in between, so the first update is still pending and must come back unchanged.
    GetUpdateRect(w, &again, 0);
    EXPECT_EQ(again, c.update);
    DestroyWindow(w);
  }
}

// An unhandled right-button release becomes WM_CONTEXTMENU, which default handling passes from the
// grid to the view and on to the frame.
TEST_F(MessageQueueTest, RightButtonUpGivesContextMenuUpTheParentChain) {
  const HWND frame = MakeTraceWindow(u"frame", WS_POPUP | WS_VISIBLE, {100, 100, 400, 400});
  const HWND view = MakeTraceWindow(u"view", WS_CHILD | WS_VISIBLE, {0, 0, 200, 200}, frame);
  const HWND grid = MakeTraceWindow(u"grid", WS_CHILD | WS_VISIBLE, {10, 10, 110, 110}, view);
  PumpUntilIdle();
  WPARAM seen_wp = 0;
  LPARAM seen_lp = 0;
  testing::Trace().answers["frame"] = [&](HWND, UINT m, WPARAM wp,
                                          LPARAM lp) -> std::optional<LRESULT> {
    if (m == WM_CONTEXTMENU) {
      seen_wp = wp;
      seen_lp = lp;
    }
    return std::nullopt;
  };
  // Keeps mouse moves out of the trace, so the lists below hold only the button and menu messages.
  testing::Trace().quiet.insert(WM_MOUSEMOVE);
  TakeTrace();
  RightClick(grid, {5, 6});
  PumpUntilIdle();
  EXPECT_EQ(TakeTrace(), (Trace{"grid:WM_RBUTTONDOWN", "grid:WM_RBUTTONUP", "grid:WM_CONTEXTMENU",
                                "view:WM_CONTEXTMENU", "frame:WM_CONTEXTMENU"}));
  // The window in wParam stays the one clicked however far the message climbs. The point is in
  // screen coordinates: 100 for the frame, 10 for the grid and 5 for the click give x = 115.
  EXPECT_EQ(seen_wp, ToWParam(grid));
  EXPECT_EQ(GET_X_LPARAM(seen_lp), 100 + 10 + 5);
  EXPECT_EQ(GET_Y_LPARAM(seen_lp), 100 + 10 + 6);

  // A window that handles the menu itself keeps it.
  testing::Trace().answers["view"] = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_CONTEXTMENU) return 0;
    return std::nullopt;
  };
  RightClick(grid, {5, 6});
  PumpUntilIdle();
  EXPECT_EQ(TakeTrace(), (Trace{"grid:WM_RBUTTONDOWN", "grid:WM_RBUTTONUP", "grid:WM_CONTEXTMENU",
                                "view:WM_CONTEXTMENU"}));
}

TEST_F(MessageQueueTest, DefaultHandlingOfCloseTextAndWheel) {
  const HWND frame = MakeTraceWindow(u"frame", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  const HWND child = MakeTraceWindow(u"child", WS_CHILD | WS_VISIBLE, {0, 0, 50, 50}, frame);
  SetFocus(child);
  PumpUntilIdle();
  TakeTrace();
  // Neither window handles the wheel, so default handling passes it from the child to its parent.
  Wheel(child, {1, 1}, -WHEEL_DELTA);
  PumpUntilIdle();
  EXPECT_EQ(TakeTrace(), (Trace{"child:WM_MOUSEWHEEL", "frame:WM_MOUSEWHEEL"}));
  EXPECT_EQ(SendMessage(frame, WM_GETFONT, 0, 0), 0);
  // Default handling of WM_CLOSE destroys the window, and its child with it.
  SendMessage(frame, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(frame));
  EXPECT_FALSE(IsWindow(child));
}

// The poster and the loop run at the same time, so GetMessage may find the queue empty and block.
// A missed wake-up would show as a hang, a lost or swapped post in the count or the order.
TEST_F(MessageQueueTest, ThreadPostsWakeABlockedLoop) {
  const HWND w = MakeTraceWindow(u"w", WS_POPUP, {0, 0, 10, 10});
  testing::Trace().quiet.insert(WM_USER);
  constexpr int kPosts = 2000;
  std::thread poster([w] {
    for (int i = 0; i < kPosts; ++i) PostMessage(w, WM_USER, static_cast<WPARAM>(i), 0);
    PostQuitMessage(7);
  });
  int count = 0;
  bool in_order = true;
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    if (msg.message == WM_USER) {
      // The next expected wParam equals the number already received, because the poster numbers
      // its messages from 0.
      in_order = in_order && msg.wParam == static_cast<WPARAM>(count);
      ++count;
    }
    DispatchMessage(&msg);
  }
  // The loop ends on the quit message, the poster's last act, so the join has little left to wait
  // for.
  poster.join();
  EXPECT_EQ(count, kPosts);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(msg.wParam, 7u);
}

// Uses no fixture because the window system must be created inside the death statement, in the
// child process whose thread breaks the rule.
TEST(WindowThreadDeathTest, OtherThreadsMayOnlyPost) {
  // This style runs the test binary anew for the child instead of continuing from a bare fork,
  // which is the suitable choice when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CScopedWindowSystem system;
        testing::SetUpTraceClasses();
        const HWND w = MakeTraceWindow(u"w", WS_POPUP, {0, 0, 10, 10});
        std::thread other([w] {
          PostMessage(w, WM_USER, 0, 0);  // allowed
          SendMessage(w, WM_USER, 0, 0);  // not allowed
        });
        other.join();
      },
      "off the window thread");
}

TEST_F(MessageQueueTest, FilteredGetMessageWaitsForAMatchingPost) {
  const HWND mine = MakeTraceWindow(u"mine", WS_POPUP, {0, 0, 10, 10});
  const HWND other = MakeTraceWindow(u"other", WS_POPUP, {0, 0, 10, 10});
  PostMessage(other, WM_USER, 0, 0);  // waits, but not for this filter
  std::thread poster([mine] { PostMessage(mine, WM_USER + 1, 0, 0); });
  MSG msg;
  // The waiting message for the other window must not end this call. It works whether the post
  // arrives before or during the wait.
  ASSERT_TRUE(GetMessage(&msg, mine, 0, 0));
  poster.join();
  EXPECT_EQ(msg.hwnd, mine);
  EXPECT_EQ(msg.message, WM_USER + 1);
  // The skipped message was neither lost nor changed by the filtered wait.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, other);
}

}  // namespace
}  // namespace vorn::win
