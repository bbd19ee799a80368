/*
 * Changes column properties and passes the news to the grid. Most setters compare, store and then
 * call TellGrid, which reaches the grid through the owning collection. The width limits keep 0 <=
 * minimum <= maximum <= kMaxColumnWidth.
 */
#include "server/admin/grid/grid_column.h"

#include "server/admin/grid/grid_window.h"

namespace vorn::WTL {

void CGridColumn::TellGrid() {
  if (m_pOwner && m_pOwner->GetGrid()) m_pOwner->GetGrid()->OnColumnListChanged();
}

void CGridColumn::SetTitle(const std::u16string& title) {
  if (title == m_strTitle) return;
  m_strTitle = title;
  TellGrid();
}

void CGridColumn::SetWidth(int32_t width) {
  if (width == m_nWidth) return;
  if (width < m_nMinWidth) width = m_nMinWidth;
  if (width > m_nMaxWidth) width = m_nMaxWidth;
  m_nWidth = width;
  TellGrid();
}

void CGridColumn::SetAlign(int32_t align) {
  if (align == m_nAlign) return;
  m_nAlign = align;
  TellGrid();
}

void CGridColumn::ClampToLimits() {
  // Pulls the current width into limits that have just changed. With width 64, a new minimum of
  // 100 gives 100 and tells the grid; a minimum of 50 changes nothing and stays silent.
  int32_t width = m_nWidth;
  if (width < m_nMinWidth) width = m_nMinWidth;
  if (width > m_nMaxWidth) width = m_nMaxWidth;
  if (width == m_nWidth) return;
  m_nWidth = width;
  TellGrid();
}

void CGridColumn::SetMinWidth(int32_t width) {
  if (width < 0) width = 0;
  if (width > m_nMaxWidth) width = m_nMaxWidth;
  m_nMinWidth = width;
  ClampToLimits();
}

void CGridColumn::SetMaxWidth(int32_t width) {
  if (width < m_nMinWidth) width = m_nMinWidth;
  if (width > kMaxColumnWidth) width = kMaxColumnWidth;
  m_nMaxWidth = width;
  ClampToLimits();
}

void CGridColumn::SetReadOnly(bool flag) {
  if (flag == m_bReadOnly) return;
  m_bReadOnly = flag;
  TellGrid();
}

void CGridColumn::SetEditKind(int32_t kind) {
  if (kind == m_nEditKind) return;
  m_nEditKind = kind;
  TellGrid();
}

void CGridColumn::SetSelectable(bool flag) {
  if (flag == m_bSelectable) return;
  m_bSelectable = flag;
  TellGrid();
}

void CGridColumn::SetBoxKind(int32_t kind) {
  if (kind == m_nBoxKind) return;
  m_nBoxKind = kind;
  TellGrid();
}

CGridColumn* CGridColumns::AddColumn() {
  // The collection keeps ownership. The returned pointer survives later additions, since the
  // vector moves only the unique_ptrs, and ends with Clear.
  m_columns.push_back(std::make_unique<CGridColumn>(this));
  CGridColumn* column = m_columns.back().get();
  // Told after the insertion, so the grid already counts the new column.
  if (m_pGrid) m_pGrid->OnColumnListChanged();
  return column;
}

}  // namespace vorn::WTL
