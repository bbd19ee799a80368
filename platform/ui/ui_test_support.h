// Helpers for tests of window code: pumping the queue, injecting clicks and
// keys at window points, and naming messages in traces.
//
// Window thread only. Nothing here sleeps or reads the clock: times come
// from the message clock, which a test fixes with CScopedFakeTick.

#ifndef VORN_PLATFORM_UI_UI_TEST_SUPPORT_H_
#define VORN_PLATFORM_UI_UI_TEST_SUPPORT_H_

#include <string>

#include "platform/ui/input.h"
#include "platform/ui/ui_types.h"

namespace vorn::win {

// Takes and dispatches messages (with TranslateMessage) until nothing is
// queued and nothing needs painting. Returns how many were dispatched, or
// -1 when WM_QUIT was taken (it is consumed). Stops at `limit` messages so
// that a window that keeps posting to itself fails a test instead of
// hanging it (then the answer is `limit`).
int PumpUntilIdle(int limit = 100000);

// Mouse actions at a point of a window's client area.
POINT ClientToScreenPoint(HWND hwnd, POINT client);
void MoveMouse(HWND hwnd, POINT client, DWORD time = 0);
void LeftClick(HWND hwnd, POINT client, DWORD time = 0);
void RightClick(HWND hwnd, POINT client, DWORD time = 0);
void Wheel(HWND hwnd, POINT client, int delta, DWORD time = 0);
// A key press: down then up.
void PressKey(int vk, DWORD time = 0);

// "WM_PAINT" and the like for the messages the layer knows; else
// "0x%04X".
std::string MessageName(UINT msg);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_UI_TEST_SUPPORT_H_
