// The standard controls that dialog templates place: buttons (push, default
// push, check box, radio button, group box), static text and icon, the
// list box and a one-line edit field. Headless like the rest of the layer:
// they paint into their surfaces and take injected input, and tests drive
// them through the same messages a user's clicks and keys would send.
//
// Classes (registered on first use by RegisterDialogControls, which the
// dialog code calls): kButtonClass, kStaticClass, kListBoxClass,
// kEditClass. Notifications go to the parent as WM_COMMAND with the
// control's id in the low word and the code in the high word of wParam and
// the control's handle in lParam.
//
// Button: BM_GETCHECK / BM_SETCHECK (BST_UNCHECKED, BST_CHECKED); a click
// or the space key sends BN_CLICKED; an auto check box flips, an auto radio
// button checks itself and clears the other radio buttons of its group (the
// controls from the last WS_GROUP before it to the next WS_GROUP).
// List box: LB_ADDSTRING, LB_GETCOUNT, LB_GETCURSEL, LB_SETCURSEL,
// LB_GETTEXT (into a std::u16string* in lParam), LB_RESETCONTENT; a click on
// an item or the up/down keys select it and, with LBS_NOTIFY, send
// LBN_SELCHANGE (LB_SETCURSEL sends nothing). Items are one text line high.
// Edit: the window text; typed characters are appended, backspace removes
// the last one.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_DIALOG_CONTROLS_H_
#define VORN_PLATFORM_UI_DIALOG_CONTROLS_H_

#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

namespace vorn::win {

inline constexpr char16_t kButtonClass[] = u"Button";
inline constexpr char16_t kStaticClass[] = u"Static";
inline constexpr char16_t kListBoxClass[] = u"ListBox";
inline constexpr char16_t kEditClass[] = u"Edit";

// Button styles (the low four bits).
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_TYPEMASK = 0xF;
// Static styles.
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_ICON = 0x3;
// List box styles.
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
// Edit styles.
constexpr DWORD ES_AUTOHSCROLL = 0x0080;

constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr UINT BN_CLICKED = 0;

constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr LRESULT LB_ERR = -1;
constexpr UINT LBN_SELCHANGE = 1;

// Registers the control classes in the current window system; true when
// they are there.
bool RegisterDialogControls();

// The children of a dialog in the order they were created: the tab order
// and the order of radio groups.
std::vector<HWND> ControlsInCreationOrder(HWND parent);

// The control's kind, from its class and style.
bool IsPushButton(HWND hwnd);
bool IsRadioButton(HWND hwnd);
bool IsCheckBox(HWND hwnd);
bool IsGroupBox(HWND hwnd);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_DIALOG_CONTROLS_H_
