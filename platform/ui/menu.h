// Menus: popup menus as lists of items (command, separator, sub-menu) with
// their states, menu resources, and TrackPopupMenu as a modal loop.
//
// There is no screen, so a tracked menu is a modal loop of kind kMenu
// (modal_loop.h): the modal driver sees the menu (loop.menu) and the point,
// and picks an item with ChooseMenuCommand, or ends the loop with 0 to
// dismiss it. Without a driver the menu is dismissed and the dismissal is
// logged. A greyed or disabled item cannot be chosen: choosing it
// dismisses the menu, as a click on it does nothing but close it.
//
// TrackPopupMenu first sends WM_INITMENUPOPUP (the menu, position 0) to the
// owner; with TPM_RETURNCMD it returns the chosen command (0 when
// dismissed); otherwise it posts WM_COMMAND with the command to the owner
// and returns nonzero when one was chosen.
//
// Window thread only. A menu lives until DestroyMenu (which takes its
// sub-menus with it) or the end of the window system.

#ifndef VORN_PLATFORM_UI_MENU_H_
#define VORN_PLATFORM_UI_MENU_H_

#include <string>

#include "platform/ui/modal_loop.h"
#include "platform/ui/ui_types.h"

namespace vorn::win {

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT kMenuFailed = 0xFFFFFFFF;  // "no such item"

HMENU CreatePopupMenu();
HMENU CreateMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// `id` is the command id, or the sub-menu's handle value with MF_POPUP.
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, const char16_t* text);
int GetMenuItemCount(HMENU menu);
// The command id at a position; kMenuFailed for a sub-menu or no item.
UINT GetMenuItemID(HMENU menu, int pos);
HMENU GetSubMenu(HMENU menu, int pos);
// MF_* state bits of an item by command (MF_BYCOMMAND) or position
// (MF_BYPOSITION); kMenuFailed when there is none.
UINT GetMenuState(HMENU menu, UINT item, UINT by);
std::u16string GetMenuText(HMENU menu, UINT item, UINT by);
// Previous MF_GRAYED/MF_DISABLED bits, or kMenuFailed.
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
UINT CheckMenuItem(HMENU menu, UINT item, UINT flags);

// Menu resources: a registered menu is copied by every LoadMenu.
void RegisterMenuResource(int id, HMENU menu);
HMENU LoadMenu(HINSTANCE instance, int id);

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* not_used);

// For modal drivers: picks the item with command `id` of the loop's menu or
// any of its sub-menus; a greyed, disabled or missing item dismisses the
// menu (the loop ends with 0).
void ChooseMenuCommand(CModalLoop& loop, UINT id);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_MENU_H_
