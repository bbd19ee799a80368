// The window manager: window classes, creating and destroying windows, the
// window tree (parent, owner, z-order), geometry with the non-client layout,
// styles, text, showing and enabling, coordinate mapping, hit testing by
// point, and invalid regions with painting.
//
// Threads: every function here runs on the window thread (the thread that
// made the CScopedWindowSystem) and asserts it; only PostMessage and
// PostQuitMessage (message_queue.h) may be called from other threads.
//
// Handles: a window handle is an id that is never handed out again, so
// IsWindow of a destroyed window's handle is reliably false. Window ids
// start at kFirstWindowId, far above the special values HWND_TOP/BOTTOM.
//
// Coordinates: a child's window rectangle is kept relative to its parent's
// client area, a top-level window's on the (virtual) screen. The client area
// is the window rectangle less the non-client layout, from the outside in:
// the frame (1 px for WS_BORDER, SM_CXDLGFRAME for a dialog frame or a
// caption, SM_CXFRAME for WS_THICKFRAME), the caption (SM_CYCAPTION when
// WS_CAPTION is set in full), the client edge (SM_CXEDGE for
// WS_EX_CLIENTEDGE, 1 px for WS_EX_STATICEDGE), then the visible scroll bars
// (SM_CXVSCROLL on the right, SM_CYHSCROLL at the bottom). A scroll bar is
// visible while its style bit (WS_VSCROLL/WS_HSCROLL) is set.
//
// Create order: WM_NCCREATE (0 fails the creation: WM_NCDESTROY follows),
// WM_CREATE (-1 destroys the window: WM_DESTROY, WM_NCDESTROY), WM_SIZE with
// the client size, WM_MOVE with the client origin, and then, for WS_VISIBLE,
// WM_SHOWWINDOW and the show itself (a top-level window is also activated).
// A new window goes to the top of its siblings' z-order (a top-level window
// without WS_EX_TOPMOST to the top of the non-topmost band).
// The layer computes the non-client layout itself and moves windows
// directly, so WM_GETMINMAXINFO, WM_NCCALCSIZE, WM_WINDOWPOSCHANGING/
// CHANGED and WM_PARENTNOTIFY are never sent; a size change sends WM_SIZE
// and a position change WM_MOVE at once. A window created with a non-child
// parent is owned by that parent's top-level window.
//
// Destroy order: the owned pop-ups first (each destroyed in full), then the
// window is hidden; focus, capture and activation inside it are dropped
// with WM_KILLFOCUS, WM_CAPTURECHANGED and deactivation; WM_DESTROY goes
// to the window and then down its subtree (parent first); WM_NCDESTROY goes
// to the subtree bottom up (children first) and last to the window. A
// window procedure may destroy children from WM_DESTROY; destroying a
// window again while it is being destroyed does nothing.
//
// Painting: invalidating a window that is not visible (itself and its
// ancestors) is ignored, and showing a window invalidates it whole with
// erase; invalidating a parent without WS_CLIPCHILDREN invalidates the
// children under the area too. A size change invalidates the whole client
// area for a class with CS_HREDRAW/CS_VREDRAW (in the direction that
// changed), else only the newly uncovered part; hiding or moving a child
// invalidates (with erase) the part of its parent it uncovered. Top-level
// windows keep their own surfaces and are composed, so hiding or moving
// one repaints nothing below it. WM_PAINT is made up by GetMessage and
// PeekMessage only when no posted or input message waits (see
// message_queue.h). BeginPaint takes the update region (sending
// WM_ERASEBKGND first when an erase is pending) and leaves the window valid.

#ifndef VORN_PLATFORM_UI_WINDOW_MANAGER_H_
#define VORN_PLATFORM_UI_WINDOW_MANAGER_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/region.h"
#include "platform/ui/ui_types.h"

namespace vorn::win {

constexpr uintptr_t kFirstWindowId = 0x10000;

// Position or size "let the system choose" for top-level windows.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
// The default rectangle of a top-level window created with CW_USEDEFAULT.
constexpr RECT kDefaultWindowRect{40, 40, 840, 640};

// ---------------------------------------------------------------------------
// The window system of the window thread

// Sets up the window system for the calling thread, which becomes the
// window thread; its destructor destroys every window that is left, forgets
// the classes and ends the thread's role. Exactly one may live at a time.
// A test makes one per test, so no window, message or setting leaks from
// one test into the next. Threads that post must have stopped before it
// ends.
class CScopedWindowSystem {
 public:
  CScopedWindowSystem();
  ~CScopedWindowSystem();
  CScopedWindowSystem(const CScopedWindowSystem&) = delete;
  CScopedWindowSystem& operator=(const CScopedWindowSystem&) = delete;
};

// True on the window thread while a window system lives.
bool IsWindowThread();

// ---------------------------------------------------------------------------
// Classes

struct WNDCLASSEX {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;  // a brush, or a COLOR_* index + 1, or null
  std::u16string lpszClassName;
};

// Returns a non-zero atom, or 0 when the name is empty, the procedure is
// missing or the class exists already.
WORD RegisterClassEx(const WNDCLASSEX& wc);
BOOL UnregisterClass(const std::u16string& name);
// Fills `wc` and returns its atom; 0 when there is no such class.
WORD GetClassInfoEx(const std::u16string& name, WNDCLASSEX* wc);
// The class values of a window: GCL_STYLE and the rest as separate calls.
UINT GetClassStyle(HWND hwnd);
HBRUSH GetClassBackground(HWND hwnd);
HCURSOR GetClassCursor(HWND hwnd);
std::u16string GetClassName(HWND hwnd);

// ---------------------------------------------------------------------------
// Create and destroy

// What WM_NCCREATE and WM_CREATE carry in lParam (a pointer to this).
struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance;
  HMENU hMenu;  // for a child: its id
  HWND hwndParent;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  const char16_t* lpszName = nullptr;
  const char16_t* lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

// `parent` is the parent of a WS_CHILD window and the owner (taken up to
// its top-level window) of any other. `id` is a child's control id.
HWND CreateWindowEx(DWORD ex_style, const std::u16string& class_name, const char16_t* name,
                    DWORD style, int x, int y, int width, int height, HWND parent, UINT_PTR id = 0,
                    void* param = nullptr);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);

// The framework's slot: one pointer per window that the window framework
// uses to find its object (separate from GWLP_USERDATA).
void SetWindowObject(HWND hwnd, void* object);
void* GetWindowObject(HWND hwnd);

// The window procedure; SetWindowProc returns the previous one (subclassing).
WNDPROC GetWindowProc(HWND hwnd);
WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc);
// Calls `proc` as the window procedure of `hwnd` (for chaining).
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// ---------------------------------------------------------------------------
// Tree and z-order

HWND GetParent(HWND hwnd);  // the parent of a child, else the owner
HWND SetParent(HWND child, HWND new_parent);
HWND GetAncestor(HWND hwnd, UINT flags);
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetTopWindow(HWND parent);  // null parent: the top-level windows
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
// Children of `parent` (null: top-level windows) in z-order, top first.
std::vector<HWND> GetChildWindows(HWND parent);

// ---------------------------------------------------------------------------
// Styles, text, state

LONG GetWindowLong(HWND hwnd, int index);  // GWL_STYLE, GWL_EXSTYLE, GWL_ID
// The style bits of a window (GWL_STYLE).
inline DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)); }
LONG SetWindowLong(HWND hwnd, int index, LONG value);
intptr_t GetWindowLongPtr(HWND hwnd, int index);  // also GWLP_USERDATA
intptr_t SetWindowLongPtr(HWND hwnd, int index, intptr_t value);

BOOL SetWindowText(HWND hwnd, const char16_t* text);
int GetWindowText(HWND hwnd, char16_t* buffer, int size);
int GetWindowTextLength(HWND hwnd);
std::u16string GetWindowTextString(HWND hwnd);

// Previous visibility. SW_MINIMIZE/SW_SHOWMINIMIZED minimise (the client
// area becomes empty; WM_SIZE with SIZE_MINIMIZED), SW_RESTORE,
// SW_SHOWNORMAL and SW_SHOWMAXIMIZED restore (no maximised state).
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsIconic(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);            // itself and every ancestor
BOOL EnableWindow(HWND hwnd, BOOL enable);  // nonzero when it was disabled
BOOL IsWindowEnabled(HWND hwnd);

// ---------------------------------------------------------------------------
// Geometry

BOOL GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
BOOL GetClientRect(HWND hwnd, RECT* rect);  // {0, 0, width, height}
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL BringWindowToTop(HWND hwnd);

BOOL ClientToScreen(HWND hwnd, POINT* p);
BOOL ScreenToClient(HWND hwnd, POINT* p);
// Maps points from one window's client area to another's (null: screen).
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
int MapWindowPoints(HWND from, HWND to, RECT* rect);

// Adds the non-client layout of a style to a client rectangle (no menu, no
// scroll bars).
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style);

// The visible, enabled window under a screen point, asking each candidate
// with WM_NCHITTEST and passing HTTRANSPARENT answers to the windows below.
HWND WindowFromPoint(POINT screen);
// The child of `parent` (or `parent` itself) under a client point, by
// rectangle only (hidden children included, as on the platform).
HWND ChildWindowFromPoint(HWND parent, POINT client);

// What DefWindowProc answers to WM_NCHITTEST for a screen point.
LRESULT DefaultHitTest(HWND hwnd, POINT screen);
// The rectangle of a visible scroll bar in window coordinates (relative to
// the window rectangle's top-left); empty when the bar is hidden.
RECT GetScrollBarRect(HWND hwnd, int bar);
// The client area in window coordinates.
RECT GetClientAreaInWindow(HWND hwnd);
// The caption's close button in window coordinates: a window with a caption
// and a system menu has one at the caption's right end, 2 pixels in from its
// right and top; empty for any other window.
RECT GetCloseBoxRect(HWND hwnd);

// ---------------------------------------------------------------------------
// Invalid regions and painting

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase = 0;  // the background still has to be erased
  RECT rcPaint;
};

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL InvalidateRgn(HWND hwnd, const CRegion* region, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL ValidateRgn(HWND hwnd, const CRegion* region);
// The box of the update region; `erase` asks for WM_ERASEBKGND when one is
// pending. False when the window is valid.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// NULLREGION, SIMPLEREGION or COMPLEXREGION; `out` gets a copy.
int GetUpdateRgn(HWND hwnd, CRegion* out, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
BOOL RedrawWindow(HWND hwnd, const RECT* rect, const CRegion* region, UINT flags);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

// The first visible window of the thread with something to paint, in
// z-order from the top; null when none. Used by the message queue.
HWND FindWindowToPaint();

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_WINDOW_MANAGER_H_
