// The toolkit splitter: a window that lays out two panes side by side
// (vertical bar) or one above the other (horizontal bar), with a bar the
// user drags.
//
// Position. The bar's position is kept in pixels from the top (left) of the
// splitter rectangle, and, in proportional mode (the default), also as a
// share of the rectangle's extent in ten-thousandths (kSplitterScale), so a
// later layout of a resized splitter keeps the bar at the same share. The
// share is set by SetSplitterPosPct and recomputed after every drag.
//
// Dragging. A left press on the bar takes the mouse capture; while the mouse
// moves, a ghost bar is drawn onto the window by inverting its pixels (a
// second inversion at the same place removes it, so nothing has to be
// repainted); the release (or a lost capture) removes the ghost and moves
// the bar to the last ghost position. With full-content dragging on, the
// panes follow every move instead and no ghost is drawn. The layer keeps a
// surface per window and composes the panes above their parent, so the
// ghost is inverted into the splitter's surface and into each pane's it
// crosses; a pane that repaints during the drag loses its part of it.
//
// Owned by the window class that derives from it; the panes are the
// caller's windows, never destroyed here. Window thread only.

#ifndef VORN_PLATFORM_UI_SPLITTER_WINDOW_H_
#define VORN_PLATFORM_UI_SPLITTER_WINDOW_H_

#include <cstdint>

#include "platform/ui/atl_window.h"

namespace vorn::WTL {

constexpr int32_t kSplitterScale =
    10000;                           // the proportional position's unit: 1/10000 of the extent
constexpr int kSplitPaneTop = 0;     // also the left pane
constexpr int kSplitPaneBottom = 1;  // also the right pane
constexpr int kSplitPaneNone = -1;

class CSplitterWindowBase : public ATL::CWindowImplBaseT<ATL::CWindow, ATL::CControlWinTraits> {
 public:
  // vertical: the bar is vertical, panes left and right.
  explicit CSplitterWindowBase(bool vertical) : m_bVertical(vertical) {}

  // Reads the bar thickness, edge and full-drag setting from the system
  // settings (what WM_CREATE does).
  void GetSystemSettings();

  // The rectangle the panes share; null: the client rectangle.
  void SetSplitterRect(const win::RECT* rect = nullptr, bool update = true);
  win::RECT GetSplitterRect() const { return m_rcSplitter; }

  // Pixels from the splitter rectangle's top (left); clamped so both panes
  // keep their minimum. Outside a drag this also sets the proportional
  // position when proportional mode is on.
  bool SetSplitterPos(int32_t pos = -1, bool update = true);
  int32_t GetSplitterPos() const { return m_xySplitterPos; }
  // Ten-thousandths of the extent (0..kSplitterScale).
  void SetSplitterPosPct(int32_t pct, bool update = true);
  int32_t GetSplitterPosPct() const { return m_nProportionalPos; }

  void SetSplitterPanes(win::HWND top, win::HWND bottom, bool update = true);
  win::HWND GetSplitterPane(int pane) const;
  // The pane that takes the focus when the splitter gets it.
  void SetDefaultActivePane(int pane) { m_nDefActivePane = pane; }
  int GetDefaultActivePane() const { return m_nDefActivePane; }

  void UpdateSplitLayout();
  // The bar's rectangle in client coordinates; false when there is no bar.
  bool GetSplitterBarRect(win::RECT* rect) const;
  bool IsOverSplitterBar(int32_t x, int32_t y) const;

  // The toolkit's map: size, bar painting, cursor, dragging, focus.
  win::BOOL ProcessSplitterMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                   win::LRESULT& result);

  const bool m_bVertical;
  win::HWND m_hWndPane[2] = {nullptr, nullptr};
  win::RECT m_rcSplitter{0, 0, 0, 0};
  int32_t m_xySplitterPos = -1;  // pixels; -1 until set
  int32_t m_nProportionalPos = kSplitterScale / 2;
  bool m_bProportional = true;
  int32_t m_cxySplitBar = 4;  // bar thickness, pixels
  int32_t m_cxyMin = 0;       // minimum pane extent, pixels
  int32_t m_cxyBarEdge = 0;   // edge drawn around the bar, pixels
  bool m_bFullDrag = true;
  int m_nDefActivePane = kSplitPaneNone;

  // Drag state.
  bool m_bDragging = false;
  int32_t m_cxyDragOffset = 0;  // press point minus bar start
  int32_t m_xyGhostPos = -1;    // where the ghost bar is drawn; -1 none

 private:
  void DrawGhostBar();
  int32_t Extent() const;
  void EndDrag(bool apply);
  void UpdateProportionalPos();
};

// For a window class T: its own window class (CS_DBLCLKS, window colour,
// arrow cursor) and the toolkit map. T chains to ProcessWindowMessage.
template <class T, bool t_bVertical = true>
class CSplitterWindowImpl : public CSplitterWindowBase {
 public:
  CSplitterWindowImpl() : CSplitterWindowBase(t_bVertical) {}

  static ATL::CWndClassInfo& GetWndClassInfo() {
    static ATL::CWndClassInfo info{u"", win::CS_DBLCLKS, win::ColorIndexBrush(win::COLOR_WINDOW),
                                   win::IDC_ARROW};
    return info;
  }
  win::HWND Create(win::HWND parent, const win::RECT& rect, const char16_t* name = nullptr,
                   win::DWORD style = 0, win::DWORD ex_style = 0, win::UINT_PTR id = 0,
                   void* param = nullptr) {
    return CSplitterWindowBase::Create(parent, rect, name, GetWndStyle(style),
                                       GetWndExStyle(ex_style), id, T::GetWndClassInfo(), param);
  }
  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override {
    if (map_id != 0) return 0;
    return ProcessSplitterMessage(hwnd, msg, wp, lp, result);
  }
};

}  // namespace vorn::WTL

#endif  // VORN_PLATFORM_UI_SPLITTER_WINDOW_H_
