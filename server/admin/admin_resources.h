// The administration window's menu resources, registered with the window
// layer so LoadMenu finds them:
//   201  the tray pop-up: "服务器信息" (greyed), "关于...", separator, "退出"
//   204  one pop-up per list, taken by position (kListMenu*)
// Call RegisterAdminResources once per window system, on the window thread.

#ifndef VORN_SERVER_ADMIN_ADMIN_RESOURCES_H_
#define VORN_SERVER_ADMIN_ADMIN_RESOURCES_H_

#include "platform/ui/ui_types.h"

namespace vorn {

constexpr int kTrayMenuId = 201;
constexpr int kListMenuId = 204;

// Positions of the pop-ups of menu 204.
constexpr int kListMenuExternalTM = 0;
constexpr int kListMenuTermBase = 1;
constexpr int kListMenuMemory = 2;
constexpr int kListMenuGroup = 3;

// Command ids.
constexpr win::UINT ID_SERVER_INFO = 32775;
constexpr win::UINT ID_APP_EXIT_TRAY = 32776;
constexpr win::UINT ID_APP_ABOUT_TRAY = 32778;
constexpr win::UINT ID_REMOVE_EXT_TM = 32798;
constexpr win::UINT ID_ADD_EXT_TM = 32799;
constexpr win::UINT ID_EXPORT_TERMS = 32800;
constexpr win::UINT ID_IMPORT_TERMS = 32802;
constexpr win::UINT ID_CLEAR_TERMS = 32805;
constexpr win::UINT ID_EXPORT_TM = 32806;
constexpr win::UINT ID_IMPORT_TM = 32807;
constexpr win::UINT ID_CLEAR_TM = 32808;
constexpr win::UINT ID_PAUSE_PROJECT = 32810;

void RegisterAdminResources();

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_ADMIN_RESOURCES_H_
