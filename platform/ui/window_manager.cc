/*
 * Keeps the window tree of one window thread: records found by handle, sibling lists in z-order
 * with the front on top, and the invalid region of each window. Functions reach the shared state
 * through Sys, which aborts off the window thread, and records through Find. Creating, moving,
 * showing and destroying windows changes records, calls the surface hooks and sends messages. A
 * window procedure may destroy its window, so a record must be looked up again after a send.
 * Damage gathers through InvalidateInternal until FindWindowToPaint reports it and BeginPaint
 * takes it.
 */
#include "platform/ui/window_manager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_system.h"

namespace vorn::win {

namespace {

// Atomic because posting threads read it through SysForPosting while the window thread sets and
// clears it.
std::atomic<CWindowSystem*> g_system{nullptr};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "window system: %s\n", what);
  std::abort();
}

// The width of the outer frame of a style.
int FrameWidth(DWORD style, DWORD ex_style) {
  // The order decides when several bits are set: a sizing frame wins over a dialog frame, and that
  // over a plain border. WS_BORDER comes last because WS_CAPTION contains it, so a captioned
  // window would otherwise count as merely bordered.
  if (style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
  if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME) ||
      (ex_style & WS_EX_DLGMODALFRAME)) {
    return GetSystemMetrics(SM_CXDLGFRAME);
  }
  if (style & WS_BORDER) return GetSystemMetrics(SM_CXBORDER);
  return 0;
}

int CaptionHeight(DWORD style, DWORD ex_style) {
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so only a full match means a
  // caption; a plain bordered window has one of them and gets 0.
  if ((style & WS_CAPTION) != WS_CAPTION) return 0;
  return GetSystemMetrics((ex_style & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
}

// Frame, caption and edge widths of a style, without scroll bars.
RECT NonClientInsets(DWORD style, DWORD ex_style) {
  const int frame = FrameWidth(style, ex_style);
  int edge = 0;
  if (ex_style & WS_EX_CLIENTEDGE) {
    edge = GetSystemMetrics(SM_CXEDGE);
  } else if (ex_style & WS_EX_STATICEDGE) {
    edge = GetSystemMetrics(SM_CXBORDER);
  }
  // The caption adds to the top only. With a frame of 3, an edge of 2 and a caption of 18 the
  // insets are left 5, top 23, right 5 and bottom 5.
  const int side = frame + edge;
  return RECT{side, side + CaptionHeight(style, ex_style), side, side};
}

// Returns the live list itself, not a copy, so callers can reorder it. It is null when the
// parent's record is gone, which the insert and remove helpers accept.
std::vector<HWND>* SiblingList(const WindowRecord& rec) {
  if (rec.parent) {
    WindowRecord* parent = Find(rec.parent);
    return parent ? &parent->children : nullptr;
  }
  return &Sys().top_levels;
}

void RemoveFrom(std::vector<HWND>* list, HWND hwnd) {
  if (list) list->erase(std::remove(list->begin(), list->end(), hwnd), list->end());
}

// Puts a window into its sibling list: at the top, or at the top of the
// non-topmost band for a top-level window without WS_EX_TOPMOST.
void InsertAtTop(WindowRecord& rec) {
  std::vector<HWND>* list = SiblingList(rec);
  if (!list) return;
  // Taking the window out first lets the same function place a new window or raise an old one
  // without a duplicate entry. The position is computed afterwards because erasing invalidates
  // iterators.
  RemoveFrom(list, rec.hwnd);
  auto pos = list->begin();
  if (!rec.parent && !(rec.ex_style & WS_EX_TOPMOST)) {
    // Skips the topmost band: with T1 and T2 topmost above A, inserting an ordinary B gives T1,
    // T2, B, A. Child windows have no such band and go straight to the front.
    while (pos != list->end()) {
      WindowRecord* other = Find(*pos);
      if (!other || !(other->ex_style & WS_EX_TOPMOST)) break;
      ++pos;
    }
  }
  list->insert(pos, rec.hwnd);
}

// Mirrors InsertAtTop: ordinary windows and children go to the very end, while a topmost window
// with T1 above A lands between the two.
void InsertAtBottom(WindowRecord& rec) {
  std::vector<HWND>* list = SiblingList(rec);
  if (!list) return;
  RemoveFrom(list, rec.hwnd);
  auto pos = list->end();
  if (!rec.parent && (rec.ex_style & WS_EX_TOPMOST)) {
    // A topmost window stays in its band: below the last topmost one.
    pos = list->begin();
    while (pos != list->end()) {
      WindowRecord* other = Find(*pos);
      if (!other || !(other->ex_style & WS_EX_TOPMOST)) break;
      ++pos;
    }
  }
  list->insert(pos, rec.hwnd);
}

void InsertAfter(WindowRecord& rec, HWND after) {
  std::vector<HWND>* list = SiblingList(rec);
  if (!list) return;
  // Removal comes before the search, since erasing shifts the elements and would leave the found
  // iterator stale. An `after` that is not in this list puts the window at the front.
  RemoveFrom(list, rec.hwnd);
  auto it = std::find(list->begin(), list->end(), after);
  if (it == list->end()) {
    list->insert(list->begin(), rec.hwnd);
  } else {
    list->insert(it + 1, rec.hwnd);
  }
}

// Climbs the parent links from `hwnd`; Find on a null parent ends the walk. A window counts as
// part of its own subtree, and owner links are not followed.
bool IsInSubtree(HWND root, HWND hwnd) {
  for (WindowRecord* rec = Find(hwnd); rec; rec = Find(rec->parent)) {
    if (rec->hwnd == root) return true;
  }
  return false;
}

// A region in a window's client coordinates, made to cover a visible child
// (in the parent's client coordinates) and moved into the child's client
// coordinates.
CRegion RegionForChild(const CRegion& parent_area, const WindowRecord& child) {
  CRegion part = parent_area;
  part.Intersect(child.rect);
  const RECT client = ClientInWindow(child);
  // A child at 20,30 to 60,80 whose client area starts 2,2 inside it turns a parent area of 0,0 to
  // 100,100 into -2,-2 to 38,48. The part over the frame stays in and is cut off when
  // InvalidateInternal clips to the child's client area.
  part.Offset(-(child.rect.left + client.left), -(child.rect.top + client.top));
  return part;
}

// Adds an area in client coordinates to a window's damage and carries it down into the visible
// children. It only marks records and sends no message; painting happens later through WM_PAINT. A
// window hidden by itself or by an ancestor collects nothing.
void InvalidateInternal(HWND hwnd, CRegion area, bool erase, bool all_children) {
  WindowRecord* rec = Find(hwnd);
  if (!rec || !IsWindowVisible(hwnd)) return;
  const RECT client = ClientInWindow(*rec);
  // Clipping here is what lets callers pass an oversized rectangle to mean the whole client area.
  area.Intersect(RECT{0, 0, client.right - client.left, client.bottom - client.top});
  if (!area.IsEmpty()) {
    rec->invalid.Union(area);
    if (erase) rec->erase_pending = true;
  }
  // A parent that clips its children keeps the damage to itself, unless the caller asks for the
  // whole subtree, as RDW_ALLCHILDREN and a newly shown window do.
  if (!all_children && (rec->style & WS_CLIPCHILDREN)) return;
  const std::vector<HWND> children = rec->children;
  for (HWND child : children) {
    WindowRecord* c = Find(child);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    CRegion part = RegionForChild(area, *c);
    // The frame test uses the child's outer rectangle, so damage that touches only its border
    // still repaints the frame.
    if (area.IntersectsRect(c->rect)) c->frame_pending = true;
    if (!part.IsEmpty()) InvalidateInternal(child, part, erase, all_children);
  }
}

// A null area validates everything. The pending erase is dropped only when no invalid part is
// left, since a remaining part still needs its background; a pending frame is not touched.
void ValidateInternal(WindowRecord* rec, const CRegion* area) {
  if (area) {
    rec->invalid.Subtract(*area);
  } else {
    rec->invalid.SetEmpty();
  }
  if (rec->invalid.IsEmpty()) rec->erase_pending = false;
}

// The parent's client area uncovered when a child left `old_rect`.
void ExposeParent(const WindowRecord& rec, const RECT& old_rect) {
  if (!rec.parent) return;
  CRegion area(old_rect);
  // rec.rect must already hold the new position. A visible child moved from 0,0 to 10,10 over to
  // 5,0 to 15,10 uncovers just 0,0 to 5,10; a hidden one uncovers its whole old rectangle.
  if (rec.style & WS_VISIBLE) area.Subtract(rec.rect);
  InvalidateInternal(rec.parent, area, true, false);
}

// Sets or clears the visible bit with the repaint it causes.
void SetVisibleBit(HWND hwnd, bool show) {
  // Changes only the bit, the surface and the damage; WM_SHOWWINDOW, focus and activation are left
  // to ShowWindow. A call that would change nothing returns early, so there is no needless
  // repaint.
  WindowRecord* rec = Find(hwnd);
  if (!rec || ((rec->style & WS_VISIBLE) != 0) == show) return;
  if (show) {
    rec->style |= WS_VISIBLE;
  } else {
    rec->style &= ~WS_VISIBLE;
  }
  Sys().hooks->SurfaceShown(hwnd, show);
  if (show) {
    InvalidateAfterShow(hwnd);
  } else {
    // Old damage can go, because showing the window again invalidates all of it. The bit is
    // already clear at this point, so ExposeParent uncovers the full rectangle.
    rec->invalid.SetEmpty();
    rec->erase_pending = false;
    rec->frame_pending = false;
    ExposeParent(*rec, rec->rect);
  }
}

// A minimised window keeps its rectangle but has an empty client area;
// both changes send WM_SIZE.
void SetMinimized(HWND hwnd, bool minimize, bool restore) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return;
  // The two flags are requests, and with neither set nothing happens. Repeating the present state
  // sends no second WM_SIZE.
  const bool is = (rec->style & WS_MINIMIZE) != 0;
  if (minimize && !is) {
    rec->style |= WS_MINIMIZE;
    SendMessage(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
  } else if (restore && is) {
    // The bit must be cleared before the client area is measured, because ClientInWindow answers
    // an empty rectangle for a minimised window.
    rec->style &= ~WS_MINIMIZE;
    const RECT client = ClientInWindow(*rec);
    SendMessage(hwnd, WM_SIZE, SIZE_RESTORED,
                MAKELPARAM(client.right - client.left, client.bottom - client.top));
    InvalidateAfterShow(hwnd);
  }
}

// Sends WM_DESTROY to the parent first and then to its children, so a parent's handler can still
// use them. Records stay in place until SendNcDestroyUp.
void SendDestroyDown(HWND hwnd) {
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  WindowRecord* rec = Find(hwnd);
  if (!rec) return;
  // Handlers may destroy children while this loop runs, so it walks a copy and looks each handle
  // up again.
  const std::vector<HWND> children = rec->children;
  for (HWND child : children) {
    if (WindowRecord* c = Find(child)) {
      // Makes a DestroyWindow call on this child from a handler return 0 instead of starting a
      // second teardown.
      c->destroying = true;
      SendDestroyDown(child);
    }
  }
}

// Removes all traces of a window without sending it a message. The caller deals with the children
// first, since their records are not visited here.
void ForgetWindow(HWND hwnd) {
  CWindowSystem& sys = Sys();
  WindowRecord* rec = Find(hwnd);
  if (!rec) return;
  RemoveFrom(SiblingList(*rec), hwnd);
  {
    // The live handles and the posted messages are guarded by queue_mu. Clearing both under one
    // lock leaves no queued message for a dead handle.
    std::lock_guard<std::mutex> lock(sys.queue_mu);
    sys.live.erase(hwnd.value);
    std::erase_if(sys.posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  }
  if (sys.focus == hwnd) sys.focus = nullptr;
  if (sys.capture == hwnd) sys.capture = nullptr;
  if (sys.active == hwnd) sys.active = nullptr;
  if (sys.last_click.hwnd == hwnd) sys.last_click.valid = false;
  // This frees the record, so `rec` must not be used below; the hook gets only the handle, which
  // Find no longer knows.
  sys.windows.erase(hwnd.value);
  sys.hooks->SurfaceDestroyed(hwnd);
}

// Works from the leaves up, the reverse of SendDestroyDown: children get WM_NCDESTROY and are
// forgotten before their parent, so the parent link of each is still good when its own record
// goes.
void SendNcDestroyUp(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return;
  const std::vector<HWND> children = rec->children;
  for (HWND child : children) SendNcDestroyUp(child);
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);
  ForgetWindow(hwnd);
}

void PaintTreeSearch(HWND hwnd, HWND* found) {
  WindowRecord* rec = Find(hwnd);
  if (!rec || !(rec->style & WS_VISIBLE) || *found) return;
  // The parent is tested before its children, so it paints first and they draw over it. A hidden
  // window ends the search for its whole subtree.
  if (!rec->invalid.IsEmpty() || rec->frame_pending) {
    *found = hwnd;
    return;
  }
  for (HWND child : rec->children) PaintTreeSearch(child, found);
}

HWND ChildUnderPoint(HWND hwnd, POINT screen) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return nullptr;
  const POINT origin = ClientOriginOnScreen(*rec);
  // Child rectangles are in the parent's client coordinates: with the client origin at 100,50 on
  // the screen, the point 130,90 becomes 30,40.
  const POINT client{screen.x - origin.x, screen.y - origin.y};
  const RECT area = ClientInWindow(*rec);
  // ClientInWindow answers in window coordinates, so its corner is added back for this test. A
  // point on the frame, caption or scroll bars thus finds no child.
  if (!PtInRect(&area, POINT{client.x + area.left, client.y + area.top})) return nullptr;
  for (HWND child : rec->children) {
    WindowRecord* c = Find(child);
    if (!c || !(c->style & WS_VISIBLE) || !PtInRect(&c->rect, client)) continue;
    return child;
  }
  return nullptr;
}

// The deepest visible window under the point below `start` in z-order, with
// disabled windows answering for themselves (the caller drops their input).
HWND DeepestAt(HWND top, POINT screen) {
  HWND current = top;
  for (;;) {
    WindowRecord* rec = Find(current);
    // Can be true only for the starting window, since the loop does not step into a disabled child
    // and returns that child's parent instead.
    if (!rec || (rec->style & WS_DISABLED)) return current;
    HWND child = ChildUnderPoint(current, screen);
    if (!child) return current;
    WindowRecord* c = Find(child);
    if (c && (c->style & WS_DISABLED)) return current;
    current = child;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The window system

CScopedWindowSystem::CScopedWindowSystem() {
  // There can be one window system per process at a time. The thread that builds it becomes the
  // window thread, and that is recorded before the pointer is published to other threads.
  if (g_system.load()) Fail("a window system already lives");
  auto* sys = new CWindowSystem;
  sys->thread = std::this_thread::get_id();
  g_system.store(sys);
}

CScopedWindowSystem::~CScopedWindowSystem() {
  CWindowSystem* sys = g_system.load();
  // One call may remove several entries, as owned pop-ups go with their owner, so the list is read
  // afresh each time. ForgetWindow guarantees progress when DestroyWindow refuses. The pointer is
  // cleared only afterwards, because the teardown itself calls Sys.
  while (!sys->top_levels.empty()) {
    const HWND last = sys->top_levels.back();
    if (!DestroyWindow(last)) ForgetWindow(last);  // one stuck in its destruction
  }
  // Posting threads must have finished before the window system ends.
  g_system.store(nullptr);
  delete sys;
}

// Asks the question without the abort that Sys would cause, and answers false when no window
// system exists.
bool IsWindowThread() {
  CWindowSystem* sys = g_system.load();
  return sys && sys->thread == std::this_thread::get_id();
}

// Carries the thread check for the functions here that go through it: a missing window system or a
// foreign thread ends the process.
CWindowSystem& Sys() {
  CWindowSystem* sys = g_system.load();
  if (!sys) Fail("no window system");
  if (sys->thread != std::this_thread::get_id()) Fail("called off the window thread");
  return *sys;
}

// The way in for other threads, without a thread check. It can return null, and such a caller must
// keep to the state guarded by queue_mu.
CWindowSystem* SysForPosting() { return g_system.load(); }

// The record is held by pointer in the map, so adding other windows does not move it, but it dies
// in ForgetWindow. Do not keep the result across a SendMessage or another call that can run a
// window procedure. A null handle gives null before any thread check.
WindowRecord* Find(HWND hwnd) {
  if (!hwnd) return nullptr;
  CWindowSystem& sys = Sys();
  auto it = sys.windows.find(hwnd.value);
  return it == sys.windows.end() ? nullptr : it->second.get();
}

CWindowSurfaceHooks* SetWindowSurfaceHooks(CWindowSurfaceHooks* hooks) {
  CWindowSystem& sys = Sys();
  // Null stands for the default hooks both in and out, so a caller can hand the returned value
  // straight back to restore the earlier state. The hooks are not owned and must stay alive while
  // installed.
  CWindowSurfaceHooks* before = sys.hooks == &sys.default_hooks ? nullptr : sys.hooks;
  sys.hooks = hooks ? hooks : &sys.default_hooks;
  return before;
}

CWindowSurfaceHooks& WindowSurfaceHooks() { return *Sys().hooks; }

// The result is in window coordinates. A 200 by 100 window with insets 5, 23, 5, 5 and a vertical
// bar of 16 gives 5,23 to 179,95.
RECT ClientInWindow(const WindowRecord& rec) {
  if (rec.style & WS_MINIMIZE) return RECT{};
  const RECT in = NonClientInsets(rec.style, rec.ex_style);
  RECT c{in.left, in.top, rec.rect.Width() - in.right, rec.rect.Height() - in.bottom};
  if (rec.style & WS_VSCROLL) c.right -= GetSystemMetrics(SM_CXVSCROLL);
  if (rec.style & WS_HSCROLL) c.bottom -= GetSystemMetrics(SM_CYHSCROLL);
  // A window smaller than its frame gets an empty client area, not one of negative size.
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  return c;
}

POINT ClientOriginOnScreen(const WindowRecord& rec) {
  const RECT screen = ScreenRect(rec);
  const RECT client = ClientInWindow(rec);
  return POINT{screen.left + client.left, screen.top + client.top};
}

// Climbs to the top by turns with ClientOriginOnScreen. A child at 10,10 in a top-level window at
// 100,50 with a left inset of 5 and a top inset of 23 lands at 115,83. Without a parent the
// rectangle is already in screen coordinates.
RECT ScreenRect(const WindowRecord& rec) {
  RECT r = rec.rect;
  if (WindowRecord* parent = Find(rec.parent)) {
    const POINT origin = ClientOriginOnScreen(*parent);
    OffsetRect(&r, origin.x, origin.y);
  }
  return r;
}

void NonClientChanged(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return;
  // A changed frame or scroll bar changes the client size, so WM_SIZE goes out first and the
  // handler can lay out before the client area is invalidated. `rec` is not used after the send.
  rec->frame_pending = true;
  const RECT client = ClientInWindow(*rec);
  SendMessage(hwnd, WM_SIZE, SIZE_RESTORED,
              MAKELPARAM(client.right - client.left, client.bottom - client.top));
  InvalidateRect(hwnd, nullptr, 1);
}

void InvalidateAfterShow(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  // Under a hidden ancestor there is nothing to do yet: showing that ancestor later comes through
  // here and reaches the whole subtree.
  if (!rec || !IsWindowVisible(hwnd)) return;
  rec->frame_pending = true;
  InvalidateInternal(hwnd, CRegion(RECT{-0x10000, -0x10000, 0x10000, 0x10000}), true, true);
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRecord* rec = Find(hwnd);
  if (!rec || !rec->proc) return 0;
  CWindowSystem& sys = Sys();
  // Counts how deeply window procedures are nested. The record is not touched after the call, as
  // the procedure may have destroyed its window.
  ++sys.send_depth;
  const LRESULT result = rec->proc(hwnd, msg, wp, lp);
  --sys.send_depth;
  return result;
}

// ---------------------------------------------------------------------------
// Classes

WORD RegisterClassEx(const WNDCLASSEX& wc) {
  CWindowSystem& sys = Sys();
  // An empty name, a missing procedure or a name already taken gives 0, and the earlier
  // registration stays as it was.
  if (wc.lpszClassName.empty() || !wc.lpfnWndProc) return 0;
  if (sys.classes.count(wc.lpszClassName)) return 0;
  auto rec = std::make_shared<ClassRecord>();
  rec->wc = wc;
  rec->atom = sys.next_atom++;
  sys.classes[wc.lpszClassName] = rec;
  return rec->atom;
}

// Only the name goes: windows already made share the class record and keep working.
BOOL UnregisterClass(const std::u16string& name) { return Sys().classes.erase(name) ? 1 : 0; }

WORD GetClassInfoEx(const std::u16string& name, WNDCLASSEX* wc) {
  CWindowSystem& sys = Sys();
  auto it = sys.classes.find(name);
  if (it == sys.classes.end()) return 0;
  // `wc` may be null when the caller only wants to know whether the class exists.
  if (wc) *wc = it->second->wc;
  return it->second->atom;
}

UINT GetClassStyle(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  return rec ? rec->cls->wc.style : 0;
}

HBRUSH GetClassBackground(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  return rec ? rec->cls->wc.hbrBackground : HBRUSH();
}

HCURSOR GetClassCursor(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  return rec ? rec->cls->wc.hCursor : HCURSOR();
}

std::u16string GetClassName(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  return rec ? rec->cls->wc.lpszClassName : std::u16string();
}

// ---------------------------------------------------------------------------
// Create and destroy

HWND CreateWindowEx(DWORD ex_style, const std::u16string& class_name, const char16_t* name,
                    DWORD style, int x, int y, int width, int height, HWND parent, UINT_PTR id,
                    void* param) {
  CWindowSystem& sys = Sys();
  auto cls = sys.classes.find(class_name);
  if (cls == sys.classes.end()) return nullptr;
  const bool child = (style & WS_CHILD) != 0;
  // A child needs a living parent. Other windows may do without one, but a handle that is given
  // must exist.
  if (child && !Find(parent)) return nullptr;
  if (!child && parent && !Find(parent)) return nullptr;
  if (!child) {
    // A default x replaces y as well, and a default width replaces height, whatever was passed for
    // them. Child windows get no defaults.
    if (x == CW_USEDEFAULT) {
      x = kDefaultWindowRect.left;
      y = kDefaultWindowRect.top;
    }
    if (width == CW_USEDEFAULT) {
      width = kDefaultWindowRect.Width();
      height = kDefaultWindowRect.Height();
    }
  }
  width = std::max(width, 0);
  height = std::max(height, 0);

  auto owned = std::make_unique<WindowRecord>();
  WindowRecord& rec = *owned;
  rec.hwnd = HWND(sys.next_id++);
  rec.cls = cls->second;
  rec.proc = cls->second->wc.lpfnWndProc;
  // The visible bit is held back until the end, so that ShowWindow sees a real change and does the
  // messages, the damage and the activation.
  rec.style = style & ~WS_VISIBLE;
  rec.ex_style = ex_style;
  if (child) {
    rec.parent = parent;
  } else if (parent) {
    // An owner is always a root window: a dialog created with a button as parent is owned by the
    // top-level window that holds the button.
    rec.owner = GetAncestor(parent, GA_ROOT);
  }
  rec.id = id;
  rec.rect = RECT{x, y, x + width, y + height};
  const HWND hwnd = rec.hwnd;
  // The record must be in the map before the first message, since Find is how it gets delivered.
  // Moving the pointer leaves `rec` valid.
  sys.windows[hwnd.value] = std::move(owned);
  InsertAtTop(rec);
  {
    // Find is barred to other threads, so the handle is also listed in a set guarded by queue_mu.
    std::lock_guard<std::mutex> lock(sys.queue_mu);
    sys.live.insert(hwnd.value);
  }
  sys.hooks->SurfaceCreated(hwnd, ScreenRect(rec));

  // Holds the requested values, including WS_VISIBLE, though the record does not have that bit
  // yet. It lives on this stack frame, so handlers must not keep its address.
  CREATESTRUCT cs;
  cs.lpCreateParams = param;
  cs.hMenu = HMENU(static_cast<uintptr_t>(id));
  cs.hwndParent = parent;
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = name;
  cs.lpszClass = class_name.c_str();
  cs.dwExStyle = ex_style;
  // A zero answer refuses the window. It gets WM_NCDESTROY but no WM_DESTROY, as WM_CREATE was
  // never sent; refusing in WM_CREATE with -1 takes the full DestroyWindow path instead.
  if (!SendMessage(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    if (Find(hwnd)) {
      SendMessage(hwnd, WM_NCDESTROY, 0, 0);
      ForgetWindow(hwnd);
    }
    return nullptr;
  }
  if (!Find(hwnd)) return nullptr;
  if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  WindowRecord* now = Find(hwnd);
  if (!now) return nullptr;
  const RECT client = ClientInWindow(*now);
  // The first WM_SIZE and WM_MOVE tell the window its starting geometry. Either handler may
  // destroy it, hence the lookup after each.
  SendMessage(hwnd, WM_SIZE, SIZE_RESTORED,
              MAKELPARAM(client.right - client.left, client.bottom - client.top));
  if ((now = Find(hwnd)) == nullptr) return nullptr;
  SendMessage(hwnd, WM_MOVE, 0,
              MAKELPARAM(now->rect.left + ClientInWindow(*now).left,
                         now->rect.top + ClientInWindow(*now).top));
  if (!Find(hwnd)) return nullptr;
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return Find(hwnd) ? hwnd : HWND();
}

BOOL DestroyWindow(HWND hwnd) {
  CWindowSystem& sys = Sys();
  WindowRecord* rec = Find(hwnd);
  // The flag stops a second teardown when a handler calls DestroyWindow on its own window again.
  if (!rec || rec->destroying) return 0;
  rec->destroying = true;

  // Owned pop-ups go first, each in full.
  const std::vector<HWND> tops = sys.top_levels;
  // Destroying a pop-up changes the top-level list and may take further windows along, so this
  // walks a copy and looks each one up.
  for (HWND top : tops) {
    WindowRecord* t = Find(top);
    if (t && t->owner == hwnd) DestroyWindow(top);
  }
  if (!Find(hwnd)) return 1;
  // Hiding comes first, so the parent's uncovered area is invalidated while the tree is whole;
  // then input state is dropped, WM_DESTROY goes down and WM_NCDESTROY comes up. If a handler has
  // already removed the window, the call still counts as done.
  SetVisibleBit(hwnd, false);
  DropInputStateFor(hwnd);
  if (!Find(hwnd)) return 1;
  SendDestroyDown(hwnd);
  SendNcDestroyUp(hwnd);
  return 1;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) ? 1 : 0; }

// The pointer is only stored; the window neither owns nor frees it.
void SetWindowObject(HWND hwnd, void* object) {
  if (WindowRecord* rec = Find(hwnd)) rec->object = object;
}

void* GetWindowObject(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  return rec ? rec->object : nullptr;
}

WNDPROC GetWindowProc(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  return rec ? rec->proc : nullptr;
}

WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc) {
  WindowRecord* rec = Find(hwnd);
  // A null procedure is refused. The former one is returned so that the new one can pass messages
  // on through CallWindowProc.
  if (!rec || !proc) return nullptr;
  WNDPROC before = rec->proc;
  rec->proc = proc;
  return before;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!proc) return 0;
  return proc(hwnd, msg, wp, lp);
}

// ---------------------------------------------------------------------------
// Tree and z-order

HWND GetParent(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return nullptr;
  // For a pop-up this answers the owner; GetAncestor with GA_PARENT gives the true parent only.
  return rec->parent ? rec->parent : rec->owner;
}

HWND SetParent(HWND child, HWND new_parent) {
  WindowRecord* rec = Find(child);
  // The subtree test also covers a window made its own parent; either case would close a loop in
  // the parent links and make the walks endless.
  if (!rec || !(rec->style & WS_CHILD) || !Find(new_parent) || IsInSubtree(child, new_parent)) {
    return nullptr;
  }
  const HWND before = rec->parent;
  const bool visible = (rec->style & WS_VISIBLE) != 0;
  // Hidden while still linked to the old parent, so the old place is repainted there, then shown
  // again in the new one. The rectangle keeps its numbers, now read in the new parent's client
  // coordinates.
  if (visible) SetVisibleBit(child, false);
  rec = Find(child);
  RemoveFrom(SiblingList(*rec), child);
  rec->parent = new_parent;
  InsertAtTop(*rec);
  if (visible) SetVisibleBit(child, true);
  return before;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return nullptr;
  // GA_ROOT follows parent links only, while GA_ROOTOWNER goes on through the owners, from a
  // dialog to the main window for example.
  switch (flags) {
    case GA_PARENT:
      return rec->parent;
    case GA_ROOT:
      while (rec->parent) rec = Find(rec->parent);
      return rec->hwnd;
    case GA_ROOTOWNER: {
      while (rec->parent) rec = Find(rec->parent);
      while (rec->owner && Find(rec->owner)) rec = Find(rec->owner);
      return rec->hwnd;
    }
    default:
      return nullptr;
  }
}

HWND GetWindow(HWND hwnd, UINT relation) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return nullptr;
  if (relation == GW_OWNER) return rec->owner;
  if (relation == GW_CHILD) return rec->children.empty() ? HWND() : rec->children.front();
  const std::vector<HWND>* list = SiblingList(*rec);
  if (!list || list->empty()) return nullptr;
  auto it = std::find(list->begin(), list->end(), hwnd);
  // In a list A, B, C from top to bottom, the next of B is C and the previous is A. The ends
  // answer null.
  switch (relation) {
    case GW_HWNDFIRST:
      return list->front();
    case GW_HWNDLAST:
      return list->back();
    case GW_HWNDNEXT:
      return (it == list->end() || it + 1 == list->end()) ? HWND() : *(it + 1);
    case GW_HWNDPREV:
      return (it == list->end() || it == list->begin()) ? HWND() : *(it - 1);
    default:
      return nullptr;
  }
}

HWND GetTopWindow(HWND parent) {
  const std::vector<HWND> list = GetChildWindows(parent);
  return list.empty() ? HWND() : list.front();
}

// Gives a copy, so the caller may destroy or reorder windows while walking it. A null parent means
// the top-level windows.
std::vector<HWND> GetChildWindows(HWND parent) {
  if (!parent) return Sys().top_levels;
  WindowRecord* rec = Find(parent);
  return rec ? rec->children : std::vector<HWND>();
}

HWND GetDlgItem(HWND parent, int id) {
  WindowRecord* rec = Find(parent);
  if (!rec) return nullptr;
  for (HWND child : rec->children) {
    WindowRecord* c = Find(child);
    // Compared as int, so an id of -1 stored in the wider unsigned field still matches. Only
    // direct children are searched, and among equal ids the one highest in z-order wins.
    if (c && static_cast<int>(c->id) == id) return child;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  // A window without a parent answers 0 even if it was created with an id.
  return rec && rec->parent ? static_cast<int>(rec->id) : 0;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  // IsInSubtree counts the root itself, so that case is excluded here.
  return parent && hwnd != parent && IsInSubtree(parent, hwnd) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Styles, text, state

LONG GetWindowLong(HWND hwnd, int index) {
  // Keeps the low 32 bits; a pointer in GWLP_USERDATA needs GetWindowLongPtr.
  return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    // Styles are 32-bit patterns; keep them unsigned through the pointer
    // sized call.
    return static_cast<LONG>(
        SetWindowLongPtr(hwnd, index, static_cast<intptr_t>(static_cast<DWORD>(value))));
  }
  return static_cast<LONG>(SetWindowLongPtr(hwnd, index, value));
}

intptr_t GetWindowLongPtr(HWND hwnd, int index) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  switch (index) {
    case GWL_STYLE:
      return static_cast<intptr_t>(rec->style);
    case GWL_EXSTYLE:
      return static_cast<intptr_t>(rec->ex_style);
    case GWL_ID:
      return static_cast<intptr_t>(rec->id);
    case GWLP_USERDATA:
      return rec->user_data;
    default:
      return 0;
  }
}

// Returns the former value, so 0 can mean a former value of 0, an unknown window or an unknown
// index.
intptr_t SetWindowLongPtr(HWND hwnd, int index, intptr_t value) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  intptr_t before = 0;
  switch (index) {
    case GWL_STYLE: {
      before = static_cast<intptr_t>(rec->style);
      const DWORD scroll_bits = WS_HSCROLL | WS_VSCROLL | WS_BORDER | WS_CAPTION | WS_THICKFRAME;
      // The visible bit is not changed through the style, as on the
      // platform (ShowWindow does that).
      const DWORD keep_visible = rec->style & WS_VISIBLE;
      rec->style = (static_cast<DWORD>(value) & ~WS_VISIBLE) | keep_visible;
      // The exclusive or leaves just the bits that changed; if one of them shapes the frame, the
      // frame is due for a repaint. No message is sent from here.
      if ((static_cast<DWORD>(before) ^ rec->style) & scroll_bits) rec->frame_pending = true;
      break;
    }
    case GWL_EXSTYLE:
      before = static_cast<intptr_t>(rec->ex_style);
      rec->ex_style = static_cast<DWORD>(value);
      break;
    case GWL_ID:
      before = static_cast<intptr_t>(rec->id);
      rec->id = static_cast<UINT_PTR>(value);
      break;
    case GWLP_USERDATA:
      before = rec->user_data;
      rec->user_data = value;
      break;
    default:
      return 0;
  }
  return before;
}

BOOL SetWindowText(HWND hwnd, const char16_t* text) {
  if (!Find(hwnd)) return 0;
  // Text goes through messages, so a window procedure can keep or change its own text.
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? 1 : 0;
}

int GetWindowText(HWND hwnd, char16_t* buffer, int size) {
  if (!Find(hwnd) || size <= 0) return 0;
  return static_cast<int>(
      SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd) {
  if (!Find(hwnd)) return 0;
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

std::u16string GetWindowTextString(HWND hwnd) {
  const int length = GetWindowTextLength(hwnd);
  // One extra place for the terminator: a text of 5 characters gets a buffer of 6 and is cut back
  // to the 5 reported as copied.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  const int got = GetWindowText(hwnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  const bool was = (rec->style & WS_VISIBLE) != 0;
  const bool show = cmd != SW_HIDE;
  // Other commands that show the window, such as SW_MINIMIZE, leave the activation alone, and
  // child windows are not activated here.
  const bool activate =
      show && !(rec->style & WS_CHILD) &&
      (cmd == SW_SHOW || cmd == SW_SHOWNORMAL || cmd == SW_RESTORE || cmd == SW_SHOWMAXIMIZED);
  if (show != was) {
    // The message goes out before the bit changes, so a handler still sees the old state, and only
    // when the state really changes.
    SendMessage(hwnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
    if (!Find(hwnd)) return was ? 1 : 0;
    if (!show) {
      // A hidden window keeps neither the focus nor the activation.
      const HWND focus = Sys().focus;
      if (focus && (focus == hwnd || IsChild(hwnd, focus))) {
        WindowRecord* r = Find(hwnd);
        // The focus passes to the parent, or to no window when a top-level one is hidden.
        SetFocus(r && r->parent ? r->parent : HWND());
      }
      if (Sys().active == hwnd) SetActiveWindow(nullptr);
    }
    SetVisibleBit(hwnd, show);
  }
  // Runs even if visibility did not change, so SW_RESTORE works on a window that is already
  // visible. SW_SHOW sets neither flag and leaves a minimised window minimised.
  SetMinimized(hwnd, cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED,
               cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_SHOWMAXIMIZED);
  if (activate && Find(hwnd)) SetActiveWindow(hwnd);
  return was ? 1 : 0;
}

BOOL IsIconic(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  return rec && (rec->style & WS_MINIMIZE) ? 1 : 0;
}

BOOL IsWindowVisible(HWND hwnd) {
  // A window is visible only if it and each of its ancestors carry the bit; an unknown handle
  // gives 0.
  for (WindowRecord* rec = Find(hwnd); rec; rec = Find(rec->parent)) {
    if (!(rec->style & WS_VISIBLE)) return 0;
    if (!rec->parent) return 1;
  }
  return 0;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  const bool was_disabled = (rec->style & WS_DISABLED) != 0;
  // No change, no message: a disabled window with `enable` 0 compares true with true and returns
  // at once. The result tells whether the window was disabled before.
  if (was_disabled == !enable) return was_disabled ? 1 : 0;
  if (enable) {
    rec->style &= ~WS_DISABLED;
  } else {
    rec->style |= WS_DISABLED;
    const HWND focus = Sys().focus;
    // A disabled window must not keep the keyboard, and neither must a window inside it.
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(nullptr);
    if (Sys().capture == hwnd) ReleaseCapture();
  }
  if (Find(hwnd)) SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return was_disabled ? 1 : 0;
}

BOOL IsWindowEnabled(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  return rec && !(rec->style & WS_DISABLED) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Geometry

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  *rect = ScreenRect(*rec);
  return 1;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  const RECT c = ClientInWindow(*rec);
  *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
  return 1;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // SWP_NOZORDER makes the null handle in the second place meaningless, so the z-order stays.
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  if (!(flags & SWP_NOZORDER)) {
    // The topmost bit is set before InsertAtTop, which reads it to choose the band. Children have
    // no band and simply go above their siblings.
    if (insert_after == HWND_TOPMOST || insert_after == HWND_NOTOPMOST) {
      if (!rec->parent) {
        if (insert_after == HWND_TOPMOST) {
          rec->ex_style |= WS_EX_TOPMOST;
        } else {
          rec->ex_style &= ~WS_EX_TOPMOST;
        }
      }
      InsertAtTop(*rec);
    } else if (insert_after == HWND_TOP) {
      InsertAtTop(*rec);
    } else if (insert_after == HWND_BOTTOM) {
      InsertAtBottom(*rec);
    } else if (insert_after != hwnd) {
      InsertAfter(*rec, insert_after);
    }
  }

  // Both old rectangles are taken before the change, as the damage below is the difference between
  // old and new.
  const RECT old_rect = rec->rect;
  const RECT old_client = ClientInWindow(*rec);
  RECT now = old_rect;
  // Moving shifts all four edges and keeps the size; sizing then sets right and bottom from the
  // new corner, with negative sizes taken as 0.
  if (!(flags & SWP_NOMOVE)) OffsetRect(&now, x - now.left, y - now.top);
  if (!(flags & SWP_NOSIZE)) {
    now.right = now.left + std::max(cx, 0);
    now.bottom = now.top + std::max(cy, 0);
  }
  const bool moved = now.left != old_rect.left || now.top != old_rect.top;
  const bool sized = now.Width() != old_rect.Width() || now.Height() != old_rect.Height();
  if (moved || sized) {
    // Stored before the hook and ExposeParent run, because both work from the new position.
    rec->rect = now;
    CWindowSystem& sys = Sys();
    sys.hooks->SurfaceMoved(hwnd, ScreenRect(*rec));
    const RECT client = ClientInWindow(*rec);
    if (!(flags & SWP_NOREDRAW) && (rec->style & WS_VISIBLE)) {
      if (sized) {
        rec->frame_pending = true;
        const UINT cls_style = rec->cls->wc.style;
        const bool redraw_all = ((cls_style & CS_HREDRAW) && now.Width() != old_rect.Width()) ||
                                ((cls_style & CS_VREDRAW) && now.Height() != old_rect.Height());
        CRegion area(RECT{0, 0, client.right - client.left, client.bottom - client.top});
        // Without a redraw style only the gained strip is damaged: growing from 100 by 50 to 120
        // by 50 invalidates 100,0 to 120,50, and shrinking invalidates nothing.
        if (!redraw_all) {
          area.Subtract(
              RECT{0, 0, old_client.right - old_client.left, old_client.bottom - old_client.top});
        }
        InvalidateInternal(hwnd, area, true, false);
      }
      if (rec->parent) ExposeParent(*rec, old_rect);
    }
    if (sized) {
      SendMessage(hwnd, WM_SIZE, SIZE_RESTORED,
                  MAKELPARAM(client.right - client.left, client.bottom - client.top));
    }
    if (moved && Find(hwnd)) {
      // The WM_SIZE handler may have moved or destroyed the window, so the position is read
      // afresh.
      rec = Find(hwnd);
      SendMessage(hwnd, WM_MOVE, 0,
                  MAKELPARAM(rec->rect.left + ClientInWindow(*rec).left,
                             rec->rect.top + ClientInWindow(*rec).top));
    }
  }
  if (!Find(hwnd)) return 1;
  // Visibility comes last, on the final geometry. These flags change the bit without
  // WM_SHOWWINDOW, unlike ShowWindow.
  if (flags & SWP_SHOWWINDOW) {
    SetVisibleBit(hwnd, true);
    WindowRecord* r = Find(hwnd);
    if (r && !r->parent && !(flags & SWP_NOACTIVATE)) SetActiveWindow(hwnd);
  } else if (flags & SWP_HIDEWINDOW) {
    if (Sys().active == hwnd) SetActiveWindow(nullptr);
    SetVisibleBit(hwnd, false);
  }
  return 1;
}

BOOL BringWindowToTop(HWND hwnd) {
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL ClientToScreen(HWND hwnd, POINT* p) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  const POINT origin = ClientOriginOnScreen(*rec);
  p->x += origin.x;
  p->y += origin.y;
  return 1;
}

BOOL ScreenToClient(HWND hwnd, POINT* p) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  const POINT origin = ClientOriginOnScreen(*rec);
  p->x -= origin.x;
  p->y -= origin.y;
  return 1;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  // A null window means the screen, whose origin stays 0,0.
  POINT from_origin{}, to_origin{};
  if (from) {
    WindowRecord* rec = Find(from);
    if (!rec) return 0;
    from_origin = ClientOriginOnScreen(*rec);
  }
  if (to) {
    WindowRecord* rec = Find(to);
    if (!rec) return 0;
    to_origin = ClientOriginOnScreen(*rec);
  }
  // One offset serves all points: from a client origin of 105,73 to the screen it is 105 and 73,
  // returned in the low and high word. The result 0 can also mean no offset, not just an unknown
  // window.
  const int dx = from_origin.x - to_origin.x;
  const int dy = from_origin.y - to_origin.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

int MapWindowPoints(HWND from, HWND to, RECT* rect) {
  // The corners are shifted alike, so the size is kept; after a failure the rectangle comes back
  // unchanged.
  POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
  const int result = MapWindowPoints(from, to, corners, 2);
  *rect = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  return result;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style) {
  // The reverse of ClientInWindow: with insets 5, 23, 5, 5 a client area of 0,0 to 100,50 becomes
  // -5,-23 to 105,55. Scroll bars are not counted, even if the style has them.
  const RECT in = NonClientInsets(style, ex_style);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  if (menu) rect->top -= GetSystemMetrics(SM_CYMENU);
  return 1;
}

HWND WindowFromPoint(POINT screen) {
  LRESULT hit;
  return WindowFromPointWithHit(screen, &hit);
}

HWND WindowFromPointWithHit(POINT screen, LRESULT* hit_out) {
  CWindowSystem& sys = Sys();
  *hit_out = HTNOWHERE;
  // The hit test below runs window procedures, which may change the list, so this walks a copy.
  const std::vector<HWND> tops = sys.top_levels;
  for (HWND top : tops) {
    WindowRecord* rec = Find(top);
    if (!rec || !(rec->style & WS_VISIBLE)) continue;
    const RECT r = ScreenRect(*rec);
    if (!PtInRect(&r, screen)) continue;
    // Ask from the deepest window up; a transparent answer passes the
    // point to the siblings below it, and then to the parent.
    HWND candidate = DeepestAt(top, screen);
    while (candidate) {
      const LRESULT hit = SendMessage(candidate, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
      if (hit != HTTRANSPARENT) {
        *hit_out = hit;
        return candidate;
      }
      WindowRecord* c = Find(candidate);
      if (!c || !c->parent) break;  // transparent top-level: next top-level
      // Next sibling below that contains the point.
      WindowRecord* parent = Find(c->parent);
      HWND next;
      if (parent) {
        auto it = std::find(parent->children.begin(), parent->children.end(), candidate);
        const POINT origin = ClientOriginOnScreen(*parent);
        const POINT client{screen.x - origin.x, screen.y - origin.y};
        for (++it; it != parent->children.end(); ++it) {
          WindowRecord* s = Find(*it);
          if (s && (s->style & WS_VISIBLE) && PtInRect(&s->rect, client)) {
            next = *it;
            break;
          }
        }
      }
      // A lower sibling is searched down to its deepest window again; with none left, the parent
      // is asked for itself.
      candidate = next ? DeepestAt(next, screen) : c->parent;
    }
  }
  return nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT client) {
  WindowRecord* rec = Find(parent);
  if (!rec) return nullptr;
  RECT r;
  GetClientRect(parent, &r);
  if (!PtInRect(&r, client)) return nullptr;
  // Looks one level down only and does not check visibility, so a hidden child is found too. A
  // point on no child gives the parent, one outside the client area gives null.
  for (HWND child : rec->children) {
    WindowRecord* c = Find(child);
    if (c && PtInRect(&c->rect, client)) return child;
  }
  return parent;
}

RECT GetClientAreaInWindow(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  return rec ? ClientInWindow(*rec) : RECT{};
}

RECT GetScrollBarRect(HWND hwnd, int bar) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return RECT{};
  const RECT c = ClientInWindow(*rec);
  // The bars lie just outside the client rectangle, in window coordinates. With both present, the
  // corner between them belongs to neither.
  if (bar == SB_VERT && (rec->style & WS_VSCROLL)) {
    return RECT{c.right, c.top, c.right + GetSystemMetrics(SM_CXVSCROLL), c.bottom};
  }
  if (bar == SB_HORZ && (rec->style & WS_HSCROLL)) {
    return RECT{c.left, c.bottom, c.right, c.bottom + GetSystemMetrics(SM_CYHSCROLL)};
  }
  return RECT{};
}

RECT GetCloseBoxRect(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  if (!rec || (rec->style & WS_CAPTION) != WS_CAPTION || !(rec->style & WS_SYSMENU)) return RECT{};
  const int frame = FrameWidth(rec->style, rec->ex_style);
  // A button 2 pixels shorter than the caption's text line on each side,
  // a little wider than high, as the classic caption buttons are.
  const int height = CaptionHeight(rec->style, rec->ex_style) - 5;
  const int width = height + 2;
  // With a frame of 3, a caption of 18 and a window 200 wide, the box is 13 high and 15 wide, from
  // 180,5 to 195,18. A window too narrow for it gets an empty rectangle.
  const int right = rec->rect.Width() - frame - 2;
  const int top = frame + 2;
  if (height <= 0 || right - width < frame) return RECT{};
  return RECT{right - width, top, right, top + height};
}

LRESULT DefaultHitTest(HWND hwnd, POINT screen) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return HTNOWHERE;
  const RECT window = ScreenRect(*rec);
  if (!PtInRect(&window, screen)) return HTNOWHERE;
  const POINT p{screen.x - window.left, screen.y - window.top};
  const RECT client = ClientInWindow(*rec);
  if (PtInRect(&client, p)) return HTCLIENT;
  const RECT vbar = GetScrollBarRect(hwnd, SB_VERT);
  if (PtInRect(&vbar, p)) return HTVSCROLL;
  const RECT hbar = GetScrollBarRect(hwnd, SB_HORZ);
  if (PtInRect(&hbar, p)) return HTHSCROLL;
  // Tested before the caption, because the box lies inside the caption strip and would otherwise
  // answer HTCAPTION.
  const RECT close = GetCloseBoxRect(hwnd);
  if (PtInRect(&close, p)) return HTCLOSE;
  const RECT in = NonClientInsets(rec->style, rec->ex_style);
  // The frame is equally thick on all sides, so in.left also marks where the caption starts: with
  // insets 5, 23, 5, 5 it covers rows 5 to 22.
  if ((rec->style & WS_CAPTION) == WS_CAPTION && p.y >= in.left && p.y < in.top && p.x >= in.left &&
      p.x < rec->rect.Width() - in.right) {
    return HTCAPTION;
  }
  if (p.x >= in.left && p.x < rec->rect.Width() - in.right && p.y >= in.top &&
      p.y < rec->rect.Height() - in.bottom) {
    return HTNOWHERE;  // the corner between two scroll bars, or an edge inside
  }
  return HTBORDER;
}

// ---------------------------------------------------------------------------
// Invalid regions and painting

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!Find(hwnd)) return 0;
  // The oversized rectangle stands for the whole client area and is clipped to it later.
  CRegion area = rect ? CRegion(*rect) : CRegion(RECT{-0x10000, -0x10000, 0x10000, 0x10000});
  InvalidateInternal(hwnd, area, erase != 0, false);
  return 1;
}

BOOL InvalidateRgn(HWND hwnd, const CRegion* region, BOOL erase) {
  if (!region) return InvalidateRect(hwnd, nullptr, erase);
  if (!Find(hwnd)) return 0;
  InvalidateInternal(hwnd, *region, erase != 0, false);
  return 1;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  if (rect) {
    const CRegion area(*rect);
    ValidateInternal(rec, &area);
  } else {
    ValidateInternal(rec, nullptr);
  }
  return 1;
}

BOOL ValidateRgn(HWND hwnd, const CRegion* region) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  ValidateInternal(rec, region);
  return 1;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  if (rect) *rect = rec->invalid.Box();
  const bool any = !rec->invalid.IsEmpty();
  if (any && erase && rec->erase_pending) {
    // Cleared before the send, so BeginPaint does not erase a second time. The region itself stays
    // invalid, as asking for it does not validate.
    rec->erase_pending = false;
    const HDC hdc = GetDC(hwnd);
    SendMessage(hwnd, WM_ERASEBKGND, ToWParam(hdc), 0);
    ReleaseDC(hwnd, hdc);
  }
  return any ? 1 : 0;
}

int GetUpdateRgn(HWND hwnd, CRegion* out, BOOL erase) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return ERROR;
  if (out) *out = rec->invalid;
  // Taken before the erase, whose handler may change the region or destroy the window.
  const int kind = rec->invalid.Kind();
  GetUpdateRect(hwnd, nullptr, erase);
  return kind;
}

BOOL UpdateWindow(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  if (IsWindowVisible(hwnd) && (!rec->invalid.IsEmpty() || rec->frame_pending)) {
    // Paints at once by dispatching WM_PAINT directly, without waiting for the queue. The window
    // goes before its children, which are walked as a copy since painting may destroy some.
    MSG msg;
    msg.hwnd = hwnd;
    msg.message = WM_PAINT;
    DispatchMessage(&msg);
  }
  rec = Find(hwnd);
  if (!rec) return 1;
  const std::vector<HWND> children = rec->children;
  for (HWND child : children) UpdateWindow(child);
  return 1;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, const CRegion* region, UINT flags) {
  if (!Find(hwnd)) return 0;
  CRegion area =
      region ? *region
             : (rect ? CRegion(*rect) : CRegion(RECT{-0x10000, -0x10000, 0x10000, 0x10000}));
  if (flags & RDW_INVALIDATE) {
    InvalidateInternal(hwnd, area, (flags & RDW_ERASE) != 0, (flags & RDW_ALLCHILDREN) != 0);
    if ((flags & RDW_FRAME)) {
      if (WindowRecord* rec = Find(hwnd)) rec->frame_pending = IsWindowVisible(hwnd) != 0;
    }
  }
  if (flags & RDW_VALIDATE) ValidateRgn(hwnd, region || rect ? &area : nullptr);
  // Comes last, so that it paints what the flags above have just marked.
  if (flags & RDW_UPDATENOW) UpdateWindow(hwnd);
  return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  WindowRecord* rec = Find(hwnd);
  if (!rec || !ps) return nullptr;
  // The frame is painted before the update region is taken, so damage caused by the WM_NCPAINT
  // handler still joins this paint.
  if (rec->frame_pending) {
    rec->frame_pending = false;
    SendMessage(hwnd, WM_NCPAINT, 1, 0);
    rec = Find(hwnd);
    if (!rec) return nullptr;
  }
  // Taking the region out now means that anything invalidated during painting is kept for the next
  // WM_PAINT. The explicit SetEmpty is needed because a moved-from region need not be empty.
  CRegion update = std::move(rec->invalid);
  rec->invalid.SetEmpty();
  const bool erase = rec->erase_pending;
  rec->erase_pending = false;
  ps->rcPaint = update.Box();
  ps->hdc = Sys().hooks->BeginPaintDC(hwnd, update, ps->rcPaint);
  ps->fErase = 0;
  if (erase) {
    // A handler that returns 0 has not erased, and fErase then tells the painter to do it.
    ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, ToWParam(ps->hdc), 0) ? 0 : 1;
  }
  return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return 0;
  // Only gives back the device context; the damage was already cleared in BeginPaint.
  Sys().hooks->EndPaintDC(hwnd, ps->hdc);
  return 1;
}

HDC GetDC(HWND hwnd) {
  // A null window is let through to the hooks, while an unknown handle gets no device context.
  if (hwnd && !Find(hwnd)) return nullptr;
  return Sys().hooks->GetDC(hwnd, true);
}

HDC GetWindowDC(HWND hwnd) {
  if (hwnd && !Find(hwnd)) return nullptr;
  return Sys().hooks->GetDC(hwnd, false);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  if (!hdc) return 0;
  return Sys().hooks->ReleaseDC(hwnd, hdc);
}

// Goes through the top-level windows from the front and stops at the first with damage or a
// pending frame; null means nothing is left to paint.
HWND FindWindowToPaint() {
  HWND found;
  for (HWND top : Sys().top_levels) {
    PaintTreeSearch(top, &found);
    if (found) break;
  }
  return found;
}

}  // namespace vorn::win
