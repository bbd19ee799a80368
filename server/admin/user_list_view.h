// CUserListView: the user list panel of the main view. A read-only grid over
// copies of the user store's accounts (at most kUserListRowCap, in the
// store's order), reloaded when the store's users change tick differs from
// the one it loaded at; a header click sorts (list_grid.h). Nothing is
// written back to the store.
//
// Window thread only. The store is shared with the request threads: the
// tick is read without its lock, rows are copied under it by the store.

#ifndef VORN_SERVER_ADMIN_USER_LIST_VIEW_H_
#define VORN_SERVER_ADMIN_USER_LIST_VIEW_H_

#include <cstdint>
#include <string>

#include "server/admin/grid/grid_window.h"
#include "server/admin/grid/raw_data_source.h"
#include "server/admin/list_grid.h"
#include "server/admin/sub_panel.h"
#include "server/store/user_records.h"

namespace vorn {

class CUserStore;

// The user list copies at most this many accounts.
constexpr int32_t kUserListRowCap = 10000;

class CUserListView : public WTL::CRawDataGridCtrlImpl<CUserListView>,
                      public CSubPanelImpl<CUserListView> {
 public:
  class CDataSource : public CListRowSource<CDataSource, CSimpleUserInfo> {
   public:
    const char16_t* GetVirtualCellText(int32_t row, WTL::CRawDataFieldDef* def,
                                       std::u16string& buffer);
  };

  CUserListView();

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;

  void Reload(CUserStore* store);
  void RefreshIfChanged(CUserStore* store);
  const CSimpleUserInfo* GetUserRow(int32_t index) const;

  void OnHeaderClick(WTL::CGridHeaderItem* item) override;
  void OnGetCellColors(WTL::CGridCell cell, win::HDC dc) override;

  int32_t sort_key() const { return m_nSortKey; }
  uint32_t users_stamp() const { return m_nUsersStamp; }

 private:
  win::LRESULT OnCreate(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnContextMenu(win::UINT, win::WPARAM, win::LPARAM) { return 0; }

  CDataSource m_data;
  uint32_t m_nUsersStamp = 0;
  int32_t m_nSortKey = 0;
  WTL::CFieldTable m_fields;
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_USER_LIST_VIEW_H_
