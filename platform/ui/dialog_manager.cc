/*
 * Turns key presses in a modal dialog into commands and focus moves, and offers lookups of a
 * dialog's controls by id. IsDialogMessage is meant to see a message before its window does: 1
 * means the key has been dealt with, 0 that the message should go on. Enter and Escape become
 * WM_COMMAND to the dialog, while Tab and the arrows search the list from ControlsInCreationOrder,
 * read afresh for each search. No state is kept between calls: focus, styles and check marks are
 * asked of the windows.
 */
#include "platform/ui/dialog_manager.h"

#include <algorithm>
#include <vector>

#include "platform/ui/dialog_controls.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window_manager.h"

namespace vorn::win {
namespace {

bool Usable(HWND hwnd) { return IsWindowVisible(hwnd) && IsWindowEnabled(hwnd); }

// The dialog's direct child that holds `hwnd` (hwnd itself for a control).
HWND ControlOf(HWND dialog, HWND hwnd) {
  while (hwnd && GetAncestor(hwnd, GA_PARENT) != dialog) hwnd = GetAncestor(hwnd, GA_PARENT);
  return hwnd;
}

// Takes the first visible, enabled default push button in creation order. A hidden or disabled one
// is passed over, and a null answer makes Enter send IDOK.
HWND DefaultButton(HWND dialog) {
  for (HWND h : ControlsInCreationOrder(dialog)) {
    if (IsPushButton(h) && (StyleOf(h) & BS_TYPEMASK) == BS_DEFPUSHBUTTON && Usable(h)) return h;
  }
  return nullptr;
}

// The checked radio button of the group that `radio` belongs to, or radio.
HWND CheckedInGroup(HWND dialog, HWND radio) {
  const std::vector<HWND> all = ControlsInCreationOrder(dialog);
  auto it = std::find(all.begin(), all.end(), radio);
  if (it == all.end()) return radio;
  auto first = it;
  while (first != all.begin() && !(StyleOf(*first) & WS_GROUP)) --first;
  for (auto i = first; i != all.end(); ++i) {
    // The group's first control may carry WS_GROUP itself, so it is exempt here; otherwise the
    // scan would end before it looked at anything.
    if (i != first && (StyleOf(*i) & WS_GROUP)) break;
    if (IsRadioButton(*i) &&
        SendMessage(*i, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED)) {
      return *i;
    }
  }
  return radio;
}

// The first control of the group that `hwnd` belongs to.
HWND GroupStart(HWND dialog, HWND hwnd) {
  const std::vector<HWND> all = ControlsInCreationOrder(dialog);
  auto it = std::find(all.begin(), all.end(), hwnd);
  if (it == all.end()) return hwnd;
  while (it != all.begin() && !(StyleOf(*it) & WS_GROUP)) --it;
  return *it;
}

}  // namespace

HWND GetNextDlgTabItem(HWND dialog, HWND from, BOOL previous) {
  std::vector<HWND> all = ControlsInCreationOrder(dialog);
  if (previous) std::reverse(all.begin(), all.end());
  const size_t n = all.size();
  if (n == 0) return nullptr;
  auto it = std::find(all.begin(), all.end(), from);
  // An unknown or null `from` counts as the last place, so the first step wraps to the front: with
  // 4 controls start is 3 and (3 + 1) % 4 is 0.
  const size_t start = it == all.end() ? n - 1 : static_cast<size_t>(it - all.begin());
  // k runs up to n, so `from` itself is tried last and a dialog's single usable tab stop answers
  // itself.
  for (size_t k = 1; k <= n; ++k) {
    const HWND h = all[(start + k) % n];
    if ((StyleOf(h) & WS_TABSTOP) && Usable(h)) return h;
  }
  return nullptr;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND from, BOOL previous) {
  const std::vector<HWND> all = ControlsInCreationOrder(dialog);
  auto it = std::find(all.begin(), all.end(), from);
  if (it == all.end()) return nullptr;
  // The group: from the last WS_GROUP at or before `from` to before the next.
  auto first = it;
  while (first != all.begin() && !(StyleOf(*first) & WS_GROUP)) --first;
  auto last = it + 1;
  while (last != all.end() && !(StyleOf(*last) & WS_GROUP)) ++last;
  std::vector<HWND> group(first, last);
  if (previous) std::reverse(group.begin(), group.end());
  const size_t n = group.size();
  const size_t start =
      static_cast<size_t>(std::find(group.begin(), group.end(), from) - group.begin());
  for (size_t k = 1; k <= n; ++k) {
    const HWND h = group[(start + k) % n];
    if (Usable(h) && !IsGroupBox(h)) return h;
  }
  // Reached when the group holds nothing usable but group boxes; the caller reads its own control
  // coming back as no move.
  return from;
}

BOOL IsDialogMessage(HWND dialog, const MSG* msg) {
  if (msg->message != WM_KEYDOWN) return 0;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return 0;
  const int vk = static_cast<int>(msg->wParam);
  // The window that got the key is asked, which may lie deeper than the direct child used for
  // navigation below.
  const LRESULT code =
      SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
  if (code & DLGC_WANTALLKEYS) return 0;
  const HWND focus = GetFocus();
  // The focus can sit in a window inside a control, while the searches work on the dialog's
  // children, so it is raised to that level first.
  const HWND control = (focus && IsChild(dialog, focus)) ? ControlOf(dialog, focus) : HWND();
  switch (vk) {
    case VK_RETURN: {
      int id = IDOK;
      if (control && IsPushButton(control)) {
        id = GetDlgCtrlID(control);
      } else if (const HWND def = DefaultButton(dialog)) {
        id = GetDlgCtrlID(def);
      }
      // The command goes straight to the dialog with 0 in lParam; no button is clicked on the way.
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
      return 1;
    }
    case VK_ESCAPE:
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return 1;
    case VK_TAB: {
      if (code & DLGC_WANTTAB) return 0;
      const bool back = GetKeyState(VK_SHIFT) < 0;
      // Backwards the search starts at the group's first control, so that
      // Shift+Tab from the last radio button leaves its group.
      const HWND from = (back && control) ? GroupStart(dialog, control) : control;
      HWND next = GetNextDlgTabItem(dialog, from, back);
      if (next && IsRadioButton(next)) next = CheckedInGroup(dialog, next);
      if (next) SetFocus(next);
      return 1;
    }
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: {
      if (code & DLGC_WANTARROWS) return 0;
      // With no control focused there is no group to move in, but the arrow key still counts as
      // handled.
      if (!control) return 1;
      const bool back = vk == VK_LEFT || vk == VK_UP;
      const HWND next = GetNextDlgGroupItem(dialog, control, back);
      if (next && next != control) {
        SetFocus(next);
        // The focus has already moved, and the click now brings the check mark along. A radio
        // button that is not automatic gets the focus alone.
        if (IsRadioButton(next) && (StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
          SendMessage(next, BM_CLICK, 0, 0);
        }
      }
      return 1;
    }
    default:
      return 0;
  }
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  const HWND h = GetDlgItem(dialog, id);
  if (!h) return 0;
  SendMessage(h, BM_SETCHECK, check, 0);
  return 1;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  const HWND h = GetDlgItem(dialog, id);
  // A missing control answers 0, the same value as BST_UNCHECKED.
  return h ? static_cast<UINT>(SendMessage(h, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  // Ids without a control are skipped, and a `check` outside first..last clears the whole range.
  for (int id = first; id <= last; ++id) {
    CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
  }
  return 1;
}

BOOL SetDlgItemText(HWND dialog, int id, const char16_t* text) {
  const HWND h = GetDlgItem(dialog, id);
  return h ? SetWindowText(h, text) : 0;
}

std::u16string GetDlgItemTextString(HWND dialog, int id) {
  const HWND h = GetDlgItem(dialog, id);
  return h ? GetWindowTextString(h) : std::u16string();
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wp, LPARAM lp) {
  const HWND h = GetDlgItem(dialog, id);
  return h ? SendMessage(h, msg, wp, lp) : 0;
}

}  // namespace vorn::win
