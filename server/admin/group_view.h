// CGroupView: the group panel of the main view: a horizontal splitter with
// the group list above and the members of its current group below. The bar
// starts in the middle (proportional position 5000 of 10000) and keeps its
// share on every later layout until the user drags it.
//
// Owned by the main view, which binds the group list's callbacks. Window
// thread only.

#ifndef VORN_SERVER_ADMIN_GROUP_VIEW_H_
#define VORN_SERVER_ADMIN_GROUP_VIEW_H_

#include "server/admin/group_list_view.h"
#include "server/admin/group_member_view.h"
#include "server/admin/splitter_window_ex.h"
#include "server/admin/sub_panel.h"

namespace vorn {

class CGroupView;

// The group panel's two panes, for the splitter.
struct TGroupViewTrait {
  static win::HWND Top(CGroupView* view);
  static win::HWND Bottom(CGroupView* view);
};

// Pixels of the bar between the panes.
constexpr int32_t kGroupViewBarThickness = 2;

class CGroupView : public CSplitterWindowExImpl<CGroupView, TGroupViewTrait, false>,
                   public CSubPanelImpl<CGroupView> {
 public:
  explicit CGroupView(CProjectControl* projects = nullptr) : m_groups(projects) {}

  // The splitter and both panes; null when the splitter window cannot be
  // made (then no pane is made). Style 0 takes 0x56000000.
  win::HWND Create(win::HWND parent, const win::RECT& rect, const char16_t* name = nullptr,
                   win::DWORD style = 0, win::DWORD ex_style = 0, win::UINT_PTR id = 0,
                   void* param = nullptr);

  void Reload(CUserStore* store) { m_groups.Reload(store); }
  void RefreshIfChanged(CUserStore* store) { m_groups.RefreshIfChanged(store); }

  CGroupListView m_groups;
  CGroupMemberView m_members;
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_GROUP_VIEW_H_
