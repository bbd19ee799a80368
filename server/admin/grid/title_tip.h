// The title tip: a small topmost pop-up that a grid lays exactly over a
// cell or header item whose text is cut off, showing the whole text on one
// line while the pointer rests there.
//
// While shown it holds the mouse capture; the first button message, a move
// out of the hover rectangle or a capture loss hides it, and the mouse
// message is posted on to the window under the pointer, so a click reaches
// the grid (or whatever lies below) as if the tip were not there.
//
// Owned by its grid (one each), created with the grid window and destroyed
// with it. Window thread only.

#ifndef VORN_SERVER_ADMIN_GRID_TITLE_TIP_H_
#define VORN_SERVER_ADMIN_GRID_TITLE_TIP_H_

#include <string>

#include "platform/ui/atl_window.h"
#include "platform/ui/ui_types.h"

namespace vorn::WTL {

using CTitleTipWindowBase = ATL::CWindowImplBaseT<
    ATL::CWindow,
    ATL::CWinTraits<win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN,
                    0>>;

template <class T>
class CTitleTipImpl : public CTitleTipWindowBase {};

class CTitleTipCtrl : public CTitleTipImpl<CTitleTipCtrl> {
 public:
  CTitleTipCtrl() = default;
  ~CTitleTipCtrl() override;

  // Creates the hidden tip unless it exists; answers its handle.
  win::HWND Create(win::HWND owner);
  // `item` and `hover` are in the owner's client coordinates; `hover` null
  // means the item rectangle; a null font means the owner's WM_GETFONT.
  // Shows the tip only when the text plus one blank does not fit.
  void ShowTitleTip(const std::u16string& text, const win::RECT& item, win::POINT text_pos,
                    int offset, const win::RECT* hover, win::HFONT font);
  void HideTitleTip();

  win::BOOL ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp,
                                 win::LRESULT& result, win::DWORD map_id) override;

  win::HWND m_hOwner;
  win::RECT m_rcHover{0, 0, 0, 0};  // screen, then tip client coordinates
  bool m_bOwnCaptureChange = false;

 private:
  win::LRESULT OnButton(win::UINT msg, win::WPARAM wp, win::LPARAM lp);
  win::LRESULT OnMouseMove(win::UINT msg, win::WPARAM wp, win::LPARAM lp);
  win::LRESULT OnCaptureChanged(win::UINT msg, win::WPARAM wp, win::LPARAM lp);
  // The window under a tip point (the owner when it is the tip itself),
  // its hit-test answer and the screen point.
  win::HWND TargetOf(win::LPARAM lp, win::LRESULT* hit, win::POINT* screen);
};

}  // namespace vorn::WTL

#endif  // VORN_SERVER_ADMIN_GRID_TITLE_TIP_H_
