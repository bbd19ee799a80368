/*
 * Builds the group panel: the splitter window first, then the two lists as its children, and last
 * the bar position. The panes need the splitter's handle as their parent, and the splitter needs
 * theirs, which fixes this order.
 */
#include "server/admin/group_view.h"

namespace vorn {

win::HWND TGroupViewTrait::Top(CGroupView* view) { return view->m_groups.m_hWnd; }
win::HWND TGroupViewTrait::Bottom(CGroupView* view) { return view->m_members.m_hWnd; }

win::HWND CGroupView::Create(win::HWND parent, const win::RECT& rect, const char16_t* name,
                             win::DWORD style, win::DWORD ex_style, win::UINT_PTR id, void* param) {
  const win::HWND self =
      CSplitterWindowExImpl::Create(parent, rect, name, style, ex_style, id, param);
  if (!self) return nullptr;
  win::RECT client;
  GetClientRect(&client);
  SetSplitterRect(&client, false);
  // Fixed here: these replace what WM_CREATE read from the settings.
  m_cxySplitBar = kGroupViewBarThickness;
  m_cxyBarEdge = 0;
  m_bFullDrag = false;
  // Integer halves: a client height of 601 gives 300, so the upper pane gets 300 pixels and the
  // lower one 301.
  const int32_t middle = client.Height() / 2;
  m_xySplitterPos = middle;
  constexpr win::DWORD kPaneStyle =
      win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN;
  m_groups.Create(m_hWnd, win::RECT{client.left, client.top, client.right, client.top + middle},
                  nullptr, kPaneStyle, 0);
  m_members.Create(m_hWnd, win::RECT{client.left, client.top + middle, client.right, client.bottom},
                   nullptr, kPaneStyle, 0);
  // Must follow both Create calls, as the handles are passed by value.
  SetSplitterPanes(m_groups.m_hWnd, m_members.m_hWnd, true);
  SetSplitterPosPct(5000, true);
  return self;
}

}  // namespace vorn
