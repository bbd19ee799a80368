/*
 * Hosts three panels in one client area and decides when their data is loaded. ShowPanel loads a
 * list before bringing it forward, while RefreshActivePanel lets only the panel in front check for
 * changes. Selecting a group in the group list comes back through a callback and loads that
 * group's members. With a null store the panels can still be switched, but nothing is loaded.
 */
#include "server/admin/vornserver_view.h"

namespace vorn {

CVornserverView::CVornserverView(CUserStore* store, CProjectControl* projects)
    : m_groups(projects), store_(store) {
  // The callback captures this view, so the view must stay at its address for as long as the group
  // list can call it.
  m_groups.m_groups.SetGroupSelected(
      [this](int32_t group_id, int32_t group_type) { OnGroupSelected(group_id, group_type); });
}

win::BOOL CVornserverView::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                                win::LPARAM lp, win::LRESULT& result,
                                                win::DWORD map_id) {
  static constexpr ATL::MessageMapEntry<CVornserverView> kMap[] = {
      ATL::OnMessage(win::WM_CREATE, &CVornserverView::OnCreate),
      ATL::ChainMap<CVornserverView, CMultPanelImpl<CVornserverView>>(),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CVornserverView::OnCreate(win::UINT, win::WPARAM, win::LPARAM) {
  win::RECT client;
  GetClientRect(&client);
  // Hidden: a panel shows only through SetActivePanel.
  constexpr win::DWORD kPanel = win::WS_CHILD | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN;
  m_empty.Create(m_hWnd, client, nullptr, kPanel, win::WS_EX_CLIENTEDGE);
  AddPanel(&m_empty);
  m_users.Create(m_hWnd, client, nullptr, kPanel, win::WS_EX_CLIENTEDGE);
  AddPanel(&m_users);
  m_groups.Create(m_hWnd, client, nullptr, kPanel, win::WS_EX_CLIENTEDGE);
  AddPanel(&m_groups);
  // This needs the panel's window to exist and the panel to be registered, hence its place after
  // the creation steps.
  SetActivePanel(&m_empty);
  return 0;
}

void CVornserverView::OnGroupSelected(int32_t group_id, int32_t group_type) {
  if (store_) m_groups.m_members.LoadGroup(store_, group_id, group_type);
}

void CVornserverView::RefreshActivePanel() {
  if (!store_) return;
  CSubPanelControl* active = GetActivePanel();
  // When the blank panel is active neither comparison matches, and a hidden list waits for
  // ShowPanel to reload it.
  if (active == &m_users) m_users.RefreshIfChanged(store_);
  if (active == &m_groups) m_groups.RefreshIfChanged(store_);
}

void CVornserverView::ShowPanel(int index) {
  CSubPanelControl* panel = nullptr;
  switch (index) {
    case 0:
      panel = &m_empty;
      break;
    case 1:
      panel = &m_users;
      break;
    case 2:
      panel = &m_groups;
      break;
    default:
      return;
  }
  // Tested before the reloads, so choosing the panel already in front costs no copy of the store's
  // rows.
  if (panel == GetActivePanel()) return;
  // Loading comes before activation, so the panel appears with its new rows rather than those of
  // its last visit.
  if (index == 1 && store_) m_users.Reload(store_);
  if (index == 2 && store_) m_groups.Reload(store_);
  SetActivePanel(panel);
}

}  // namespace vorn
