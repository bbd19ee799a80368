// The dialog manager's keyboard: what a key does in a modal dialog before
// (or instead of) reaching the control with the focus.
//
//   Enter    WM_COMMAND with the id of the focused push button, else the
//            template's default push button, else IDOK
//   Escape   WM_COMMAND IDCANCEL
//   Tab      focus to the next control with WS_TABSTOP (visible, enabled),
//            wrapping; Shift+Tab to the previous one. Entering a radio
//            group lands on its checked button.
//   arrows   inside the focused control's group (WS_GROUP starts a group),
//            to the next (right, down) or previous (left, up) visible,
//            enabled control, wrapping in the group; an auto radio button
//            reached so is checked and clicked
// A control that answers WM_GETDLGCODE with DLGC_WANTALLKEYS keeps every key;
// DLGC_WANTARROWS keeps the arrows, DLGC_WANTTAB the Tab key.
//
// Also the usual helpers over a dialog's controls by id.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_DIALOG_MANAGER_H_
#define VORN_PLATFORM_UI_DIALOG_MANAGER_H_

#include <string>

#include "platform/ui/ui_types.h"

namespace vorn::win {

// True when the message was a dialog key and has been handled.
BOOL IsDialogMessage(HWND dialog, const MSG* msg);

// The next (or previous) tab stop after `from` (null: the first or last).
HWND GetNextDlgTabItem(HWND dialog, HWND from, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND from, BOOL previous);

BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and clears the other buttons from `first` to `last`.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
BOOL SetDlgItemText(HWND dialog, int id, const char16_t* text);
std::u16string GetDlgItemTextString(HWND dialog, int id);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_DIALOG_MANAGER_H_
