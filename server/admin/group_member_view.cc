/*
 * Shows the members of one group in a grid, with texts, sort order and colours taken from the
 * helpers shared with the user list. LoadGroup replaces the rows and remembers the group's type,
 * which GetVirtualCellText later needs to name each member's role. A header click reorders the
 * loaded rows in place without going back to the store.
 */
#include "server/admin/group_member_view.h"

#include "server/admin/list_grid.h"
#include "server/store/user_store.h"

namespace vorn {
namespace {

using WTL::kAlignCenter;
using WTL::kAlignLeft;

// The order must match the field numbers 1 to 8 in UserCellText, and the sortable titles must
// match those in UserSortKey.
std::vector<WTL::FieldColumn> MemberColumns() {
  return {{u"序号", 50, 50, kAlignCenter},
          {u"ID", 50, 50, kAlignCenter},
          {u"用户名称", 150, 50, kAlignLeft},
          {u"用户角色", 80, 0, kAlignLeft},
          {u"最近登录", kDateColumnWidth, 50, kAlignCenter},
          {u"IP", 100, 0, kAlignCenter},
          {u"状态", 50, 50, kAlignCenter},
          {u"备注", 100, 0, kAlignLeft}};
}

}  // namespace

const char16_t* CGroupMemberView::CDataSource::GetVirtualCellText(int32_t row,
                                                                  WTL::CRawDataFieldDef* def,
                                                                  std::u16string& buffer) {
  // The `true` selects the member form of field 4: a role name instead of a list of groups.
  return UserCellText(m_rows[static_cast<size_t>(row)], row, def->m_nField, true, m_nGroupType,
                      buffer);
}

CGroupMemberView::CGroupMemberView() : m_fields(MemberColumns()) {}

win::BOOL CGroupMemberView::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                                 win::LPARAM lp, win::LRESULT& result,
                                                 win::DWORD map_id) {
  static constexpr ATL::MessageMapEntry<CGroupMemberView> kMap[] = {
      ATL::OnMessage(win::WM_CREATE, &CGroupMemberView::OnCreate),
      ATL::OnMessage(win::WM_CONTEXTMENU, &CGroupMemberView::OnContextMenu),
      ATL::ChainMap<CGroupMemberView, WTL::CRawDataGridCtrlImpl<CGroupMemberView>>(),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CGroupMemberView::OnCreate(win::UINT, win::WPARAM, win::LPARAM) {
  InitListGrid(this);
  SetDataSource(&m_data, &m_fields);
  return 0;
}

void CGroupMemberView::LoadGroup(CUserStore* store, int32_t group_id, int32_t group_type) {
  if (group_id == 0) {
    // Group 0 never touches the store, and an already empty list returns without a repaint.
    if (m_data.m_rows.empty()) return;
    m_data.m_rows.clear();
  } else {
    // Set together with the rows, since role values are named by the type of the group they belong
    // to.
    m_data.m_nGroupType = group_type;
    store->GetGroupMembers(&m_data.m_rows, group_id);
  }
  SetRowCount(m_data.GetRowCount());
  Invalidate(1);
}

const CSimpleUserInfo* CGroupMemberView::GetUserRow(int32_t index) const {
  return static_cast<const CSimpleUserInfo*>(m_data.GetRow(index));
}

void CGroupMemberView::OnHeaderClick(WTL::CGridHeaderItem* item) {
  // Passing `true` makes "用户角色" sortable here.
  const int32_t key = UserSortKey(item->GetTitle(), true);
  if (key == 0 || key == m_nSortKey) return;
  m_nSortKey = key;
  if (m_data.GetRowCount() > 1) {
    // Only the order changes, so the row count stays as it was and a repaint is enough.
    SortUserRows(&m_data.m_rows, key);
    Invalidate(1);
  }
}

void CGroupMemberView::OnGetCellColors(WTL::CGridCell cell, win::HDC dc) {
  // The row pointer may be null; UserRowColors checks it before reading the account state.
  UserRowColors(*this, GetUserRow(cell.row), cell, dc);
}

}  // namespace vorn
