#include "platform/ui/atl_window.h"

namespace vorn::ATL {

CWindowImplRoot*& CWindowImplRoot::Creating() {
  thread_local CWindowImplRoot* creating = nullptr;
  return creating;
}

LRESULT CWindowImplRoot::StartWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CWindowImplRoot* self = Creating();
  Creating() = nullptr;
  if (self) {
    self->m_hWnd = hwnd;
    win::SetWindowObject(hwnd, self);
  }
  win::SetWindowProc(hwnd, &CWindowImplRoot::WindowProc);
  return WindowProc(hwnd, msg, wp, lp);
}

LRESULT CWindowImplRoot::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = static_cast<CWindowImplRoot*>(win::GetWindowObject(hwnd));
  if (!self) return win::DefWindowProc(hwnd, msg, wp, lp);
  win::MSG current;
  current.hwnd = hwnd;
  current.message = msg;
  current.wParam = wp;
  current.lParam = lp;
  const win::MSG* outer = self->m_pCurrentMsg;
  self->m_pCurrentMsg = &current;
  LRESULT result = 0;
  const BOOL handled = self->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0);
  // The object may have been detached (destroyed) by the handler.
  if (win::GetWindowObject(hwnd) != self) {
    return handled ? result : win::DefWindowProc(hwnd, msg, wp, lp);
  }
  if (!handled) result = self->DefaultProcessing(msg, wp, lp);
  self->m_pCurrentMsg = outer;
  if (msg == win::WM_NCDESTROY && win::GetWindowObject(hwnd) == self) {
    win::SetWindowObject(hwnd, nullptr);
    self->m_hWnd = nullptr;
    // Outer frames of this window's procedure see the object detached and
    // leave it alone; it must not keep pointing at their messages.
    self->m_pCurrentMsg = nullptr;
    self->OnFinalMessage(hwnd);
  }
  return result;
}

}  // namespace vorn::ATL
