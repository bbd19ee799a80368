// Internal to platform/ui: the state of the window system of the window
// thread, shared by the window manager, the message queue, the input router
// and the scroll bars. Nothing outside platform/ui includes this header.
//
// One CWindowSystem lives per CScopedWindowSystem. Everything in it belongs
// to the window thread, except the part of the queue under `queue_mu`
// (posted messages, the quit request, the live-window set), which posting
// threads touch too.
//
// Records and re-entrancy: a window procedure may create or destroy windows
// while a call is running, so code never keeps a WindowRecord pointer across
// a SendMessage; it looks the handle up again (Find) afterwards.

#ifndef VORN_PLATFORM_UI_WINDOW_SYSTEM_H_
#define VORN_PLATFORM_UI_WINDOW_SYSTEM_H_

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ui/input.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/region.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/wake_event.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/window_surface_hooks.h"

namespace vorn::win {

struct ClassRecord {
  WNDCLASSEX wc;
  WORD atom = 0;
};

struct ScrollBarState {
  bool set = false;  // SetScrollInfo was called once
  int min = 0;
  int max = 0;
  UINT page = 0;
  int pos = 0;
  int track_pos = 0;
  UINT disabled = ESB_ENABLE_BOTH;
};

struct WindowRecord {
  HWND hwnd;
  std::shared_ptr<const ClassRecord> cls;
  WNDPROC proc = nullptr;
  void* object = nullptr;  // the framework's slot
  intptr_t user_data = 0;  // GWLP_USERDATA
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent;  // WS_CHILD windows only
  HWND owner;   // top-level windows only
  UINT_PTR id = 0;
  std::vector<HWND> children;  // z-order, top first
  RECT rect;                   // parent's client coordinates, or screen
  std::u16string text;
  CRegion invalid;  // client coordinates
  bool erase_pending = false;
  bool frame_pending = false;  // WM_NCPAINT due
  ScrollBarState bars[2];      // SB_HORZ, SB_VERT
  bool destroying = false;
};

// A raw input event waiting in the queue.
struct RawInput {
  bool is_key = false;
  MouseAction action = MouseAction::kMove;
  POINT pt;
  int wheel_delta = 0;
  int vk = 0;
  bool down = false;
  DWORD time = 0;
};

// The last press, for double clicks.
struct ClickRecord {
  bool valid = false;
  UINT message = 0;  // client button-down message
  HWND hwnd;
  LRESULT hit = HTNOWHERE;
  POINT pt;  // screen
  DWORD time = 0;
};

struct MenuItem {
  UINT flags = 0;  // MF_* bits
  UINT_PTR id = 0;
  std::u16string text;
  HMENU submenu;
};

struct MenuRecord {
  bool popup = true;
  std::vector<MenuItem> items;
};

// A menu resource: a tree of items that LoadMenu turns into new menus.
struct MenuTemplate {
  struct Item {
    UINT flags = 0;
    UINT_PTR id = 0;
    std::u16string text;
    std::shared_ptr<const MenuTemplate> sub;
  };
  bool popup = true;
  std::vector<Item> items;
};

struct CWindowSystem {
  std::thread::id thread;

  // Classes and windows.
  std::map<std::u16string, std::shared_ptr<const ClassRecord>> classes;
  WORD next_atom = 0xC000;
  std::unordered_map<uintptr_t, std::unique_ptr<WindowRecord>> windows;
  uintptr_t next_id = kFirstWindowId;
  std::vector<HWND> top_levels;  // z-order, top first

  CWindowSurfaceHooks default_hooks;
  CWindowSurfaceHooks* hooks = &default_hooks;

  // Queue shared with posting threads.
  std::mutex queue_mu;
  std::deque<MSG> posted;              // GUARDED_BY(queue_mu)
  bool quit_requested = false;         // GUARDED_BY(queue_mu)
  uint64_t post_generation = 0;        // GUARDED_BY(queue_mu); one more per post
  int quit_code = 0;                   // GUARDED_BY(queue_mu)
  std::unordered_set<uintptr_t> live;  // GUARDED_BY(queue_mu)
  CWakeEvent wake;

  // Window thread only from here on.
  std::deque<RawInput> input;
  HWND focus;
  HWND active;
  HWND capture;
  HCURSOR cursor;
  POINT cursor_pos;
  std::array<uint8_t, 256> keys{};  // bit 0x80 down, bit 0x01 toggled
  ClickRecord last_click;
  UINT double_click_time = 500;
  DWORD message_time = 0;
  POINT message_pt;
  int send_depth = 0;
  // SetFocus activates the top-level window without DefWindowProc's
  // WM_ACTIVATE moving the focus there first.
  bool activating_for_focus = false;

  std::map<uintptr_t, MenuRecord> menus;
  uintptr_t next_menu = 1;
  std::map<int, std::shared_ptr<const struct MenuTemplate>> menu_resources;

  ModalDriver modal_driver;
  CModalLoop* innermost_modal = nullptr;

  std::map<int, int> metric_overrides;
  std::map<int, COLORREF> color_overrides;
  // key path (lower case) -> value name (lower case) -> text
  std::map<std::u16string, std::map<std::u16string, std::u16string>> registry;
  std::map<uintptr_t, std::u16string> open_keys;
  uintptr_t next_key = 1;
  bool themes_enabled = false;
  std::map<uintptr_t, std::u16string> open_themes;
  uintptr_t next_theme = 1;
};

// The window system of the calling thread; aborts when there is none or the
// caller is not the window thread.
CWindowSystem& Sys();
// The window system pointer for posting threads (null when none lives).
CWindowSystem* SysForPosting();

WindowRecord* Find(HWND hwnd);

// The client rectangle in window coordinates of a record.
RECT ClientInWindow(const WindowRecord& rec);
// The screen rectangle of a window.
RECT ScreenRect(const WindowRecord& rec);
// The screen position of the client area's top-left corner.
POINT ClientOriginOnScreen(const WindowRecord& rec);
// Re-lays the non-client area after a scroll bar appeared or disappeared:
// sends WM_SIZE with the new client size and invalidates the window.
void NonClientChanged(HWND hwnd);

// The window procedure call with the send depth kept.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// The input router's part of taking a message (input.cc): converts the
// oldest raw event into a message for the filter. False when no event
// waits or the first one does not pass the filter; with `remove` the event
// is consumed and its effects (cursor, key state, clicks) applied.
bool TakeInputMessage(MSG* msg, HWND filter, UINT first, UINT last, bool remove);
// Whether `msg` passes a PeekMessage filter.
bool PassesFilter(const MSG& msg, HWND filter, UINT first, UINT last);

// Clears focus, capture and activation held by `hwnd` or its descendants,
// with their notifications (input.cc).
void DropInputStateFor(HWND hwnd);

// WindowFromPoint that also gives the answer of the window's WM_NCHITTEST,
// so that routing a mouse event asks each window once.
HWND WindowFromPointWithHit(POINT screen, LRESULT* hit);

// Marks a window's whole area invalid after it became visible.
void InvalidateAfterShow(HWND hwnd);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_WINDOW_SYSTEM_H_
