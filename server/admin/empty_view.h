// CEmptyView: the blank panel of the main view; it paints nothing, so the
// class brush's window colour shows. Window thread only.

#ifndef VORN_SERVER_ADMIN_EMPTY_VIEW_H_
#define VORN_SERVER_ADMIN_EMPTY_VIEW_H_

#include "platform/ui/atl_window.h"
#include "server/admin/sub_panel.h"

namespace vorn {

class CEmptyView : public ATL::CWindowImpl<CEmptyView>, public CSubPanelImpl<CEmptyView> {
 public:
  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;

 private:
  win::LRESULT OnPaint(win::UINT, win::WPARAM, win::LPARAM);
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_EMPTY_VIEW_H_
