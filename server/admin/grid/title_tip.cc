/*
 * Shows the whole text of an item in a topmost popup laid over it when the text is too wide for
 * the item. Showing measures the text first; only a text that does not fit makes the popup appear,
 * draw itself and take the mouse capture. From then on mouse input reaches the popup: a button, or
 * a move out of the hover rectangle, hides it and is posted on to the window underneath. Create
 * has to come first, because showing relies on the owner for coordinates and for the default font.
 */
#include "server/admin/grid/title_tip.h"

#include "platform/ui/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window_manager.h"

namespace vorn::WTL {
namespace {

ATL::CWndClassInfo& TipClass() {
  // The class name is spelled so on purpose: other programs look for it.
  static ATL::CWndClassInfo info{u"WTL_TitltTipCtrl", win::CS_SAVEBITS | win::CS_DBLCLKS,
                                 win::ColorIndexBrush(win::COLOR_INFOBK), win::IDC_ARROW};
  return info;
}

constexpr win::DWORD kTipStyle = win::WS_POPUP | win::WS_BORDER;
constexpr win::DWORD kTipExStyle = win::WS_EX_TOOLWINDOW | win::WS_EX_TOPMOST;

}  // namespace

CTitleTipCtrl::~CTitleTipCtrl() {
  // The handle can outlive its window, as an owned popup is destroyed together with its owner, and
  // Windows lets only the creating thread destroy a window.
  if (m_hWnd && win::IsWindowThread() && win::IsWindow(m_hWnd)) win::DestroyWindow(m_hWnd);
}

win::HWND CTitleTipCtrl::Create(win::HWND owner) {
  // A repeated call returns the existing window and keeps its first owner.
  if (m_hWnd && win::IsWindow(m_hWnd)) return m_hWnd;
  m_hOwner = owner;
  return CTitleTipWindowBase::Create(owner, win::RECT{0, 0, 0, 0}, nullptr, kTipStyle, kTipExStyle,
                                     0, TipClass(), nullptr);
}

void CTitleTipCtrl::ShowTitleTip(const std::u16string& text, const win::RECT& item,
                                 win::POINT text_pos, int offset, const win::RECT* hover,
                                 win::HFONT font) {
  if (win::IsRectEmpty(&item) || !m_hWnd) return;
  // Both rectangles arrive in the owner's client coordinates. The hover area goes to screen
  // coordinates here and to the tip's client coordinates once the tip is placed, which is what
  // OnMouseMove compares with.
  m_rcHover = hover ? *hover : item;
  win::MapWindowPoints(m_hOwner, nullptr, &m_rcHover);
  // GetFocus answers null while no window of this thread has the focus, so a tip does not pop up
  // over another application.
  if (IsWindowVisible() || !win::GetFocus()) return;

  win::RECT screen_item = item;
  win::MapWindowPoints(m_hOwner, nullptr, &screen_item);

  win::HDC dc = GetDC();
  if (!dc) return;
  // The added space is measured and drawn with the text, which leaves a gap after the last
  // character.
  const std::u16string shown = text + u" ";
  if (!font)
    font = win::HFONT(static_cast<uintptr_t>(win::SendMessage(m_hOwner, win::WM_GETFONT, 0, 0)));
  const win::HGDIOBJ old_font = font ? win::SelectObject(dc, font) : win::HGDIOBJ();
  win::SIZE size{0, 0};
  win::GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
  win::TEXTMETRICW tm;
  win::GetTextMetricsW(dc, &tm);
  size.cx += tm.tmOverhang;

  win::RECT tip{screen_item.left + offset, screen_item.top, 0, screen_item.bottom};
  tip.right = tip.left + size.cx + offset;
  // Shown only when the text overruns the item. With an item from 200 to 300 and an offset of 2,
  // the tip spans 202 to 204 + cx and the limit is 298, so a text of 95 pixels shows and one of 94
  // does not.
  if (tip.right > screen_item.right - offset) {
    SetWindowPos(win::HWND_TOPMOST, &tip,
                 win::SWP_SHOWWINDOW | win::SWP_NOACTIVATE | win::SWP_NOZORDER);
    win::MapWindowPoints(nullptr, m_hWnd, &m_rcHover);
    // The window DC was taken before the move; a fresh one sees the new
    // client area. The erase that showing asked for runs first, so that it
    // does not wipe the text later.
    if (old_font) win::SelectObject(dc, old_font);
    ReleaseDC(dc);
    UpdateWindow();
    dc = GetDC();
    if (!dc) return;
    const win::HGDIOBJ before = font ? win::SelectObject(dc, font) : win::HGDIOBJ();
    win::SetBkMode(dc, win::TRANSPARENT);
    win::TextOutW(dc, text_pos.x, text_pos.y, shown.c_str(), static_cast<int>(shown.size()));
    if (before) win::SelectObject(dc, before);
    ReleaseDC(dc);
    // While the flag is set, OnCaptureChanged ignores capture changes that this class causes
    // itself.
    m_bOwnCaptureChange = true;
    SetCapture();
    m_bOwnCaptureChange = false;
    return;
  }
  // The text fits: nothing was shown and no capture taken, so only the DC has to be restored and
  // released.
  if (old_font) win::SelectObject(dc, old_font);
  ReleaseDC(dc);
}

void CTitleTipCtrl::HideTitleTip() {
  if (!m_hWnd || !win::IsWindow(m_hWnd)) return;
  // ReleaseCapture sends WM_CAPTURECHANGED before it returns; without the flag the handler would
  // call back into this method.
  if (win::GetCapture() == m_hWnd) {
    m_bOwnCaptureChange = true;
    win::ReleaseCapture();
    m_bOwnCaptureChange = false;
  }
  ShowWindow(win::SW_HIDE);
}

// Converts a point from the tip's client area to the screen, finds the window there and asks it by
// WM_NCHITTEST which part was hit. The owner stands in when the lookup finds the tip or nothing.
win::HWND CTitleTipCtrl::TargetOf(win::LPARAM lp, win::LRESULT* hit, win::POINT* screen) {
  *screen = win::POINT{win::GET_X_LPARAM(lp), win::GET_Y_LPARAM(lp)};
  ClientToScreen(screen);
  win::HWND target = win::WindowFromPoint(*screen);
  if (target == m_hWnd || !target) target = m_hOwner;
  *hit = win::SendMessage(target, win::WM_NCHITTEST, 0, win::MAKELPARAM(screen->x, screen->y));
  return target;
}

win::LRESULT CTitleTipCtrl::OnButton(win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  // Hidden first, so that the lookup finds the window below the tip (the
  // tip itself would be found while it shows).
  HideTitleTip();
  win::LRESULT hit = 0;
  win::POINT screen;
  const win::HWND target = TargetOf(lp, &hit, &screen);
  if (hit == win::HTCLIENT) {
    win::POINT p = screen;
    win::ScreenToClient(target, &p);
    // Client messages carry coordinates relative to their window, so the point is converted for
    // the target.
    win::PostMessage(target, msg, wp, win::MAKELPARAM(p.x, p.y));
  } else {
    // The subtraction turns a client button message into its non-client twin, such as
    // WM_LBUTTONDOWN into WM_NCLBUTTONDOWN, which expects the hit code and screen coordinates.
    win::PostMessage(target, msg - win::kNonClientMouseOffset, static_cast<win::WPARAM>(hit),
                     win::MAKELPARAM(screen.x, screen.y));
  }
  return 1;
}

win::LRESULT CTitleTipCtrl::OnMouseMove(win::UINT, win::WPARAM wp, win::LPARAM lp) {
  // Under capture the pointer may be left of or above the tip, so the coordinates are read as
  // signed values.
  const win::POINT p{win::GET_X_LPARAM(lp), win::GET_Y_LPARAM(lp)};
  if (win::PtInRect(&m_rcHover, p)) return 0;
  HideTitleTip();
  win::LRESULT hit = 0;
  win::POINT screen;
  const win::HWND target = TargetOf(lp, &hit, &screen);
  if (hit == win::HTCLIENT) {
    win::POINT c = screen;
    win::ScreenToClient(target, &c);
    win::PostMessage(target, win::WM_MOUSEMOVE, wp, win::MAKELPARAM(c.x, c.y));
  } else {
    win::PostMessage(target, win::WM_NCMOUSEMOVE, static_cast<win::WPARAM>(hit),
                     win::MAKELPARAM(screen.x, screen.y));
  }
  return 0;
}

win::LRESULT CTitleTipCtrl::OnCaptureChanged(win::UINT, win::WPARAM, win::LPARAM) {
  // Capture lost to another window hides the tip, since it would no longer see the mouse leave.
  if (!m_bOwnCaptureChange) HideTitleTip();
  SetMsgHandled(0);
  return 0;
}

win::BOOL CTitleTipCtrl::ProcessWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                              win::LPARAM lp, win::LRESULT& result,
                                              win::DWORD map_id) {
  static constexpr ATL::MessageMapEntry<CTitleTipCtrl> kMap[] = {
      ATL::OnMessage(win::WM_LBUTTONDOWN, &CTitleTipCtrl::OnButton),
      ATL::OnMessage(win::WM_RBUTTONDOWN, &CTitleTipCtrl::OnButton),
      ATL::OnMessage(win::WM_MBUTTONDOWN, &CTitleTipCtrl::OnButton),
      ATL::OnMessage(win::WM_LBUTTONUP, &CTitleTipCtrl::OnButton),
      ATL::OnMessage(win::WM_RBUTTONUP, &CTitleTipCtrl::OnButton),
      ATL::OnMessage(win::WM_MBUTTONUP, &CTitleTipCtrl::OnButton),
      ATL::OnMessage(win::WM_LBUTTONDBLCLK, &CTitleTipCtrl::OnButton),
      ATL::OnMessage(win::WM_RBUTTONDBLCLK, &CTitleTipCtrl::OnButton),
      ATL::OnMessage(win::WM_MBUTTONDBLCLK, &CTitleTipCtrl::OnButton),
      ATL::OnMessage(win::WM_MOUSEMOVE, &CTitleTipCtrl::OnMouseMove),
      ATL::OnMessage(win::WM_CAPTURECHANGED, &CTitleTipCtrl::OnCaptureChanged),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

}  // namespace vorn::WTL
