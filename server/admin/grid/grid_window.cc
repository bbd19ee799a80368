// The grid window: construction, creation, the font, the message maps and
// destruction.

#include "server/admin/grid/grid_window.h"

#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/registry.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/theme.h"
#include "platform/ui/window_manager.h"

namespace vorn::WTL {
namespace {

// The static local gives all grids one shared class description, set up on the first call.
// CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive at all, and the two redraw styles repaint
// the whole client area on a size change.
ATL::CWndClassInfo& GridClass() {
  // The background brush is never used: the grid answers WM_ERASEBKGND
  // without erasing and paints every pixel itself.
  static ATL::CWndClassInfo info{u"WTL_RAWDATAGRIDCONTROL",
                                 win::CS_VREDRAW | win::CS_HREDRAW | win::CS_DBLCLKS,
                                 win::HBRUSH(uintptr_t{10}), win::IDC_ARROW};
  return info;
}

// Unsigned decimal as the C library reads it: leading blanks, an optional
// sign (a "-" negates the unsigned value, so "-1" is all ones), digits up to
// the first non-digit.
uint32_t TextToUnsigned(const char16_t* text) {
  while (*text == u' ' || *text == u'\t') ++text;
  bool negative = false;
  if (*text == u'-' || *text == u'+') negative = *text++ == u'-';
  uint32_t value = 0;
  // Stops at the terminator as well as at any other non-digit, so the text must be terminated. No
  // digits give 0, and values too large wrap modulo 2^32.
  for (; *text >= u'0' && *text <= u'9'; ++text) value = value * 10 + (*text - u'0');
  return negative ? 0u - value : value;
}

// Gives the chain entry in ProcessRawDataMessage a plain function to call, which passes everything
// on to the member.
win::BOOL GridMapOf(CVirtualGridCtrlBase* self, win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                    win::LPARAM lp, win::LRESULT& result, win::DWORD map_id) {
  return self->ProcessGridMessage(hwnd, msg, wp, lp, result, map_id);
}

}  // namespace

// The three pens are created once, shared by all painting and released in the destructor.
// m_clrWindow and m_clrShadow are the two colours of the dotted grid lines.
CVirtualGridCtrlBase::CVirtualGridCtrlBase()
    : m_header(this),
      m_columns(this),
      m_clrWindow(win::GetSysColor(win::COLOR_WINDOW)),
      m_clrShadow(win::GetSysColor(win::COLOR_BTNSHADOW)) {
  m_rows.m_nHeight = win::GetSystemMetrics(win::SM_CYMENU);
  m_fixedColumns.m_clrBack = win::GetSysColor(win::COLOR_BTNFACE);
  m_penScrollBar = win::CreatePen(win::PS_SOLID, 1, win::GetSysColor(win::COLOR_SCROLLBAR));
  m_penWindow = win::CreatePen(win::PS_SOLID, 1, win::GetSysColor(win::COLOR_WINDOW));
  m_pen3DLight = win::CreatePen(win::PS_SOLID, 1, win::GetSysColor(win::COLOR_3DLIGHT));
  m_nWheelScrollLines = ReadWheelScrollLines();
}

// OnDestroy may already have deleted the pattern bitmap; it clears the handle then, and the test
// here avoids a second delete.
CVirtualGridCtrlBase::~CVirtualGridCtrlBase() {
  if (m_hTheme) win::CloseThemeData(m_hTheme);
  win::DeleteObject(m_penScrollBar);
  win::DeleteObject(m_penWindow);
  win::DeleteObject(m_pen3DLight);
  if (m_bmpPattern) win::DeleteObject(m_bmpPattern);
  if (m_font) win::DeleteObject(m_font);  // a stock font: nothing happens
}

// Falls back to 3 lines when the key cannot be opened or the value cannot be read, which includes
// a value too long for the buffer.
int32_t CVirtualGridCtrlBase::ReadWheelScrollLines() {
  constexpr int32_t kDefaultLines = 3;
  win::HKEY key;
  if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, win::KEY_QUERY_VALUE,
                        &key) != win::ERROR_SUCCESS) {
    return kDefaultLines;
  }
  int32_t lines = kDefaultLines;
  char16_t buffer[128] = {};
  win::DWORD size = sizeof buffer;  // 256 bytes
  win::DWORD type = 0;
  if (win::RegQueryValueEx(key, u"WheelScrollLines", nullptr, &type,
                           reinterpret_cast<win::BYTE*>(buffer), &size) == win::ERROR_SUCCESS) {
    // Registry data need not end with a terminator, and TextToUnsigned reads until it meets a
    // non-digit.
    buffer[127] = 0;
    // Both "-1" and "4294967295" turn into all ones and so into -1 here; code using the result
    // must expect a negative count.
    lines = static_cast<int32_t>(TextToUnsigned(buffer));
  }
  win::RegCloseKey(key);
  return lines;
}

// Whatever is set up below does not exist yet while WM_CREATE is handled, so that handler cannot
// use the pattern bitmap, the theme or the title tip window. Returns null if the window cannot be
// created, with none of them made.
win::HWND CVirtualGridCtrlBase::Create(win::HWND parent, const win::RECT& rect,
                                       const char16_t* text, win::DWORD style, win::DWORD ex_style,
                                       win::UINT_PTR id) {
  // The list's WM_CREATE (options, font, row source) runs inside this call.
  const win::HWND hwnd = CGridWindowBase::Create(parent, rect, text, GetWndStyle(style),
                                                 GetWndExStyle(ex_style), id, GridClass(), nullptr);
  if (!hwnd) return nullptr;
  if (m_bTitleTips) m_titleTip.Create(hwnd);
  if (win::HDC dc = GetDC()) {
    // Compatible with the window's DC so that the pattern can hold its colours. Without a DC the
    // handle stays null and CreateDottedBrush returns no brush.
    m_bmpPattern = win::CreateCompatibleBitmap(dc, 8, 8);
    ReleaseDC(dc);
  }
  // GetFont gives null when no font was set on the window; the stock GUI font takes its place.
  // Header and fixed columns share this same handle rather than owning copies.
  m_font = GetFont();
  if (!m_font) m_font = win::HFONT(win::GetStockObject(win::DEFAULT_GUI_FONT));
  m_header.m_font = m_font;
  m_fixedColumns.m_font = m_font;
  // Null when visual styles are off; DrawHeaderItem then draws the classic button look.
  m_hTheme = win::OpenThemeData(hwnd, u"HEADER");
  return hwnd;
}

// Uses the stock font only for measuring and does not store it. The row height becomes the text
// height of "A", and stays as it was if there is no DC; the header height follows the menu height
// either way.
void CVirtualGridCtrlBase::SetDefaultFont() {
  const win::HFONT font(win::GetStockObject(win::DEFAULT_GUI_FONT));
  if (win::HDC dc = GetDC()) {
    const win::HGDIOBJ old = win::SelectObject(dc, font);
    win::SIZE size{0, 0};
    if (win::GetTextExtentPoint32W(dc, u"A", 1, &size)) SetRowHeight(size.cy);
    win::SelectObject(dc, old);
    ReleaseDC(dc);
  }
  SetHeaderHeight(win::GetSystemMetrics(win::SM_CYMENU));
}

// Repaints the whole window whichever cell changed, since with full row selection more than one
// cell changes its look. The test allows the current cell to change before the window exists.
void CVirtualGridCtrlBase::OnCurrentCellChanged(CGridCell, bool) {
  if (m_hWnd) Invalidate(1);
}

// The table is constant and shared by all grids; the handlers run on this object. A message
// without an entry is left to the caller.
win::BOOL CVirtualGridCtrlBase::ProcessGridMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                                   win::LPARAM lp, win::LRESULT& result,
                                                   win::DWORD map_id) {
  using Self = CVirtualGridCtrlBase;
  static constexpr ATL::MessageMapEntry<Self> kMap[] = {
      ATL::OnMessage(win::WM_PAINT, &Self::OnPaint),
      ATL::OnMessage(win::WM_GETDLGCODE, &Self::OnGetDlgCode),
      ATL::OnMessage(win::WM_KILLFOCUS, &Self::OnKillFocus),
      ATL::OnMessage(win::WM_SETFOCUS, &Self::OnSetFocus),
      ATL::OnMessage(win::WM_LBUTTONDOWN, &Self::OnLButtonDown),
      ATL::OnMessage(win::WM_CHAR, &Self::OnChar),
      ATL::OnMessage(win::WM_SIZE, &Self::OnSize),
      ATL::OnMessage(win::WM_HSCROLL, &Self::OnHScroll),
      ATL::OnMessage(win::WM_VSCROLL, &Self::OnVScroll),
      ATL::OnMessage(win::WM_NCHITTEST, &Self::OnNcHitTest),
      ATL::OnMessage(win::WM_SETCURSOR, &Self::OnSetCursor),
      ATL::OnMessage(win::WM_ERASEBKGND, &Self::OnEraseBkgnd),
      ATL::OnMessage(win::WM_MOUSEMOVE, &Self::OnMouseMove),
      ATL::OnMessage(win::WM_LBUTTONUP, &Self::OnLButtonUp),
      ATL::OnMessage(win::WM_MOUSEWHEEL, &Self::OnMouseWheel),
      ATL::OnMessage(win::WM_KEYDOWN, &Self::OnKeyDown),
      ATL::OnMessage(win::WM_LBUTTONDBLCLK, &Self::OnLButtonDblClk),
      ATL::OnMessage(win::WM_SYSKEYDOWN, &Self::OnSysKeyDown),
      ATL::OnMessage(win::WM_CAPTURECHANGED, &Self::OnCaptureChanged),
      ATL::OnMessage(win::WM_RBUTTONDOWN, &Self::OnRButtonDown),
      ATL::OnMessage(win::WM_DESTROY, &Self::OnDestroy),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

// Entries are tried in order, so OnRawDataSize gets WM_SIZE before the OnSize of the chained map.
// Putting the chain first would turn that round.
win::BOOL CVirtualGridCtrlBase::ProcessRawDataMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wp,
                                                      win::LPARAM lp, win::LRESULT& result,
                                                      win::DWORD map_id) {
  using Self = CVirtualGridCtrlBase;
  static constexpr ATL::MessageMapEntry<Self> kMap[] = {
      ATL::OnMessage(win::WM_SIZE, &Self::OnRawDataSize),
      ATL::ChainTo<Self>(&GridMapOf),
  };
  return ATL::RunMessageMap(this, kMap, hwnd, msg, wp, lp, result, map_id);
}

win::LRESULT CVirtualGridCtrlBase::OnDestroy(win::UINT, win::WPARAM, win::LPARAM) {
  // The tip may already be gone, for Windows destroys owned windows along with their owner; hence
  // the IsWindow test besides the handle.
  if (m_titleTip.m_hWnd && win::IsWindow(m_titleTip.m_hWnd)) m_titleTip.DestroyWindow();
  if (m_bmpPattern) {
    win::DeleteObject(m_bmpPattern);
    // Clearing the handle keeps the destructor from deleting the bitmap again and makes
    // CreateDottedBrush return no brush from now on.
    m_bmpPattern = win::HBITMAP();
  }
  // Marks the message as not handled, so the usual processing of WM_DESTROY still follows.
  SetMsgHandled(0);
  return 0;
}

}  // namespace vorn::WTL
