// CMainFrame: the server's hidden main window. It holds the main view
// (vornserver_view.h), starts the server it hosts in WM_CREATE and stops it
// in WM_DESTROY, after which the message loop ends with exit code 1.
//
// Nothing ever shows the frame. Its commands come from the tray pop-up
// (menu 201, through the tray callback message) or, on this platform, from
// signals that the program's signal thread turns into posted messages:
// WM_COMMAND ID_APP_EXIT_TRAY ("退出") and WM_ENDSESSION. A close request
// ends the program only after an exit command set the exit flag; otherwise
// it is swallowed (a visible frame is minimised).
//
// The idle handler refreshes the active list every 5000 ms while the frame
// is visible, so a hidden frame never refreshes.
//
// Window thread only; PostMessage to the frame from other threads is the
// way in.

#ifndef VORN_SERVER_ADMIN_MAIN_FRAME_H_
#define VORN_SERVER_ADMIN_MAIN_FRAME_H_

#include <cstdint>
#include <functional>

#include "platform/ui/atl_window.h"
#include "platform/ui/message_loop.h"
#include "server/admin/vornserver_view.h"

namespace vorn {

class CProjectControl;
class CUserStore;

// What the frame needs of the server it hosts.
class CFrameServer {
 public:
  virtual ~CFrameServer() = default;
  // False when the server cannot start: the frame then closes itself.
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // The desktop session ends: every worker saves and quits; the web server
  // keeps running.
  virtual void NotifyEndSession() = 0;
  virtual CUserStore* user_store() = 0;
};

// The tray's callback message (lParam: the mouse message).
constexpr win::UINT WM_TRAY_CALLBACK = 2024;
// Frame commands.
constexpr win::UINT ID_APP_ABOUT = 57664;
constexpr win::UINT ID_APP_EXIT = 57665;
// Milliseconds between two refreshes of the visible list.
constexpr uint32_t kFrameRefreshMs = 5000;
// The loop's exit code after the frame is destroyed.
constexpr int kFrameExitCode = 1;

class CMainFrame : public ATL::CWindowImpl<CMainFrame, ATL::CWindow, ATL::CFrameWinTraits>,
                   public WTL::CIdleHandler {
 public:
  CMainFrame(CFrameServer* server, CProjectControl* projects, WTL::CMessageLoop* loop);

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;
  win::BOOL OnIdle() override;

  bool exit_requested() const { return exit_; }
  CVornserverView m_view;

 private:
  win::LRESULT OnCreate(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnDestroy(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnClose(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnEndSession(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnSize(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnTray(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnExit(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnAbout(win::UINT, win::WPARAM, win::LPARAM);

  CFrameServer* server_;
  WTL::CMessageLoop* loop_;
  bool exit_ = false;
  uint32_t last_refresh_ = 0;
};

// Creates the frame hidden over `server` and runs the thread's message loop
// until the frame is gone: kFrameExitCode after a normal stop, 0 when the
// frame cannot be created. `on_ready` gets the frame's handle before the
// loop runs (where the signal thread learns where to post). Needs the
// window system (and its drawing side) of this thread.
int RunMainFrame(CFrameServer* server, CProjectControl* projects,
                 const std::function<void(win::HWND frame)>& on_ready = nullptr);

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_MAIN_FRAME_H_
