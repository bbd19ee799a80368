/*
 * Checks how injected mouse and keyboard input becomes window messages: which window gets them, in
 * what order and with what parameters. Input waits after injection until a pump takes it, so a
 * test injects first, pumps next and compares last. Results come from two places: the list
 * PumpWithPoints builds from the queue, and the shared trace the windows fill as they handle
 * messages. Reading the trace empties it, so tests call TakeTrace just before the step they
 * measure. Callbacks stored under a window's name see its messages, and nullopt lets default
 * handling go on.
 */
#include "platform/ui/input.h"

#include <gtest/gtest.h>

#include "platform/tick.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window_manager.h"
#include "tests/platform/ui/trace_window.h"

namespace vorn::win {
namespace {

using testing::MakeTraceWindow;
using testing::TakeTrace;
using Trace = std::vector<std::string>;

class InputTest : public ::testing::Test {
 protected:
  // The frame sits at screen (100,100), and 50 pixels lie between a and b, so a point in one is
  // outside the other. Only a gets the class with double clicks. The pump and the discarded trace
  // at the end remove what creation and first painting left behind.
  void SetUp() override {
    testing::SetUpTraceClasses();
    frame_ = MakeTraceWindow(u"frame", WS_POPUP | WS_VISIBLE, {100, 100, 400, 300});
    a_ = MakeTraceWindow(u"a", WS_CHILD | WS_VISIBLE, {0, 0, 100, 100}, frame_, 0,
                         testing::kTraceDblClass);
    b_ = MakeTraceWindow(u"b", WS_CHILD | WS_VISIBLE, {150, 0, 250, 100}, frame_);
    PumpUntilIdle();
    TakeTrace();
  }

  // The messages of a pump with their points, "a:WM_LBUTTONDOWN(3,4)".
  Trace PumpWithPoints() {
    Trace out;
    MSG msg;
    // Messages outside the mouse range are dispatched too but not listed; they can be seen only
    // through the trace.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) {
        // The GET_X and GET_Y macros sign-extend the 16-bit halves, so points left of or above a
        // capturing window read as negative numbers.
        out.push_back(testing::NameOf(msg.hwnd) + ":" + MessageName(msg.message) + "(" +
                      std::to_string(GET_X_LPARAM(msg.lParam)) + "," +
                      std::to_string(GET_Y_LPARAM(msg.lParam)) + ")");
      }
      DispatchMessage(&msg);
    }
    return out;
  }

  // Members are built before SetUp runs, so the window system exists when the first window is
  // made. It is declared ahead of the fake tick and is therefore destroyed after it.
  CScopedWindowSystem system_;
  CScopedFakeTick tick_{5000};
  HWND frame_, a_, b_;
};

TEST_F(InputTest, CaptureTakesTheMouseAndHearsOfItsLoss) {
  SetCapture(a_);
  // b starts 150 pixels right of a, so b's client point (10,10) is (160,10) in a's coordinates.
  MoveMouse(b_, {10, 10});  // over b, but a has the capture
  EXPECT_EQ(PumpWithPoints(), (Trace{"a:WM_MOUSEMOVE(160,10)"}));
  // This is a screen point: (50,50) less the frame's origin (100,100) gives (-50,-50) in a.
  InjectMouse(MouseAction::kMove, {50, 50});  // off every window
  EXPECT_EQ(PumpWithPoints(), (Trace{"a:WM_MOUSEMOVE(-50,-50)"}));
  TakeTrace();

  // The return value is the previous holder. The loss shows in the trace without a pump, so it is
  // delivered during the call and not queued.
  EXPECT_EQ(SetCapture(b_), a_);
  EXPECT_EQ(TakeTrace(), (Trace{"a:WM_CAPTURECHANGED"}));
  // Starts at a value the release cannot give, so the 0 below proves that the callback ran.
  LPARAM lost_to = -1;
  testing::Trace().answers["b"] = [&](HWND, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
    if (m == WM_CAPTURECHANGED) lost_to = lp;
    return std::nullopt;
  };
  ReleaseCapture();
  EXPECT_EQ(TakeTrace(), (Trace{"b:WM_CAPTURECHANGED"}));
  EXPECT_EQ(lost_to, 0);
  EXPECT_FALSE(GetCapture());
  MoveMouse(b_, {10, 10});
  EXPECT_EQ(PumpWithPoints(), (Trace{"b:WM_MOUSEMOVE(10,10)"}));
}

// Pairs a full click with a second press, changing one condition at a time. The limits are
// inclusive: 500 ms still counts and 501 does not; 2 pixels off still counts and 3 does not.
TEST_F(InputTest, DoubleClickRules) {
  struct Case {
    const char* name;
    bool dbl_class;    // first press on a (CS_DBLCLKS) or b (without)
    DWORD delay;       // ms between the presses
    POINT second;      // client point of the second press (first at 10,10)
    bool second_on_b;  // second press on the other window
    UINT expected;
  } cases[] = {
      {"quick, same place", true, 100, {10, 10}, false, WM_LBUTTONDBLCLK},
      {"at the time limit", true, 500, {10, 10}, false, WM_LBUTTONDBLCLK},
      {"too slow", true, 501, {10, 10}, false, WM_LBUTTONDOWN},
      {"within the box", true, 100, {12, 8}, false, WM_LBUTTONDBLCLK},
      {"too far", true, 100, {13, 10}, false, WM_LBUTTONDOWN},
      {"class without double clicks", false, 100, {10, 10}, false, WM_LBUTTONDOWN},
      {"other window", true, 100, {10, 10}, true, WM_LBUTTONDOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HWND first = c.dbl_class ? a_ : b_;
    const HWND second = c.second_on_b ? b_ : first;
    // Ten seconds is far over the 500 ms limit, so the last press of one case cannot pair with the
    // first press of the next.
    tick_.Advance(10000);  // forget earlier clicks
    const DWORD t = GetTickCount();
    LeftClick(first, {10, 10}, t);
    const POINT p = ClientToScreenPoint(second, c.second);
    // The time is passed with the event, so the delay between presses needs no movement of the
    // clock.
    InjectMouse(MouseAction::kLeftDown, p, t + c.delay);
    InjectMouse(MouseAction::kLeftUp, p, t + c.delay);
    Trace got = PumpWithPoints();
    // Down, up, second press, up: index 2 is the press under test. The assertion also guards the
    // indexing below.
    ASSERT_EQ(got.size(), 4u);
    // Cuts out the text between the colon and the bracket: "a:WM_LBUTTONDOWN(10,10)" gives
    // "WM_LBUTTONDOWN", whichever window got it.
    EXPECT_EQ(got[2].substr(got[2].find(':') + 1, got[2].find('(') - got[2].find(':') - 1),
              MessageName(c.expected));
  }
}

TEST_F(InputTest, ThePressAfterADoubleClickStartsAfresh) {
  const DWORD t = GetTickCount();
  // Presses come at t, t+10 and t+20. The third is close enough to the second to pair with it, but
  // a double click uses up its press, so the third is a plain one.
  for (int i = 0; i < 3; ++i) LeftClick(a_, {10, 10}, t + static_cast<DWORD>(i) * 10);
  EXPECT_EQ(PumpWithPoints(),
            (Trace{"a:WM_LBUTTONDOWN(10,10)", "a:WM_LBUTTONUP(10,10)", "a:WM_LBUTTONDBLCLK(10,10)",
                   "a:WM_LBUTTONUP(10,10)", "a:WM_LBUTTONDOWN(10,10)", "a:WM_LBUTTONUP(10,10)"}));
}

TEST_F(InputTest, NonClientPressesAndDoubleClicksNeedNoClassStyle) {
  const HWND framed =
      MakeTraceWindow(u"framed", WS_CHILD | WS_VISIBLE | WS_BORDER, {0, 120, 100, 190}, frame_);
  PumpUntilIdle();
  TakeTrace();
  RECT r;
  GetWindowRect(framed, &r);
  // The leftmost column belongs to the WS_BORDER edge, so a press there is non-client.
  const POINT border{r.left, r.top + 5};
  const DWORD t = GetTickCount();
  for (int i = 0; i < 2; ++i) {
    InjectMouse(MouseAction::kLeftDown, border, t);
    InjectMouse(MouseAction::kLeftUp, border, t);
  }
  EXPECT_EQ(PumpWithPoints(), (Trace{}));  // non-client messages are outside the mouse range
  Trace got = TakeTrace();
  EXPECT_EQ(got, (Trace{"framed:WM_NCLBUTTONDOWN", "framed:WM_NCLBUTTONUP",
                        "framed:WM_NCLBUTTONDBLCLK", "framed:WM_NCLBUTTONUP"}));
}

TEST_F(InputTest, FocusOrderAndActivation) {
  // Creating a visible popup makes it the active window, which leaves the frame inactive for the
  // focus change below.
  const HWND other = MakeTraceWindow(u"other", WS_POPUP | WS_VISIBLE, {0, 0, 50, 50});
  EXPECT_EQ(GetActiveWindow(), other);
  TakeTrace();
  // Focusing a child of an inactive frame activates the frame first; the
  // frame does not take the focus on the way.
  EXPECT_EQ(SetFocus(a_), other);
  EXPECT_EQ(TakeTrace(), (Trace{"other:WM_NCACTIVATE", "other:WM_ACTIVATE", "other:WM_KILLFOCUS",
                                "frame:WM_NCACTIVATE", "frame:WM_ACTIVATE", "a:WM_SETFOCUS"}));
  // Each message names the other side: WM_KILLFOCUS carries the window that gains the focus,
  // WM_SETFOCUS the one that lost it.
  WPARAM killed_for = 0, set_from = 0;
  testing::Trace().answers["a"] = [&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_KILLFOCUS) killed_for = wp;
    return std::nullopt;
  };
  testing::Trace().answers["b"] = [&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_SETFOCUS) set_from = wp;
    return std::nullopt;
  };
  EXPECT_EQ(SetFocus(b_), a_);
  EXPECT_EQ(TakeTrace(), (Trace{"a:WM_KILLFOCUS", "b:WM_SETFOCUS"}));
  EXPECT_EQ(killed_for, ToWParam(b_));
  EXPECT_EQ(set_from, ToWParam(a_));
  // Focusing the window that already has the focus returns that window and sends nothing.
  EXPECT_EQ(SetFocus(b_), b_);
  EXPECT_TRUE(TakeTrace().empty());
  // Nothing inside a disabled window takes the focus.
  EnableWindow(frame_, 0);
  EXPECT_FALSE(IsWindowEnabled(frame_));
  EXPECT_EQ(GetFocus(), HWND());  // disabling took it away
  // a itself is still enabled; its disabled parent is enough to refuse. The null result also fits
  // the earlier loss, since no window held the focus.
  EXPECT_EQ(SetFocus(a_), HWND());
  EXPECT_EQ(GetFocus(), HWND());
}

TEST_F(InputTest, ClickActivatesAnInactiveTopLevelWindow) {
  const HWND other = MakeTraceWindow(u"other", WS_POPUP | WS_VISIBLE, {0, 0, 50, 50});
  EXPECT_EQ(GetActiveWindow(), other);
  // The press lands on the child b but activates its top-level frame. The focus goes to the frame
  // and not to b, because default handling of a click does not focus a child.
  LeftClick(b_, {5, 5});
  PumpUntilIdle();
  EXPECT_EQ(GetActiveWindow(), frame_);
  EXPECT_EQ(GetFocus(), frame_);
}

TEST_F(InputTest, KeysGoToTheFocusAndTranslateToCharacters) {
  SetFocus(a_);
  TakeTrace();
  std::vector<std::pair<UINT, WPARAM>> got;
  testing::Trace().answers["a"] = [&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR || m == WM_SYSKEYDOWN || m == WM_SYSCHAR) {
      got.emplace_back(m, wp);
    }
    // A negative key state means the key is down. The release of Shift is already injected when
    // this runs, so the state has to follow the messages taken from the queue and not the latest
    // injection.
    if (m == WM_KEYDOWN && wp == 'B') {
      EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    }
    return std::nullopt;
  };
  PressKey('A');
  InjectKey(VK_SHIFT, true);
  PressKey('B');
  InjectKey(VK_SHIFT, false);
  InjectKey(VK_MENU, true);
  PressKey('X');
  InjectKey(VK_MENU, false);
  PressKey(VK_DOWN);
  PumpUntilIdle();
  // Key messages carry the upper-case key code, while the character follows Shift: 'A' gives 'a'
  // without it. Alt turns the pair into the SYS messages, and the arrow key gives no character.
  const std::vector<std::pair<UINT, WPARAM>> expected = {
      {WM_KEYDOWN, 'A'},        {WM_CHAR, 'a'},       {WM_KEYUP, 'A'},   {WM_KEYDOWN, VK_SHIFT},
      {WM_KEYDOWN, 'B'},        {WM_CHAR, 'B'},       {WM_KEYUP, 'B'},   {WM_KEYUP, VK_SHIFT},
      {WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYDOWN, 'X'}, {WM_SYSCHAR, 'x'}, {WM_KEYDOWN, VK_DOWN},
      {WM_KEYUP, VK_DOWN},
  };
  // The releases while Alt is down are WM_SYSKEYUP, which the answer above
  // does not record.
  EXPECT_EQ(got, expected);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

TEST_F(InputTest, CursorRequestAsksTheParentFirst) {
  // Messages in the quiet set are left out of the trace; these two must show here to prove their
  // order ahead of the move.
  testing::Trace().quiet.erase(WM_SETCURSOR);
  testing::Trace().quiet.erase(WM_NCHITTEST);
  MoveMouse(a_, {1, 1});
  PumpUntilIdle();
  EXPECT_EQ(TakeTrace(),
            (Trace{"a:WM_NCHITTEST", "a:WM_SETCURSOR", "frame:WM_SETCURSOR", "a:WM_MOUSEMOVE"}));
  testing::Trace().quiet.insert(WM_NCHITTEST);
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
  // Set by hand as a marker: if the request went on to default handling, the cursor would go back
  // to the arrow. The frame's answer of 1 ends the request.
  SetCursor(LoadCursor(nullptr, IDC_WAIT));
  testing::Trace().answers["frame"] = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_SETCURSOR) return 1;
    return std::nullopt;
  };
  MoveMouse(a_, {2, 2});
  PumpUntilIdle();
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));  // the parent kept its own
  // While the mouse is captured no cursor request is made.
  SetCapture(a_);
  TakeTrace();
  MoveMouse(a_, {3, 3});
  PumpUntilIdle();
  EXPECT_EQ(TakeTrace(), (Trace{"a:WM_MOUSEMOVE"}));
}

}  // namespace
}  // namespace vorn::win
