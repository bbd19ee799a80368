#include "platform/ui/window_surface.h"

#include <memory>
#include <unordered_map>

#include "platform/ui/gdi_internal.h"

namespace vorn::win {

namespace {

CWindowHost* g_host = nullptr;

std::unordered_map<HWND, std::unique_ptr<CPixelSurface>>& Surfaces() {
  static auto* surfaces = new std::unordered_map<HWND, std::unique_ptr<CPixelSurface>>;
  return *surfaces;
}

constexpr COLORREF kClassicColors[COLOR_COUNT] = {
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(181, 181, 181),  // 25 (unused)
    RGB(0, 0, 128),      // COLOR_HOTLIGHT
    RGB(166, 202, 240),  // COLOR_GRADIENTACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(10, 36, 106),    // COLOR_MENUHILIGHT
    RGB(212, 208, 200),  // COLOR_MENUBAR
};

}  // namespace

COLORREF CWindowHost::DefaultSysColor(int index) {
  if (index < 0 || index >= COLOR_COUNT) return 0;
  return kClassicColors[index];
}

int CWindowHost::DefaultSystemMetric(int index) {
  switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: return 16;
    case SM_CYVTHUMB: case SM_CXHTHUMB: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CYMENU: return 19;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    default: return 0;
  }
}

void SetWindowHost(CWindowHost* host) { g_host = host; }
CWindowHost* WindowHost() { return g_host; }

COLORREF DrawingSysColor(int index) {
  return g_host ? g_host->SysColor(index) : CWindowHost::DefaultSysColor(index);
}

int DrawingSystemMetric(int index) {
  return g_host ? g_host->SystemMetric(index) : CWindowHost::DefaultSystemMetric(index);
}

CPixelSurface* RetainedSurface(HWND hwnd) {
  WindowFrame frame;
  if (g_host == nullptr || !g_host->GetWindowFrame(hwnd, &frame)) return nullptr;
  auto& surfaces = Surfaces();
  auto& slot = surfaces[hwnd];
  if (!slot) slot = std::make_unique<CPixelSurface>();
  const int w = std::max(frame.window.right - frame.window.left, 0);
  const int h = std::max(frame.window.bottom - frame.window.top, 0);
  if (slot->Width() != w || slot->Height() != h) slot->Resize(w, h, 0xFFFFFF);
  return slot.get();
}

void DropRetainedSurface(HWND hwnd) {
  auto& surfaces = Surfaces();
  auto it = surfaces.find(hwnd);
  if (it == surfaces.end()) return;
  DetachSurfaceDCs(it->second.get());
  surfaces.erase(it);
}

namespace {

HDC WindowDC(HWND hwnd, bool client_only, const CRegion* update) {
  WindowFrame frame;
  if (g_host == nullptr || !g_host->GetWindowFrame(hwnd, &frame)) return HDC();
  CPixelSurface* surface = RetainedSurface(hwnd);
  if (surface == nullptr) return HDC();
  POINT offset;
  CRegion clip;
  if (client_only) {
    offset = POINT{frame.client.left, frame.client.top};
    clip = CRegion(RECT{0, 0, frame.client.right - frame.client.left,
                        frame.client.bottom - frame.client.top});
    if (update != nullptr) clip.Intersect(*update);
  } else {
    clip = CRegion(RECT{0, 0, surface->Width(), surface->Height()});
  }
  return CreateSurfaceDC(hwnd, surface, offset, clip);
}

}  // namespace

HDC GetSurfaceDC(HWND hwnd, bool client) { return WindowDC(hwnd, client, nullptr); }

int ReleaseSurfaceDC(HWND hwnd, HDC dc) {
  const HWND owner = WindowOfDC(dc);
  if (!owner || (hwnd && owner != hwnd)) return 0;
  return DeleteDC(dc);
}

HDC CreatePaintDC(HWND hwnd, const CRegion& update, PAINTSTRUCT* ps) {
  HDC dc = WindowDC(hwnd, true, &update);
  if (ps != nullptr) {
    ps->hdc = dc;
    ps->rcPaint = RECT{};
    if (dc) GetClipBox(dc, &ps->rcPaint);
  }
  return dc;
}

void EndPaintDC(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps != nullptr) ReleaseSurfaceDC(hwnd, ps->hdc);
}

}  // namespace vorn::win
