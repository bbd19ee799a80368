// The grid's columns (CGridColumn) and their collection in display order
// (CGridColumns).
//
// A collection owns its columns and deletes them when cleared or destroyed.
// A collection that belongs to a grid tells it about every change that
// moves something on screen, so the grid re-lays itself out; a column of a
// collection without a grid only changes. Window thread only.

#ifndef VORN_SERVER_ADMIN_GRID_GRID_COLUMN_H_
#define VORN_SERVER_ADMIN_GRID_GRID_COLUMN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/admin/grid/raw_data_field_def.h"

namespace vorn::WTL {

class CGridColumns;
class CVirtualGridCtrlBase;

// The absolute upper limit of every column width, in pixels.
constexpr int32_t kMaxColumnWidth = 10000;

class CGridColumn {
 public:
  explicit CGridColumn(CGridColumns* owner) : m_pOwner(owner) {}

  void SetTitle(const std::u16string& title);
  // Clamped into [minimum, maximum]; an unchanged width tells nobody.
  void SetWidth(int32_t width);
  void SetAlign(int32_t align);
  void SetMinWidth(int32_t width);
  void SetMaxWidth(int32_t width);
  void SetReadOnly(bool flag);
  void SetEditKind(int32_t kind);
  void SetSelectable(bool flag);
  void SetBoxKind(int32_t kind);
  void SetListItems(const std::vector<std::u16string>& items) { m_listItems = items; }
  void SetFieldDef(CRawDataFieldDef* def) { m_pFieldDef = def; }

  // The width layout, painting and hit tests use: 0 for a hidden column.
  int32_t GetEffectiveWidth() const { return m_bVisible ? m_nWidth : 0; }
  std::u16string GetTitle() const { return m_strTitle; }
  int32_t GetAlign() const { return m_nAlign; }
  int32_t GetEditKind() const { return m_nEditKind; }
  bool IsSelectable() const { return m_bSelectable; }
  bool IsVisible() const { return m_bVisible; }
  bool IsReadOnly() const { return m_bReadOnly; }
  bool IsWordWrap() const { return m_bWordWrap; }
  CRawDataFieldDef* GetFieldDef() const { return m_pFieldDef; }

  CGridColumns* m_pOwner;
  std::u16string m_strTitle;
  int32_t m_nWidth = 64;
  int32_t m_nMinWidth = 0;
  int32_t m_nMaxWidth = kMaxColumnWidth;
  int32_t m_nAlign = kAlignLeft;
  bool m_bFixedWidth = false;
  bool m_bReadOnly = false;
  bool m_bMultiLine = false;
  bool m_bWordWrap = false;
  bool m_bSelectable = true;
  bool m_bVisible = true;
  bool m_bSortable = true;
  int32_t m_nBoxKind = 0;
  int32_t m_nEditKind = 0;
  CRawDataFieldDef* m_pFieldDef = nullptr;
  std::vector<std::u16string> m_listItems;

 private:
  void ClampToLimits();
  void TellGrid();
};

class CGridColumns {
 public:
  explicit CGridColumns(CVirtualGridCtrlBase* grid = nullptr) : m_pGrid(grid) {}

  // Appends a column; the grid (when there is one) re-lays out.
  CGridColumn* AddColumn();
  void Clear() { m_columns.clear(); }
  int32_t GetCount() const { return static_cast<int32_t>(m_columns.size()); }
  // Null outside the columns.
  CGridColumn* Get(int32_t index) const {
    return index >= 0 && index < GetCount() ? m_columns[static_cast<size_t>(index)].get() : nullptr;
  }
  CVirtualGridCtrlBase* GetGrid() const { return m_pGrid; }

 private:
  CVirtualGridCtrlBase* m_pGrid;
  std::vector<std::unique_ptr<CGridColumn>> m_columns;
};

}  // namespace vorn::WTL

#endif  // VORN_SERVER_ADMIN_GRID_GRID_COLUMN_H_
