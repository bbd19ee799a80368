// The vocabulary of the window layer: the Windows-shaped types, handles and
// constants that the administration window is written against. Everything
// lives in namespace vorn::win. Constants carry the numeric values of the
// original platform, because the window code stores, compares and combines
// them (style masks such as 0x56000000, message numbers such as 0xB01D,
// flag sums such as 0x54) exactly as written there.
//
// Handles are small value types, not pointers:
// - HWND is an id that the window manager never hands out twice, so a stale
//   handle of a destroyed window is reliably "not a window".
// - The drawing handles (HDC, HGDIOBJ, HPEN, ...) are opaque: the drawing
//   side of the layer decides what their value means (an id or an address).
//   A typed GDI handle converts implicitly to HGDIOBJ and back explicitly,
//   as with SelectObject's result.
//
// Header only; no state. Any thread may use these types.

#ifndef VORN_PLATFORM_UI_UI_TYPES_H_
#define VORN_PLATFORM_UI_UI_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vorn::win {

// ---------------------------------------------------------------------------
// Scalar types

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;
using COLORREF = uint32_t;  // 0x00BBGGRR

// No TRUE/FALSE: third-party C headers define them as macros. BOOL results
// are 1 and 0.

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// Bits above the low 32 are masked off, so a sign-extended 64-bit parameter gives the same answer:
// HIWORD(0x12345678) is 0x1234.
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// Each half is widened before the shift; a WORD would be promoted to signed int, and a high half
// of 0x8000 or more would reach its sign bit. MAKELONG(0x5678, 0x1234) is 0x12345678.
constexpr DWORD MAKELONG(WORD lo, WORD hi) {
  return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
}
// Packs two signed 16-bit values the way mouse messages carry a point.
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  // The step through int32_t sign-extends the packed value on 64-bit builds. (10, -5) packs to
  // 0xFFFB000A, and the GET_ functions below read back 10 and -5.
  return static_cast<LPARAM>(
      static_cast<int32_t>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi))));
}
// Unlike MAKELPARAM, this leaves the upper half of a 64-bit value zero. A high part of -120 is
// stored as 0xFF88.
constexpr WPARAM MAKEWPARAM(int lo, int hi) {
  return static_cast<WPARAM>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi)));
}
// The int16_t cast brings back the sign: points left of the window's origin are negative, and
// without it -5 would read as 65531.
constexpr int GET_X_LPARAM(LPARAM lp) {
  return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp)));
}
constexpr int GET_Y_LPARAM(LPARAM lp) {
  return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp)));
}
// The delta is signed: a high word of 0xFF88 is -120, one notch backwards.
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM wp) { return static_cast<int16_t>(HIWORD(wp)); }
// Returns the MK_ bits, which share wParam with the wheel delta.
constexpr int GET_KEYSTATE_WPARAM(WPARAM wp) { return LOWORD(wp); }

// Red is the lowest byte, the reverse of the usual web order: RGB(0x12, 0x34, 0x56) is 0x00563412.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
// RGB leaves the top byte zero, so no colour built with it can equal this value.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// Geometry

struct POINT {
  LONG x = 0;
  LONG y = 0;
  friend constexpr bool operator==(const POINT&, const POINT&) = default;
};

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
  friend constexpr bool operator==(const SIZE&, const SIZE&) = default;
};

// Right and bottom are exclusive, as on the original platform.
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
  // As right is exclusive, left 10 and right 30 cover 20 columns, 10 to 29. An inverted rectangle
  // gives a negative width.
  constexpr LONG Width() const { return right - left; }
  constexpr LONG Height() const { return bottom - top; }
  friend constexpr bool operator==(const RECT&, const RECT&) = default;
};

// Stores the edges in the order given without sorting them, so an inverted rectangle stays
// inverted. The pointer must not be null.
constexpr BOOL SetRect(RECT* r, int l, int t, int rr, int b) {
  *r = RECT{l, t, rr, b};
  return 1;
}
constexpr BOOL SetRectEmpty(RECT* r) {
  *r = RECT{};
  return 1;
}
constexpr BOOL CopyRect(RECT* dst, const RECT* src) {
  *dst = *src;
  return 1;
}
// Inverted rectangles count as empty too, which IntersectRect and UnionRect rely on.
constexpr BOOL IsRectEmpty(const RECT* r) { return r->right <= r->left || r->bottom <= r->top; }
// Compares edges, not areas, so two empty rectangles at different places are not equal.
constexpr BOOL EqualRect(const RECT* a, const RECT* b) { return *a == *b; }
// The left and top edges are inside and the right and bottom outside, so a point on the border
// between two adjoining rectangles belongs to just one.
constexpr BOOL PtInRect(const RECT* r, POINT p) {
  return p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
constexpr BOOL OffsetRect(RECT* r, int dx, int dy) {
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return 1;
}
// Moves each side, so the width grows by 2 * dx. Negative amounts shrink and may invert: {10, 10,
// 20, 20} by -6 gives {16, 16, 14, 14}, which is empty.
constexpr BOOL InflateRect(RECT* r, int dx, int dy) {
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return 1;
}
// Empty result (all zero) and 0 when the rectangles do not overlap.
constexpr BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  // Built in a local first, so out may be the same rectangle as a or b. {0, 0, 10, 10} and {5, 5,
  // 20, 20} give {5, 5, 10, 10}.
  RECT r{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
         a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
  // Rectangles that only touch end here: a right edge of 10 against a left edge of 10 leaves no
  // width.
  if (IsRectEmpty(&r)) {
    *out = RECT{};
    return 0;
  }
  *out = r;
  return 1;
}
// The bounding box; an empty operand is ignored.
constexpr BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  // Empty operands are sorted out first, because their coordinates would otherwise stretch the
  // box: an all-zero rectangle would pull it to the origin.
  if (IsRectEmpty(a)) {
    if (IsRectEmpty(b)) {
      *out = RECT{};
      return 0;
    }
    *out = *b;
    return 1;
  }
  if (IsRectEmpty(b)) {
    *out = *a;
    return 1;
  }
  *out = RECT{a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
              a->right > b->right ? a->right : b->right,
              a->bottom > b->bottom ? a->bottom : b->bottom};
  return 1;
}

// ---------------------------------------------------------------------------
// Handles

// An opaque handle value; 0 is null. `Tag` keeps the kinds apart.
template <class Tag>
struct Handle {
  uintptr_t value = 0;
  constexpr Handle() = default;
  // Implicit, so that functions returning a handle can simply return nullptr.
  constexpr Handle(std::nullptr_t) {}
  // Explicit, so that a plain integer can't turn into a handle unnoticed.
  constexpr explicit Handle(uintptr_t v) : value(v) {}
  // Explicit, so a handle works in a condition but can't slip into arithmetic or be compared with
  // a different kind as a bool.
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(Handle, Handle) = default;
  friend constexpr bool operator==(Handle h, std::nullptr_t) { return h.value == 0; }
};

// The tags are never defined: they serve only as template arguments that make the handle types
// distinct, so passing an HDC for an HWND doesn't compile.
struct HwndTag;
struct HdcTag;
struct GdiObjTag;
struct ThemeTag;
struct CursorTag;
struct IconTag;
struct MenuTag;
struct KeyTag;
struct InstanceTag;

using HWND = Handle<HwndTag>;
using HDC = Handle<HdcTag>;
using HGDIOBJ = Handle<GdiObjTag>;
using HTHEME = Handle<ThemeTag>;
using HCURSOR = Handle<CursorTag>;
using HICON = Handle<IconTag>;
using HMENU = Handle<MenuTag>;
using HKEY = Handle<KeyTag>;
using HINSTANCE = Handle<InstanceTag>;

// A GDI object handle of one kind (pen, brush, ...): converts to HGDIOBJ
// implicitly and from it only explicitly, like a cast of SelectObject's
// result.
template <class Tag>
struct GdiHandle : Handle<Tag> {
  using Handle<Tag>::Handle;
  // Inheriting constructors doesn't bring in the default one, so it is declared here.
  constexpr GdiHandle() = default;
  // For taking back a selected object, as in HPEN(SelectObject(dc, pen)). The kind isn't checked:
  // only the value is carried over.
  constexpr explicit GdiHandle(HGDIOBJ o) : Handle<Tag>(o.value) {}
  // Lets a pen, brush or font be passed where an HGDIOBJ is expected without a cast.
  constexpr operator HGDIOBJ() const { return HGDIOBJ(this->value); }
};

struct PenTag;
struct BrushTag;
struct FontTag;
struct BitmapTag;
struct RgnTag;

using HPEN = GdiHandle<PenTag>;
using HBRUSH = GdiHandle<BrushTag>;
using HFONT = GdiHandle<FontTag>;
using HBITMAP = GdiHandle<BitmapTag>;
using HRGN = GdiHandle<RgnTag>;

// Special insert-after values of SetWindowPos. Real window ids start far
// above them (see window_manager.h).
inline const HWND HWND_TOP{uintptr_t{0}};
// HWND_TOP above has the value of the null handle, so the two compare equal. This one is 1, which
// is not null.
inline const HWND HWND_BOTTOM{uintptr_t{1}};
// The bit patterns of -1 and, on the next line, -2, written in unsigned arithmetic.
inline const HWND HWND_TOPMOST{~uintptr_t{0}};
inline const HWND HWND_NOTOPMOST{~uintptr_t{0} - 1};

// Lets a handle travel in an LPARAM/WPARAM and back.
template <class Tag>
constexpr LPARAM ToLParam(Handle<Tag> h) {
  // GDI handles are accepted as well, since the tag is deduced from their Handle base.
  return static_cast<LPARAM>(h.value);
}
template <class Tag>
constexpr WPARAM ToWParam(Handle<Tag> h) {
  return static_cast<WPARAM>(h.value);
}
// H can't be deduced from the number, so the caller names it, as in FromParam<HICON>(wp). It must
// be the kind that was packed; nothing here can check it.
template <class H>
constexpr H FromParam(uintptr_t v) {
  return H(v);
}
// The cast undoes ToLParam bit for bit, even for values that look negative as an LPARAM.
inline HWND HwndFromLParam(LPARAM lp) { return HWND(static_cast<uintptr_t>(lp)); }
inline HWND HwndFromWParam(WPARAM wp) { return HWND(wp); }

// ---------------------------------------------------------------------------
// Messages

struct MSG {
  // Null unless set, as it is for a message posted to the thread and not to a window.
  HWND hwnd;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_STYLECHANGING = 0x007C;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_GETDLGCODE = 0x0087;
// Non-client mouse messages are the client ones minus 0x160.
constexpr UINT kNonClientMouseOffset = 0x160;
// The offset at work: WM_LBUTTONDOWN 0x0201 - 0x160 = 0x00A1, which is WM_NCLBUTTONDOWN.
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCRBUTTONUP = 0x00A5;
constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
constexpr UINT WM_NCMBUTTONUP = 0x00A8;
constexpr UINT WM_NCMBUTTONDBLCLK = 0x00A9;
// A range bound, not a message of its own: it equals WM_KEYDOWN, and with WM_KEYLAST it frames the
// keyboard messages for filters.
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
// A wParam value for WM_SYSCOMMAND, not a message. The platform uses the low four bits itself, so
// mask with 0xFFF0 before comparing.
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_ENTERIDLE = 0x0121;
// Equal to WM_MOUSEMOVE. A test from here to WM_MOUSELAST takes in the wheel but not the
// non-client messages, which lie lower.
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELAST = 0x020A;
constexpr UINT WM_PARENTNOTIFY = 0x0210;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_THEMECHANGED = 0x031A;
// Numbers from here up to 0x7FFF belong to the window class that defines them, so the same number
// can mean different things to two classes. From WM_APP on they belong to the application.
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_SIZE wParam
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_ACTIVATE wParam
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;

// Mouse key state (wParam of mouse messages)
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// One wheel notch. Devices may report less, so scrolling code should add up deltas until they
// reach 120.
constexpr int WHEEL_DELTA = 120;

// PeekMessage
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// WM_GETDLGCODE answers
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
// Shares its bit with DLGC_WANTALLKEYS, so an answer can't tell the two apart.
constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;

// Dialog results and command ids
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// WM_NCHITTEST answers
constexpr LRESULT HTERROR = -2;
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTSYSMENU = 3;
constexpr LRESULT HTMENU = 5;
constexpr LRESULT HTHSCROLL = 6;
constexpr LRESULT HTVSCROLL = 7;
constexpr LRESULT HTMINBUTTON = 8;
constexpr LRESULT HTMAXBUTTON = 9;
// The eight sizing borders run without a gap from 10 to 17, so a range test can pick them out.
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;
constexpr LRESULT HTBORDER = 18;
constexpr LRESULT HTCLOSE = 20;

// ---------------------------------------------------------------------------
// Window styles

constexpr DWORD WS_OVERLAPPED = 0x00000000;
// Shares its bit with WS_MAXIMIZEBOX, as WS_GROUP does with WS_MINIMIZEBOX. Which one is meant
// depends on whether the window is a child control or a framed window.
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_BORDER = 0x00800000;
// Both WS_BORDER and WS_DLGFRAME. A test must compare the whole mask, (style & WS_CAPTION) ==
// WS_CAPTION, or a window with a plain border would seem to have a caption.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
// An example of a sum: WS_CHILD, WS_VISIBLE, WS_CLIPSIBLINGS and WS_CLIPCHILDREN together are
// 0x56000000.
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_POPUP = 0x80000000;
// Adds up to 0x00CF0000.
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;

// Class styles
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;
constexpr UINT CS_PARENTDC = 0x0080;
constexpr UINT CS_SAVEBITS = 0x0800;

// GetWindowLong indexes
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_ID = -12;
constexpr int GWLP_USERDATA = -21;

// GetWindow relations
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

// GetAncestor
constexpr UINT GA_PARENT = 1;
// Follows parents only, whereas GA_ROOTOWNER goes on through owners, so a dialog's root is itself
// but its root owner is the window behind it.
constexpr UINT GA_ROOT = 2;
constexpr UINT GA_ROOTOWNER = 3;

// ShowWindow
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;

// RedrawWindow
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_INTERNALPAINT = 0x0002;
// Takes effect only together with RDW_INVALIDATE.
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_VALIDATE = 0x0008;
constexpr UINT RDW_NOERASE = 0x0020;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_ERASENOW = 0x0200;
constexpr UINT RDW_FRAME = 0x0400;

// ---------------------------------------------------------------------------
// Scroll bars

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr int SB_BOTH = 3;

// WM_HSCROLL/WM_VSCROLL request codes (low word of wParam)
constexpr int SB_LINEUP = 0;
// The horizontal names repeat the vertical numbers, so one switch can serve both bars but can't
// list both names as separate cases.
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_PAGERIGHT = 3;
// The position when the thumb is let go; SB_THUMBTRACK comes repeatedly while it is dragged.
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_LEFT = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_RIGHT = 7;
constexpr int SB_ENDSCROLL = 8;

constexpr UINT SIF_RANGE = 0x0001;
constexpr UINT SIF_PAGE = 0x0002;
constexpr UINT SIF_POS = 0x0004;
constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
constexpr UINT SIF_TRACKPOS = 0x0010;
// The sum is 0x0017. SIF_DISABLENOSCROLL is left out because it selects a behaviour and not a
// field.
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

constexpr UINT ESB_ENABLE_BOTH = 0x0000;
constexpr UINT ESB_DISABLE_LTUP = 0x0001;
constexpr UINT ESB_DISABLE_RTDN = 0x0002;
constexpr UINT ESB_DISABLE_BOTH = 0x0003;

struct SCROLLINFO {
  // Filled in by default, so callers need not set the size themselves.
  UINT cbSize = sizeof(SCROLLINFO);
  UINT fMask = 0;
  int nMin = 0;
  // Inclusive, unlike the edges of a RECT. With a range of 0 to 99 and a page of 10, the last
  // reachable position is 99 - 10 + 1 = 90.
  int nMax = 0;
  UINT nPage = 0;
  int nPos = 0;
  int nTrackPos = 0;
};

// ---------------------------------------------------------------------------
// Virtual keys

constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F1 = 0x70;
constexpr int VK_F10 = 0x79;
constexpr int VK_APPS = 0x5D;

// ---------------------------------------------------------------------------
// System metrics and colours (values of GetSystemMetrics / GetSysColor)

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CYVTHUMB = 9;
constexpr int SM_CXHTHUMB = 10;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CYMENU = 15;
constexpr int SM_CYVSCROLL = 20;
constexpr int SM_CXHSCROLL = 21;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CYSMCAPTION = 51;
constexpr int SM_CXDRAG = 68;
constexpr int SM_CYDRAG = 69;
// Valid indexes are below this number.
constexpr int SM_CMETRICS = 100;  // size of the metric table

constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_INACTIVECAPTION = 3;
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_ACTIVEBORDER = 10;
constexpr int COLOR_INACTIVEBORDER = 11;
constexpr int COLOR_APPWORKSPACE = 12;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
// The 3D names are aliases of the button colours, so changing one entry changes both.
constexpr int COLOR_3DFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_3DSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
constexpr int COLOR_INFOTEXT = 23;
constexpr int COLOR_INFOBK = 24;
constexpr int COLOR_COUNT = 31;  // size of the colour table

// A class background brush may be given as a colour index plus one.
constexpr HBRUSH ColorIndexBrush(int color_index) {
  // The one is added because index 0, COLOR_SCROLLBAR, would otherwise be the null brush.
  // COLOR_WINDOW (5) becomes 6. The result names a colour and is no GDI object, so it must not be
  // selected or deleted.
  return HBRUSH(static_cast<uintptr_t>(color_index + 1));
}

// Cursor ids (LoadCursor with no instance)
constexpr uintptr_t IDC_ARROW = 32512;
constexpr uintptr_t IDC_IBEAM = 32513;
constexpr uintptr_t IDC_WAIT = 32514;
constexpr uintptr_t IDC_CROSS = 32515;
constexpr uintptr_t IDC_SIZENWSE = 32642;
constexpr uintptr_t IDC_SIZENESW = 32643;
constexpr uintptr_t IDC_SIZEWE = 32644;
constexpr uintptr_t IDC_SIZENS = 32645;
constexpr uintptr_t IDC_SIZEALL = 32646;
constexpr uintptr_t IDC_NO = 32648;
constexpr uintptr_t IDC_HAND = 32649;

// ---------------------------------------------------------------------------
// Drawing constants (used by the drawing side of the layer)

constexpr int TRANSPARENT = 1;
// The text calls fill behind the characters only in this mode.
constexpr int OPAQUE = 2;

// The zero values are the defaults: left and top hold when no other alignment bit is set.
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;

constexpr int R2_BLACK = 1;
constexpr int R2_NOT = 6;
// Drawing the same line twice in this mode restores the pixels, which suits drag outlines.
constexpr int R2_XORPEN = 7;
constexpr int R2_NOP = 11;
constexpr int R2_COPYPEN = 13;
constexpr int R2_WHITE = 16;

// Bits 16 to 23 are the truth table of the operation, built from pattern 0xF0, source 0xCC and
// destination 0xAA. SRCAND is 0xCC & 0xAA = 0x88, and PATINVERT is 0xF0 ^ 0xAA = 0x5A.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

constexpr UINT DT_TOP = 0x00000000;
constexpr UINT DT_LEFT = 0x00000000;
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
// DrawTextExW heeds this and DT_BOTTOM only together with DT_SINGLELINE. A label centred both ways
// is thus 0x0025.
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
constexpr UINT DT_EXPANDTABS = 0x00000040;
constexpr UINT DT_NOCLIP = 0x00000100;
constexpr UINT DT_CALCRECT = 0x00000400;
constexpr UINT DT_NOPREFIX = 0x00000800;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;
constexpr UINT DT_WORD_ELLIPSIS = 0x00040000;

constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

constexpr int PS_SOLID = 0;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;

// Stock brushes, pens and fonts share one number range, so a number alone tells which kind of
// object comes back.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD BI_RGB = 0;

// Region kinds (answers of region calls)
constexpr int ERROR = 0;
// An empty region is a successful answer, distinct from ERROR, so failure must be tested as 0.
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;

// DrawEdge
constexpr UINT BDR_RAISEDOUTER = 0x0001;
constexpr UINT BDR_SUNKENOUTER = 0x0002;
constexpr UINT BDR_RAISEDINNER = 0x0004;
constexpr UINT BDR_SUNKENINNER = 0x0008;
// An edge is an outer and an inner line: raised is 0x5, sunken 0xA, etched 0x6 and bump 0x9.
constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr UINT EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
constexpr UINT EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
constexpr UINT BF_LEFT = 0x0001;
constexpr UINT BF_TOP = 0x0002;
constexpr UINT BF_RIGHT = 0x0004;
constexpr UINT BF_BOTTOM = 0x0008;
// The four sides together: 1 + 2 + 4 + 8.
constexpr UINT BF_RECT = 0x000F;
constexpr UINT BF_ADJUST = 0x2000;

// Themes: the header item part and its normal state
constexpr int HP_HEADERITEM = 1;
constexpr int HIS_NORMAL = 1;
constexpr int HIS_HOT = 2;
constexpr int HIS_PRESSED = 3;

// Menus
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RETURNCMD = 0x0100;

// Registry
inline const HKEY HKEY_CURRENT_USER{uintptr_t{0x80000001}};
constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
// The caller's buffer was too small, so the value exists and can be read again with a larger one.
constexpr long ERROR_MORE_DATA = 234;

}  // namespace vorn::win

// Lets plain handles be keys of unordered containers. It hashes just the value, which is also what
// equality compares. A GdiHandle such as HPEN is a derived type and does not match this
// specialization.
template <class Tag>
struct std::hash<vorn::win::Handle<Tag>> {
  size_t operator()(vorn::win::Handle<Tag> h) const noexcept {
    return std::hash<uintptr_t>()(h.value);
  }
};

#endif  // VORN_PLATFORM_UI_UI_TYPES_H_
