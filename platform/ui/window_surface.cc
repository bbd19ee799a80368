#include "platform/ui/window_surface.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/window_manager.h"

namespace vorn::win {

namespace {

// A window larger than this (a bad MoveWindow) keeps a surface of this side:
// drawing beyond it is clipped away instead of taking gigabytes.
constexpr int kMaxSurfaceSide = 8192;  // pixels

std::unordered_map<HWND, std::unique_ptr<CPixelSurface>>& Surfaces() {
  static auto* surfaces = new std::unordered_map<HWND, std::unique_ptr<CPixelSurface>>;
  return *surfaces;
}

// The windows whose surface was made clear (kClearPixel) for
// WS_EX_TRANSPARENT.
std::unordered_set<HWND>& ClearSurfaces() {
  static auto* clear = new std::unordered_set<HWND>;
  return *clear;
}

HDC WindowDC(HWND hwnd, bool client_only, const CRegion* update) {
  CPixelSurface* surface = RetainedSurface(hwnd);
  if (surface == nullptr) return HDC();
  POINT offset;
  CRegion clip;
  if (client_only) {
    const RECT client = GetClientAreaInWindow(hwnd);
    offset = POINT{client.left, client.top};
    clip = CRegion(RECT{0, 0, client.right - client.left, client.bottom - client.top});
    if (update != nullptr) clip.Intersect(*update);
  } else {
    clip = CRegion(RECT{0, 0, surface->Width(), surface->Height()});
  }
  return CreateSurfaceDC(hwnd, surface, offset, clip);
}

}  // namespace

CPixelSurface* RetainedSurface(HWND hwnd) {
  RECT r;
  if (!IsWindow(hwnd) || !GetWindowRect(hwnd, &r)) return nullptr;
  auto& slot = Surfaces()[hwnd];
  if (!slot) slot = std::make_unique<CPixelSurface>();
  const int w = std::clamp(r.right - r.left, 0, kMaxSurfaceSide);
  const int h = std::clamp(r.bottom - r.top, 0, kMaxSurfaceSide);
  // A window that turned WS_EX_TRANSPARENT after its surface was made (a
  // control sets it while it is being created) starts again all clear.
  const bool clear = (GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT) != 0;
  auto& clear_surfaces = ClearSurfaces();
  const bool was_clear = clear_surfaces.count(hwnd) > 0;
  if (clear != was_clear) {
    slot->Resize(0, 0);
    if (clear) {
      clear_surfaces.insert(hwnd);
    } else {
      clear_surfaces.erase(hwnd);
    }
  }
  if (slot->Width() != w || slot->Height() != h) slot->Resize(w, h, clear ? kClearPixel : 0xFFFFFF);
  return slot.get();
}

void DropRetainedSurface(HWND hwnd) {
  ClearSurfaces().erase(hwnd);
  auto& surfaces = Surfaces();
  auto it = surfaces.find(hwnd);
  if (it == surfaces.end()) return;
  DetachSurfaceDCs(it->second.get());
  surfaces.erase(it);
}

void DropAllRetainedSurfaces() {
  ClearSurfaces().clear();
  for (auto& [hwnd, surface] : Surfaces()) DetachSurfaceDCs(surface.get());
  Surfaces().clear();
}

HDC GetSurfaceDC(HWND hwnd, bool client) { return WindowDC(hwnd, client, nullptr); }

int ReleaseSurfaceDC(HWND hwnd, HDC dc) {
  const HWND owner = WindowOfDC(dc);
  if (!owner || (hwnd && owner != hwnd)) return 0;
  return DeleteDC(dc);
}

HDC CreatePaintDC(HWND hwnd, const CRegion& update) { return WindowDC(hwnd, true, &update); }

}  // namespace vorn::win
