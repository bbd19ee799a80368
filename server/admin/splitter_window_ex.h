// CSplitterWindowExImpl: the toolkit splitter as the group panel uses it.
//
// What it adds to the toolkit's map:
// - Size changes are coalesced: WM_SIZE posts WM_SPLITTER_LAYOUT to the
//   splitter itself unless one is already waiting, so a burst of size
//   changes (ten WM_SIZE before the loop runs) lays the panes out once; a
//   minimised window posts nothing.
// - WM_PANEL_ACTIVATED from a pane makes it the default active pane; the
//   message goes on to the parent with the splitter's handle either way.
// - WM_DESTROY destroys both panes (the toolkit does not own them).
// TTrait gives the owner's two pane windows: TTrait::Top(T*) and
// TTrait::Bottom(T*) answer window handles.
//
// Window thread only.

#ifndef VORN_SERVER_ADMIN_SPLITTER_WINDOW_EX_H_
#define VORN_SERVER_ADMIN_SPLITTER_WINDOW_EX_H_

#include "platform/ui/message_queue.h"
#include "platform/ui/splitter_window.h"
#include "server/admin/mult_panel.h"

namespace vorn {

constexpr win::UINT WM_SPLITTER_LAYOUT = 0xB01D;

template <class T, class TTrait, bool t_bVertical>
class CSplitterWindowExImpl : public WTL::CSplitterWindowImpl<T, t_bVertical> {
 public:
  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override {
    if (map_id != 0) return 0;
    T* self = static_cast<T*>(this);
    switch (msg) {
      case win::WM_CREATE:
        this->GetSystemSettings();
        result = 0;
        return 1;
      case win::WM_DESTROY: {
        const win::HWND top = TTrait::Top(self);
        if (win::IsWindow(top)) win::DestroyWindow(top);
        const win::HWND bottom = TTrait::Bottom(self);
        if (win::IsWindow(bottom)) win::DestroyWindow(bottom);
        return 0;  // not handled: the default procedure still sees it
      }
      case WM_PANEL_ACTIVATED: {
        const win::HWND child{static_cast<uintptr_t>(lp)};
        if (child == TTrait::Top(self)) {
          this->SetDefaultActivePane(WTL::kSplitPaneTop);
        } else if (child == TTrait::Bottom(self)) {
          this->SetDefaultActivePane(WTL::kSplitPaneBottom);
        }
        const win::HWND parent = this->GetParent();
        if (parent) {
          win::SendMessage(parent, WM_PANEL_ACTIVATED, 0,
                           static_cast<win::LPARAM>(this->m_hWnd.value));
        }
        result = 0;
        return 1;
      }
      case win::WM_SIZE: {
        win::MSG waiting;
        if (wp != win::SIZE_MINIMIZED &&
            !win::PeekMessage(&waiting, this->m_hWnd, WM_SPLITTER_LAYOUT, WM_SPLITTER_LAYOUT,
                              win::PM_NOREMOVE)) {
          this->PostMessage(WM_SPLITTER_LAYOUT, 0, 0);
        }
        result = 1;
        return 1;
      }
      case WM_SPLITTER_LAYOUT:
        ++layout_count_;
        this->SetSplitterRect(nullptr, true);
        result = 0;
        return 1;
      default:
        return this->ProcessSplitterMessage(hwnd, msg, wp, lp, result);
    }
  }

  // How many layouts WM_SPLITTER_LAYOUT has made; for tests.
  int layout_count() const { return layout_count_; }

 private:
  int layout_count_ = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_SPLITTER_WINDOW_EX_H_
