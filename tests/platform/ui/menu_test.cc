/*
 * Checks menus built from a registered resource and the tracking of a popup menu. SetUp registers
 * one template, and each test loads its own copy and reaches the popup through position 0 of the
 * bar. Tracking hands control to an installed modal driver, which plays the user by choosing a
 * command or ending the loop. The result then comes back as a return value or as a posted
 * WM_COMMAND, depending on the flags.
 */
#include "platform/ui/menu.h"

#include <gtest/gtest.h>

#include "platform/ui/message_queue.h"
#include "platform/ui/window_manager.h"
#include "tests/platform/ui/trace_window.h"

namespace vorn::win {
namespace {

using testing::MakeTraceWindow;
using testing::TakeTrace;

constexpr int kTrayMenu = 201;
constexpr UINT kInfo = 32775, kAbout = 32778, kExit = 32776;

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SetUpTraceClasses();
    owner_ = MakeTraceWindow(u"owner", WS_POPUP, {0, 0, 100, 100});
    const HMENU bar = CreateMenu();
    const HMENU tray = CreatePopupMenu();
    AppendMenu(tray, MF_STRING | MF_GRAYED, kInfo, u"服务器信息");
    AppendMenu(tray, MF_STRING, kAbout, u"关于...");
    AppendMenu(tray, MF_SEPARATOR, 0, nullptr);
    AppendMenu(tray, MF_STRING, kExit, u"退出");
    // With MF_POPUP the item argument carries the handle of the sub-menu instead of a command id.
    AppendMenu(bar, MF_POPUP, tray.value, u"tray");
    RegisterMenuResource(kTrayMenu, bar);
    TakeTrace();
  }

  CScopedWindowSystem system_;
  HWND owner_;
};

TEST_F(MenuTest, ResourceCopiesAreIndependent) {
  const HMENU first = LoadMenu(nullptr, kTrayMenu);
  const HMENU second = LoadMenu(nullptr, kTrayMenu);
  const HMENU popup = GetSubMenu(first, 0);
  ASSERT_TRUE(popup);
  // The separator counts as an item, so the exit command is at position 3.
  EXPECT_EQ(GetMenuItemCount(popup), 4);
  EXPECT_EQ(GetMenuItemID(popup, 3), kExit);
  EXPECT_EQ(GetMenuText(popup, kAbout, MF_BYCOMMAND), u"关于...");
  EXPECT_EQ(GetMenuState(popup, 2, MF_BYPOSITION), MF_SEPARATOR);
  // The return value is the state before the change, hence enabled here and greyed on the next
  // query. The second copy must stay enabled.
  EXPECT_EQ(EnableMenuItem(popup, kAbout, MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(GetMenuState(first, kAbout, MF_BYCOMMAND), MF_GRAYED);  // found through the sub-menu
  EXPECT_EQ(GetMenuState(GetSubMenu(second, 0), kAbout, MF_BYCOMMAND), MF_ENABLED);
  EXPECT_EQ(EnableMenuItem(popup, 999, MF_GRAYED), kMenuFailed);
  // Destroying the bar destroys its popup as well, but leaves the other copy alone.
  EXPECT_TRUE(DestroyMenu(first));
  EXPECT_FALSE(IsMenu(popup));
  EXPECT_TRUE(IsMenu(second));
  EXPECT_FALSE(LoadMenu(nullptr, 999));
}

TEST_F(MenuTest, TrackedMenuIsAModalLoopForTheDriver) {
  struct Case {
    const char* name;
    std::function<void(CModalLoop&)> driver;
    UINT flags;
    int expected;
    // With TPM_RETURNCMD the chosen id is the return value and nothing is posted. Without it the
    // call returns 1 and the id arrives in WM_COMMAND.
    bool command_posted;
  } cases[] = {
      {"exit chosen", [](CModalLoop& l) { ChooseMenuCommand(l, kExit); }, TPM_RETURNCMD,
       static_cast<int>(kExit), false},
      {"greyed item chosen", [](CModalLoop& l) { ChooseMenuCommand(l, kInfo); }, TPM_RETURNCMD, 0,
       false},
      {"dismissed", [](CModalLoop& l) { l.End(0); }, TPM_RETURNCMD, 0, false},
      {"no driver", nullptr, TPM_RETURNCMD, 0, false},
      {"command posted", [](CModalLoop& l) { ChooseMenuCommand(l, kAbout); }, 0, 1, true},
  };
  std::vector<std::string> log;
  // The sink holds a reference to the local log, so it has to be removed before this test returns.
  SetUiLogSink([&log](const std::string& line) { log.push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HMENU menu = LoadMenu(nullptr, kTrayMenu);
    const HMENU popup = GetSubMenu(menu, 0);
    POINT seen{};
    // The wrapper checks the loop before running the case's driver. A case without one must
    // install an empty ModalDriver, since a wrapper around nothing would still count as a driver.
    SetModalDriver(c.driver ? ModalDriver([&](CModalLoop& loop) {
      EXPECT_EQ(loop.Kind(), ModalKind::kMenu);
      EXPECT_EQ(loop.menu, popup);
      seen = loop.point;
      c.driver(loop);
    })
                            : ModalDriver());
    log.clear();
    EXPECT_EQ(TrackPopupMenu(popup, c.flags, 30, 40, 0, owner_, nullptr), c.expected);
    if (c.driver) {
      EXPECT_EQ(seen, (POINT{30, 40}));
    } else {
      // With no driver the menu cannot wait for anyone: it returns 0 and logs a single line.
      EXPECT_EQ(log.size(), 1u);
    }
    MSG msg;
    const bool posted = PeekMessage(&msg, owner_, WM_COMMAND, WM_COMMAND, PM_REMOVE) != 0;
    EXPECT_EQ(posted, c.command_posted);
    if (posted) {
      EXPECT_EQ(msg.wParam, kAbout);
    }
    // The command was taken from the queue but not dispatched, so the owner's trace holds just the
    // message sent before the popup opens.
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"owner:WM_INITMENUPOPUP"}));
    DestroyMenu(menu);
  }
  SetUiLogSink(nullptr);
}

}  // namespace
}  // namespace vorn::win
