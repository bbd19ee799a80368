/*
 * Runs the administration window and ties the server's life to it: creating the frame starts the
 * server and destroying it stops the server. An ordinary close only minimizes, and OnSize turns
 * that into hiding. A real exit sets exit_ first and then posts WM_CLOSE, which leads through
 * DestroyWindow to OnDestroy and the quit message that ends the loop. While the frame is visible,
 * idle time in the loop refreshes the active panel.
 */
#include "server/admin/main_frame.h"

#include "platform/tick.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"
#include "server/admin/admin_resources.h"
#include "server/admin/project_dialogs.h"

namespace vorn {

CMainFrame::CMainFrame(CFrameServer* server, CProjectControl* projects, WTL::CMessageLoop* loop)
    : m_view(server->user_store(), projects), server_(server), loop_(loop) {}

win::BOOL CMainFrame::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                           win::LPARAM lp, win::LRESULT& result,
                                           win::DWORD map_id) {
  static constexpr ATL::MessageMapEntry<CMainFrame> kMap[] = {
      ATL::OnMessage(win::WM_CREATE, &CMainFrame::OnCreate),
      ATL::OnMessage(win::WM_DESTROY, &CMainFrame::OnDestroy),
      ATL::OnMessage(win::WM_CLOSE, &CMainFrame::OnClose),
      ATL::OnMessage(win::WM_ENDSESSION, &CMainFrame::OnEndSession),
      ATL::OnMessage(win::WM_SIZE, &CMainFrame::OnSize),
      ATL::OnMessage(WM_TRAY_CALLBACK, &CMainFrame::OnTray),
      ATL::OnCommand(ID_APP_EXIT, &CMainFrame::OnExit),
      ATL::OnCommand(ID_APP_EXIT_TRAY, &CMainFrame::OnExit),
      ATL::OnCommand(ID_APP_ABOUT, &CMainFrame::OnAbout),
      ATL::OnCommand(ID_APP_ABOUT_TRAY, &CMainFrame::OnAbout),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CMainFrame::OnCreate(win::UINT, win::WPARAM, win::LPARAM) {
  RegisterAdminResources();
  RegisterAdminDialogs();
  win::RECT client;
  GetClientRect(&client);
  m_view.Create(m_hWnd, client, nullptr,
                win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN);
  // Balanced by RemoveIdleHandler in OnDestroy, so the loop does not keep a pointer to a destroyed
  // frame.
  if (loop_) loop_->AddIdleHandler(this);
  if (!server_->Start()) {
    // The server cannot run: the frame goes, and with it the loop.
    exit_ = true;
    // Posted, not sent: the window is still inside its own creation, and the close waits until the
    // loop runs.
    PostMessage(win::WM_CLOSE);
  }
  return 0;
}

win::LRESULT CMainFrame::OnDestroy(win::UINT, win::WPARAM, win::LPARAM) {
  // Also reached after a failed Start, since that path closes the frame too.
  server_->Stop();
  if (loop_) loop_->RemoveIdleHandler(this);
  win::PostQuitMessage(kFrameExitCode);
  // Marks the message as not handled, so further processing still takes place after this handler.
  SetMsgHandled(0);
  return 0;
}

win::LRESULT CMainFrame::OnClose(win::UINT, win::WPARAM, win::LPARAM) {
  if (exit_) {
    DestroyWindow();
    return 0;
  }
  // Minimizing raises WM_SIZE with SIZE_MINIMIZED, and OnSize then hides the window, which also
  // removes its taskbar button.
  if (IsWindowVisible()) ShowWindow(win::SW_MINIMIZE);
  return 0;
}

win::LRESULT CMainFrame::OnEndSession(win::UINT, win::WPARAM, win::LPARAM) {
  server_->NotifyEndSession();
  SetMsgHandled(0);
  return 0;
}

win::LRESULT CMainFrame::OnSize(win::UINT, win::WPARAM wp, win::LPARAM) {
  if (wp == win::SIZE_MINIMIZED) {
    ShowWindow(win::SW_HIDE);
    return 0;
  }
  win::RECT client;
  GetClientRect(&client);
  // WM_SIZE can arrive while the view has no window yet.
  if (m_view.IsWindow()) m_view.MoveWindow(&client);
  return 0;
}

win::LRESULT CMainFrame::OnTray(win::UINT, win::WPARAM wp, win::LPARAM lp) {
  // Only a right button press on icon 0 opens the menu.
  if (wp != 0 || static_cast<win::UINT>(lp) != win::WM_RBUTTONDOWN) return 0;
  const win::HMENU menu = win::LoadMenu(win::HINSTANCE(), kTrayMenuId);
  if (!menu) return 0;
  // The tray message carries no pointer position here, so it is taken from the message queue,
  // packed as two coordinates in screen units.
  const win::DWORD pos = win::GetMessagePos();
  const win::UINT command = static_cast<win::UINT>(
      win::TrackPopupMenu(win::GetSubMenu(menu, 0), win::TPM_RETURNCMD,
                          win::GET_X_LPARAM(static_cast<win::LPARAM>(pos)),
                          win::GET_Y_LPARAM(static_cast<win::LPARAM>(pos)), 0, m_hWnd, nullptr));
  win::DestroyMenu(menu);
  // TPM_RETURNCMD sends no WM_COMMAND, so the choice is acted on here instead of through the
  // message map.
  if (command == ID_APP_EXIT_TRAY) {
    exit_ = true;
    PostMessage(win::WM_CLOSE);
  } else if (command == ID_APP_ABOUT_TRAY) {
    CAboutDlg about;
    about.DoModal(win::GetActiveWindow());
  }
  return 0;
}

win::LRESULT CMainFrame::OnExit(win::UINT, win::WPARAM, win::LPARAM) {
  exit_ = true;
  PostMessage(win::WM_CLOSE);
  return 0;
}

win::LRESULT CMainFrame::OnAbout(win::UINT, win::WPARAM, win::LPARAM) {
  CAboutDlg about;
  about.DoModal(win::GetActiveWindow());
  return 0;
}

win::BOOL CMainFrame::OnIdle() {
  if (!IsWindowVisible()) return 0;
  const uint32_t now = GetTickCount();
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms. As
  // idle time comes only after messages, kFrameRefreshMs is a minimum gap and not a fixed period.
  if (now - last_refresh_ > kFrameRefreshMs) {
    if (m_view.IsWindowVisible()) m_view.RefreshActivePanel();
    last_refresh_ = now;
  }
  return 0;
}

int RunMainFrame(CFrameServer* server, CProjectControl* projects,
                 const std::function<void(win::HWND frame)>& on_ready) {
  // Declared before the frame, so it is destroyed after it; the frame holds a pointer to the loop.
  WTL::CMessageLoop loop;
  CMainFrame frame(server, projects, &loop);
  const win::HWND hwnd = frame.Create(win::HWND(), win::RECT{0, 0, 800, 600}, u"vornserver");
  if (!hwnd) return 0;
  frame.ShowWindow(win::SW_HIDE);
  // Called before any posted message is handled, and even when Start failed, in which case the
  // frame closes as soon as the loop runs.
  if (on_ready) on_ready(hwnd);
  const int code = loop.Run();
  // A quit from elsewhere may end the loop first; the frame still goes.
  if (frame.IsWindow()) frame.DestroyWindow();
  return code;
}

}  // namespace vorn
