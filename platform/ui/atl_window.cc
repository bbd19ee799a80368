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
  // After a nested WM_NCDESTROY the window is gone but the object is not
  // (its final message waits for this frame), so the map and the default
  // processing may still run; the default answers 0 for a dead window.
  if (!self->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0)) {
    result = self->DefaultProcessing(msg, wp, lp);
  }
  self->m_pCurrentMsg = outer;
  if (msg == win::WM_NCDESTROY) {
    win::SetWindowObject(hwnd, nullptr);
    self->m_hWnd = nullptr;
    self->final_message_pending_ = true;
  }
  // The final message (where the object may delete itself) waits until no
  // frame of the object's procedure is running any more.
  if (self->final_message_pending_ && outer == nullptr) {
    self->final_message_pending_ = false;
    self->OnFinalMessage(hwnd);
  }
  return result;
}

}  // namespace vorn::ATL
