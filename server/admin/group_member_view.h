// CGroupMemberView: the lower pane of the group panel, the members of the
// group current in the group list (LoadGroup). Same columns as the user
// list, but field 4 is the member's role ("用户角色") named by the group's
// type. Not a panel of its own. Window thread only.

#ifndef VORN_SERVER_ADMIN_GROUP_MEMBER_VIEW_H_
#define VORN_SERVER_ADMIN_GROUP_MEMBER_VIEW_H_

#include <cstdint>
#include <string>

#include "server/admin/grid/grid_window.h"
#include "server/admin/grid/raw_data_source.h"
#include "server/admin/list_grid.h"
#include "server/store/user_records.h"

namespace vorn {

class CUserStore;

class CGroupMemberView : public WTL::CRawDataGridCtrlImpl<CGroupMemberView> {
 public:
  class CDataSource : public CListRowSource<CDataSource, CSimpleUserInfo> {
   public:
    const char16_t* GetVirtualCellText(int32_t row, WTL::CRawDataFieldDef* def,
                                       std::u16string& buffer);
    int32_t m_nGroupType = 0;  // picks the role names
  };

  CGroupMemberView();

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;

  // Group 0 empties the list (nothing happens when it is empty already).
  void LoadGroup(CUserStore* store, int32_t group_id, int32_t group_type);
  const CSimpleUserInfo* GetUserRow(int32_t index) const;

  void OnHeaderClick(WTL::CGridHeaderItem* item) override;
  void OnGetCellColors(WTL::CGridCell cell, win::HDC dc) override;

  int32_t sort_key() const { return m_nSortKey; }

 private:
  win::LRESULT OnCreate(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnContextMenu(win::UINT, win::WPARAM, win::LPARAM) { return 0; }

  CDataSource m_data;
  int32_t m_nSortKey = 0;
  WTL::CFieldTable m_fields;
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_GROUP_MEMBER_VIEW_H_
