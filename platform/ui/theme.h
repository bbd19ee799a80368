// The visual-styles calls of the window side. Themes are off by default:
// OpenThemeData answers null and the callers draw their classic look. A
// switch turns a simple theme on (for the class "HEADER" only), so that the
// themed drawing path runs in tests too; DrawThemeBackground itself is the
// drawing side's.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_THEME_H_
#define VORN_PLATFORM_UI_THEME_H_

#include <string>

#include "platform/ui/ui_types.h"

namespace vorn::win {

HTHEME OpenThemeData(HWND hwnd, const char16_t* class_list);
long CloseThemeData(HTHEME theme);
BOOL IsThemeActive();
// The class list a handle was opened for; empty for an unknown handle.
std::u16string ThemeClassName(HTHEME theme);
// The number of theme handles open now (tests check that windows close
// what they open).
int OpenThemeCount();

void SetThemesEnabled(bool enabled);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_THEME_H_
