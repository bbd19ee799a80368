// Column sizing by the header dividers, and header clicks.

#include "server/admin/grid/grid_window.h"

namespace vorn::WTL {

CGridHeaderItem* CVirtualGridCtrlBase::HeaderDividerFromPoint(int32_t, int32_t) const {
  return nullptr;
}
void CVirtualGridCtrlBase::BeginColumnSizing(CGridHeaderItem*, int32_t, int32_t) {}
void CVirtualGridCtrlBase::TrackColumnSizing(int32_t, int32_t) {}
void CVirtualGridCtrlBase::EndColumnSizing() {}
void CVirtualGridCtrlBase::AutoSizeColumn(CGridHeaderItem*) {}

}  // namespace vorn::WTL
