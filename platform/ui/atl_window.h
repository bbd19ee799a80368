// The window framework over the window layer: a thin window wrapper
// (CWindow), window classes with message maps (CWindowImpl), and the window
// traits and class descriptions they are built from.
//
// Message maps. A window class answers ProcessWindowMessage (the map); the
// usual way to write one is a table of MessageMapEntry run by RunMessageMap:
//
//   BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l,
//                             LRESULT& r, DWORD id) override {
//     static constexpr MessageMapEntry<CMyView> kMap[] = {
//         OnMessage(WM_CREATE, &CMyView::OnCreate),
//         OnMessage(WM_SIZE, &CMyView::OnSize),
//         ChainMap<CMyView, CBasePanel>(),
//     };
//     return RunMessageMap(this, kMap, h, m, w, l, r, id);
//   }
//
// Handlers have the form LRESULT Handler(UINT msg, WPARAM, LPARAM). The
// handled flag `m_bMsgHandled` is set before each handler runs; a handler
// that clears it (SetMsgHandled(FALSE)) lets the message go on to the next
// matching entry, the chained maps and finally the default window
// procedure. RunMessageMap saves the flag on entry and restores it on exit,
// so a message sent from inside a handler (which runs a map again on the
// same object) does not disturb the handler's flag.
//
// Lifetime: the C++ object owns no window; it is attached to the window it
// creates from the first message on and detached at WM_NCDESTROY. Then
// OnFinalMessage runs (where a heap-owned window may delete itself), but only
// once no other message of the object is being processed: a handler that
// destroys its own window returns into a live object. An object destroyed
// while its window lives detaches itself; the window then gets only the
// default window procedure.
//
// Window thread only, like the layer.

#ifndef VORN_PLATFORM_UI_ATL_WINDOW_H_
#define VORN_PLATFORM_UI_ATL_WINDOW_H_

#include <cstdio>
#include <string>

#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/window_manager.h"

namespace vorn::ATL {

using win::BOOL;
using win::DWORD;
using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::RECT;
using win::UINT;
using win::WPARAM;

// ---------------------------------------------------------------------------
// The window wrapper: a handle and the calls on it. Copying copies the
// handle; the wrapper never destroys the window.

class CWindow {
 public:
  HWND m_hWnd;

  CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}
  CWindow& operator=(HWND hwnd) {
    m_hWnd = hwnd;
    return *this;
  }
  operator HWND() const { return m_hWnd; }

  void Attach(HWND hwnd) { m_hWnd = hwnd; }
  HWND Detach() {
    HWND h = m_hWnd;
    m_hWnd = nullptr;
    return h;
  }

  BOOL IsWindow() const { return win::IsWindow(m_hWnd); }
  // Leaves m_hWnd as it is: the object may be gone when the call returns
  // (a framework window deleted in OnFinalMessage), and a stale handle is
  // harmless because handles are never reused.
  BOOL DestroyWindow() { return win::DestroyWindow(m_hWnd); }
  BOOL ShowWindow(int cmd) { return win::ShowWindow(m_hWnd, cmd); }
  BOOL IsWindowVisible() const { return win::IsWindowVisible(m_hWnd); }
  BOOL EnableWindow(BOOL enable = 1) { return win::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return win::IsWindowEnabled(m_hWnd); }
  HWND SetFocus() { return win::SetFocus(m_hWnd); }
  HWND SetCapture() { return win::SetCapture(m_hWnd); }
  HWND GetParent() const { return win::GetParent(m_hWnd); }
  HWND GetDlgItem(int id) const { return win::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const { return win::GetDlgCtrlID(m_hWnd); }

  DWORD GetStyle() const { return static_cast<DWORD>(win::GetWindowLong(m_hWnd, win::GWL_STYLE)); }
  DWORD GetExStyle() const {
    return static_cast<DWORD>(win::GetWindowLong(m_hWnd, win::GWL_EXSTYLE));
  }
  BOOL ModifyStyle(DWORD remove, DWORD add) {
    const DWORD before = GetStyle();
    const DWORD after = (before & ~remove) | add;
    if (before == after) return 0;
    win::SetWindowLong(m_hWnd, win::GWL_STYLE, static_cast<win::LONG>(after));
    return 1;
  }

  BOOL SetWindowText(const char16_t* text) { return win::SetWindowText(m_hWnd, text); }
  std::u16string GetWindowText() const { return win::GetWindowTextString(m_hWnd); }

  BOOL GetClientRect(RECT* rect) const { return win::GetClientRect(m_hWnd, rect); }
  BOOL GetWindowRect(RECT* rect) const { return win::GetWindowRect(m_hWnd, rect); }
  BOOL MoveWindow(int x, int y, int w, int h, BOOL repaint = 1) {
    return win::MoveWindow(m_hWnd, x, y, w, h, repaint);
  }
  BOOL MoveWindow(const RECT* rect, BOOL repaint = 1) {
    return win::MoveWindow(m_hWnd, rect->left, rect->top, rect->Width(), rect->Height(), repaint);
  }
  BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
    return win::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
  }
  BOOL SetWindowPos(HWND after, const RECT* rect, UINT flags) {
    return win::SetWindowPos(m_hWnd, after, rect->left, rect->top, rect->Width(), rect->Height(),
                             flags);
  }
  BOOL ScreenToClient(win::POINT* p) const { return win::ScreenToClient(m_hWnd, p); }
  BOOL ScreenToClient(RECT* r) const {
    if (!IsWindow()) return 0;
    win::MapWindowPoints(nullptr, m_hWnd, r);
    return 1;
  }
  BOOL ClientToScreen(win::POINT* p) const { return win::ClientToScreen(m_hWnd, p); }
  BOOL ClientToScreen(RECT* r) const {
    if (!IsWindow()) return 0;
    win::MapWindowPoints(m_hWnd, nullptr, r);
    return 1;
  }
  // Centres the window over `center_on` (default: the parent or owner; the
  // screen when there is none).
  BOOL CenterWindow(HWND center_on = nullptr) {
    if (!center_on) center_on = GetParent();
    RECT self, area;
    GetWindowRect(&self);
    if (center_on) {
      win::GetWindowRect(center_on, &area);
    } else {
      area = RECT{0, 0, win::GetSystemMetrics(win::SM_CXSCREEN),
                  win::GetSystemMetrics(win::SM_CYSCREEN)};
    }
    int x = area.left + (area.Width() - self.Width()) / 2;
    int y = area.top + (area.Height() - self.Height()) / 2;
    if (win::GetWindowLong(m_hWnd, win::GWL_STYLE) & static_cast<win::LONG>(win::WS_CHILD)) {
      win::POINT p{x, y};
      win::ScreenToClient(win::GetParent(m_hWnd), &p);
      x = p.x;
      y = p.y;
    }
    return SetWindowPos(nullptr, x, y, 0, 0,
                        win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  }

  BOOL Invalidate(BOOL erase = 1) { return win::InvalidateRect(m_hWnd, nullptr, erase); }
  BOOL InvalidateRect(const RECT* rect, BOOL erase = 1) {
    return win::InvalidateRect(m_hWnd, rect, erase);
  }
  BOOL InvalidateRgn(const win::CRegion* region, BOOL erase = 1) {
    return win::InvalidateRgn(m_hWnd, region, erase);
  }
  BOOL ValidateRect(const RECT* rect) { return win::ValidateRect(m_hWnd, rect); }
  BOOL UpdateWindow() { return win::UpdateWindow(m_hWnd); }
  void SetRedraw(BOOL redraw = 1) { SendMessage(win::WM_SETREDRAW, redraw ? 1 : 0, 0); }
  win::HDC GetDC() { return win::GetDC(m_hWnd); }
  int ReleaseDC(win::HDC hdc) { return win::ReleaseDC(m_hWnd, hdc); }

  win::HFONT GetFont() const {
    return win::HFONT(static_cast<uintptr_t>(win::SendMessage(m_hWnd, win::WM_GETFONT, 0, 0)));
  }
  void SetFont(win::HFONT font, BOOL redraw = 1) {
    SendMessage(win::WM_SETFONT, font.value, redraw);
  }

  int SetScrollInfo(int bar, const win::SCROLLINFO* si, BOOL redraw = 1) {
    return win::SetScrollInfo(m_hWnd, bar, si, redraw);
  }
  BOOL GetScrollInfo(int bar, win::SCROLLINFO* si) const {
    return win::GetScrollInfo(m_hWnd, bar, si);
  }
  int GetScrollPos(int bar) const { return win::GetScrollPos(m_hWnd, bar); }

  LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
    return win::SendMessage(m_hWnd, msg, wp, lp);
  }
  BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
    return win::PostMessage(m_hWnd, msg, wp, lp);
  }
};

// ---------------------------------------------------------------------------
// Traits and window classes

// Default styles of a window class: a zero style asks for the default.
template <DWORD kStyle = 0, DWORD kExStyle = 0>
struct CWinTraits {
  static DWORD GetWndStyle(DWORD style) { return style == 0 ? kStyle : style; }
  static DWORD GetWndExStyle(DWORD ex_style) { return ex_style == 0 ? kExStyle : ex_style; }
};

using CControlWinTraits =
    CWinTraits<win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPCHILDREN | win::WS_CLIPSIBLINGS, 0>;
using CFrameWinTraits =
    CWinTraits<win::WS_OVERLAPPEDWINDOW | win::WS_CLIPCHILDREN | win::WS_CLIPSIBLINGS,
               win::WS_EX_WINDOWEDGE>;
using CNullTraits = CWinTraits<0, 0>;

// What a window class is registered with. An empty name gets a made-up
// one. Registration happens on first use in each window system.
struct CWndClassInfo {
  std::u16string name;
  UINT style = 0;
  win::HBRUSH background;
  uintptr_t cursor_id = win::IDC_ARROW;

  // Registers the class when the window system does not know it yet;
  // returns false when that fails.
  bool Register(win::WNDPROC proc) {
    if (name.empty()) {
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "ATL:%p", static_cast<const void*>(this));
      for (const char* c = buffer; *c; ++c) name.push_back(static_cast<char16_t>(*c));
    }
    if (win::GetClassInfoEx(name, nullptr)) return true;
    win::WNDCLASSEX wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hCursor = win::LoadCursor(nullptr, cursor_id);
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    return win::RegisterClassEx(wc) != 0;
  }
};

// ---------------------------------------------------------------------------
// Message maps

class CMessageMap {
 public:
  virtual ~CMessageMap() = default;
  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result,
                                    DWORD map_id) = 0;
};

// The per-message handled flag of a window class.
class CMessageHandledFlag {
 public:
  void SetMsgHandled(BOOL handled) { m_bMsgHandled = handled; }
  BOOL IsMsgHandled() const { return m_bMsgHandled; }

  BOOL m_bMsgHandled = 1;
};

template <class T>
struct MessageMapEntry {
  enum class Kind : uint8_t { kMessage, kRange, kCommand, kChain };
  using Handler = LRESULT (T::*)(UINT msg, WPARAM wp, LPARAM lp);
  using Chain = BOOL (*)(T* self, HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD);

  Kind kind;
  UINT first;
  UINT last;
  Handler handler;
  Chain chain;
};

// One message.
template <class T>
constexpr MessageMapEntry<T> OnMessage(UINT msg, LRESULT (T::*handler)(UINT, WPARAM, LPARAM)) {
  return {MessageMapEntry<T>::Kind::kMessage, msg, msg, handler, nullptr};
}
// A range of messages, both ends included.
template <class T>
constexpr MessageMapEntry<T> OnMessageRange(UINT first, UINT last,
                                            LRESULT (T::*handler)(UINT, WPARAM, LPARAM)) {
  return {MessageMapEntry<T>::Kind::kRange, first, last, handler, nullptr};
}
// WM_COMMAND with one command id (low word of wParam).
template <class T>
constexpr MessageMapEntry<T> OnCommand(UINT id, LRESULT (T::*handler)(UINT, WPARAM, LPARAM)) {
  return {MessageMapEntry<T>::Kind::kCommand, id, id, handler, nullptr};
}
// Calls Base's map on `self` without virtual dispatch (a virtual call would
// come back to T's own map).
template <class T, class Base>
BOOL CallBaseMap(T* self, HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) {
  return self->Base::ProcessWindowMessage(h, m, w, l, r, id);
}
// Base's map (a base class's or a mixin's) tried at this point.
template <class T, class Base>
constexpr MessageMapEntry<T> ChainMap() {
  return {MessageMapEntry<T>::Kind::kChain, 0, 0, nullptr, &CallBaseMap<T, Base>};
}
// Any other map, such as a member object's, tried at this point.
template <class T>
constexpr MessageMapEntry<T> ChainTo(typename MessageMapEntry<T>::Chain chain) {
  return {MessageMapEntry<T>::Kind::kChain, 0, 0, nullptr, chain};
}

// Restores the handled flag when a map run ends, however it ends.
class CHandledFlagSaver {
 public:
  explicit CHandledFlagSaver(BOOL& flag) : flag_(flag), saved_(flag) {}
  ~CHandledFlagSaver() { flag_ = saved_; }
  CHandledFlagSaver(const CHandledFlagSaver&) = delete;
  CHandledFlagSaver& operator=(const CHandledFlagSaver&) = delete;

 private:
  BOOL& flag_;
  BOOL saved_;
};

template <class T, size_t N>
BOOL RunMessageMap(T* self, const MessageMapEntry<T> (&entries)[N], HWND hwnd, UINT msg, WPARAM wp,
                   LPARAM lp, LRESULT& result, DWORD map_id) {
  CHandledFlagSaver saver(self->m_bMsgHandled);
  if (map_id != 0) return 0;
  for (const MessageMapEntry<T>& e : entries) {
    using Kind = typename MessageMapEntry<T>::Kind;
    bool match = false;
    switch (e.kind) {
      case Kind::kMessage:
        match = msg == e.first;
        break;
      case Kind::kRange:
        match = msg >= e.first && msg <= e.last;
        break;
      case Kind::kCommand:
        match = msg == win::WM_COMMAND && win::LOWORD(wp) == e.first;
        break;
      case Kind::kChain:
        if (e.chain(self, hwnd, msg, wp, lp, result, map_id)) return 1;
        continue;
    }
    if (!match) continue;
    self->m_bMsgHandled = 1;
    const LRESULT r = (self->*e.handler)(msg, wp, lp);
    if (self->m_bMsgHandled) {
      result = r;
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Window classes

// What every framework window has: the handle, the map, the handled flag,
// the message being processed.
class CWindowImplRoot : public CWindow, public CMessageMap, public CMessageHandledFlag {
 public:
  CWindowImplRoot() = default;
  CWindowImplRoot(const CWindowImplRoot&) = delete;
  CWindowImplRoot& operator=(const CWindowImplRoot&) = delete;
  ~CWindowImplRoot() override {
    // An object that goes before its window leaves the window to the
    // default procedure.
    if (m_hWnd && win::IsWindowThread() && win::GetWindowObject(m_hWnd) == this) {
      win::SetWindowObject(m_hWnd, nullptr);
    }
  }

  const win::MSG* m_pCurrentMsg = nullptr;

  // Called after WM_NCDESTROY, when the object no longer has a window.
  virtual void OnFinalMessage(HWND /*hwnd*/) {}

  // The procedure that unhandled messages go to.
  win::WNDPROC m_pfnSuperWindowProc = win::DefWindowProc;

  LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    return win::CallWindowProc(m_pfnSuperWindowProc, m_hWnd, msg, wp, lp);
  }
  // The message being processed, to the default procedure.
  LRESULT DefWindowProc() {
    const win::MSG* m = m_pCurrentMsg;
    return m ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
  }

  // The window procedure of framework windows.
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  // The first procedure of a framework window: attaches the object that
  // is creating it, then behaves as WindowProc.
  static LRESULT StartWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 protected:
  // The object whose Create is running on this thread.
  static CWindowImplRoot*& Creating();
  // Unhandled messages of this window; dialogs replace it.
  virtual LRESULT DefaultProcessing(UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProc(msg, wp, lp);
  }

 private:
  bool final_message_pending_ = false;
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot {
 public:
  static DWORD GetWndStyle(DWORD style) { return TWinTraits::GetWndStyle(style); }
  static DWORD GetWndExStyle(DWORD ex_style) { return TWinTraits::GetWndExStyle(ex_style); }

  HWND Create(HWND parent, const RECT& rect, const char16_t* name, DWORD style, DWORD ex_style,
              win::UINT_PTR id, CWndClassInfo& info, void* param) {
    if (!info.Register(&CWindowImplRoot::StartWindowProc)) return nullptr;
    Creating() = this;
    const HWND hwnd = win::CreateWindowEx(ex_style, info.name, name, style, rect.left, rect.top,
                                          rect.Width(), rect.Height(), parent, id, param);
    Creating() = nullptr;
    if (!hwnd) m_hWnd = nullptr;
    return hwnd;
  }
};

// A window class of its own for T. T may hide GetWndClassInfo with its own
// (class name, class style, brush, cursor).
template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
 public:
  static CWndClassInfo& GetWndClassInfo() {
    static CWndClassInfo info{u"", win::CS_HREDRAW | win::CS_VREDRAW | win::CS_DBLCLKS,
                              win::ColorIndexBrush(win::COLOR_WINDOW), win::IDC_ARROW};
    return info;
  }

  HWND Create(HWND parent, const RECT& rect, const char16_t* name = nullptr, DWORD style = 0,
              DWORD ex_style = 0, win::UINT_PTR id = 0, void* param = nullptr) {
    return CWindowImplBaseT<TBase, TWinTraits>::Create(parent, rect, name, T::GetWndStyle(style),
                                                       T::GetWndExStyle(ex_style), id,
                                                       T::GetWndClassInfo(), param);
  }
};

}  // namespace vorn::ATL

#endif  // VORN_PLATFORM_UI_ATL_WINDOW_H_
