// What every list of the administration window shares: the grid set-up
// (InitListGrid), the colours, and the user rows' texts and sorting (the
// user list and the member list show the same rows, CSimpleUserInfo).
// Window thread only.

#ifndef VORN_SERVER_ADMIN_LIST_GRID_H_
#define VORN_SERVER_ADMIN_LIST_GRID_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"
#include "server/admin/grid/grid_window.h"
#include "server/admin/grid/raw_data_source.h"
#include "server/store/user_records.h"

namespace vorn {

// The current row's background while the grid has no focus (light blue)
// and the text of a disabled account (grey).
// Width of the date columns (last login, creation), pixels: a date of 19
// characters ("2024/03/05 09:07:02") is 107 pixels in the window's font and
// keeps 2 pixels before it and 3 after it (a cut text would end in "…"),
// so 110 would cut it.
constexpr int32_t kDateColumnWidth = 120;

constexpr win::COLORREF kCurrentRowBackground = 0xFFF8F0;
constexpr win::COLORREF kDisabledAccountText = 0x808080;
// Bit 30 of an account's state: the account is disabled.
constexpr int32_t kAccountDisabled = 0x40000000;

// The row source of every list: the loaded rows, which the user cannot
// edit (the lists write nothing back).
template <class TOwner, class TRow>
class CListRowSource : public WTL::CRawDataSourceAsVectorImpl<TOwner, TRow> {
 public:
  CListRowSource() : WTL::CRawDataSourceAsVectorImpl<TOwner, TRow>(false) {}
  bool SetCellText(int32_t, WTL::CRawDataFieldDef*, const std::u16string&) override {
    return false;
  }
  bool CanSetCellText(int32_t, WTL::CRawDataFieldDef*, const std::u16string&) override {
    return false;
  }
};

// Full-row selection, no ellipses, no focus rectangle, a vertical bar that
// stays, dotted lines (mask 0x23), the default font.
void InitListGrid(WTL::CVirtualGridCtrlBase* grid);

// Sort keys of the user and member lists by header title; 0 when the
// title does not sort ("序号", "用户组"). "用户角色" only for members.
int32_t UserSortKey(const std::u16string& title, bool members);
// Stable, ties by ascending id; keys as UserSortKey gives them.
void SortUserRows(std::vector<CSimpleUserInfo>* rows, int32_t key);

// Text of field 1..8 of a user row (field 4 of the user list: the group
// names); null for no text. `group_type` picks the role names of field 4
// in the member list; `members` says which list asks.
const char16_t* UserCellText(const CSimpleUserInfo& row, int32_t index, int32_t field, bool members,
                             int32_t group_type, std::u16string& buffer);

// A number in decimal, as the cells show it.
std::u16string DecimalText(int64_t value);

// The colour hook of both user lists.
void UserRowColors(const WTL::CVirtualGridCtrlBase& grid, const CSimpleUserInfo* row,
                   WTL::CGridCell cell, win::HDC dc);

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_LIST_GRID_H_
