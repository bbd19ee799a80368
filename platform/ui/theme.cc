/*
 * Hands out theme handles as numbers from a counter in the shared window system and keeps the open
 * ones in a map there, so closing and lookup are map operations on the handle's value.
 */
#include "platform/ui/theme.h"

#include "platform/ui/window_system.h"

namespace vorn::win {

HTHEME OpenThemeData(HWND /*hwnd*/, const char16_t* class_list) {
  CWindowSystem& sys = Sys();
  if (!sys.themes_enabled || !class_list) return nullptr;
  const std::u16string name = class_list;
  if (name != u"HEADER" && name != u"Header" && name != u"header") return nullptr;
  const uintptr_t id = sys.next_theme++;
  sys.open_themes[id] = u"HEADER";
  return HTHEME(id);
}

long CloseThemeData(HTHEME theme) { return Sys().open_themes.erase(theme.value) ? 0 : -1; }

BOOL IsThemeActive() { return Sys().themes_enabled ? 1 : 0; }

std::u16string ThemeClassName(HTHEME theme) {
  const CWindowSystem& sys = Sys();
  auto it = sys.open_themes.find(theme.value);
  return it == sys.open_themes.end() ? std::u16string() : it->second;
}

int OpenThemeCount() { return static_cast<int>(Sys().open_themes.size()); }

// Affects later opens only; handles already open stay in the map until closed.
void SetThemesEnabled(bool enabled) { Sys().themes_enabled = enabled; }

}  // namespace vorn::win
