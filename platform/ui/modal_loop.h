// Modal loops: the nested message loops of modal dialogs, message boxes and
// tracked menus, and the driver hook that decides what happens when one goes
// idle.
//
// A modal loop dispatches messages until it is ended (EndDialog, or End from
// a driver). Whenever the queue is empty (nothing posted, no input, nothing
// to paint) the loop is idle and calls the modal driver. Nobody can look at
// this layer's windows, so without a driver an idle loop is cancelled at
// once and a line goes to the layer's log: a dialog that nobody can answer
// is cancelled, and a test that forgot to drive one fails visibly instead of
// hanging. A driver that leaves the loop idle kMaxIdleCalls times
// in a row without ending it or queuing anything gets the same treatment.
//
// Modal loops nest (a dialog opening a message box); each idle call goes to
// the innermost loop. A WM_QUIT taken inside a modal loop cancels it and is
// posted again for the outer loop. Cancelling answers IDCANCEL (0 for a
// menu).
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_MODAL_LOOP_H_
#define VORN_PLATFORM_UI_MODAL_LOOP_H_

#include <functional>
#include <string>

#include "platform/ui/ui_types.h"

namespace vorn::win {

enum class ModalKind : uint8_t { kDialog, kMessageBox, kMenu };

class CModalLoop {
 public:
  // The loop's window (a dialog's; the owner of a tracked menu; null for a
  // message box). The loop
  // counts as open (EndDialog finds it) from construction to destruction,
  // so a dialog may end itself before its loop runs; loops are made and
  // destroyed in nesting order.
  CModalLoop(ModalKind kind, HWND hwnd);
  ~CModalLoop();
  CModalLoop(const CModalLoop&) = delete;
  CModalLoop& operator=(const CModalLoop&) = delete;

  // Runs until End (at once when End came first); returns End's result.
  int Run();
  void End(int result);

  ModalKind Kind() const { return kind_; }
  HWND Window() const { return hwnd_; }
  bool Ended() const { return ended_; }
  int Result() const { return result_; }
  // How many times the loop went idle so far.
  int IdleCount() const { return idle_count_; }

  // Message boxes: what the box says and its MB_* type.
  std::u16string text;
  std::u16string caption;
  UINT type = 0;
  // Tracked menus (menu.h): the menu and the screen point it opened at.
  HMENU menu;
  POINT point;

  // The innermost running loop, and the one of a dialog window; null when
  // none.
  static CModalLoop* Innermost();
  static CModalLoop* ForWindow(HWND hwnd);

  static constexpr int kMaxIdleCalls = 1000;

  // What a cancelled loop answers: IDCANCEL, or 0 for a menu.
  int CancelResult() const { return kind_ == ModalKind::kMenu ? 0 : IDCANCEL; }

 private:
  ModalKind kind_;
  HWND hwnd_;
  bool ended_ = false;
  int result_ = 0;
  int idle_count_ = 0;
  CModalLoop* outer_ = nullptr;
};

using ModalDriver = std::function<void(CModalLoop& loop)>;

// Installs the driver for idle modal loops (empty: the fallback that
// cancels). Returns the previous one.
ModalDriver SetModalDriver(ModalDriver driver);

// Where the layer writes its log lines (standard error by default).
void SetUiLogSink(std::function<void(const std::string&)> sink);
void UiLog(const std::string& line);

// MB_* types and what a message box answers.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_DEFBUTTON2 = 0x0100;  // the second button is the default

// A message box as a modal loop with no window: the driver reads `text`,
// `caption` and `type` and ends it with the button it chooses.
int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type);

// Ends the modal loop of a dialog window; false when it runs none.
BOOL EndDialog(HWND hwnd, INT_PTR result);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_MODAL_LOOP_H_
