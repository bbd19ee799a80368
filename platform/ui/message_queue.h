// Messages of the window thread: sending, posting, the queue and its
// retrieval, the default window procedure.
//
// The queue is looked at in this order, as on the original platform:
//   1. posted messages, first in first out;
//   2. the quit request of PostQuitMessage (so WM_QUIT comes after every
//      message posted before it);
//   3. injected input (input.h), turned into mouse and key messages when
//      taken;
//   4. WM_PAINT, made up for the first visible window with an invalid
//      region, only when nothing above waits.
// A filter (window, first..last message; 0, 0 meaning all) applies to every
// kind; a window filter also takes the window's descendants. PM_NOREMOVE
// leaves the message where it is.
//
// Threads: PostMessage, PostThreadMessage and PostQuitMessage are
// thread-safe and wake a GetMessage blocked on the window thread; all other
// calls belong to the window thread. The queue's lock is taken only for the
// queue itself and never while a window procedure runs.
//
// Time: every message gets its time from the message clock, which is the
// platform tick (so a test steps it with CScopedFakeTick) unless injected
// input brings its own; GetMessageTime answers the time of the message
// taken last.

#ifndef VORN_PLATFORM_UI_MESSAGE_QUEUE_H_
#define VORN_PLATFORM_UI_MESSAGE_QUEUE_H_

#include "platform/ui/ui_types.h"

namespace vorn::win {

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Fails (0) for a handle that is not a window; a null handle posts a
// message for the thread, which DispatchMessage drops.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
BOOL PostThreadMessage(UINT msg, WPARAM wp, LPARAM lp);
void PostQuitMessage(int exit_code);

// Blocks until a message that passes the filter arrives; 0 for WM_QUIT,
// else 1.
BOOL GetMessage(MSG* msg, HWND filter, UINT first, UINT last);
BOOL PeekMessage(MSG* msg, HWND filter, UINT first, UINT last, UINT remove);
// Returns at once when anything waits (posted, quit, input, a paint);
// otherwise blocks until another thread posts.
BOOL WaitMessage();
// Posts WM_CHAR (or WM_SYSCHAR) for a key-down that makes a character.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

DWORD GetMessageTime();
DWORD GetMessagePos();  // screen point of the message taken last, packed
// How deeply window procedures are nested right now (SendMessage inside
// SendMessage); 0 when none runs. For assertions in tests.
int GetSendDepth();

// The message clock: the platform tick, unless a test fixes it.
DWORD MessageClock();

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_MESSAGE_QUEUE_H_
