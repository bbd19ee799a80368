/*
 * Holds the grid set-up, cell texts, sorting and row colours that the lists have in common.
 * UserSortKey turns a clicked header into a number, and SortUserRows takes that number to order
 * the rows. UserCellText and UserRowColors then serve the painting of each cell from a single row,
 * keeping no state between calls.
 */
#include "server/admin/list_grid.h"

#include <algorithm>
#include <string_view>

#include "platform/ui/gdi.h"
#include "server/web/util/request_helpers.h"

namespace vorn {
std::u16string DecimalText(int64_t value) {
  const std::string text = std::to_string(value);
  // Widening char by char is enough because std::to_string gives only ASCII digits and a minus
  // sign for an integer.
  return std::u16string(text.begin(), text.end());
}

void InitListGrid(WTL::CVirtualGridCtrlBase* grid) {
  grid->SetEndEllipsis(false);
  grid->SetHeaderEllipsis(false);
  grid->SetHideSelection(false);
  grid->SetAutoHideVScroll(false);
  grid->SetFixedColumnsSeparator(true);
  grid->SetShowFocus(false);
  grid->SetFullRowSelect(true);
  grid->SetGridLineMask(0x23);
  grid->SetDefaultFont();
}

int32_t UserSortKey(const std::u16string& title, bool members) {
  static constexpr struct {
    std::u16string_view title;
    int32_t key;
  } kKeys[] = {{u"ID", 1},   {u"用户名称", 2}, {u"最近登录", 3}, {u"IP", 4},
               {u"状态", 5}, {u"备注", 6},     {u"用户角色", 7}};
  for (const auto& k : kKeys) {
    // Key 7 exists only in the member list; elsewhere the role title counts as not sortable.
    if (k.title == title) return (k.key == 7 && !members) ? 0 : k.key;
  }
  return 0;
}

void SortUserRows(std::vector<CSimpleUserInfo>* rows, int32_t key) {
  // Every order falls back to the id, so equal keys never depend on the
  // order the store happened to give.
  auto by_id = [](const CSimpleUserInfo& a, const CSimpleUserInfo& b) {
    return static_cast<uint32_t>(a.id) < static_cast<uint32_t>(b.id);
  };
  auto less = [&](const CSimpleUserInfo& a, const CSimpleUserInfo& b) -> bool {
    switch (key) {
      case 1:
        return by_id(a, b);
      case 2:
        if (a.name != b.name) return a.name < b.name;
        return by_id(a, b);
      case 3:
        // Latest login first.
        if (a.last_login_time != b.last_login_time) return a.last_login_time > b.last_login_time;
        return by_id(a, b);
      case 4:
        // The stored value, first octet lowest: the last octet weighs most.
        if (a.last_login_address != b.last_login_address) {
          return a.last_login_address > b.last_login_address;
        }
        return by_id(a, b);
      case 5: {
        const bool da = (a.state & kAccountDisabled) != 0;
        const bool db = (b.state & kAccountDisabled) != 0;
        // True only when b alone is disabled, so enabled accounts come first.
        if (da != db) return db;
        return by_id(a, b);
      }
      case 6:
        if (a.note != b.note) return a.note < b.note;
        return by_id(a, b);
      case 7:
        if (a.role != b.role) return static_cast<uint32_t>(a.role) < static_cast<uint32_t>(b.role);
        return by_id(a, b);
      default:
        // An unknown key makes all rows equal, and the stable sort then leaves them as they are.
        return false;
    }
  };
  std::stable_sort(rows->begin(), rows->end(), less);
}

// The returned pointer refers to `buffer`, to the row or to a literal. It must be used before the
// buffer is filled again or the row changes.
const char16_t* UserCellText(const CSimpleUserInfo& row, int32_t index, int32_t field, bool members,
                             int32_t group_type, std::u16string& buffer) {
  char16_t text[32];
  switch (field) {
    case 1:
      // Numbers the row by its present position, so the figure stays with the place and not with
      // the user after a sort.
      buffer = DecimalText(index + 1);
      return buffer.c_str();
    case 2:
      buffer = DecimalText(static_cast<uint32_t>(row.id));
      return buffer.c_str();
    case 3:
      return row.name.c_str();
    case 4:
      if (members) {
        buffer = std::u16string(GetRoleNameW(group_type, row.role));
      } else {
        buffer.clear();
        // Joins the names with a separator before all but the first: "A" and "B" give "A, B", and
        // a user in no group gets an empty text rather than null.
        for (size_t i = 0; i < row.group_names.size(); ++i) {
          if (i > 0) buffer += u", ";
          buffer += row.group_names[i];
        }
      }
      return buffer.c_str();
    case 5:
      buffer = FormatPackedTimeW(text, row.last_login_time);
      return buffer.c_str();
    case 6:
      buffer = FormatIPv4W(text, row.last_login_address);
      return buffer.c_str();
    case 7:
      return (row.state & kAccountDisabled) ? u"禁用" : u"正常";
    case 8:
      return row.note.c_str();
    default:
      return nullptr;
  }
}

void UserRowColors(const WTL::CVirtualGridCtrlBase& grid, const CSimpleUserInfo* row,
                   WTL::CGridCell cell, win::HDC dc) {
  // Rows below zero keep their default colours, even if the current row index is negative as well.
  if (cell.row < 0) return;
  if (cell.row == grid.m_ptCurrent.row) win::SetBkColor(dc, kCurrentRowBackground);
  // Independent of the background above, so a disabled account on the current row gets both
  // colours.
  if (row && (row->state & kAccountDisabled)) win::SetTextColor(dc, kDisabledAccountText);
}

}  // namespace vorn
