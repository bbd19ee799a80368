/*
 * Drives windows from a test by injecting input events and then running the message loop by hand.
 * The mouse helpers take client points and convert them to screen points before injecting.
 * PumpUntilIdle removes, translates and dispatches what is waiting, and MessageName turns message
 * numbers into readable trace text.
 */
#include "platform/ui/ui_test_support.h"

#include <cstdio>

#include "platform/ui/message_queue.h"
#include "platform/ui/window_manager.h"

namespace vorn::win {

int PumpUntilIdle(int limit) {
  int count = 0;
  MSG msg;
  // The limit is tested first, so once it is reached no further message is taken off the queue and
  // lost.
  while (count < limit && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Returns before dispatching, so WM_QUIT reaches no window procedure and the count so far is
    // dropped.
    if (msg.message == WM_QUIT) return -1;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    ++count;
  }
  return count;
}

// Works on its own copy, so the caller's point keeps its client coordinates.
POINT ClientToScreenPoint(HWND hwnd, POINT client) {
  ClientToScreen(hwnd, &client);
  return client;
}

void MoveMouse(HWND hwnd, POINT client, DWORD time) {
  InjectMouse(MouseAction::kMove, ClientToScreenPoint(hwnd, client), time);
}

void LeftClick(HWND hwnd, POINT client, DWORD time) {
  // Converted once for both events, so the release lands on the same screen point as the press
  // even if the window moves in between.
  const POINT p = ClientToScreenPoint(hwnd, client);
  InjectMouse(MouseAction::kLeftDown, p, time);
  InjectMouse(MouseAction::kLeftUp, p, time);
}

void RightClick(HWND hwnd, POINT client, DWORD time) {
  const POINT p = ClientToScreenPoint(hwnd, client);
  InjectMouse(MouseAction::kRightDown, p, time);
  InjectMouse(MouseAction::kRightUp, p, time);
}

// The delta is passed on unscaled and keeps its sign; WHEEL_DELTA (120) is one notch.
void Wheel(HWND hwnd, POINT client, int delta, DWORD time) {
  InjectMouse(MouseAction::kWheel, ClientToScreenPoint(hwnd, client), time, delta);
}

void PressKey(int vk, DWORD time) {
  // Down and up carry the same time, so the key is held for no measurable while.
  InjectKey(vk, true, time);
  InjectKey(vk, false, time);
}

std::string MessageName(UINT msg) {
  struct Named {
    UINT msg;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {WM_CREATE, "WM_CREATE"},
      {WM_DESTROY, "WM_DESTROY"},
      {WM_MOVE, "WM_MOVE"},
      {WM_SIZE, "WM_SIZE"},
      {WM_ACTIVATE, "WM_ACTIVATE"},
      {WM_SETFOCUS, "WM_SETFOCUS"},
      {WM_KILLFOCUS, "WM_KILLFOCUS"},
      {WM_ENABLE, "WM_ENABLE"},
      {WM_SETREDRAW, "WM_SETREDRAW"},
      {WM_SETTEXT, "WM_SETTEXT"},
      {WM_GETTEXT, "WM_GETTEXT"},
      {WM_GETTEXTLENGTH, "WM_GETTEXTLENGTH"},
      {WM_PAINT, "WM_PAINT"},
      {WM_CLOSE, "WM_CLOSE"},
      {WM_QUIT, "WM_QUIT"},
      {WM_ERASEBKGND, "WM_ERASEBKGND"},
      {WM_SHOWWINDOW, "WM_SHOWWINDOW"},
      {WM_SETCURSOR, "WM_SETCURSOR"},
      {WM_MOUSEACTIVATE, "WM_MOUSEACTIVATE"},
      {WM_SETFONT, "WM_SETFONT"},
      {WM_GETFONT, "WM_GETFONT"},
      {WM_CONTEXTMENU, "WM_CONTEXTMENU"},
      {WM_NCCREATE, "WM_NCCREATE"},
      {WM_NCDESTROY, "WM_NCDESTROY"},
      {WM_NCHITTEST, "WM_NCHITTEST"},
      {WM_NCPAINT, "WM_NCPAINT"},
      {WM_NCACTIVATE, "WM_NCACTIVATE"},
      {WM_GETDLGCODE, "WM_GETDLGCODE"},
      {WM_NCMOUSEMOVE, "WM_NCMOUSEMOVE"},
      {WM_NCLBUTTONDOWN, "WM_NCLBUTTONDOWN"},
      {WM_NCLBUTTONUP, "WM_NCLBUTTONUP"},
      {WM_NCLBUTTONDBLCLK, "WM_NCLBUTTONDBLCLK"},
      {WM_NCRBUTTONDOWN, "WM_NCRBUTTONDOWN"},
      {WM_NCRBUTTONUP, "WM_NCRBUTTONUP"},
      {WM_KEYDOWN, "WM_KEYDOWN"},
      {WM_KEYUP, "WM_KEYUP"},
      {WM_CHAR, "WM_CHAR"},
      {WM_SYSKEYDOWN, "WM_SYSKEYDOWN"},
      {WM_SYSKEYUP, "WM_SYSKEYUP"},
      {WM_SYSCHAR, "WM_SYSCHAR"},
      {WM_INITDIALOG, "WM_INITDIALOG"},
      {WM_COMMAND, "WM_COMMAND"},
      {WM_HSCROLL, "WM_HSCROLL"},
      {WM_VSCROLL, "WM_VSCROLL"},
      {WM_MOUSEMOVE, "WM_MOUSEMOVE"},
      {WM_LBUTTONDOWN, "WM_LBUTTONDOWN"},
      {WM_LBUTTONUP, "WM_LBUTTONUP"},
      {WM_LBUTTONDBLCLK, "WM_LBUTTONDBLCLK"},
      {WM_RBUTTONDOWN, "WM_RBUTTONDOWN"},
      {WM_RBUTTONUP, "WM_RBUTTONUP"},
      {WM_RBUTTONDBLCLK, "WM_RBUTTONDBLCLK"},
      {WM_MBUTTONDOWN, "WM_MBUTTONDOWN"},
      {WM_MBUTTONUP, "WM_MBUTTONUP"},
      {WM_MBUTTONDBLCLK, "WM_MBUTTONDBLCLK"},
      {WM_MOUSEWHEEL, "WM_MOUSEWHEEL"},
      {WM_CAPTURECHANGED, "WM_CAPTURECHANGED"},
      {WM_INITMENUPOPUP, "WM_INITMENUPOPUP"},
  };
  // A linear search is enough for a short table used in traces.
  for (const Named& n : kNames) {
    if (n.msg == msg) return n.name;
  }
  char buffer[16];
  // Four digits are a minimum, so WM_USER gives "0x0400". A 32-bit value needs at most 10
  // characters and the terminator, which fits in 16.
  std::snprintf(buffer, sizeof buffer, "0x%04X", msg);
  return buffer;
}

}  // namespace vorn::win
