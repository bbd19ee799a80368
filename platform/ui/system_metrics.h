// GetSystemMetrics and GetSysColor as fixed tables with the classic values,
// so every layout and every picture is the same on every machine. A test
// may override single entries; the overrides end with the window system.
//
// Window thread only.

#ifndef VORN_PLATFORM_UI_SYSTEM_METRICS_H_
#define VORN_PLATFORM_UI_SYSTEM_METRICS_H_

#include "platform/ui/ui_types.h"

namespace vorn::win {

int GetSystemMetrics(int index);  // 0 for an unknown index
COLORREF GetSysColor(int index);  // 0 for an unknown index

void SetSystemMetricForTesting(int index, int value);
void SetSysColorForTesting(int index, COLORREF value);
// Back to the fixed tables.
void ResetSystemTables();

// Horizontal and vertical dialog base units in pixels (the system font's
// average character width and height), as GetDialogBaseUnits packs them.
LONG GetDialogBaseUnits();

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_SYSTEM_METRICS_H_
