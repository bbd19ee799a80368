// The header band of a grid (CGridHeader) and its items, a tree
// (CGridHeaderItemList, CGridHeaderItem): each top-level item stands for a
// column, or, with sub-items, for a group of columns.
//
// A list owns its items and deletes them (with their sub-items) when
// cleared or destroyed. Item rectangles are kept unscrolled; GetRect moves
// them by the grid's horizontal scroll position. Window thread only.

#ifndef VORN_SERVER_ADMIN_GRID_GRID_HEADER_H_
#define VORN_SERVER_ADMIN_GRID_GRID_HEADER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

namespace vorn::WTL {

class CGridHeader;
class CGridHeaderItem;
class CVirtualGridCtrlBase;

class CGridHeaderItemList {
 public:
  CGridHeaderItemList(CGridHeader* header, CGridHeaderItem* parent)
      : m_pHeader(header), m_pParent(parent) {}
  CGridHeaderItemList(const CGridHeaderItemList&) = delete;
  CGridHeaderItemList& operator=(const CGridHeaderItemList&) = delete;

  // Appends an item (the caller sets its column) and lets the header lay
  // out again.
  CGridHeaderItem* AddItem();
  // Appends without a new layout (the header's own layout uses it).
  CGridHeaderItem* AppendItem();
  CGridHeaderItem* GetItem(int32_t index) const;
  int32_t GetCount() const { return static_cast<int32_t>(m_items.size()); }
  bool IsEmpty() const { return m_items.empty(); }
  void Clear() { m_items.clear(); }
  // Sum of the top-level items' widths of the header.
  int32_t GetTotalWidth() const;
  // 0 for an empty or flat list.
  int32_t GetDepth() const;
  // Depth first, each item before its sub-items: the first item whose
  // column is at least `column` and that is a leaf (level -1) or lies on
  // exactly `level`.
  CGridHeaderItem* FindItem(int32_t column, int32_t level) const;
  void SyncWithColumns();
  void RemoveStaleItems();
  void NumberColumns(int32_t& counter);
  // Reads only the rectangle's left, top and bottom.
  void LayOutItems(const win::RECT& rect);

  CGridHeader* GetHeader() const { return m_pHeader; }
  CGridHeaderItem* GetParentItem() const { return m_pParent; }

 private:
  CGridHeader* m_pHeader;
  CGridHeaderItem* m_pParent;
  std::vector<std::unique_ptr<CGridHeaderItem>> m_items;
};

class CGridHeaderItem {
 public:
  explicit CGridHeaderItem(CGridHeaderItemList* owner);

  CGridHeaderItem* AddChild();
  void SetTitle(const std::u16string& title) { m_strTitle = title; }
  void SetAlign(int32_t align) { m_nAlign = align; }
  void SetWidth(int32_t width);
  int32_t GetWidth() const;
  int32_t GetLevel() const;
  CGridHeaderItem* GetParent() const { return m_pOwner->GetParentItem(); }
  bool IsVisible() const;
  bool IsFixed() const;
  bool IsSortable() const;
  // The laid-out rectangle, scrolled unless the item is fixed; empty when
  // the item belongs to no grid.
  win::RECT GetRect() const;
  int32_t GetLastVisibleColumn() const;
  std::u16string GetTitle() const { return m_strTitle; }
  bool HasChildren() const { return !m_children.IsEmpty(); }
  CVirtualGridCtrlBase* GetGrid() const;

  CGridHeaderItemList* m_pOwner;
  CGridHeaderItemList m_children;
  std::u16string m_strTitle;
  int32_t m_nWidth = 64;
  int32_t m_nAlign = 0;
  bool m_bWrapTitle = false;
  win::RECT m_rcItem{0, 0, 0, 0};
  int32_t m_nColumn = 0;
};

class CGridHeader {
 public:
  explicit CGridHeader(CVirtualGridCtrlBase* grid);

  // NumberColumns and LayOutItems over the whole band, when the header
  // belongs to a grid.
  void LayOutItems();
  CVirtualGridCtrlBase* GetGrid() const { return m_pGrid; }

  CVirtualGridCtrlBase* m_pGrid;
  CGridHeaderItemList m_items;
  bool m_bSyncWidths = true;
  bool m_bSyncLayout = true;
  int32_t m_nHeight = 17;  // one header row, pixels
  bool m_bAutoHeight = false;
  win::COLORREF m_clrBack;
  win::HFONT m_font;
  bool m_bFlat = true;
  // Leaf items take their column's title and alignment too; nothing sets it.
  bool m_bTitlesFromColumns = false;
};

}  // namespace vorn::WTL

#endif  // VORN_SERVER_ADMIN_GRID_GRID_HEADER_H_
