// Panels: full-size child windows of which a container shows one at a time
// (the main view: blank panel, user list, group panel).
//
// CSubPanelControl is what the container calls; CSubPanelImpl<T> implements
// it for a window class T that has it as a base, reaching T's window by a
// static cast. A panel whose window does not exist answers 0 or null.
// The container never owns panel objects; they are members of the window
// class that derives from the container.
//
// Window thread only.

#ifndef VORN_SERVER_ADMIN_SUB_PANEL_H_
#define VORN_SERVER_ADMIN_SUB_PANEL_H_

#include "platform/ui/atl_window.h"
#include "platform/ui/input.h"

namespace vorn {

class CSubPanelControl {
 public:
  virtual ~CSubPanelControl() = default;
  // Just before the panel becomes the active one.
  virtual void OnActivate() {}
  // When it stops being the active one.
  virtual void OnDeactivate() {}
  // False keeps the panel active and cancels the switch.
  virtual bool CanDeactivate() { return true; }
  virtual win::BOOL Show(bool show) = 0;
  // Gives the panel the focus; the window that had it.
  virtual win::HWND SetFocus() = 0;
  virtual win::BOOL Destroy() = 0;
  virtual win::HWND GetHwnd() = 0;
};

template <class T>
class CSubPanelImpl : public CSubPanelControl {
 public:
  win::BOOL Show(bool show) override {
    const win::HWND h = GetHwnd();
    if (!win::IsWindow(h)) return 0;
    return win::ShowWindow(h, show ? win::SW_SHOW : win::SW_HIDE);
  }
  win::HWND SetFocus() override {
    const win::HWND h = GetHwnd();
    if (!win::IsWindow(h)) return nullptr;
    return win::SetFocus(h);
  }
  win::BOOL Destroy() override {
    const win::HWND h = GetHwnd();
    if (!win::IsWindow(h)) return 0;
    return win::DestroyWindow(h);
  }
  win::HWND GetHwnd() override { return static_cast<T*>(this)->m_hWnd; }
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_SUB_PANEL_H_
