/*
 * Turns queued raw mouse and key events into window messages, and keeps the focus, activation,
 * capture, cursor and key-state data in the shared object that Sys() returns. The inject functions
 * just append to sys.input. TakeInputMessage works from the front of that queue: it builds a
 * message with MouseMessageFor or KeyMessageFor, tests it against the caller's filter, and changes
 * the queue and the key table when the event is removed. Many functions send messages halfway
 * through a change, and a handler may destroy windows or move the focus, so handles are tested
 * again with IsWindow after such sends.
 */
#include "platform/ui/input.h"

#include <cstdlib>

#include "platform/ui/message_queue.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/window_system.h"

namespace vorn::win {

namespace {

constexpr uint8_t kKeyDown = 0x80;
constexpr uint8_t kKeyToggled = 0x01;
constexpr LRESULT kNoActivate = 3;        // MA_NOACTIVATE
constexpr LRESULT kNoActivateAndEat = 4;  // MA_NOACTIVATEANDEAT

UINT ClientMessageFor(MouseAction action) {
  switch (action) {
    case MouseAction::kMove:
      return WM_MOUSEMOVE;
    case MouseAction::kLeftDown:
      return WM_LBUTTONDOWN;
    case MouseAction::kLeftUp:
      return WM_LBUTTONUP;
    case MouseAction::kRightDown:
      return WM_RBUTTONDOWN;
    case MouseAction::kRightUp:
      return WM_RBUTTONUP;
    case MouseAction::kMiddleDown:
      return WM_MBUTTONDOWN;
    case MouseAction::kMiddleUp:
      return WM_MBUTTONUP;
    case MouseAction::kWheel:
      return WM_MOUSEWHEEL;
  }
  return WM_MOUSEMOVE;
}

bool IsButtonDown(UINT msg) {
  return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
}

// Gives 0 for moves and the wheel, which callers use to skip the key-table update.
int ButtonKey(UINT msg) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      return VK_LBUTTON;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return VK_RBUTTON;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return VK_MBUTTON;
    default:
      return 0;
  }
}

// Reads the key table as it stands, so the answer depends on whether SetKey has already run for
// the current event.
WPARAM MouseKeyFlags(const CWindowSystem& sys) {
  WPARAM flags = 0;
  if (sys.keys[VK_LBUTTON] & kKeyDown) flags |= MK_LBUTTON;
  if (sys.keys[VK_RBUTTON] & kKeyDown) flags |= MK_RBUTTON;
  if (sys.keys[VK_MBUTTON] & kKeyDown) flags |= MK_MBUTTON;
  if (sys.keys[VK_SHIFT] & kKeyDown) flags |= MK_SHIFT;
  if (sys.keys[VK_CONTROL] & kKeyDown) flags |= MK_CONTROL;
  return flags;
}

void SetKey(CWindowSystem& sys, int vk, bool down) {
  // The mask keeps the index within 0 to 255 whatever vk is: 0x141 lands on 0x41.
  uint8_t& k = sys.keys[static_cast<size_t>(vk) & 0xFF];
  // The toggle bit flips when the key goes from up to down, so auto-repeat presses leave it alone.
  // Starting from 0x00, press gives 0x81, release 0x01, the next press 0x80 and release 0x00.
  if (down && !(k & kKeyDown)) k ^= kKeyToggled;
  k = static_cast<uint8_t>(down ? (k | kKeyDown) : (k & ~kKeyDown));
}

// A mouse event as a message, before any of its effects. `hit` gets the
// hit code (HTCLIENT for a captured mouse). False when no window takes it.
bool MouseMessageFor(CWindowSystem& sys, const RawInput& in, MSG* msg, LRESULT* hit,
                     bool* double_click) {
  *double_click = false;
  UINT client_msg = ClientMessageFor(in.action);
  *msg = MSG();
  msg->time = in.time;
  msg->pt = in.pt;
  if (in.action == MouseAction::kWheel) {
    HWND target = sys.focus ? sys.focus : sys.active;
    // With neither a focus nor an active window the wheel has no target, and TakeInputMessage
    // discards the event on removal.
    if (!target) return false;
    msg->hwnd = target;
    msg->message = WM_MOUSEWHEEL;
    msg->wParam = MAKEWPARAM(static_cast<int>(MouseKeyFlags(sys)), in.wheel_delta);
    msg->lParam = MAKELPARAM(in.pt.x, in.pt.y);
    *hit = HTCLIENT;
    return true;
  }
  HWND target;
  // Capture bypasses hit testing, so the window gets events from outside its own area, and the
  // enabled test below does not apply to it.
  if (sys.capture) {
    target = sys.capture;
    *hit = HTCLIENT;
  } else {
    target = WindowFromPointWithHit(in.pt, hit);
    if (!target || !IsWindow(target) || !IsWindowEnabled(target)) return false;
  }
  if (IsButtonDown(client_msg)) {
    // ApplyMouse stores the plain DOWN code here, so the comparison has to come before client_msg
    // is raised to its DBLCLK form.
    const ClickRecord& last = sys.last_click;
    const bool wants = *hit != HTCLIENT || (GetClassStyle(target) & CS_DBLCLKS);
    // Halved because the box is centred on the first press. With a metric of 4 and a first press
    // at x = 100, a second at 102 still counts and one at 103 does not.
    const int half_x = GetSystemMetrics(SM_CXDOUBLECLK) / 2;
    const int half_y = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    *double_click = wants && last.valid && last.message == client_msg && last.hwnd == target &&
                    last.hit == *hit && in.time - last.time <= sys.double_click_time &&
                    std::abs(in.pt.x - last.pt.x) <= half_x &&
                    std::abs(in.pt.y - last.pt.y) <= half_y;
    // For the left button this is 0x201 + 2 = 0x203. The message order DOWN, UP, DBLCLK is the
    // same for the three buttons.
    if (*double_click) client_msg += 2;  // ...DOWN -> ...DBLCLK
  }
  msg->hwnd = target;
  if (*hit == HTCLIENT) {
    // A captured mouse can lie left of or above the client area, so these coordinates may be
    // negative; receivers must read the two halves of lParam as signed 16-bit values.
    POINT p = in.pt;
    ScreenToClient(target, &p);
    msg->message = client_msg;
    msg->wParam = MouseKeyFlags(sys);
    msg->lParam = MAKELPARAM(p.x, p.y);
  } else {
    // For example WM_LBUTTONDOWN, 0x201, becomes 0x0A1, WM_NCLBUTTONDOWN. The double-click code
    // 0x203 shifts to 0x0A3 in the same way.
    msg->message = client_msg - kNonClientMouseOffset;
    msg->wParam = static_cast<WPARAM>(*hit);
    msg->lParam = MAKELPARAM(in.pt.x, in.pt.y);
  }
  return true;
}

// Button and modifier state as the message is taken, then the message's
// key flags again (they include the button that just went down).
void ApplyMouse(CWindowSystem& sys, const RawInput& in, MSG* msg, LRESULT hit, bool double_click) {
  sys.cursor_pos = in.pt;
  const UINT client_msg = ClientMessageFor(in.action);
  // Must come before the flags are rebuilt below, or a press would not report its own button and a
  // release would still report it.
  if (const int vk = ButtonKey(client_msg)) SetKey(sys, vk, IsButtonDown(client_msg));
  // A non-client message is left out because its wParam holds the hit code.
  if (hit == HTCLIENT && in.action != MouseAction::kWheel) msg->wParam = MouseKeyFlags(sys);
  if (in.action == MouseAction::kWheel) {
    msg->wParam = MAKEWPARAM(static_cast<int>(MouseKeyFlags(sys)), in.wheel_delta);
  }
  if (IsButtonDown(client_msg)) {
    if (double_click) {
      // Forgetting the press makes a third quick click a single click instead of a second double
      // click.
      sys.last_click.valid = false;
    } else {
      sys.last_click = ClickRecord{true, client_msg, msg->hwnd, hit, in.pt, in.time};
    }
  }
}

bool KeyMessageFor(CWindowSystem& sys, const RawInput& in, MSG* msg) {
  // The table has not been updated for this event yet, so the press of Alt itself is recognised by
  // its key code.
  const bool alt = (sys.keys[VK_MENU] & kKeyDown) || in.vk == VK_MENU;
  HWND target = sys.focus;
  bool system_key = alt || in.vk == VK_F10;
  if (!target) {
    // Without a focus window the key counts as a system key even when Alt is up; bit 29 below
    // still follows Alt alone.
    target = sys.active;
    system_key = true;
  }
  if (!target) return false;
  *msg = MSG();
  msg->hwnd = target;
  msg->message =
      in.down ? (system_key ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system_key ? WM_SYSKEYUP : WM_KEYUP);
  msg->wParam = static_cast<WPARAM>(in.vk);
  uint32_t lp = 1;  // repeat count
  if (alt) lp |= 1u << 29;
  // Bit 30 is the state before this event, which is why callers run SetKey after building the
  // message. A first press gives 0 here and a repeated one gives 1.
  if (sys.keys[static_cast<size_t>(in.vk) & 0xFF] & kKeyDown) lp |= 1u << 30;
  // A release sets bits 30 and 31, so a plain key-up has lParam 0xC0000001.
  if (!in.down) lp |= 0xC0000000u;
  // Going through int32_t keeps bit 31 as the sign when LPARAM is wider than 32 bits.
  msg->lParam = static_cast<LPARAM>(static_cast<int32_t>(lp));
  msg->time = in.time;
  msg->pt = sys.cursor_pos;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Injection and the queue

void InjectMouse(MouseAction action, POINT screen, DWORD time, int wheel_delta) {
  CWindowSystem& sys = Sys();
  RawInput in;
  in.action = action;
  in.pt = screen;
  in.wheel_delta = wheel_delta;
  // The clock is read when the event is queued, not when it is taken, so double-click timing
  // follows the injection times.
  in.time = time ? time : MessageClock();
  sys.input.push_back(in);
}

void InjectKey(int vk, bool down, DWORD time) {
  CWindowSystem& sys = Sys();
  RawInput in;
  in.is_key = true;
  in.vk = vk;
  in.down = down;
  in.time = time ? time : MessageClock();
  sys.input.push_back(in);
}

// Events are handled strictly in order: when the front one fails the filter the function returns
// false, even if a later event would match. With remove false the queue, the key table and the
// cursor position are left alone.
bool TakeInputMessage(MSG* msg, HWND filter, UINT first, UINT last, bool remove) {
  CWindowSystem& sys = Sys();
  while (!sys.input.empty()) {
    // A copy, since the event is still needed after pop_front has destroyed the queued one.
    const RawInput in = sys.input.front();
    if (in.is_key) {
      if (!KeyMessageFor(sys, in, msg)) {
        if (remove) {
          sys.input.pop_front();
          // No window gets this key, but the table must still follow it, or a key released at this
          // moment would seem held down.
          SetKey(sys, in.vk, in.down);
          continue;
        }
        return false;
      }
      if (!PassesFilter(*msg, filter, first, last)) return false;
      if (remove) {
        sys.input.pop_front();
        SetKey(sys, in.vk, in.down);
      }
      return true;
    }
    LRESULT hit = HTNOWHERE;
    bool double_click = false;
    if (!MouseMessageFor(sys, in, msg, &hit, &double_click)) {
      // Nobody takes it (no window there, or a disabled one): it is eaten.
      if (!remove) return false;
      sys.input.pop_front();
      // The position and button state follow the device even when the event reaches no window.
      sys.cursor_pos = in.pt;
      if (const int vk = ButtonKey(ClientMessageFor(in.action))) {
        SetKey(sys, vk, IsButtonDown(ClientMessageFor(in.action)));
      }
      continue;
    }
    if (!PassesFilter(*msg, filter, first, last)) return false;
    if (!remove) return true;
    // Popped before the sends below, so a handler that pumps messages does not meet the same event
    // again.
    sys.input.pop_front();
    const HWND target = msg->hwnd;
    const UINT client_msg = ClientMessageFor(in.action);
    // With a capture window, or for the wheel, there is no activation question and no
    // WM_SETCURSOR.
    if (!sys.capture && in.action != MouseAction::kWheel) {
      if (IsButtonDown(client_msg)) {
        const HWND root = GetAncestor(target, GA_ROOT);
        if (root && root != sys.active) {
          const LRESULT answer =
              SendMessage(target, WM_MOUSEACTIVATE, ToWParam(root),
                          MAKELPARAM(static_cast<int>(hit), static_cast<int>(client_msg)));
          // The handler may have destroyed the top-level window while answering.
          if (answer != kNoActivate && answer != kNoActivateAndEat && IsWindow(root)) {
            SetActiveWindow(root);
          }
          // The press is dropped and the loop goes on to the next event. The window has not been
          // activated either.
          if (answer == kNoActivateAndEat) continue;
        }
      }
      if (IsWindow(target)) {
        SendMessage(target, WM_SETCURSOR, ToWParam(target),
                    MAKELPARAM(static_cast<int>(hit), static_cast<int>(client_msg)));
      }
    }
    ApplyMouse(sys, in, msg, hit, double_click);
    // A handler destroyed the target, so its message is discarded after the state has been
    // recorded.
    if (!IsWindow(target)) continue;
    return true;
  }
  return false;
}

// Maps the table byte to the platform's layout: 0x81 becomes 0x8001, negative for down with the
// low bit for toggled.
int16_t GetKeyState(int vk) {
  const uint8_t k = Sys().keys[static_cast<size_t>(vk) & 0xFF];
  int16_t state = (k & kKeyDown) ? static_cast<int16_t>(0x8000) : 0;
  if (k & kKeyToggled) state = static_cast<int16_t>(state | 1);
  return state;
}

// Reads the same table as GetKeyState, so events still in the queue do not show here; the toggle
// bit is left out.
int16_t GetAsyncKeyState(int vk) {
  return (Sys().keys[static_cast<size_t>(vk) & 0xFF] & kKeyDown) ? static_cast<int16_t>(0x8000) : 0;
}

void SetKeyStateForTesting(int vk, bool down) { SetKey(Sys(), vk, down); }

UINT GetDoubleClickTime() { return Sys().double_click_time; }

BOOL SetDoubleClickTime(UINT ms) {
  // Zero selects the default of 500 ms.
  Sys().double_click_time = ms ? ms : 500;
  return 1;
}

// ---------------------------------------------------------------------------
// Focus and activation

HWND SetFocus(HWND hwnd) {
  CWindowSystem& sys = Sys();
  if (hwnd) {
    if (!IsWindow(hwnd)) return nullptr;
    // Nothing inside a disabled window takes the focus.
    for (HWND w = hwnd; w; w = GetAncestor(w, GA_PARENT)) {
      if (!IsWindowEnabled(w)) return nullptr;
    }
  }
  const HWND old = sys.focus;
  // Setting the same focus again sends no messages.
  if (old == hwnd) return old;
  if (hwnd) {
    const HWND root = GetAncestor(hwnd, GA_ROOT);
    if (root != sys.active) {
      // The flag is up for exactly as long as SetActiveWindow and the handlers it triggers are
      // running.
      sys.activating_for_focus = true;
      SetActiveWindow(root);
      sys.activating_for_focus = false;
      if (!IsWindow(hwnd)) return nullptr;
    }
  }
  const HWND before = sys.focus;  // activation may have moved it
  if (before && IsWindow(before)) SendMessage(before, WM_KILLFOCUS, ToWParam(hwnd), 0);
  // The WM_KILLFOCUS handler may have destroyed hwnd; the focus then ends up empty and no
  // WM_SETFOCUS is sent.
  sys.focus = hwnd && IsWindow(hwnd) ? hwnd : HWND();
  if (sys.focus) SendMessage(hwnd, WM_SETFOCUS, ToWParam(before), 0);
  return old;
}

HWND GetFocus() { return Sys().focus; }

// Accepts a child window and activates its top-level window; null just deactivates the current
// one.
HWND SetActiveWindow(HWND hwnd) {
  CWindowSystem& sys = Sys();
  if (hwnd) {
    if (!IsWindow(hwnd)) return nullptr;
    hwnd = GetAncestor(hwnd, GA_ROOT);
  }
  const HWND old = sys.active;
  if (old == hwnd) return old;
  // Stored before any send, so handlers that ask for the active window already see the new one.
  sys.active = hwnd;
  if (old && IsWindow(old)) {
    SendMessage(old, WM_NCACTIVATE, 0, 0);
    if (IsWindow(old)) SendMessage(old, WM_ACTIVATE, WA_INACTIVE, ToLParam(hwnd));
    // The focus does not stay in a window that is no longer active.
    const HWND focus = sys.focus;
    // The focus is read after the sends and kept if a handler made the old window active again.
    if (focus && (focus == old || IsChild(old, focus)) && sys.active != old) {
      sys.focus = nullptr;
      SendMessage(focus, WM_KILLFOCUS, ToWParam(hwnd), 0);
    }
  }
  // If a handler has meanwhile activated another window, that nested call has done its own
  // notifying and this one stays silent.
  if (hwnd && IsWindow(hwnd) && sys.active == hwnd) {
    SendMessage(hwnd, WM_NCACTIVATE, 1, 0);
    if (IsWindow(hwnd)) SendMessage(hwnd, WM_ACTIVATE, WA_ACTIVE, ToLParam(old));
  }
  return old;
}

HWND GetActiveWindow() { return Sys().active; }
HWND GetForegroundWindow() { return Sys().active; }

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  SetActiveWindow(hwnd);
  return 1;
}

// ---------------------------------------------------------------------------
// Capture and cursor

HWND SetCapture(HWND hwnd) {
  CWindowSystem& sys = Sys();
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  const HWND old = sys.capture;
  // Stored before the loser is told, so its handler sees the new capture window.
  sys.capture = hwnd;
  if (old && old != hwnd && IsWindow(old)) {
    SendMessage(old, WM_CAPTURECHANGED, 0, ToLParam(hwnd));
  }
  return old;
}

BOOL ReleaseCapture() {
  CWindowSystem& sys = Sys();
  const HWND old = sys.capture;
  sys.capture = nullptr;
  if (old && IsWindow(old)) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  return 1;
}

HWND GetCapture() { return Sys().capture; }

// Empties each slot before sending the message about it, so a handler never finds hwnd there. It
// needs hwnd still in the window tree, because IsChild decides which windows lie inside it.
void DropInputStateFor(HWND hwnd) {
  CWindowSystem& sys = Sys();
  auto inside = [hwnd](HWND w) { return w && (w == hwnd || IsChild(hwnd, w)); };
  if (inside(sys.capture)) ReleaseCapture();
  if (inside(sys.focus)) {
    const HWND focus = sys.focus;
    sys.focus = nullptr;
    SendMessage(focus, WM_KILLFOCUS, 0, 0);
  }
  // An equality test is enough, as SetActiveWindow stores top-level windows.
  if (sys.active == hwnd) {
    sys.active = nullptr;
    SendMessage(hwnd, WM_NCACTIVATE, 0, 0);
    if (IsWindow(hwnd)) SendMessage(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
  }
}

HCURSOR LoadCursor(HINSTANCE /*instance*/, uintptr_t id) { return HCURSOR(id); }

HCURSOR SetCursor(HCURSOR cursor) {
  CWindowSystem& sys = Sys();
  const HCURSOR before = sys.cursor;
  sys.cursor = cursor;
  return before;
}

HCURSOR GetCursor() { return Sys().cursor; }

BOOL GetCursorPos(POINT* p) {
  if (!p) return 0;
  *p = Sys().cursor_pos;
  return 1;
}

BOOL SetCursorPos(int x, int y) {
  // Changes the stored point without queuing a move; the next mouse event taken overwrites it.
  Sys().cursor_pos = POINT{x, y};
  return 1;
}

}  // namespace vorn::win
