/*
 * Keeps the grid's header as a tree of items, where childless items stand for columns and items
 * with children are groups spanning them. CGridHeader::LayOutItems numbers the childless items
 * from left to right and then gives each item an unscrolled rectangle; GetRect adds the scroll
 * position when asked. Widths come from the grid's columns where there are any, so the layout must
 * run again after they change. Lists and items also work without a header or grid and then fall
 * back to stored or neutral values.
 */
#include "server/admin/grid/grid_header.h"

#include <algorithm>

#include "platform/ui/system_metrics.h"
#include "server/admin/grid/grid_window.h"

namespace vorn::WTL {

// ---------------------------------------------------------------------------
// Item list

CGridHeaderItem* CGridHeaderItemList::AppendItem() {
  // Does no layout of its own, unlike AddItem.
  m_items.push_back(std::make_unique<CGridHeaderItem>(this));
  return m_items.back().get();
}

CGridHeaderItem* CGridHeaderItemList::AddItem() {
  CGridHeaderItem* item = AppendItem();
  if (m_pHeader) m_pHeader->LayOutItems();
  return item;
}

CGridHeaderItem* CGridHeaderItemList::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_items[static_cast<size_t>(index)].get();
}

int32_t CGridHeaderItemList::GetTotalWidth() const {
  // A nested list answers for the whole header, not for its own part.
  const CGridHeaderItemList& top = m_pHeader ? m_pHeader->m_items : *this;
  int32_t total = 0;
  for (const auto& item : top.m_items) total += item->GetWidth();
  return total;
}

int32_t CGridHeaderItemList::GetDepth() const {
  int32_t depth = 0;
  for (const auto& item : m_items) {
    // Levels are counted from the root, so the children's depth needs no addition. An empty list
    // answers 0, like a list with a single row.
    depth = std::max({depth, item->GetLevel(), item->m_children.GetDepth()});
  }
  return depth;
}

CGridHeaderItem* CGridHeaderItemList::FindItem(int32_t column, int32_t level) const {
  for (const auto& item : m_items) {
    // Level -1 asks for a childless item at whatever depth, other values for exactly that level.
    const bool level_ok = level == -1 ? !item->HasChildren() : item->GetLevel() == level;
    // A group carries the number of its last column, hence >=: a group over columns 2 to 4 is
    // found for column 3 at its level.
    if (item->m_nColumn >= column && level_ok) return item.get();
    if (CGridHeaderItem* found = item->m_children.FindItem(column, level)) return found;
  }
  return nullptr;
}

void CGridHeaderItemList::SyncWithColumns() {
  CVirtualGridCtrlBase* grid = m_pHeader ? m_pHeader->GetGrid() : nullptr;
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    CGridHeaderItem& item = **it;
    if (item.HasChildren()) {
      item.m_children.SyncWithColumns();
      // A group has no column data of its own to copy.
      continue;
    }
    const CGridColumn* column = grid ? grid->GetColumn(item.m_nColumn) : nullptr;
    if (!column) continue;
    item.m_nWidth = column->GetEffectiveWidth();
    if (m_pHeader->m_bTitlesFromColumns) {
      item.m_strTitle = column->m_strTitle;
      item.m_nAlign = column->m_nAlign;
    }
  }
}

void CGridHeaderItemList::RemoveStaleItems() {
  CVirtualGridCtrlBase* grid = m_pHeader ? m_pHeader->GetGrid() : nullptr;
  const int32_t columns = grid ? grid->GetColumnCount() : 0;
  // Runs backwards so that erasing leaves the indexes still to come intact.
  for (size_t i = m_items.size(); i-- > 0;) {
    CGridHeaderItem& item = *m_items[i];
    // Children go first, so a group that loses them all is then tested as a childless item. When 5
    // columns shrink to 3, a group over columns 3 and 4 loses both children and, still numbered 4,
    // goes too.
    item.m_children.RemoveStaleItems();
    if (!item.HasChildren() && item.m_nColumn >= columns) {
      m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// The counter is shared by the whole recursion. For A, a group of B and C, then D, the childless
// items get 0, 1, 2 and 3, and the group takes 2 from its last child.
void CGridHeaderItemList::NumberColumns(int32_t& counter) {
  for (const auto& item : m_items) {
    if (item->HasChildren()) {
      item->m_children.NumberColumns(counter);
      item->m_nColumn = item->m_children.GetItem(item->m_children.GetCount() - 1)->m_nColumn;
    } else {
      item->m_nColumn = counter++;
    }
  }
}

void CGridHeaderItemList::LayOutItems(const win::RECT& rect) {
  const int32_t row_height = m_pHeader ? m_pHeader->m_nHeight : 0;
  int32_t x = rect.left;
  for (const auto& item : m_items) {
    const int32_t w = item->GetWidth();
    // A group fills one header row and leaves the rest to its children; a childless item reaches
    // the bottom. In a header 40 high with rows of 20, a group spans 0 to 20, its children 20 to
    // 40, and a childless neighbour 0 to 40.
    const int32_t b = item->HasChildren() ? rect.top + row_height : rect.bottom;
    item->m_rcItem = win::RECT{x, rect.top, x + w, b};
    if (item->HasChildren()) item->m_children.LayOutItems(win::RECT{x, b, x + w, rect.bottom});
    x += w;
  }
}

// ---------------------------------------------------------------------------
// Item

CGridHeaderItem::CGridHeaderItem(CGridHeaderItemList* owner)
    : m_pOwner(owner), m_children(owner->GetHeader(), this) {}

CVirtualGridCtrlBase* CGridHeaderItem::GetGrid() const {
  return m_pOwner->GetHeader() ? m_pOwner->GetHeader()->GetGrid() : nullptr;
}

CGridHeaderItem* CGridHeaderItem::AddChild() {
  CGridHeaderItem* child = m_children.AddItem();
  // AddItem has already laid out the header, so the grid finds the new child in place.
  if (CVirtualGridCtrlBase* grid = GetGrid()) grid->OnHeaderChanged();
  return child;
}

void CGridHeaderItem::SetWidth(int32_t width) {
  if (width == m_nWidth || width < 0) return;
  CVirtualGridCtrlBase* grid = GetGrid();
  if (grid && m_nColumn >= grid->GetColumnCount() && HasChildren()) {
    CGridHeaderItem* last = m_children.GetItem(m_children.GetCount() - 1);
    last->SetWidth(width - m_nWidth + last->m_nWidth);
    return;
  }
  // GetWidth prefers the column's width, so for a childless item this value shows only when no
  // column stands behind it.
  m_nWidth = width;
}

int32_t CGridHeaderItem::GetWidth() const {
  // A group is as wide as its children together, with hidden columns counting 0.
  if (HasChildren()) {
    int32_t sum = 0;
    for (int32_t i = 0; i < m_children.GetCount(); ++i) sum += m_children.GetItem(i)->GetWidth();
    return sum;
  }
  if (CVirtualGridCtrlBase* grid = GetGrid()) {
    if (const CGridColumn* column = grid->GetColumn(m_nColumn)) return column->GetEffectiveWidth();
  }
  return m_nWidth;
}

int32_t CGridHeaderItem::GetLevel() const {
  int32_t level = 0;
  for (const CGridHeaderItem* p = GetParent(); p; p = p->GetParent()) ++level;
  return level;
}

bool CGridHeaderItem::IsVisible() const {
  for (int32_t i = m_children.GetCount() - 1; i >= 0; --i) {
    if (m_children.GetItem(i)->IsVisible()) return true;
  }
  // Reached by childless items and by groups whose children are all hidden; such a group carries
  // its last child's column number and so comes out hidden as well.
  if (CVirtualGridCtrlBase* grid = GetGrid()) {
    if (const CGridColumn* column = grid->GetColumn(m_nColumn)) return column->m_bVisible;
  }
  return true;
}

bool CGridHeaderItem::IsFixed() const {
  // The first child decides for the whole group.
  if (HasChildren()) return m_children.GetItem(0)->IsFixed();
  CVirtualGridCtrlBase* grid = GetGrid();
  return grid && m_nColumn < grid->GetFixedCount();
}

bool CGridHeaderItem::IsSortable() const {
  CVirtualGridCtrlBase* grid = GetGrid();
  // For a group this is its last column, the number NumberColumns gave it.
  const CGridColumn* column = grid ? grid->GetColumn(m_nColumn) : nullptr;
  return column && column->m_bSortable;
}

win::RECT CGridHeaderItem::GetRect() const {
  CVirtualGridCtrlBase* grid = GetGrid();
  if (!grid) return win::RECT{0, 0, 0, 0};
  win::RECT r = m_rcItem;
  // Scrolling is applied only here, so a new scroll position needs no new layout.
  if (!IsFixed()) win::OffsetRect(&r, -grid->GetHScrollPos(), 0);
  return r;
}

int32_t CGridHeaderItem::GetLastVisibleColumn() const {
  for (int32_t i = m_children.GetCount() - 1; i >= 0; --i) {
    const CGridHeaderItem* child = m_children.GetItem(i);
    // Searches from the right: a group over columns 2 to 4 with 4 hidden answers 3.
    if (child->IsVisible()) return child->GetLastVisibleColumn();
  }
  return m_nColumn;
}

// ---------------------------------------------------------------------------
// Header

CGridHeader::CGridHeader(CVirtualGridCtrlBase* grid)
    : m_pGrid(grid), m_items(this, nullptr), m_clrBack(win::GetSysColor(win::COLOR_BTNFACE)) {}

void CGridHeader::LayOutItems() {
  if (!m_pGrid) return;
  int32_t counter = 0;
  // Numbering comes first because the layout asks GetWidth, which looks up each column by its
  // number.
  m_items.NumberColumns(counter);
  const win::RECT client = m_pGrid->GetClient();
  const int32_t width = m_pGrid->GetColumnsWidth(0, m_pGrid->GetColumnCount() - 1);
  m_items.LayOutItems(win::RECT{client.left, client.top, client.left + width,
                                client.top + m_pGrid->GetHeaderHeight()});
}

}  // namespace vorn::WTL
