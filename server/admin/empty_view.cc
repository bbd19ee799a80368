/*
 * Handles WM_PAINT for a panel without content, through a one-entry message map.
 */
#include "server/admin/empty_view.h"

#include "platform/ui/window_manager.h"

namespace vorn {

win::BOOL CEmptyView::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                           win::LPARAM lp, win::LRESULT& result,
                                           win::DWORD map_id) {
  static constexpr ATL::MessageMapEntry<CEmptyView> kMap[] = {
      ATL::OnMessage(win::WM_PAINT, &CEmptyView::OnPaint),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CEmptyView::OnPaint(win::UINT, win::WPARAM, win::LPARAM) {
  win::PAINTSTRUCT ps;
  // The pair is needed although nothing is drawn: BeginPaint validates the update region, and
  // without that WM_PAINT would keep coming.
  win::BeginPaint(m_hWnd, &ps);
  win::EndPaint(m_hWnd, &ps);
  return 0;
}

}  // namespace vorn
