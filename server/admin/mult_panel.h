// CMultPanelImpl: a container window that holds panels (sub_panel.h) and
// shows exactly one of them, or none.
//
// Switching (SetActivePanel) calls, in this order: the old panel's
// CanDeactivate (false cancels everything) and OnDeactivate, the new
// panel's OnActivate and Show(true), then the old panel's Show(false): the
// new one is shown before the old one goes, so the container is never
// empty on screen. Every registered panel is kept at the whole client
// rectangle, hidden ones too, so switching moves nothing.
//
// The derived class T creates its panels (without WS_VISIBLE) on its own
// WM_CREATE, registers them with AddPanel, activates the first and chains
// its map to ProcessWindowMessage after its own handlers. On WM_DESTROY the
// container destroys every registered panel window once and forgets them.
//
// WM_PANEL_ACTIVATED (lParam: the child that became active) travels upward:
// the container sends it on to its parent with its own handle.
//
// Window thread only.

#ifndef VORN_SERVER_ADMIN_MULT_PANEL_H_
#define VORN_SERVER_ADMIN_MULT_PANEL_H_

#include <set>

#include "platform/ui/atl_window.h"
#include "server/admin/sub_panel.h"

namespace vorn {

constexpr win::UINT WM_PANEL_ACTIVATED = 0xB005;

using CPanelContainerTraits =
    ATL::CWinTraits<win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN,
                    0>;

template <class T, class TBase = ATL::CWindow, class TWinTraits = CPanelContainerTraits>
class CMultPanelImpl : public ATL::CWindowImpl<T, TBase, TWinTraits> {
 public:
  void AddPanel(CSubPanelControl* panel) { panels_.insert(panel); }

  bool SetActivePanel(CSubPanelControl* panel) {
    if (panel == active_) return true;
    CSubPanelControl* old = active_;
    if (old) {
      if (!old->CanDeactivate()) return false;
      old->OnDeactivate();
    }
    if (panel) {
      panel->OnActivate();
      panel->Show(true);
    }
    if (old) old->Show(false);
    active_ = panel;
    return true;
  }

  CSubPanelControl* GetActivePanel() const { return active_; }

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override {
    static constexpr ATL::MessageMapEntry<CMultPanelImpl> kMap[] = {
        ATL::OnMessage(win::WM_DESTROY, &CMultPanelImpl::OnDestroy),
        ATL::OnMessage(win::WM_SIZE, &CMultPanelImpl::OnSize),
        ATL::OnMessage(win::WM_SETFOCUS, &CMultPanelImpl::OnSetFocus),
        ATL::OnMessage(WM_PANEL_ACTIVATED, &CMultPanelImpl::OnPanelActivated),
    };
    return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
  }

 private:
  win::LRESULT OnDestroy(win::UINT, win::WPARAM, win::LPARAM) {
    for (CSubPanelControl* panel : panels_) panel->Destroy();
    panels_.clear();
    active_ = nullptr;
    this->SetMsgHandled(0);
    return 0;
  }
  win::LRESULT OnSize(win::UINT, win::WPARAM, win::LPARAM) {
    win::RECT client;
    this->GetClientRect(&client);
    if (win::IsRectEmpty(&client)) return 0;
    for (CSubPanelControl* panel : panels_) {
      const win::HWND h = panel->GetHwnd();
      if (h) win::MoveWindow(h, client.left, client.top, client.Width(), client.Height(), 1);
    }
    return 0;
  }
  win::LRESULT OnSetFocus(win::UINT, win::WPARAM, win::LPARAM) {
    if (active_) active_->SetFocus();
    return 0;
  }
  win::LRESULT OnPanelActivated(win::UINT, win::WPARAM, win::LPARAM) {
    const win::HWND parent = this->GetParent();
    if (parent)
      win::SendMessage(parent, WM_PANEL_ACTIVATED, 0, static_cast<win::LPARAM>(this->m_hWnd.value));
    return 0;
  }

  std::set<CSubPanelControl*> panels_;
  CSubPanelControl* active_ = nullptr;
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_MULT_PANEL_H_
