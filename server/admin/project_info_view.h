// The project dialog (resource 203): a list box with the three project
// lists on the left and, beside it, a panel container (CProjectContentView)
// that shows the chosen list. A list is loaded from the group's worker each
// time it is brought to the front; choosing the entry already shown sends
// nothing.
//
// The dialog keeps a copy of the group's id and name: the group list's rows
// may be reloaded while it runs.
//
// Lives on the stack of the caller for its modal run. Window thread only.

#ifndef VORN_SERVER_ADMIN_PROJECT_INFO_VIEW_H_
#define VORN_SERVER_ADMIN_PROJECT_INFO_VIEW_H_

#include <cstdint>
#include <string>

#include "platform/ui/atl_dialog.h"
#include "server/admin/mult_panel.h"
#include "server/admin/project_dialogs.h"
#include "server/admin/project_list.h"

namespace vorn {

class CProjectContentView : public CMultPanelImpl<CProjectContentView> {
 public:
  explicit CProjectContentView(CProjectControl* projects)
      : m_terms(projects), m_memories(projects), m_external(projects) {}

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;
  // 0 term bases, 1 memories, 2 mounted files; null for other values.
  CProjectList* GetList(int index);

  CProjectTermList m_terms;
  CProjectTMList m_memories;
  CExternalTMList m_external;

 private:
  win::LRESULT OnCreate(win::UINT, win::WPARAM, win::LPARAM);
};

class CProjectInfoView : public ATL::CDialogImpl<CProjectInfoView> {
 public:
  enum { IDD = IDD_PROJECT_INFO };

  CProjectInfoView(int32_t group_id, std::u16string group_name, CProjectControl* projects)
      : m_view(projects), group_id_(group_id), group_name_(std::move(group_name)) {}

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;
  void ShowPanel(int index);

  CProjectContentView m_view;

 private:
  win::LRESULT OnInitDialog(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnListSelChange(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnCancel(win::UINT, win::WPARAM, win::LPARAM);

  int32_t group_id_;
  std::u16string group_name_;
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_PROJECT_INFO_VIEW_H_
