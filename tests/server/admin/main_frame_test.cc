// The server's frame on the window layer: created hidden, the server
// started in its creation and stopped in its destruction, the exit command
// (as a signal thread posts it) ending the loop with 1, close requests
// swallowed without the exit flag, the end of the session passed on, the
// tray menu, a failed start, and the idle refresh only while visible.

#include "server/admin/main_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/tick.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/window_drawing.h"
#include "platform/ui/window_manager.h"
#include "server/admin/admin_resources.h"
#include "server/admin/project_dialogs.h"
#include "server/store/user_store.h"
#include "tests/server/admin/fake_project_control.h"
#include "tests/server/store/store_fixture.h"

namespace vorn::test {
namespace {

class CFakeServer : public CFrameServer {
 public:
  explicit CFakeServer(CUserStore* store) : store_(store) {}
  bool Start() override {
    log.push_back("start");
    return start_result;
  }
  void Stop() override { log.push_back("stop"); }
  void NotifyEndSession() override { log.push_back("end-session"); }
  CUserStore* user_store() override { return store_; }

  bool start_result = true;
  std::vector<std::string> log;

 private:
  CUserStore* store_;
};

class MainFrameTest : public SystemDatabaseTest {
 protected:
  void SetUp() override {
    SystemDatabaseTest::SetUp();
    store = std::make_unique<CUserStore>(db_.get());
    ASSERT_TRUE(store->Initialize());
    server = std::make_unique<CFakeServer>(store.get());
  }
  void TearDown() override {
    win::SetModalDriver(nullptr);
    server.reset();
    store.reset();
    SystemDatabaseTest::TearDown();
  }

  win::CScopedWindowSystem system;
  win::CScopedWindowDrawing drawing;
  std::unique_ptr<CUserStore> store;
  std::unique_ptr<CFakeServer> server;
  CFakeProjectControl projects;
};

TEST_F(MainFrameTest, ExitFromAnotherThreadStopsTheServerAndEndsWithOne) {
  std::thread poster;
  bool hidden = false;
  const int code = RunMainFrame(server.get(), &projects, [&](win::HWND frame) {
    hidden = !win::IsWindowVisible(frame);
    // What the signal thread does for SIGUSR1 and then SIGTERM.
    poster = std::thread([frame] {
      win::PostMessage(frame, win::WM_CLOSE, 0, 0);  // swallowed: no exit flag yet
      win::PostMessage(frame, win::WM_ENDSESSION, 1, 0);
      win::PostMessage(frame, win::WM_COMMAND, ID_APP_EXIT_TRAY, 0);
    });
  });
  poster.join();
  EXPECT_TRUE(hidden);
  EXPECT_EQ(code, kFrameExitCode);
  EXPECT_EQ(server->log, (std::vector<std::string>{"start", "end-session", "stop"}));
}

TEST_F(MainFrameTest, AFailedStartClosesTheFrame) {
  server->start_result = false;
  EXPECT_EQ(RunMainFrame(server.get(), &projects), kFrameExitCode);
  EXPECT_EQ(server->log, (std::vector<std::string>{"start", "stop"}));
}

TEST_F(MainFrameTest, TrayMenu) {
  std::vector<std::u16string> dialogs;
  bool info_greyed = false;
  int menus = 0;
  win::SetModalDriver([&](win::CModalLoop& loop) {
    if (loop.Kind() == win::ModalKind::kMenu) {
      ++menus;
      info_greyed =
          (win::GetMenuState(loop.menu, ID_SERVER_INFO, win::MF_BYCOMMAND) & win::MF_GRAYED) != 0;
      EXPECT_EQ(win::GetMenuItemCount(loop.menu), 4);  // with the separator
      win::ChooseMenuCommand(loop, menus == 1 ? ID_APP_ABOUT_TRAY : ID_APP_EXIT_TRAY);
      return;
    }
    dialogs.push_back(win::GetWindowTextString(loop.Window()));
    loop.End(win::IDOK);
  });
  const int code = RunMainFrame(server.get(), &projects, [](win::HWND frame) {
    // Other mouse messages and other icons do nothing.
    win::PostMessage(frame, WM_TRAY_CALLBACK, 0, win::WM_LBUTTONDOWN);
    win::PostMessage(frame, WM_TRAY_CALLBACK, 1, win::WM_RBUTTONDOWN);
    win::PostMessage(frame, WM_TRAY_CALLBACK, 0, win::WM_RBUTTONDOWN);  // about
    win::PostMessage(frame, WM_TRAY_CALLBACK, 0, win::WM_RBUTTONDOWN);  // exit
  });
  EXPECT_EQ(code, kFrameExitCode);
  EXPECT_EQ(menus, 2);
  EXPECT_TRUE(info_greyed);
  EXPECT_EQ(dialogs, std::vector<std::u16string>{kAboutCaption});
}

TEST_F(MainFrameTest, IdleRefreshOnlyWhileVisible) {
  CScopedFakeTick tick(100000);
  WTL::CMessageLoop loop;
  CMainFrame frame(server.get(), &projects, &loop);
  ASSERT_TRUE(frame.Create(win::HWND(), win::RECT{0, 0, 600, 400}, u"vornserver"));
  frame.ShowWindow(win::SW_HIDE);
  frame.m_view.ShowPanel(1);
  ASSERT_EQ(frame.m_view.m_users.GetRowCount(), 1);
  USER_INFO_RECORD record;
  record.name = u"new";
  tick.Advance(10);
  store->AddUser(record);

  tick.Advance(kFrameRefreshMs + 1);
  loop.RunUntilIdle();
  EXPECT_EQ(frame.m_view.m_users.GetRowCount(), 1);  // hidden: nothing

  frame.ShowWindow(win::SW_SHOW);
  tick.Advance(kFrameRefreshMs + 1);
  win::PostMessage(frame.m_hWnd, win::WM_NULL, 0, 0);
  loop.RunUntilIdle();
  EXPECT_EQ(frame.m_view.m_users.GetRowCount(), 2);

  frame.SendMessage(win::WM_COMMAND, ID_APP_EXIT, 0);
  int code = 0;
  while (loop.RunUntilIdle(&code)) {
  }
  EXPECT_EQ(code, kFrameExitCode);
  EXPECT_FALSE(frame.IsWindow());
}

}  // namespace
}  // namespace vorn::test
