// CGroupListView: the upper pane of the group panel, every group except the
// administrators' group, in id order, reloaded when the store's groups
// change tick differs. Moving the current row announces the group
// (group-selected callback) so the member pane follows. The context menu
// offers "暂停项目" while the group's worker is idle. A double click on a
// group runs its project dialog modally.
//
// Window thread only; the store as for CUserListView, the project control
// as the gateway allows it on the window thread.

#ifndef VORN_SERVER_ADMIN_GROUP_LIST_VIEW_H_
#define VORN_SERVER_ADMIN_GROUP_LIST_VIEW_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/admin/grid/grid_window.h"
#include "server/admin/grid/raw_data_source.h"
#include "server/admin/list_grid.h"
#include "server/store/user_records.h"

namespace vorn {

class CProjectControl;
class CUserStore;

// Bit 28 of a group row's own state copy: scratch mark of the "状态" sort
// (the worker runs).
constexpr int32_t kGroupRunningMark = 0x10000000;

class CGroupListView : public WTL::CRawDataGridCtrlImpl<CGroupListView> {
 public:
  class CDataSource : public CListRowSource<CDataSource, CSimpleGroupInfo> {
   public:
    explicit CDataSource(CGroupListView* owner) : owner_(owner) {}
    const char16_t* GetVirtualCellText(int32_t row, WTL::CRawDataFieldDef* def,
                                       std::u16string& buffer);

   private:
    CGroupListView* owner_;
  };

  using GroupSelected = std::function<void(int32_t group_id, int32_t group_type)>;

  // `projects` may be null: no worker counts as running.
  explicit CGroupListView(CProjectControl* projects = nullptr);

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;

  void SetProjectControl(CProjectControl* projects) { m_pProjects = projects; }
  void SetGroupSelected(GroupSelected callback) { m_onGroupSelected = std::move(callback); }

  void Reload(CUserStore* store);
  void RefreshIfChanged(CUserStore* store);
  const CSimpleGroupInfo* GetGroupRow(int32_t index) const;
  void NotifyGroupSelected(int32_t index);

  void OnHeaderClick(WTL::CGridHeaderItem* item) override;
  void OnGetCellColors(WTL::CGridCell cell, win::HDC dc) override;
  void OnCurrentCellChanged(WTL::CGridCell cell, bool active) override;
  void OnCellDoubleClick(WTL::CGridCell cell) override;

  int32_t sort_key() const { return m_nSortKey; }

 private:
  friend class CDataSource;
  win::LRESULT OnCreate(win::UINT, win::WPARAM, win::LPARAM);
  win::LRESULT OnContextMenu(win::UINT, win::WPARAM, win::LPARAM);
  void SortRows(int32_t key);
  bool IsRunning(int32_t group_id);

  CDataSource m_data;
  CUserStore* m_pStore = nullptr;  // where the rows came from; the menu reloads from it
  uint32_t m_nGroupsStamp = 0;
  int32_t m_nSortKey = 0;
  GroupSelected m_onGroupSelected;
  CProjectControl* m_pProjects;
  WTL::CFieldTable m_fields;
};

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_GROUP_LIST_VIEW_H_
