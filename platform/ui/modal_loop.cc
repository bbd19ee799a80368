/*
 * Runs nested message loops for dialogs, message boxes and menus. Each CModalLoop links itself
 * into a chain that starts at innermost_modal, and EndDialog searches that chain by window. Run
 * pumps the shared queue until End has set ended_, and asks the installed driver for a decision
 * whenever nothing waits. Ending a loop only marks it: Run notices once the current dispatch or
 * driver call returns.
 */
#include "platform/ui/modal_loop.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/ui/dialog_manager.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/window_system.h"

namespace vorn::win {

namespace {

std::mutex g_log_mu;
std::function<void(const std::string&)> g_log_sink;  // GUARDED_BY(g_log_mu)

// Works per UTF-16 unit, so a character outside the basic plane becomes two question marks.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

bool QueueIsIdle() {
  MSG m;
  return !PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
}

const char* KindName(ModalKind kind) {
  switch (kind) {
    case ModalKind::kDialog:
      return "dialog";
    case ModalKind::kMessageBox:
      return "message box";
    case ModalKind::kMenu:
      return "menu";
  }
  return "loop";
}

}  // namespace

void SetUiLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log_sink = std::move(sink);
}

void UiLog(const std::string& line) {
  // The sink runs while this lock is held, so it must not call UiLog or SetUiLogSink itself.
  std::lock_guard<std::mutex> lock(g_log_mu);
  if (g_log_sink) {
    g_log_sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

ModalDriver SetModalDriver(ModalDriver driver) {
  ModalDriver before = std::move(Sys().modal_driver);
  Sys().modal_driver = std::move(driver);
  return before;
}

CModalLoop::CModalLoop(ModalKind kind, HWND hwnd) : kind_(kind), hwnd_(hwnd) {
  CWindowSystem& sys = Sys();
  outer_ = sys.innermost_modal;
  sys.innermost_modal = this;
}

CModalLoop::~CModalLoop() { Sys().innermost_modal = outer_; }

CModalLoop* CModalLoop::Innermost() { return Sys().innermost_modal; }

CModalLoop* CModalLoop::ForWindow(HWND hwnd) {
  for (CModalLoop* loop = Sys().innermost_modal; loop; loop = loop->outer_) {
    // Loops without a window, such as message boxes, are stepped over, and a null handle matches
    // none of them.
    if (hwnd && loop->hwnd_ == hwnd) return loop;
  }
  return nullptr;
}

void CModalLoop::End(int result) {
  // The first result stands; a later End, such as a cancel after a driver's answer, changes
  // nothing.
  if (ended_) return;
  ended_ = true;
  result_ = result;
}

int CModalLoop::Run() {
  CWindowSystem& sys = Sys();
  int idle_in_a_row = 0;
  while (!ended_) {
    // Checked on each round because any dispatched message or driver call may have destroyed the
    // window, after which nobody could end the loop through it.
    if (hwnd_ && !IsWindow(hwnd_)) {
      End(CancelResult());
      break;
    }
    MSG msg;
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      idle_in_a_row = 0;
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        End(CancelResult());
        break;
      }
      // The dialog keys (Enter, Escape, Tab, arrows) go to the dialog
      // manager first, unless the window with the focus asks for them.
      if (kind_ == ModalKind::kDialog && IsDialogMessage(hwnd_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      continue;
    }
    ++idle_count_;
    if (!sys.modal_driver) {
      UiLog(std::string("modal ") + KindName(kind_) + " \"" +
            Narrow(kind_ == ModalKind::kDialog ? GetWindowTextString(hwnd_) : text) +
            "\" went idle with no driver: cancelled");
      End(CancelResult());
      break;
    }
    ModalDriver driver = sys.modal_driver;  // the driver may replace itself
    driver(*this);
    // Ending the loop or leaving something in the queue counts as progress and restarts the count
    // towards kMaxIdleCalls. idle_count_ is never reset and keeps the total.
    if (ended_ || !QueueIsIdle()) {
      idle_in_a_row = 0;
    } else if (++idle_in_a_row >= kMaxIdleCalls) {
      UiLog(std::string("modal ") + KindName(kind_) + " left idle by its driver: cancelled");
      End(CancelResult());
    }
  }
  return result_;
}

int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  // An owner that was already disabled, say by an outer modal loop, is neither disabled nor
  // enabled here, so the inner box cannot unlock it too early.
  const bool enable_again = owner && IsWindowEnabled(owner);
  if (enable_again) EnableWindow(owner, 0);
  CModalLoop loop(ModalKind::kMessageBox, nullptr);
  loop.text = text ? text : u"";
  loop.caption = caption ? caption : u"";
  loop.type = type;
  const int result = loop.Run();
  if (enable_again && IsWindow(owner)) EnableWindow(owner, 1);
  return result;
}

BOOL EndDialog(HWND hwnd, INT_PTR result) {
  CModalLoop* loop = CModalLoop::ForWindow(hwnd);
  if (!loop) return 0;
  // The loop may not have started yet; Run then returns this result without taking a message.
  loop->End(static_cast<int>(result));
  return 1;
}

}  // namespace vorn::win
