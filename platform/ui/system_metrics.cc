/*
 * Answers metric and colour queries from constant switch tables, with per-index overrides held in
 * the shared CWindowSystem. Each query looks for an override first and falls back to the table.
 * Setting or resetting overrides notifies nobody, so code that copied a value earlier keeps it
 * until it asks again.
 */
#include "platform/ui/system_metrics.h"

#include "platform/ui/window_system.h"

namespace vorn::win {

namespace {

// The classic look at 96 dots per inch on a 1024 x 768 screen.
int FixedMetric(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return 1024;
    case SM_CYSCREEN:
      return 768;
    case SM_CXVSCROLL:
      return 17;
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return 19;
    case SM_CXBORDER:
      return 1;
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
      return 3;
    case SM_CYDLGFRAME:
      return 3;
    case SM_CYVTHUMB:
      return 17;
    case SM_CXHTHUMB:
      return 17;
    case SM_CXCURSOR:
      return 32;
    case SM_CYCURSOR:
      return 32;
    case SM_CYMENU:
      return 19;
    case SM_CYVSCROLL:
      return 17;
    case SM_CXHSCROLL:
      return 17;
    // CSplitterWindowBase::GetSystemSettings takes its bar thickness from the two frame metrics
    // and adds twice the edge metric, so changing these moves splitter layouts.
    case SM_CXFRAME:
      return 4;
    case SM_CYFRAME:
      return 4;
    case SM_CXDOUBLECLK:
      return 4;
    case SM_CYDOUBLECLK:
      return 4;
    case SM_CXEDGE:
      return 2;
    case SM_CYEDGE:
      return 2;
    case SM_CYSMCAPTION:
      return 15;
    case SM_CXDRAG:
      return 4;
    case SM_CYDRAG:
      return 4;
    // An unlisted index looks the same as a metric that is 0; callers cannot tell them apart.
    default:
      return 0;
  }
}

// RGB puts red in the low byte: RGB(10, 36, 106) is 0x006A240A, not 0x000A246A. Keep this in mind
// when comparing with web-style hex colours.
COLORREF FixedColor(int index) {
  switch (index) {
    case COLOR_SCROLLBAR:
      return RGB(212, 208, 200);
    case COLOR_BACKGROUND:
      return RGB(58, 110, 165);
    case COLOR_ACTIVECAPTION:
      return RGB(10, 36, 106);
    case COLOR_INACTIVECAPTION:
      return RGB(128, 128, 128);
    case COLOR_MENU:
      return RGB(212, 208, 200);
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME:
      return RGB(0, 0, 0);
    case COLOR_MENUTEXT:
      return RGB(0, 0, 0);
    case COLOR_WINDOWTEXT:
      return RGB(0, 0, 0);
    case COLOR_CAPTIONTEXT:
      return RGB(255, 255, 255);
    case COLOR_ACTIVEBORDER:
      return RGB(212, 208, 200);
    case COLOR_INACTIVEBORDER:
      return RGB(212, 208, 200);
    case COLOR_APPWORKSPACE:
      return RGB(128, 128, 128);
    case COLOR_HIGHLIGHT:
      return RGB(10, 36, 106);
    case COLOR_HIGHLIGHTTEXT:
      return RGB(255, 255, 255);
    case COLOR_BTNFACE:
      return RGB(212, 208, 200);
    case COLOR_BTNSHADOW:
      return RGB(128, 128, 128);
    case COLOR_GRAYTEXT:
      return RGB(128, 128, 128);
    case COLOR_BTNTEXT:
      return RGB(0, 0, 0);
    case COLOR_INACTIVECAPTIONTEXT:
      return RGB(212, 208, 200);
    case COLOR_BTNHIGHLIGHT:
      return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW:
      return RGB(64, 64, 64);
    case COLOR_3DLIGHT:
      return RGB(212, 208, 200);
    case COLOR_INFOTEXT:
      return RGB(0, 0, 0);
    case COLOR_INFOBK:
      return RGB(255, 255, 225);
    // 0 is also RGB(0, 0, 0), so an unlisted index reads as black, just like COLOR_WINDOWTEXT.
    default:
      return 0;
  }
}

}  // namespace

int GetSystemMetrics(int index) {
  const CWindowSystem& sys = Sys();
  // Tests for presence, not for a nonzero value, so an override of 0 takes effect. An index the
  // table does not list can be overridden too.
  auto it = sys.metric_overrides.find(index);
  return it != sys.metric_overrides.end() ? it->second : FixedMetric(index);
}

COLORREF GetSysColor(int index) {
  const CWindowSystem& sys = Sys();
  auto it = sys.color_overrides.find(index);
  return it != sys.color_overrides.end() ? it->second : FixedColor(index);
}

// The value is stored unchecked. A splitter copies its metrics on WM_CREATE, so set overrides
// before creating it or call GetSystemSettings again.
void SetSystemMetricForTesting(int index, int value) { Sys().metric_overrides[index] = value; }

void SetSysColorForTesting(int index, COLORREF value) { Sys().color_overrides[index] = value; }

// Drops metric and colour overrides together; there is no way here to reset just one entry.
void ResetSystemTables() {
  CWindowSystem& sys = Sys();
  sys.metric_overrides.clear();
  sys.color_overrides.clear();
}

// Width sits in the low word and height in the high word: 16 * 65536 + 8 = 1048584. Metric
// overrides do not affect it.
LONG GetDialogBaseUnits() {
  // The system font's cell: 8 pixels wide, 16 high.
  return static_cast<LONG>(MAKELONG(8, 16));
}

}  // namespace vorn::win
