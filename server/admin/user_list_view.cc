/*
 * Shows a snapshot of the user store's accounts in a grid and keeps it current by comparing change
 * ticks. Reload stamps the tick and copies the rows; RefreshIfChanged repeats this only when the
 * store's tick has moved on. Sorting, cell text and row colours all work on the copied rows, so
 * they need no further access to the store.
 */
#include "server/admin/user_list_view.h"

#include "server/admin/list_grid.h"
#include "server/store/user_store.h"

namespace vorn {
namespace {

using WTL::kAlignCenter;
using WTL::kAlignLeft;

std::vector<WTL::FieldColumn> UserColumns() {
  return {{u"序号", 50, 50, kAlignCenter},
          {u"ID", 50, 50, kAlignCenter},
          {u"用户名称", 150, 50, kAlignLeft},
          {u"用户组", 200, 0, kAlignLeft},
          {u"最近登录", kDateColumnWidth, 50, kAlignCenter},
          {u"IP", 100, 0, kAlignCenter},
          {u"状态", 50, 50, kAlignCenter},
          {u"备注", 100, 0, kAlignLeft}};
}

}  // namespace

const char16_t* CUserListView::CDataSource::GetVirtualCellText(int32_t row,
                                                               WTL::CRawDataFieldDef* def,
                                                               std::u16string& buffer) {
  return UserCellText(m_rows[static_cast<size_t>(row)], row, def->m_nField, false, 0, buffer);
}

CUserListView::CUserListView() : m_fields(UserColumns()) {}

win::BOOL CUserListView::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                              win::LPARAM lp, win::LRESULT& result,
                                              win::DWORD map_id) {
  static constexpr ATL::MessageMapEntry<CUserListView> kMap[] = {
      ATL::OnMessage(win::WM_CREATE, &CUserListView::OnCreate),
      ATL::OnMessage(win::WM_CONTEXTMENU, &CUserListView::OnContextMenu),
      ATL::ChainMap<CUserListView, WTL::CRawDataGridCtrlImpl<CUserListView>>(),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CUserListView::OnCreate(win::UINT, win::WPARAM, win::LPARAM) {
  InitListGrid(this);
  // The grid is given the addresses of both members; later loads change m_data in place and report
  // the new row count instead of attaching a source again.
  SetDataSource(&m_data, &m_fields);
  return 0;
}

void CUserListView::Reload(CUserStore* store) {
  // The tick before the rows: a change landing while they are copied makes
  // the next idle check load again.
  m_nUsersStamp = store->users_tick();
  // Copying starts at the first account and stops at the cap: a store with 12000 accounts yields
  // 10000 rows.
  store->GetUserPage(&m_data.m_rows, 0, kUserListRowCap, nullptr);
  SetRowCount(m_data.GetRowCount());
  Invalidate(1);
}

void CUserListView::RefreshIfChanged(CUserStore* store) {
  // Testing for inequality rather than for a greater value means a tick that wrapped round to 0
  // still counts as a change.
  if (m_nUsersStamp != store->users_tick()) Reload(store);
}

const CSimpleUserInfo* CUserListView::GetUserRow(int32_t index) const {
  // The pointer refers into the copied rows, so a reload or a sort can leave it stale or pointing
  // at another account.
  return static_cast<const CSimpleUserInfo*>(m_data.GetRow(index));
}

void CUserListView::OnHeaderClick(WTL::CGridHeaderItem* item) {
  const int32_t key = UserSortKey(item->GetTitle(), false);
  // Key 0 marks a column without sorting, and a repeated click on the current key neither sorts
  // again nor reverses the order.
  if (key == 0 || key == m_nSortKey) return;
  m_nSortKey = key;
  if (m_data.GetRowCount() > 1) {
    SortUserRows(&m_data.m_rows, key);
    Invalidate(1);
  }
}

void CUserListView::OnGetCellColors(WTL::CGridCell cell, win::HDC dc) {
  UserRowColors(*this, GetUserRow(cell.row), cell, dc);
}

}  // namespace vorn
