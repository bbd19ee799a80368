// Modal dialogs of the window framework.
//
// A dialog is a window of the layer's dialog class, described by a dialog
// template registered under its resource id (the dialog's IDD): style,
// caption and size in dialog units (a quarter of the system font's average
// character width, an eighth of its height). Controls are the dialog's own
// business: it creates them in WM_INITDIALOG.
//
// DoModal: disables the owner, creates the dialog (hidden), sends
// WM_INITDIALOG, shows it, runs a modal loop (modal_loop.h) until
// EndDialog, enables the owner again, destroys the dialog and activates the
// owner; returns the value given to EndDialog, or -1 when the dialog could
// not be created. Unhandled messages get the dialog defaults: WM_INITDIALOG
// answers TRUE, WM_CLOSE becomes WM_COMMAND IDCANCEL, the rest goes to
// DefWindowProc. In the modal loop the dialog manager (dialog_manager.h)
// takes Enter, Escape, Tab, Shift+Tab and the arrows.
//
// Controls: a template lists its controls as a C++ table (DIALOG_ITEM:
// class, text, id, position and size in dialog units, style), created in
// table order (the tab order) as children of the dialog before
// WM_INITDIALOG, with the default GUI font; the first control with
// WS_TABSTOP gets the focus when WM_INITDIALOG answers TRUE.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_ATL_DIALOG_H_
#define VORN_PLATFORM_UI_ATL_DIALOG_H_

#include <string>
#include <vector>

#include "platform/ui/atl_window.h"
#include "platform/ui/modal_loop.h"

namespace vorn::ATL {

// One control of a dialog template. WS_CHILD and WS_VISIBLE are added.
struct DIALOG_ITEM {
  std::u16string class_name;  // win::kButtonClass, kStaticClass, ...
  std::u16string text;
  int id = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = 0;
  DWORD ex_style = 0;
};

struct DIALOG_TEMPLATE {
  DWORD style = win::WS_POPUP | win::WS_CAPTION | win::WS_SYSMENU;
  DWORD ex_style = win::WS_EX_DLGMODALFRAME;
  std::u16string caption;
  int cx = 200;  // dialog units
  int cy = 100;
  std::u16string font_name;
  int font_size = 9;
  std::vector<DIALOG_ITEM> items;
};

// Resource-like registry of dialog templates by id; an id without a template
// gets the default one. Window thread only.
void RegisterDialogTemplate(int id, const DIALOG_TEMPLATE& tmpl);
DIALOG_TEMPLATE FindDialogTemplate(int id);
// Dialog units to pixels, as the dialog manager converts them.
RECT DialogUnitsToPixels(int cx, int cy);
// A rectangle in dialog units to pixels.
RECT MapDialogRect(int x, int y, int cx, int cy);

class CDialogImplBaseT : public CWindowImplRoot {
 public:
  // Runs the dialog of template `id` modally over `owner` (default: the
  // active window).
  win::INT_PTR DoModalWithTemplate(int id, HWND owner, LPARAM init_param);
  BOOL EndDialog(int result) { return win::EndDialog(m_hWnd, result); }

  static LRESULT DialogDefaults(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 protected:
  LRESULT DefaultProcessing(UINT msg, WPARAM wp, LPARAM lp) override {
    return DialogDefaults(m_hWnd, msg, wp, lp);
  }
};

// T declares `enum { IDD = <template id> };`.
template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT {
 public:
  win::INT_PTR DoModal(HWND owner = win::GetActiveWindow(), LPARAM init_param = 0) {
    return DoModalWithTemplate(T::IDD, owner, init_param);
  }
};

}  // namespace vorn::ATL

#endif  // VORN_PLATFORM_UI_ATL_DIALOG_H_
