// Input: the injected mouse and keyboard, the key-state table, focus,
// activation, mouse capture and the cursor.
//
// Injection is the only source of input (there is no screen): a test or a
// presenter calls InjectMouse/InjectKey, which queue a raw event; the event
// becomes a message when GetMessage or PeekMessage takes it (message_queue.h),
// so the state it sees is the state at that moment, as on the platform.
//
// Mouse routing when an event is taken: the capture window gets it, in its
// client coordinates, as a client message. Otherwise WindowFromPoint finds
// the window under the point (WM_NCHITTEST asked of each candidate, an
// HTTRANSPARENT answer passing the point to the windows below; a disabled
// window eats the event), a press in an inactive top-level window asks
// WM_MOUSEACTIVATE and activates it, the window gets WM_SETCURSOR (hit
// code, mouse message), and then the client message
// for HTCLIENT or the non-client message (client message - 0x160, screen
// point, hit code in wParam) otherwise. A press becomes a double click when
// the class has CS_DBLCLKS (non-client: always), the same button went down
// last on the same window with the same hit code, no more than
// GetDoubleClickTime() ms ago and within SM_CXDOUBLECLK/SM_CYDOUBLECLK
// (a box centred on the first press); the press after a double click starts
// afresh. The wheel goes to the focus window (else the active window).
//
// Keys go to the focus window; with Alt down, or with no focus window (then
// to the active window), as WM_SYSKEYDOWN/WM_SYSKEYUP. The key-state table
// follows the messages as they are taken.
//
// Focus: SetFocus sends WM_KILLFOCUS (wParam: the new window) to the old
// window and then WM_SETFOCUS (wParam: the old window) to the new one, and
// returns the old one; the new window's top-level window is activated first
// when it is not active. Capture: SetCapture and ReleaseCapture send
// WM_CAPTURECHANGED (lParam: the new capture window) to the window that loses
// the capture, at once.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_INPUT_H_
#define VORN_PLATFORM_UI_INPUT_H_

#include "platform/ui/ui_types.h"

namespace vorn::win {

enum class MouseAction : uint8_t {
  kMove,
  kLeftDown,
  kLeftUp,
  kRightDown,
  kRightUp,
  kMiddleDown,
  kMiddleUp,
  kWheel,
};

// Queues a mouse event at a screen point. `time` 0 takes the message clock.
// `wheel_delta` only for kWheel (WHEEL_DELTA per notch, positive away from
// the user).
void InjectMouse(MouseAction action, POINT screen, DWORD time = 0, int wheel_delta = 0);
// Queues a key event.
void InjectKey(int vk, bool down, DWORD time = 0);

// SHORT semantics: negative while the key is down.
int16_t GetKeyState(int vk);
int16_t GetAsyncKeyState(int vk);
// Sets a key's state directly (tests: a modifier held during a click).
void SetKeyStateForTesting(int vk, bool down);

UINT GetDoubleClickTime();
BOOL SetDoubleClickTime(UINT ms);

HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND hwnd);

HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// Cursors are ids: LoadCursor(nullptr, IDC_x) gives a handle whose value
// is the id.
HCURSOR LoadCursor(HINSTANCE instance, uintptr_t id);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL GetCursorPos(POINT* p);
BOOL SetCursorPos(int x, int y);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_INPUT_H_
