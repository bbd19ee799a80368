// CVornserverView: the client of the server's main frame, a panel container
// with the blank panel, the user list and the group panel, created hidden
// over its client area on WM_CREATE; the blank panel is shown first. The
// group list's current group is loaded into the member list through the
// view (OnGroupSelected).
//
// The view reads the user store and asks the project control; it owns
// neither (the frame's server object does). Window thread only.

#ifndef VORN_SERVER_ADMIN_VORNSERVER_VIEW_H_
#define VORN_SERVER_ADMIN_VORNSERVER_VIEW_H_

#include <cstdint>

#include "server/admin/empty_view.h"
#include "server/admin/group_view.h"
#include "server/admin/mult_panel.h"
#include "server/admin/user_list_view.h"

namespace vorn {

class CProjectControl;
class CUserStore;

class CVornserverView : public CMultPanelImpl<CVornserverView> {
 public:
  CVornserverView(CUserStore* store, CProjectControl* projects);

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;

  // The group list's callback: its current group into the member list.
  void OnGroupSelected(int32_t group_id, int32_t group_type);
  // The active list reloads when the store changed since its last load.
  void RefreshActivePanel();
  // 0 the blank panel, 1 the user list, 2 the group panel (each list
  // reloaded first); other values and the active panel do nothing.
  void ShowPanel(int index);

  CEmptyView m_empty;
  CUserListView m_users;
  CGroupView m_groups;

 private:
  win::LRESULT OnCreate(win::UINT, win::WPARAM, win::LPARAM);

  CUserStore* store_;
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_VORNSERVER_VIEW_H_
