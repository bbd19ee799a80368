// Grid painting and cell text.

#include "platform/ui/window_manager.h"
#include "server/admin/grid/grid_window.h"

namespace vorn::WTL {

std::u16string CVirtualGridCtrlBase::GetCellText(CGridCell cell) const {
  if (!m_pDataSource) return u"";
  const CGridColumn* column = GetColumn(cell.column);
  if (!column) return u"";
  if (cell.row < 0 || cell.row >= m_pDataSource->GetRowCount()) return u"";
  std::u16string scratch;
  const char16_t* text = m_pDataSource->GetCellText(cell.row, column->m_pFieldDef, scratch);
  return text ? std::u16string(text) : std::u16string();
}

win::LRESULT CVirtualGridCtrlBase::OnPaint(win::UINT, win::WPARAM, win::LPARAM) {
  win::PAINTSTRUCT ps;
  win::BeginPaint(m_hWnd, &ps);
  win::EndPaint(m_hWnd, &ps);
  return 0;
}

}  // namespace vorn::WTL
