/*
 * Keeps a grid of group rows loaded from the user store and supplies its cell texts, sorting,
 * colours, context menu and double-click dialog. Reload fills m_data, and GetVirtualCellText reads
 * those rows as cells are asked for, so a change to them needs a following Invalidate. Reloading,
 * sorting and moving the current row all end in NotifyGroupSelected, because each can put another
 * group at the current index. Whether a group's worker runs is asked of the project control, not
 * read from the loaded row.
 */
#include "server/admin/group_list_view.h"

#include <algorithm>
#include <string_view>

#include "platform/ui/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "server/admin/admin_resources.h"
#include "server/admin/list_grid.h"
#include "server/admin/project_control.h"
#include "server/admin/project_info_view.h"
#include "server/store/user_store.h"
#include "server/web/util/request_helpers.h"

namespace vorn {
namespace {

using WTL::kAlignCenter;
using WTL::kAlignLeft;

// Position decides the field number: the first column is field 1, and the switch in
// GetVirtualCellText relies on this order. The titles are also the lookup keys of GroupSortKey, so
// a renamed header must be renamed there too.
std::vector<WTL::FieldColumn> GroupColumns() {
  return {{u"序号", 50, 50, kAlignCenter},
          {u"ID", 50, 50, kAlignCenter},
          {u"群组名称", 200, 50, kAlignLeft},
          {u"状态", 50, 50, kAlignCenter},
          {u"创建日期", kDateColumnWidth, 50, kAlignCenter},
          {u"备注", 200, 0, kAlignLeft}};
}

// Gives 0 for a title that does not sort, such as "序号", and OnHeaderClick then ignores the click.
int32_t GroupSortKey(const std::u16string& title) {
  static constexpr struct {
    std::u16string_view title;
    int32_t key;
  } kKeys[] = {{u"ID", 1}, {u"群组名称", 2}, {u"创建日期", 3}, {u"状态", 4}, {u"备注", 5}};
  for (const auto& k : kKeys) {
    if (k.title == title) return k.key;
  }
  return 0;
}

}  // namespace

const char16_t* CGroupListView::CDataSource::GetVirtualCellText(int32_t row,
                                                                WTL::CRawDataFieldDef* def,
                                                                std::u16string& buffer) {
  // The row is not range-checked here; the caller must pass an index below the row count.
  const CSimpleGroupInfo& g = m_rows[static_cast<size_t>(row)];
  char16_t text[32];
  switch (def->m_nField) {
    case 1:
      buffer = DecimalText(row + 1);
      return buffer.c_str();
    case 2:
      // Ids are shown unsigned: a stored -1 appears as 4294967295.
      buffer = DecimalText(static_cast<uint32_t>(g.id));
      return buffer.c_str();
    case 3:
      // Points into the row itself, so the pointer is good only until the rows are reloaded or
      // sorted.
      return g.name.c_str();
    case 4:
      return owner_->IsRunning(g.id) ? u"已启动" : u"正常";
    case 5:
      // `text` dies with this call, so the result is copied into the caller's buffer before a
      // pointer to it is returned.
      buffer = FormatPackedTimeW(text, g.dt_create);
      return buffer.c_str();
    case 6:
      return g.note.c_str();
    default:
      return nullptr;
  }
}

CGroupListView::CGroupListView(CProjectControl* projects)
    : m_data(this), m_pProjects(projects), m_fields(GroupColumns()) {}

bool CGroupListView::IsRunning(int32_t group_id) {
  return m_pProjects && m_pProjects->IsProjectRunning(group_id);
}

win::BOOL CGroupListView::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                               win::LPARAM lp, win::LRESULT& result,
                                               win::DWORD map_id) {
  // The grid's map is chained last, which gives this class's handlers the first look at both
  // messages.
  static constexpr ATL::MessageMapEntry<CGroupListView> kMap[] = {
      ATL::OnMessage(win::WM_CREATE, &CGroupListView::OnCreate),
      ATL::OnMessage(win::WM_CONTEXTMENU, &CGroupListView::OnContextMenu),
      ATL::ChainMap<CGroupListView, WTL::CRawDataGridCtrlImpl<CGroupListView>>(),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CGroupListView::OnCreate(win::UINT, win::WPARAM, win::LPARAM) {
  InitListGrid(this);
  SetDataSource(&m_data, &m_fields);
  return 0;
}

void CGroupListView::Reload(CUserStore* store) {
  // The stamp is taken before the rows are fetched. If the groups change in between, the stamp is
  // already old and the next RefreshIfChanged loads again instead of missing the change.
  m_nGroupsStamp = store->groups_tick();
  store->GetGroupList(&m_data.m_rows, 0, true, false);
  SetRowCount(m_data.GetRowCount());
  Invalidate(1);
  // The current index may now hold another group or none, so the listener is told even though the
  // cursor did not move.
  NotifyGroupSelected(m_ptCurrent.row);
  m_pStore = store;
}

void CGroupListView::RefreshIfChanged(CUserStore* store) {
  // Tests for a difference, not for a larger value, so a tick that wraps round still triggers a
  // reload.
  if (m_nGroupsStamp != store->groups_tick()) Reload(store);
}

const CSimpleGroupInfo* CGroupListView::GetGroupRow(int32_t index) const {
  return static_cast<const CSimpleGroupInfo*>(m_data.GetRow(index));
}

void CGroupListView::NotifyGroupSelected(int32_t index) {
  if (!m_onGroupSelected) return;
  const CSimpleGroupInfo* row = GetGroupRow(index);
  if (row) {
    m_onGroupSelected(row->id, row->group_type);
  } else {
    // Id 0 stands for no group; passed on to CGroupMemberView::LoadGroup, it empties the member
    // list.
    m_onGroupSelected(0, 0);
  }
}

void CGroupListView::OnCurrentCellChanged(WTL::CGridCell cell, bool active) {
  CVirtualGridCtrlBase::OnCurrentCellChanged(cell, active);
  // The highlight follows m_ptCurrent, so both the row left and the row entered need repainting.
  Invalidate(1);
  NotifyGroupSelected(m_ptCurrent.row);
}

void CGroupListView::OnCellDoubleClick(WTL::CGridCell cell) {
  const CSimpleGroupInfo* row = GetGroupRow(cell.row);
  if (!row) return;
  // Id and name are copied: the rows may be reloaded while the dialog runs.
  CProjectInfoView dialog(row->id, row->name, m_pProjects);
  dialog.DoModal(win::GetActiveWindow());
}

void CGroupListView::SortRows(int32_t key) {
  // The running state is asked once per row and frozen in the mark before sorting. Asking inside
  // the comparison could give different answers for one group during a sort, and std::stable_sort
  // needs a consistent order.
  if (key == 4) {
    for (CSimpleGroupInfo& g : m_data.m_rows) {
      g.state = IsRunning(g.id) ? (g.state | kGroupRunningMark) : (g.state & ~kGroupRunningMark);
    }
  }
  // Compares ids as unsigned, matching the way the ID column prints them.
  auto by_id = [](const CSimpleGroupInfo& a, const CSimpleGroupInfo& b) {
    return static_cast<uint32_t>(a.id) < static_cast<uint32_t>(b.id);
  };
  std::stable_sort(m_data.m_rows.begin(), m_data.m_rows.end(),
                   [&](const CSimpleGroupInfo& a, const CSimpleGroupInfo& b) -> bool {
                     switch (key) {
                       case 1:
                         return by_id(a, b);
                       case 2:
                         if (a.name != b.name) return a.name < b.name;
                         return by_id(a, b);
                       case 3:
                         // Newest first.
                         if (a.dt_create != b.dt_create) return a.dt_create > b.dt_create;
                         return by_id(a, b);
                       case 4: {
                         const bool ra = (a.state & kGroupRunningMark) != 0;
                         const bool rb = (b.state & kGroupRunningMark) != 0;
                         // True only when b alone runs, so idle groups come before running ones.
                         if (ra != rb) return rb;
                         return by_id(a, b);
                       }
                       case 5:
                         // Descending, unlike the user lists' notes.
                         if (a.note != b.note) return a.note > b.note;
                         return by_id(a, b);
                       default:
                         return false;
                     }
                   });
}

void CGroupListView::OnHeaderClick(WTL::CGridHeaderItem* item) {
  const int32_t key = GroupSortKey(item->GetTitle());
  // A second click on the same header does nothing; it does not reverse the order.
  if (key == 0 || key == m_nSortKey) return;
  m_nSortKey = key;
  if (m_data.GetRowCount() > 1) {
    SortRows(key);
    Invalidate(1);
    NotifyGroupSelected(m_ptCurrent.row);
  }
}

void CGroupListView::OnGetCellColors(WTL::CGridCell cell, win::HDC dc) {
  if (cell.row < 0) return;
  if (cell.row == m_ptCurrent.row) win::SetBkColor(dc, kCurrentRowBackground);
}

win::LRESULT CGroupListView::OnContextMenu(win::UINT, win::WPARAM, win::LPARAM lp) {
  const CSimpleGroupInfo* row = GetGroupRow(m_ptCurrent.row);
  if (!row) return 0;
  // Copied because the menu runs its own message loop, during which a refresh may replace the rows
  // and leave `row` dangling.
  const int32_t group_id = row->id;
  const win::HMENU menu = win::LoadMenu(win::HINSTANCE(), kListMenuId);
  if (!menu) return 0;
  const win::HMENU popup = win::GetSubMenu(menu, kListMenuGroup);
  if (!m_pProjects || !m_pProjects->IsProjectIdle(group_id)) {
    win::EnableMenuItem(popup, ID_PAUSE_PROJECT, win::MF_BYCOMMAND | win::MF_GRAYED);
  }
  // WM_CONTEXTMENU carries screen coordinates, which TrackPopupMenu expects, so no conversion is
  // needed.
  const int x = win::GET_X_LPARAM(lp);
  const int y = win::GET_Y_LPARAM(lp);
  // With TPM_RETURNCMD the choice comes back as the result, and 0 means the menu was dismissed.
  const win::UINT command = static_cast<win::UINT>(
      win::TrackPopupMenu(popup, win::TPM_RETURNCMD, x, y, 0, m_hWnd, nullptr));
  if (command == ID_PAUSE_PROJECT && m_pProjects) {
    m_pProjects->StopProjectIfIdle(group_id);
    if (m_pStore) Reload(m_pStore);
  }
  // Destroying the menu also destroys its submenu `popup`.
  win::DestroyMenu(menu);
  return 0;
}

}  // namespace vorn
