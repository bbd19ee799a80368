// The panel framework: the call order of a switch, the container's sizing
// and destruction, the group panel's splitter (coalesced layouts, the
// message that travels upward, dragging the bar with a ghost).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "platform/ui/compositor.h"
#include "platform/ui/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window_drawing.h"
#include "platform/ui/window_manager.h"
#include "server/admin/empty_view.h"
#include "server/admin/group_view.h"
#include "server/admin/mult_panel.h"

namespace vorn {
namespace {

using win::HWND;
using win::RECT;

// Records every call of the panel interface into a shared log.
class CRecordingPanel : public CSubPanelControl {
 public:
  // Each entry is written as name_ + "." + method, so two panels can share one log and still be
  // told apart. The log is borrowed and must outlive the panel.
  CRecordingPanel(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  void OnActivate() override { log_->push_back(name_ + ".OnActivate"); }
  void OnDeactivate() override { log_->push_back(name_ + ".OnDeactivate"); }
  // Logged before the answer is returned, so a refusal leaves its trace too.
  bool CanDeactivate() override {
    log_->push_back(name_ + ".CanDeactivate");
    return can_deactivate;
  }
  // Touches no window, so a switch can be followed from the log alone.
  win::BOOL Show(bool show) override {
    log_->push_back(name_ + (show ? ".Show(1)" : ".Show(0)"));
    return 1;
  }
  HWND SetFocus() override {
    log_->push_back(name_ + ".SetFocus");
    return nullptr;
  }
  win::BOOL Destroy() override {
    log_->push_back(name_ + ".Destroy");
    return 1;
  }
  HWND GetHwnd() override { return hwnd; }

  bool can_deactivate = true;
  HWND hwnd;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Passes each message straight to CMultPanelImpl, so the tests exercise the template's own
// handling.
class CTestContainer : public CMultPanelImpl<CTestContainer> {
 public:
  win::BOOL ProcessWindowMessage(HWND h, win::UINT m, win::WPARAM w, win::LPARAM l, win::LRESULT& r,
                                 win::DWORD id) override {
    return CMultPanelImpl::ProcessWindowMessage(h, m, w, l, r, id);
  }
};

// A window procedure is a plain function and cannot reach the fixture, so the running test lends
// its vector through this pointer. It is null between tests, and RecordingFrameProc checks that
// before writing.
std::vector<win::LPARAM>* g_activated = nullptr;

win::LRESULT RecordingFrameProc(HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  if (m == WM_PANEL_ACTIVATED && g_activated) g_activated->push_back(l);
  return win::DefWindowProc(h, m, w, l);
}

// The constructor body needs the window system, which exists by then because members are built
// first. The destructor body clears g_activated before the members go, so a message sent during
// teardown cannot write into the destroyed vector.
class PanelTest : public ::testing::Test {
 protected:
  PanelTest() {
    g_activated = &activated;
    win::WNDCLASSEX wc;
    wc.lpfnWndProc = RecordingFrameProc;
    wc.hbrBackground = win::ColorIndexBrush(win::COLOR_BTNFACE);
    wc.lpszClassName = u"PanelTestFrame";
    win::RegisterClassEx(wc);
    // WS_VISIBLE matters here: IsWindowVisible is true for a child only when its parents are
    // visible as well, and the container test depends on that answer.
    frame = win::CreateWindowEx(0, u"PanelTestFrame", u"frame", win::WS_POPUP | win::WS_VISIBLE, 10,
                                10, 400, 300, HWND());
  }
  ~PanelTest() override { g_activated = nullptr; }

  win::CScopedWindowSystem system;
  win::CScopedWindowDrawing drawing;
  CScopedFakeTick tick{1000};
  std::vector<win::LPARAM> activated;
  HWND frame;
  std::vector<std::string> log;
};

// The new panel is activated and shown before the old one is hidden, so there is no moment with
// neither in front. The container never gets a window here; the switch works on the panel
// interface alone.
TEST_F(PanelTest, SwitchCallsThePanelsInOrder) {
  CRecordingPanel a("A", &log), b("B", &log);
  CTestContainer container;

  struct Step {
    CSubPanelControl* panel;
    bool result;
    std::vector<std::string> calls;
  };
  // Each step starts from the panel the step before left active, so the rows cannot be reordered.
  // The second row, for instance, is empty only because the first already activated A.
  const Step steps[] = {
      {&a, true, {"A.OnActivate", "A.Show(1)"}},
      {&a, true, {}},  // already active: nothing is called
      {&b, true, {"A.CanDeactivate", "A.OnDeactivate", "B.OnActivate", "B.Show(1)", "A.Show(0)"}},
      {nullptr, true, {"B.CanDeactivate", "B.OnDeactivate", "B.Show(0)"}},
      {&a, true, {"A.OnActivate", "A.Show(1)"}},  // nothing on a previous panel
  };
  for (const Step& step : steps) {
    // Without this, a step would also be compared with the calls of the steps before it.
    log.clear();
    EXPECT_EQ(container.SetActivePanel(step.panel), step.result);
    EXPECT_EQ(log, step.calls);
    EXPECT_EQ(container.GetActivePanel(), step.panel);
  }

  // A panel that refuses keeps the front; nothing is shown or hidden.
  a.can_deactivate = false;
  log.clear();
  // Only the question is logged: after a refusal neither OnDeactivate on A nor OnActivate on B may
  // follow.
  EXPECT_FALSE(container.SetActivePanel(&b));
  EXPECT_EQ(log, std::vector<std::string>{"A.CanDeactivate"});
  EXPECT_EQ(container.GetActivePanel(), &a);
}

TEST_F(PanelTest, ContainerSizesAndDestroysOnlyItsPanels) {
  CTestContainer container;
  ASSERT_TRUE(container.Create(frame, RECT{0, 0, 200, 100}));
  CEmptyView added, stranger;
  // WS_VISIBLE is left out so that nothing but SetActivePanel can bring a panel to the front.
  const win::DWORD kHidden = win::WS_CHILD | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN;
  ASSERT_TRUE(added.Create(container.m_hWnd, RECT{0, 0, 10, 10}, nullptr, kHidden));
  ASSERT_TRUE(stranger.Create(container.m_hWnd, RECT{0, 0, 10, 10}, nullptr, kHidden));
  container.AddPanel(&added);
  container.AddPanel(&added);  // held once
  // Activating needs no earlier AddPanel. Showing follows the active panel, while sizing and
  // destroying follow the set of added panels.
  container.SetActivePanel(&stranger);
  EXPECT_TRUE(win::IsWindowVisible(stranger.m_hWnd));
  EXPECT_FALSE(win::IsWindowVisible(added.m_hWnd));

  container.MoveWindow(0, 0, 300, 150);
  RECT r;
  added.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 300);  // hidden, still sized
  EXPECT_EQ(r.Height(), 150);
  stranger.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 10);  // never added: left alone

  // An empty client area moves nobody.
  container.MoveWindow(0, 0, 0, 0);
  added.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 300);

  // Destroying the container destroys each added panel once (the stranger
  // goes as a child of the container, not through the panel set).
  CRecordingPanel recorder("R", &log);
  container.AddPanel(&recorder);
  container.AddPanel(&recorder);
  // Called while the panels still exist: they are declared after the container and so are
  // destroyed before it, and the container holds plain pointers to them.
  container.DestroyWindow();
  EXPECT_EQ(std::count(log.begin(), log.end(), "R.Destroy"), 1);
  EXPECT_FALSE(win::IsWindow(added.m_hWnd));
  EXPECT_EQ(container.GetActivePanel(), nullptr);
}

// The parent gets the container's own handle in place of the 1234 that came in, so each level sees
// only its direct child.
TEST_F(PanelTest, ContainerPassesActivationUpward) {
  CTestContainer container;
  ASSERT_TRUE(container.Create(frame, RECT{0, 0, 200, 100}));
  win::SendMessage(container.m_hWnd, WM_PANEL_ACTIVATED, 0, 1234);
  EXPECT_EQ(activated, std::vector<win::LPARAM>{static_cast<win::LPARAM>(container.m_hWnd.value)});
}

class GroupViewTest : public PanelTest {
 protected:
  void Make(RECT rect = RECT{0, 0, 300, 200}) {
    ASSERT_TRUE(
        view.Create(frame, rect, nullptr,
                    win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN,
                    win::WS_EX_CLIENTEDGE));
    // The layout is posted by WM_SIZE rather than done at once, so the panes have no final place
    // until the queue is empty.
    win::PumpUntilIdle();
  }
  // Gives the pane in the view's client coordinates, the system that GetClientRect and the
  // splitter position use, so the values can be compared directly.
  RECT PaneRect(HWND pane) {
    RECT r;
    win::GetWindowRect(pane, &r);
    win::MapWindowPoints(nullptr, view.m_hWnd, &r);
    return r;
  }
  CGroupView view;
};

TEST_F(GroupViewTest, StartsHalfWayAndKeepsTheShare) {
  Make();
  RECT client;
  view.GetClientRect(&client);
  const RECT top = PaneRect(view.m_groups.m_hWnd);
  const RECT bottom = PaneRect(view.m_members.m_hWnd);
  // The share is counted in ten-thousandths: 5000 is one half.
  EXPECT_EQ(view.GetSplitterPosPct(), 5000);
  EXPECT_EQ(top.top, 0);
  EXPECT_EQ(bottom.bottom, client.bottom);
  EXPECT_EQ(bottom.top - top.bottom, kGroupViewBarThickness);
  // One pixel of difference is allowed, because an odd height left over after the bar cannot be
  // halved.
  EXPECT_LE(std::abs(top.Height() - bottom.Height()), 1);

  view.MoveWindow(0, 0, 300, 404);
  win::PumpUntilIdle();
  const RECT top2 = PaneRect(view.m_groups.m_hWnd);
  const RECT bottom2 = PaneRect(view.m_members.m_hWnd);
  EXPECT_LE(std::abs(top2.Height() - bottom2.Height()), 1);
  EXPECT_GT(top2.Height(), top.Height());
}

TEST_F(GroupViewTest, TenSizesLayOutOnce) {
  Make();
  // Taken after Make has pumped, so the first layout is already in the count.
  const int before = view.layout_count();
  for (int i = 0; i < 10; ++i) {
    // SendMessage runs the handler at once while the posted layout waits in the queue. All ten
    // sizes therefore arrive before the first pump, and a single pending layout has to serve them.
    win::SendMessage(view.m_hWnd, win::WM_SIZE, 0, win::MAKELPARAM(300, 200 + i));
  }
  win::PumpUntilIdle();
  EXPECT_EQ(view.layout_count(), before + 1);

  // Minimised: no layout is posted.
  win::SendMessage(view.m_hWnd, win::WM_SIZE, win::SIZE_MINIMIZED, 0);
  win::PumpUntilIdle();
  EXPECT_EQ(view.layout_count(), before + 1);
}

TEST_F(GroupViewTest, ActivationReachesTheParentWithTheSplitter) {
  Make();
  const win::LPARAM self = static_cast<win::LPARAM>(view.m_hWnd.value);
  // The order carries meaning: the first row moves the default pane to the bottom, the second back
  // to the top, and the third must leave it where the second put it.
  struct Case {
    win::LPARAM child;
    int pane;
  } cases[] = {
      {static_cast<win::LPARAM>(view.m_members.m_hWnd.value), WTL::kSplitPaneBottom},
      {static_cast<win::LPARAM>(view.m_groups.m_hWnd.value), WTL::kSplitPaneTop},
      {4321, WTL::kSplitPaneTop},  // unrelated: still travels, no pane changes
  };
  for (const Case& c : cases) {
    activated.clear();
    win::SendMessage(view.m_hWnd, WM_PANEL_ACTIVATED, 0, c.child);
    EXPECT_EQ(activated, std::vector<win::LPARAM>{self});
    EXPECT_EQ(view.GetDefaultActivePane(), c.pane);
  }
}

// The ghost bar is inverted into the splitter's own surface and into the
// panes' surfaces above it; the splitter's part is read here.
win::COLORREF SplitterPixel(HWND hwnd, int x, int y) {
  // Reads in client coordinates, without the client edge that CaptureWindow includes. Client point
  // (20, y) is therefore picture point (22, y + 2).
  const win::HDC dc = win::GetDC(hwnd);
  const win::COLORREF c = win::GetPixel(dc, x, y);
  win::ReleaseDC(hwnd, dc);
  return c;
}

TEST_F(GroupViewTest, DraggingTheBarShowsAGhostAndMovesOnRelease) {
  Make();
  win::RECT bar;
  ASSERT_TRUE(view.GetSplitterBarRect(&bar));
  const int start_pos = view.GetSplitterPos();
  const int ghost_y = bar.top + 40;
  const win::COLORREF before = SplitterPixel(view.m_hWnd, 20, ghost_y);
  // What a screen would show: the view's picture (2 pixels of client edge).
  const win::CPixelSurface picture_before = win::CaptureWindow(view.m_hWnd);

  // Pressing exactly on the bar's top edge makes the grip offset zero, so a pointer 40 pixels
  // lower means a bar 40 pixels lower.
  win::InjectMouse(win::MouseAction::kLeftDown,
                   win::ClientToScreenPoint(view.m_hWnd, {150, bar.top}));
  win::PumpUntilIdle();
  EXPECT_EQ(win::GetCapture(), view.m_hWnd);
  // Two moves are needed to show that the first ghost is taken back when the second is drawn.
  win::MoveMouse(view.m_hWnd, win::POINT{150, bar.top + 20});
  win::MoveMouse(view.m_hWnd, win::POINT{150, bar.top + 40});
  win::PumpUntilIdle();
  // The panes have not moved yet; only the last ghost is left inverted.
  EXPECT_EQ(view.GetSplitterPos(), start_pos);
  // XOR with 0x00FFFFFF flips every colour bit. A second flip restores the pixel, so an inverted
  // pixel here means the ghost was drawn an odd number of times.
  EXPECT_EQ(SplitterPixel(view.m_hWnd, 20, ghost_y), before ^ 0x00FFFFFF);
  // The spot 20 pixels down held the first ghost, the one 60 down never held any. Equal colours
  // mean the first ghost was erased.
  EXPECT_EQ(SplitterPixel(view.m_hWnd, 20, bar.top + 20),
            SplitterPixel(view.m_hWnd, 20, bar.top + 60));
  // Over the member pane too, not only in the splitter's hidden surface.
  const win::CPixelSurface picture_during = win::CaptureWindow(view.m_hWnd);
  // Left, middle and right are sampled to show that the band runs across the whole width.
  for (int x : {22, 150, 280}) {
    EXPECT_EQ(picture_during.Pixel(x, ghost_y + 2), picture_before.Pixel(x, ghost_y + 2) ^ 0xFFFFFF)
        << x;
  }
  // Ten pixels below the ghost's top edge is already outside the band, so the picture there must
  // be untouched.
  EXPECT_EQ(picture_during.Pixel(150, ghost_y + 12), picture_before.Pixel(150, ghost_y + 12));

  win::InjectMouse(win::MouseAction::kLeftUp,
                   win::ClientToScreenPoint(view.m_hWnd, {150, bar.top + 40}));
  win::PumpUntilIdle();
  EXPECT_NE(win::GetCapture(), view.m_hWnd);
  // The ghost is gone: the bar is painted there now, not inverted.
  EXPECT_EQ(SplitterPixel(view.m_hWnd, 20, ghost_y), win::GetSysColor(win::COLOR_3DFACE));
  EXPECT_EQ(SplitterPixel(view.m_hWnd, 20, ghost_y + 2), before);
  win::PumpUntilIdle();
  const win::CPixelSurface picture_after = win::CaptureWindow(view.m_hWnd);
  // The band is the bar now; below it the member pane as it was.
  EXPECT_EQ(picture_after.Pixel(150, ghost_y + 2),
            win::PixelFromColor(win::GetSysColor(win::COLOR_3DFACE)));
  EXPECT_EQ(picture_after.Pixel(150, ghost_y + 40), picture_before.Pixel(150, ghost_y + 40));
  EXPECT_EQ(view.GetSplitterPos(), start_pos + 40);
  // The bar went down, so the upper pane now has more than half.
  EXPECT_GT(view.GetSplitterPosPct(), 5000);
  EXPECT_EQ(PaneRect(view.m_groups.m_hWnd).bottom, start_pos + 40);

  // The new share holds through a resize.
  const int32_t pct = view.GetSplitterPosPct();
  view.MoveWindow(0, 0, 300, 300);
  win::PumpUntilIdle();
  EXPECT_EQ(view.GetSplitterPosPct(), pct);
}

// A drag counts only when the button is released. Here the capture goes away with the button still
// down, so the old position must stay and the ghost must be removed.
TEST_F(GroupViewTest, LosingTheCaptureMidDragKeepsTheBar) {
  Make();
  win::RECT bar;
  ASSERT_TRUE(view.GetSplitterBarRect(&bar));
  const int start_pos = view.GetSplitterPos();
  // Sampled where the ghost will appear, before the drag starts, so the last check can tell a
  // restored pixel from an inverted one.
  const win::COLORREF before = SplitterPixel(view.m_hWnd, 20, bar.top + 30);
  win::InjectMouse(win::MouseAction::kLeftDown,
                   win::ClientToScreenPoint(view.m_hWnd, {150, bar.top}));
  win::MoveMouse(view.m_hWnd, win::POINT{150, bar.top + 30});
  win::PumpUntilIdle();
  win::ReleaseCapture();
  win::PumpUntilIdle();
  EXPECT_EQ(view.GetSplitterPos(), start_pos);
  EXPECT_EQ(SplitterPixel(view.m_hWnd, 20, bar.top + 30), before);
}

}  // namespace
}  // namespace vorn
