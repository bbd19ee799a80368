/*
 * Builds a modal dialog in which picking an entry in a list box brings one of three grids to the
 * front and fills it. The container creates the three grids hidden in its own WM_CREATE and
 * registers them as panels, so it must have a window before any of them can be shown. Opening the
 * dialog and changing the selection both end in ShowPanel, which maps the index to a grid,
 * activates it and loads it for the stored group id.
 */
#include "server/admin/project_info_view.h"

#include "platform/ui/dialog_controls.h"
#include "platform/ui/dialog_manager.h"

namespace vorn {

win::BOOL CProjectContentView::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                                    win::LPARAM lp, win::LRESULT& result,
                                                    win::DWORD map_id) {
  static constexpr ATL::MessageMapEntry<CProjectContentView> kMap[] = {
      ATL::OnMessage(win::WM_CREATE, &CProjectContentView::OnCreate),
      ATL::ChainMap<CProjectContentView, CMultPanelImpl<CProjectContentView>>(),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CProjectContentView::OnCreate(win::UINT, win::WPARAM, win::LPARAM) {
  win::RECT client;
  GetClientRect(&client);
  constexpr win::DWORD kHiddenPanel = win::WS_CHILD | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN;
  // The list box entries, the indices of GetList and the range check in OnListSelChange follow
  // this same order, so a fourth list has to be added in all of them.
  for (CProjectList* list :
       {static_cast<CProjectList*>(&m_terms), static_cast<CProjectList*>(&m_memories),
        static_cast<CProjectList*>(&m_external)}) {
    list->Create(m_hWnd, client, nullptr, kHiddenPanel, win::WS_EX_CLIENTEDGE);
    AddPanel(list);
  }
  return 0;
}

CProjectList* CProjectContentView::GetList(int index) {
  switch (index) {
    case 0:
      return &m_terms;
    case 1:
      return &m_memories;
    case 2:
      return &m_external;
    default:
      return nullptr;
  }
}

win::BOOL CProjectInfoView::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                                 win::LPARAM lp, win::LRESULT& result,
                                                 win::DWORD map_id) {
  // A list box notification carries the control id in the low word of wp and the notification code
  // in the high word; other WM_COMMAND messages go on to the map.
  if (msg == win::WM_COMMAND && win::LOWORD(wp) == IDC_PROJECT_LISTS &&
      win::HIWORD(wp) == win::LBN_SELCHANGE) {
    result = OnListSelChange(msg, wp, lp);
    return 1;
  }
  static constexpr ATL::MessageMapEntry<CProjectInfoView> kMap[] = {
      ATL::OnMessage(win::WM_INITDIALOG, &CProjectInfoView::OnInitDialog),
      ATL::OnCommand(win::IDCANCEL, &CProjectInfoView::OnCancel),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CProjectInfoView::OnInitDialog(win::UINT, win::WPARAM, win::LPARAM) {
  CenterWindow(GetParent());
  const std::u16string title = u"项目信息 - " + group_name_;
  SetWindowText(title.c_str());
  for (const char16_t* entry : {u"项目术语库", u"项目记忆库", u"引用记忆库"}) {
    win::SendDlgItemMessage(m_hWnd, IDC_PROJECT_LISTS, win::LB_ADDSTRING, 0,
                            reinterpret_cast<win::LPARAM>(entry));
  }
  win::SendDlgItemMessage(m_hWnd, IDC_PROJECT_LISTS, win::LB_SETCURSEL, 0, 0);
  const win::HWND box = GetDlgItem(IDC_PROJECT_LISTS);
  win::RECT r;
  win::GetWindowRect(box, &r);
  // GetWindowRect answers screen coordinates, while the child window is placed in client
  // coordinates. Top and bottom stay those of the list box; with its right edge at 120 and a
  // client width of 500, the container spans 122 to 495.
  ScreenToClient(&r);
  win::RECT client;
  GetClientRect(&client);
  r.left = r.right + 2;
  r.right = client.right - 5;
  m_view.Create(m_hWnd, r);
  // Setting the selection from code sends no LBN_SELCHANGE, so the first list is shown explicitly,
  // after Create has made the grids.
  ShowPanel(0);
  return 0;
}

win::LRESULT CProjectInfoView::OnListSelChange(win::UINT, win::WPARAM, win::LPARAM) {
  const int index =
      static_cast<int>(win::SendDlgItemMessage(m_hWnd, IDC_PROJECT_LISTS, win::LB_GETCURSEL, 0, 0));
  // LB_GETCURSEL answers -1 when nothing is selected; the shown list then stays.
  if (index >= 0 && index <= 2) ShowPanel(index);
  return 0;
}

void CProjectInfoView::ShowPanel(int index) {
  CProjectList* list = m_view.GetList(index);
  if (!list || m_view.GetActivePanel() == list) return;
  m_view.SetActivePanel(list);
  list->Reload(group_id_);
}

win::LRESULT CProjectInfoView::OnCancel(win::UINT, win::WPARAM, win::LPARAM) {
  EndDialog(win::IDCANCEL);
  return 0;
}

}  // namespace vorn
