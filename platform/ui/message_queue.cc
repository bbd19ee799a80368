/*
 * Carries messages to window procedures. Posts from other threads land in a list under queue_mu,
 * and PeekMessage asks four sources in turn (that list, the quit flag, input, a made-up WM_PAINT),
 * going on only while nothing was found. GetMessage wraps PeekMessage in a wait, then
 * TranslateMessage may post a character and DispatchMessage calls the window procedure. Every post
 * or quit request raises post_generation under the lock and then signals wake, which is how the
 * waiting side notices it. DefWindowProc answers what a window leaves unhandled, often by sending
 * a follow-up message to the same window or its parent.
 */
#include "platform/ui/message_queue.h"

#include <algorithm>

#include "platform/tick.h"
#include "platform/ui/input.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/window_system.h"

namespace vorn::win {

namespace {

// Common path of both post functions. The window check and the append happen under one hold of
// queue_mu; a null handle skips the check, because a thread message has no window.
bool PostTo(CWindowSystem* sys, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!sys) return false;
  {
    std::lock_guard<std::mutex> lock(sys->queue_mu);
    if (hwnd && !sys->live.count(hwnd.value)) return false;
    MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.time = GetTickCount();
    sys->posted.push_back(m);
    // Raised under the same lock as the append, so a reader that sees the old number also knows
    // this message was not yet in the list when it read it.
    ++sys->post_generation;
  }
  // Signalled after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  sys->wake.Signal();
  return true;
}

// Takes the oldest message that passes the filter, which need not be the front one. Those skipped
// keep their place and order for a later call with a wider filter.
bool TakePosted(CWindowSystem& sys, MSG* msg, HWND filter, UINT first, UINT last, bool remove) {
  std::lock_guard<std::mutex> lock(sys.queue_mu);
  for (auto it = sys.posted.begin(); it != sys.posted.end(); ++it) {
    if (!PassesFilter(*it, filter, first, last)) continue;
    *msg = *it;
    if (remove) sys.posted.erase(it);
    return true;
  }
  return false;
}

// The quit request is a flag and not a list entry, so two requests made before it is taken yield
// one WM_QUIT, with the later exit code.
bool TakeQuit(CWindowSystem& sys, MSG* msg, bool remove) {
  std::lock_guard<std::mutex> lock(sys.queue_mu);
  if (!sys.quit_requested) return false;
  *msg = MSG();
  msg->message = WM_QUIT;
  msg->wParam = static_cast<WPARAM>(sys.quit_code);
  msg->time = GetTickCount();
  if (remove) sys.quit_requested = false;
  return true;
}

// Maps a virtual key to its character, or 0 when it makes none here. A negative GetKeyState means
// the key is down. Without Shift, 'A' (65) becomes 65 - 65 + 97 = 97, 'a'; a digit with Shift held
// gives 0.
char16_t CharForKey(int vk) {
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(shift ? vk : vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9' && !shift) return static_cast<char16_t>(vk);
  switch (vk) {
    case VK_SPACE:
      return u' ';
    case VK_RETURN:
      return u'\r';
    case VK_BACK:
      return u'\b';
    case VK_TAB:
      return u'\t';
    case VK_ESCAPE:
      return u'\x1b';
    default:
      return 0;
  }
}

// The scroll request of a press on a standard scroll bar: the arrows at
// both ends give line steps, the track on either side of the thumb page
// steps. -1 for the thumb itself (dragging it is not supported) or a
// disabled bar.
int ScrollCodeAt(HWND hwnd, int bar, POINT screen) {
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  if (!GetScrollInfo(hwnd, bar, &si) || GetScrollBarDisabled(hwnd, bar) == ESB_DISABLE_BOTH) {
    return -1;
  }
  RECT window;
  GetWindowRect(hwnd, &window);
  const RECT r = GetScrollBarRect(hwnd, bar);
  const bool vertical = bar == SB_VERT;
  const int along = vertical ? screen.y - window.top - r.top : screen.x - window.left - r.left;
  const int length = vertical ? r.bottom - r.top : r.right - r.left;
  const int arrow = vertical ? GetSystemMetrics(SM_CYVSCROLL) : GetSystemMetrics(SM_CXHSCROLL);
  if (along < arrow) return SB_LINEUP;
  if (along >= length - arrow) return SB_LINEDOWN;
  // With length 200, arrow 16, range 0 to 99, page 10 and position 45, the track is 168, the thumb
  // 168 * 10 / 100 = 16 long and starts at 16 + 152 * 45 / 90 = 92. So 16 to 91 pages up, 92 to
  // 107 is the thumb and 108 to 183 pages down. The lower bounds of 1 keep both divisions from
  // dividing by zero.
  const int track = std::max(length - 2 * arrow, 1);
  const int span = std::max(si.nMax - si.nMin + 1, 1);
  const int thumb_len = si.nPage ? std::max(track * static_cast<int>(si.nPage) / span, 8) : 8;
  const int range = std::max(span - static_cast<int>(std::max(si.nPage, 1u)), 1);
  const int thumb_at = arrow + (track - thumb_len) * (si.nPos - si.nMin) / range;
  if (along < thumb_at) return SB_PAGEUP;
  if (along >= thumb_at + thumb_len) return SB_PAGEDOWN;
  return -1;
}

// Both ranges include their ends, so ranges that share a single message number overlap.
bool Overlaps(UINT first, UINT last, UINT lo, UINT hi) { return first <= hi && last >= lo; }

bool RangeMayHoldInput(UINT first, UINT last) {
  if (first == 0 && last == 0) return true;
  return Overlaps(first, last, WM_KEYFIRST, WM_KEYLAST) ||
         Overlaps(first, last, WM_MOUSEFIRST, WM_MOUSELAST) ||
         Overlaps(first, last, WM_NCMOUSEMOVE, WM_NCMBUTTONDBLCLK);
}

}  // namespace

DWORD MessageClock() { return GetTickCount(); }

// The window test comes first and holds even when the range is 0, 0, which lifts only the limit on
// message numbers. Both ends of the range are included.
bool PassesFilter(const MSG& msg, HWND filter, UINT first, UINT last) {
  if (filter && msg.hwnd != filter && !IsChild(filter, msg.hwnd)) return false;
  if (first == 0 && last == 0) return true;
  return msg.message >= first && msg.message <= last;
}

// Calls the window procedure directly and returns its answer; the queue is not involved, so a sent
// message overtakes everything posted.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Sys();  // asserts the window thread
  return CallProc(hwnd, msg, wp, lp);
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return PostTo(SysForPosting(), hwnd, msg, wp, lp) ? 1 : 0;
}

BOOL PostThreadMessage(UINT msg, WPARAM wp, LPARAM lp) {
  return PostTo(SysForPosting(), nullptr, msg, wp, lp) ? 1 : 0;
}

void PostQuitMessage(int exit_code) {
  CWindowSystem* sys = SysForPosting();
  if (!sys) return;
  {
    std::lock_guard<std::mutex> lock(sys->queue_mu);
    sys->quit_requested = true;
    sys->quit_code = exit_code;
    ++sys->post_generation;
  }
  sys->wake.Signal();
}

BOOL PeekMessage(MSG* msg, HWND filter, UINT first, UINT last, UINT remove) {
  CWindowSystem& sys = Sys();
  const bool take = (remove & PM_REMOVE) != 0;
  bool found = TakePosted(sys, msg, filter, first, last, take);
  // The quit request belongs to no window, so a call with a window filter leaves it set for a
  // later call without one.
  if (!found && !filter && (first == 0 || (first <= WM_QUIT && last >= WM_QUIT))) {
    found = TakeQuit(sys, msg, take);
  }
  // Input is only looked at when the range can hold input messages: making
  // a mouse message asks windows for their hit test.
  if (!found && RangeMayHoldInput(first, last)) {
    found = TakeInputMessage(msg, filter, first, last, take);
  }
  // Nothing is queued for a paint: the message is built from the window's state, and taking it
  // does not clear the invalid region. Until the window is painted or DispatchMessage clears the
  // region, the next call can find the same window again.
  if (!found && (first == 0 || (first <= WM_PAINT && last >= WM_PAINT))) {
    HWND paint = FindWindowToPaint();
    if (paint && (!filter || paint == filter || IsChild(filter, paint))) {
      *msg = MSG();
      msg->hwnd = paint;
      msg->message = WM_PAINT;
      msg->time = MessageClock();
      msg->pt = sys.cursor_pos;
      found = true;
    }
  }
  // Only a message really taken moves the values behind GetMessageTime and GetMessagePos; a
  // PM_NOREMOVE look leaves them alone.
  if (found && take) {
    sys.message_time = msg->time;
    sys.message_pt = msg->pt;
  }
  return found ? 1 : 0;
}

BOOL WaitMessage() {
  CWindowSystem& sys = Sys();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(sys.queue_mu);
      if (!sys.posted.empty() || sys.quit_requested) return 1;
    }
    // Input and invalid regions belong to the window thread, so they are read without queue_mu.
    // The loop checks everything again after each wake, as a signal alone does not prove that
    // something is still waiting.
    if (!sys.input.empty() || FindWindowToPaint()) return 1;
    sys.wake.Wait();
  }
}

BOOL GetMessage(MSG* msg, HWND filter, UINT first, UINT last) {
  CWindowSystem& sys = Sys();
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(sys.queue_mu);
      // Must be read before the peek. If it is 7 here and a post during the peek makes it 8, the
      // inner loop sees the difference and peeks again; read after the peek, it would already be 8
      // and the thread would sleep on a waiting message.
      seen = sys.post_generation;
    }
    if (PeekMessage(msg, filter, first, last, PM_REMOVE)) break;
    // Only another thread can add something now (input and invalidation
    // come from this thread), so wait for a post; what is queued already
    // did not pass the filter.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(sys.queue_mu);
        if (sys.post_generation != seen) break;
      }
      sys.wake.Wait();
    }
  }
  return msg->message == WM_QUIT ? 0 : 1;
}

// The character is posted, not sent, so the key-down is dispatched first. As posted messages are
// taken before input, the character still arrives ahead of the next injected key.
BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return 0;
  const char16_t ch = CharForKey(static_cast<int>(msg->wParam));
  if (!ch) return 0;
  return PostMessage(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
                     static_cast<WPARAM>(ch), msg->lParam);
}

LRESULT DispatchMessage(const MSG* msg) {
  // The window may have been destroyed between taking the message and this call; such a message is
  // dropped, like one without a window.
  if (!msg || !msg->hwnd || !IsWindow(msg->hwnd)) return 0;
  const LRESULT result = SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT) {
    // A window procedure that ignores WM_PAINT would otherwise get it
    // forever: what it left invalid counts as painted.
    if (WindowRecord* rec = Find(msg->hwnd)) {
      rec->invalid.SetEmpty();
      rec->erase_pending = false;
      rec->frame_pending = false;
    }
  }
  return result;
}

DWORD GetMessageTime() { return Sys().message_time; }

// Each coordinate is cut to 16 bits, so -1 is stored as 0xFFFF; read the halves back as signed
// values, or points left of or above the origin come out wrong.
DWORD GetMessagePos() {
  const POINT p = Sys().message_pt;
  return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

int GetSendDepth() { return Sys().send_depth; }

// A nested SendMessage can run code that destroys this window, so rec must not be used after one
// without a new Find. The cases below either finish with rec before sending or look it up again.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRecord* rec = Find(hwnd);
  if (!rec) return 0;
  switch (msg) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lp);
      if (cs && cs->lpszName) rec->text = cs->lpszName;
      return 1;
    }
    case WM_NCHITTEST:
      return DefaultHitTest(hwnd, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
    case WM_NCPAINT:
      Sys().hooks->PaintNonClient(hwnd);
      return 0;
    case WM_ERASEBKGND: {
      const HBRUSH brush = rec->cls->wc.hbrBackground;
      if (!brush) return 0;
      RECT client;
      GetClientRect(hwnd, &client);
      Sys().hooks->FillBackground(hwnd, HDC(static_cast<uintptr_t>(wp)), brush, client);
      return 1;
    }
    case WM_PAINT: {
      // The BeginPaint and EndPaint pair draws nothing of its own here but validates the region,
      // which stops further WM_PAINT messages for it.
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETCURSOR: {
      // The parent decides first: a nonzero answer ends the request.
      if (rec->parent && SendMessage(rec->parent, WM_SETCURSOR, wp, lp)) return 1;
      // The hit code is the signed low word: 0xFFFE has to read as -2, not 65534.
      const LRESULT hit = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp)));
      if (hit == HTCLIENT) {
        rec = Find(hwnd);
        if (rec && rec->cls->wc.hCursor) {
          SetCursor(rec->cls->wc.hCursor);
          return 1;
        }
        return 0;
      }
      SetCursor(LoadCursor(nullptr, IDC_ARROW));
      return 0;
    }
    case WM_MOUSEACTIVATE:
      if (rec->parent) {
        const LRESULT answer = SendMessage(rec->parent, WM_MOUSEACTIVATE, wp, lp);
        if (answer) return answer;
      }
      return 1;  // MA_ACTIVATE
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && !Sys().activating_for_focus) {
        // Focus already on this window or inside it stays put, so activating a window does not
        // take the caret from one of its child controls.
        const HWND focus = GetFocus();
        if (!focus || (focus != hwnd && !IsChild(hwnd, focus))) SetFocus(hwnd);
      }
      return 0;
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // WM_RBUTTONUP carries client coordinates while WM_CONTEXTMENU carries screen ones. The
      // non-client message below is in screen coordinates already and passes lp on unchanged.
      ClientToScreen(hwnd, &p);
      SendMessage(hwnd, WM_CONTEXTMENU, ToWParam(hwnd), MAKELPARAM(p.x, p.y));
      return 0;
    }
    case WM_NCRBUTTONUP:
      SendMessage(hwnd, WM_CONTEXTMENU, ToWParam(hwnd), lp);
      return 0;
    // The keyboard's ways to the same menu: the menu key when it is let go,
    // and Shift+F10 (F10 arrives as a system key). Neither has a pointer
    // position, so the message carries (-1, -1) and the window places the
    // menu itself.
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (static_cast<int>(wp) == VK_APPS) {
        SendMessage(hwnd, WM_CONTEXTMENU, ToWParam(hwnd), MAKELPARAM(-1, -1));
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (static_cast<int>(wp) == VK_F10 && GetKeyState(VK_SHIFT) < 0 &&
          GetKeyState(VK_MENU) >= 0) {
        SendMessage(hwnd, WM_CONTEXTMENU, ToWParam(hwnd), MAKELPARAM(-1, -1));
      }
      return 0;
    case WM_CONTEXTMENU:
      // An unhandled request climbs from parent to parent through this same case; wp keeps naming
      // the window where it began.
      if (rec->parent) SendMessage(rec->parent, WM_CONTEXTMENU, wp, lp);
      return 0;
    case WM_MOUSEWHEEL:
      if (rec->parent) return SendMessage(rec->parent, WM_MOUSEWHEEL, wp, lp);
      return 0;
    case WM_NCLBUTTONUP:
      // The close box acts when the button is let go over it.
      if (static_cast<LRESULT>(wp) == HTCLOSE) SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, lp);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system, so they are masked off
      // before comparing: 0xF062 counts as 0xF060.
      if ((wp & 0xFFF0) == SC_CLOSE) SendMessage(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {
      const LRESULT hit = static_cast<LRESULT>(wp);
      if (hit != HTVSCROLL && hit != HTHSCROLL) return 0;
      const int bar = hit == HTVSCROLL ? SB_VERT : SB_HORZ;
      const int code = ScrollCodeAt(hwnd, bar, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      if (code < 0) return 0;
      const UINT scroll_msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
      SendMessage(hwnd, scroll_msg, MAKEWPARAM(code, 0), 0);
      // The scroll handler may have destroyed the window, hence the check before the closing
      // SB_ENDSCROLL.
      if (IsWindow(hwnd)) SendMessage(hwnd, scroll_msg, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const char16_t*>(lp);
      rec->text = text ? text : u"";
      // WS_CAPTION is made of two style bits, so the whole mask is compared; a window with just a
      // border has one of them and no title to repaint.
      if ((rec->style & WS_CAPTION) == WS_CAPTION) rec->frame_pending = IsWindowVisible(hwnd) != 0;
      return 1;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char16_t*>(lp);
      if (!buffer || wp == 0) return 0;
      // wp counts the terminator as well: a 10-character text with wp 5 copies 4 characters and
      // puts the null at index 4. The wp == 0 check above keeps the subtraction from wrapping
      // round.
      const size_t n = std::min(rec->text.size(), static_cast<size_t>(wp) - 1);
      std::copy_n(rec->text.data(), n, buffer);
      buffer[n] = u'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(rec->text.size());
    case WM_SETREDRAW:
      // Drawing off hides the window from painting and invalidation
      // without a repaint of what lies below; drawing on shows it again
      // and leaves the repaint to the caller.
      if (wp) {
        rec->style |= WS_VISIBLE;
      } else {
        rec->style &= ~WS_VISIBLE;
      }
      return 0;
    case WM_QUERYENDSESSION:
      return 1;
    default:
      return 0;
  }
}

}  // namespace vorn::win
