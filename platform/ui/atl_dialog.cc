/*
 * Builds modal dialogs from templates kept in a process-wide map and runs them to their result.
 * DoModalWithTemplate looks up the template, converts its units to pixels, centres the frame and
 * creates a hidden window, which StartWindowProc ties to the C++ object through Creating().
 * Controls follow, then WM_INITDIALOG, then the loop; messages the dialog's map leaves unhandled
 * end in DialogDefaults.
 */
#include "platform/ui/atl_dialog.h"

#include <map>

#include "platform/ui/dialog_controls.h"
#include "platform/ui/dialog_manager.h"
#include "platform/ui/gdi.h"
#include "platform/ui/system_metrics.h"

namespace vorn::ATL {

namespace {

constexpr char16_t kDialogClass[] = u"#32770";

std::map<int, DIALOG_TEMPLATE>& Templates() {
  static std::map<int, DIALOG_TEMPLATE> templates;
  return templates;
}

bool RegisterDialogClass() {
  // Registration happens once; later dialogs find the class and share it.
  if (win::GetClassInfoEx(kDialogClass, nullptr)) return true;
  win::WNDCLASSEX wc;
  wc.style = win::CS_DBLCLKS | win::CS_SAVEBITS;
  wc.lpfnWndProc = &CWindowImplRoot::StartWindowProc;
  wc.hCursor = win::LoadCursor(nullptr, win::IDC_ARROW);
  wc.hbrBackground = win::ColorIndexBrush(win::COLOR_BTNFACE);
  wc.lpszClassName = kDialogClass;
  return win::RegisterClassEx(wc) != 0;
}

}  // namespace

void RegisterDialogTemplate(int id, const DIALOG_TEMPLATE& tmpl) { Templates()[id] = tmpl; }

DIALOG_TEMPLATE FindDialogTemplate(int id) {
  auto it = Templates().find(id);
  // Returned by value, so a dialog keeps its template even if the id is registered again while it
  // is open.
  return it == Templates().end() ? DIALOG_TEMPLATE() : it->second;
}

RECT DialogUnitsToPixels(int cx, int cy) {
  const win::LONG units = win::GetDialogBaseUnits();
  const int base_x = win::LOWORD(static_cast<uintptr_t>(units));
  const int base_y = win::HIWORD(static_cast<uintptr_t>(units));
  // Multiplies before dividing to lose less to truncation: with base units 8 by 16, 200 by 100
  // becomes 400 by 200 pixels.
  return RECT{0, 0, cx * base_x / 4, cy * base_y / 8};
}

RECT MapDialogRect(int x, int y, int cx, int cy) {
  const RECT origin = DialogUnitsToPixels(x, y);
  const RECT size = DialogUnitsToPixels(cx, cy);
  return RECT{origin.right, origin.bottom, origin.right + size.right, origin.bottom + size.bottom};
}

namespace {

// The template's controls, in table order (the tab order).
void CreateControls(HWND dialog, const DIALOG_TEMPLATE& tmpl) {
  const win::HGDIOBJ font = win::GetStockObject(win::DEFAULT_GUI_FONT);
  for (const DIALOG_ITEM& item : tmpl.items) {
    const RECT r = MapDialogRect(item.x, item.y, item.cx, item.cy);
    const HWND control =
        win::CreateWindowEx(item.ex_style, item.class_name, item.text.c_str(),
                            item.style | win::WS_CHILD | win::WS_VISIBLE, r.left, r.top, r.Width(),
                            r.Height(), dialog, static_cast<win::UINT_PTR>(item.id), nullptr);
    if (control) win::SendMessage(control, win::WM_SETFONT, font.value, 0);
  }
}

}  // namespace

LRESULT CDialogImplBaseT::DialogDefaults(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case win::WM_INITDIALOG:
      return 1;
    case win::WM_CLOSE:
      // Sent through the window again so that the dialog's own map sees closing as a cancel
      // command; if nothing there handles it, the dialog stays open.
      win::SendMessage(hwnd, win::WM_COMMAND, win::IDCANCEL, 0);
      return 0;
    case win::WM_COMMAND:
      return 0;
    default:
      return win::DefWindowProc(hwnd, msg, wp, lp);
  }
}

win::INT_PTR CDialogImplBaseT::DoModalWithTemplate(int id, HWND owner, LPARAM init_param) {
  if (!RegisterDialogClass() || !win::RegisterDialogControls()) return -1;
  const DIALOG_TEMPLATE tmpl = FindDialogTemplate(id);
  RECT rect = DialogUnitsToPixels(tmpl.cx, tmpl.cy);
  win::AdjustWindowRectEx(&rect, tmpl.style, 0, tmpl.ex_style);
  // Adding the frame can make left and top negative; moving the corner to zero first lets the
  // centring offset below be the final position.
  win::OffsetRect(&rect, -rect.left, -rect.top);
  RECT area{0, 0, win::GetSystemMetrics(win::SM_CXSCREEN), win::GetSystemMetrics(win::SM_CYSCREEN)};
  if (owner) win::GetWindowRect(owner, &area);
  win::OffsetRect(&rect, area.left + (area.Width() - rect.Width()) / 2,
                  area.top + (area.Height() - rect.Height()) / 2);

  // An owner that was already disabled, say by an outer dialog, must stay so afterwards.
  const bool enable_owner_again = owner && win::IsWindowEnabled(owner);
  if (enable_owner_again) win::EnableWindow(owner, 0);
  Creating() = this;
  const HWND hwnd = win::CreateWindowEx(tmpl.ex_style, kDialogClass, tmpl.caption.c_str(),
                                        tmpl.style & ~win::WS_VISIBLE, rect.left, rect.top,
                                        rect.Width(), rect.Height(), owner, 0, nullptr);
  // Cleared even on failure: a pointer left behind would attach this object to the next framework
  // window created on the thread.
  Creating() = nullptr;
  if (!hwnd) {
    if (enable_owner_again && win::IsWindow(owner)) win::EnableWindow(owner, 1);
    return -1;
  }
  CreateControls(hwnd, tmpl);
  win::CModalLoop loop(win::ModalKind::kDialog, hwnd);
  // The loop exists before WM_INITDIALOG so that the dialog may end itself
  // there already.
  const LRESULT focus_default = win::SendMessage(hwnd, win::WM_INITDIALOG, 0, init_param);
  if (win::IsWindow(hwnd)) {
    win::ShowWindow(hwnd, win::SW_SHOW);
    // A zero answer means the handler chose the focus itself.
    if (focus_default && win::IsWindow(hwnd)) {
      const HWND first = win::GetNextDlgTabItem(hwnd, nullptr, 0);
      win::SetFocus(first ? first : hwnd);
    }
  }
  const int result = loop.Run();
  if (enable_owner_again && win::IsWindow(owner)) win::EnableWindow(owner, 1);
  // Only locals are used from here on, since destruction can run OnFinalMessage, where the object
  // may delete itself.
  if (win::IsWindow(hwnd)) win::DestroyWindow(hwnd);
  if (owner && win::IsWindow(owner) && win::IsWindowVisible(owner)) win::SetActiveWindow(owner);
  return result;
}

}  // namespace vorn::ATL
