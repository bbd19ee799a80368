// Entry points between the files of the drawing side; not for callers of
// the layer.

#ifndef VORN_PLATFORM_UI_GDI_INTERNAL_H_
#define VORN_PLATFORM_UI_GDI_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/font_face.h"
#include "platform/ui/gdi.h"
#include "platform/ui/pixel_surface.h"
#include "platform/ui/region.h"

namespace vorn::win {

// A DC drawing into `surface` (not owned) with device (0, 0) at `offset`
// and `system_clip` (device coordinates) as the limit of every drawing.
HDC CreateSurfaceDC(HWND window, CPixelSurface* surface, POINT offset, const CRegion& system_clip);
// Makes every DC on `surface` draw nothing from now on.
void DetachSurfaceDCs(const CPixelSurface* surface);
// The window a window or paint DC belongs to; null for others.
HWND WindowOfDC(HDC dc);

// UTF-16 decoded into characters; `units[i]` is the number of code units
// character i took (2 for a surrogate pair).
struct DecodedText {
  std::u32string chars;
  std::vector<int> units;
};
DecodedText DecodeUtf16(const char16_t* text, size_t count);
size_t Utf16Length(const char16_t* text);

// A system colour for drawing: the window system's table on the window
// thread, black anywhere else (drawing belongs on the window thread).
COLORREF DrawingSysColor(int index);

// The face of the DC's selected font; null for a bad DC.
CFontFace* FaceOfDC(HDC dc);

// Draws decoded characters with their top-left at logical (x, y) in the
// DC's text colour, clipped also to `clip` (logical) when given; fills the
// text's box with the background colour first when `opaque`. `advances`
// overrides the font's advances when not null. Answers false for a bad DC.
bool DrawCharsAt(HDC dc, int x, int y, const std::u32string& chars, const int* advances,
                 bool opaque, const RECT* clip);
int CharsWidth(CFontFace* face, const std::u32string& chars);

// ---------------------------------------------------------------------------
// The object and DC tables behind the handles, shared by the files of the
// drawing side: gdi_objects.cc owns the objects, device_context.cc the
// DCs, gdi_primitives.cc and text_draw.cc draw through Prepare.

namespace gdi {

// Brush handle values up to this are colour-index brushes (ColorIndexBrush).
constexpr uintptr_t kColorIndexBrushLimit = COLOR_COUNT + 1;

enum class ObjKind { kPen, kBrush, kFont, kBitmap, kRegion };

struct GdiObject {
  ObjKind kind;
  bool stock = false;
  int selections = 0;  // DCs that hold it selected
  // Pen and solid brush
  int style = PS_SOLID;
  COLORREF color = 0;
  // Brush
  bool hollow = false;
  int sys_color = -1;  // >= 0: follows this system colour
  std::vector<uint32_t> tile;
  int tile_width = 0, tile_height = 0;
  // Font
  LOGFONTW logfont;
  // Bitmap
  CPixelSurface surface;
  // Region
  CRegion region;
};

enum class DcKind { kMemory, kWindow };

struct DcAttrs {
  COLORREF text = 0x000000;
  COLORREF bk = 0xFFFFFF;
  int bk_mode = OPAQUE;
  int rop2 = R2_COPYPEN;
  UINT align = TA_LEFT | TA_TOP;
  POINT window_org, viewport_org, brush_org, current;
  uintptr_t pen = 0, brush = 0, font = 0, bitmap = 0;
  std::optional<CRegion> app_clip;  // device coordinates
};

struct DcState {
  DcKind kind = DcKind::kMemory;
  HWND window;
  CPixelSurface* target = nullptr;  // window DCs; null once detached
  POINT offset;                     // surface position of device (0, 0)
  CRegion system_clip;              // device coordinates (window DCs)
  DcAttrs attrs;
  std::vector<DcAttrs> saved;
};

// Lookups: null for an unknown handle or one of another kind.
GdiObject* Obj(uintptr_t id, ObjKind kind);
GdiObject* AnyObj(uintptr_t id);
DcState* Dc(HDC dc);
uintptr_t StockBitmapId();

// Moves a DC's selection in `slot` to `id`, keeping the objects' counts of
// selections (an object selected somewhere cannot be deleted).
void Select(uintptr_t* slot, uintptr_t id);

// The surface a DC draws into (null when there is none any more) and the
// region it may draw in, in device coordinates.
CPixelSurface* SurfaceOfState(DcState* d);
CRegion EffectiveClip(DcState* d);

// A DC ready to draw: the surface, the clip in surface pixels and the shift
// from logical coordinates to surface pixels.
struct Target {
  DcState* dc = nullptr;
  CPixelSurface* surface = nullptr;
  CClipList clip;
  int dx = 0, dy = 0;

  explicit operator bool() const { return surface != nullptr; }
  PixelRect Rect(const RECT& r) const {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  }
};

// An empty Target (false) for a bad DC or one with nothing to draw on.
Target Prepare(HDC hdc);

}  // namespace gdi

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_GDI_INTERNAL_H_
