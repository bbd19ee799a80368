/*
 * Implements device contexts, pens, brushes, fonts, bitmaps and regions in software, as entries of
 * process-wide tables reached through integer handles. A drawing call runs Prepare, which finds
 * the DC's surface, its clip in surface pixels and the shift from logical coordinates; BrushPaint
 * or PenColor then supplies the colour and CPixelSurface writes the pixels. Each object counts the
 * attribute slots that hold it, and DeleteObject refuses while that count is above zero. Slots
 * must therefore change through Select and be given back through ReleaseAttrs, in saved states as
 * well as current ones.
 */
#include "platform/ui/gdi.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ui/font_face.h"
#include "platform/ui/gdi_internal.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"

namespace vorn::win {

namespace {

// Handle values. Brush values up to kColorIndexBrushLimit are colour-index
// brushes (ColorIndexBrush), so real objects start well above them; DC and
// object ids come from separate counters and are never reused.
constexpr uintptr_t kColorIndexBrushLimit = COLOR_COUNT + 1;
constexpr uintptr_t kFirstObjectId = 0x10000;
// Both counters only rise, so an object id could reach this range only after 0x1FFF0000 creations.
constexpr uintptr_t kFirstDcId = 0x20000000;
constexpr int kStockCount = 18;  // stock indexes 0..17

enum class ObjKind { kPen, kBrush, kFont, kBitmap, kRegion };

// One record serves all kinds. `kind` is set by MakeObject and tells which group of fields has
// meaning; the others keep their defaults.
struct GdiObject {
  ObjKind kind;
  bool stock = false;
  // Counts slots rather than DCs: a pen selected in a DC that was saved once is held by the
  // current and the saved attributes, so the count is 2.
  int selections = 0;  // DCs that hold it selected
  // Pen and solid brush
  int style = PS_SOLID;
  COLORREF color = 0;
  // Brush
  bool hollow = false;
  // When set, the brush ignores `color` and looks the system colour up at each paint.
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

// The part of a DC that SaveDC stacks and RestoreDC brings back. The four ids stand for counted
// selections, so a plain copy of this struct duplicates ids without raising any count.
struct DcAttrs {
  COLORREF text = 0x000000;
  COLORREF bk = 0xFFFFFF;
  int bk_mode = OPAQUE;
  int rop2 = R2_COPYPEN;
  UINT align = TA_LEFT | TA_TOP;
  // A logical point becomes a device point by adding viewport_org and subtracting window_org.
  // brush_org is already in device coordinates, and `current` is logical.
  POINT window_org, viewport_org, brush_org, current;
  uintptr_t pen = 0, brush = 0, font = 0, bitmap = 0;
  // No value means that the application sets no limit; an empty region is a limit that lets
  // nothing through.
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

// The maps own their entries through unique_ptr, so a GdiObject or DcState pointer survives a
// rehash and ends only when its entry is erased.
struct Tables {
  std::unordered_map<uintptr_t, std::unique_ptr<GdiObject>> objects;
  std::unordered_map<uintptr_t, std::unique_ptr<DcState>> dcs;
  uintptr_t next_object = kFirstObjectId;
  uintptr_t next_dc = kFirstDcId;
  uintptr_t stock[kStockCount] = {};
  uintptr_t stock_bitmap = 0;
  // From colour index to the one shared brush that GetSysColorBrush made for it.
  std::unordered_map<int, uintptr_t> sys_brushes;
};

uintptr_t AddObject(Tables& t, std::unique_ptr<GdiObject> obj) {
  const uintptr_t id = t.next_object++;
  t.objects.emplace(id, std::move(obj));
  return id;
}

std::unique_ptr<GdiObject> MakeObject(ObjKind kind) {
  auto o = std::make_unique<GdiObject>();
  o->kind = kind;
  return o;
}

// The stock mark makes DeleteObject report success without erasing the object.
uintptr_t AddStock(Tables& t, std::unique_ptr<GdiObject> obj) {
  obj->stock = true;
  return AddObject(t, std::move(obj));
}

// Takes the tables as a parameter because it runs inside the initialiser of T()'s static; calling
// T() from here would enter that initialisation again.
void CreateStockObjects(Tables& t) {
  const COLORREF brush_colors[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
  // Relies on the five brush constants running from 0 in the order of the colours above, since i
  // indexes both arrays.
  for (int i = WHITE_BRUSH; i <= BLACK_BRUSH; ++i) {
    auto b = MakeObject(ObjKind::kBrush);
    b->color = brush_colors[i];
    t.stock[i] = AddStock(t, std::move(b));
  }
  auto hollow = MakeObject(ObjKind::kBrush);
  hollow->hollow = true;
  t.stock[NULL_BRUSH] = AddStock(t, std::move(hollow));
  auto white_pen = MakeObject(ObjKind::kPen);
  white_pen->color = 0xFFFFFF;
  t.stock[WHITE_PEN] = AddStock(t, std::move(white_pen));
  // The defaults of GdiObject, solid style and colour 0, already describe the black pen.
  t.stock[BLACK_PEN] = AddStock(t, MakeObject(ObjKind::kPen));
  auto null_pen = MakeObject(ObjKind::kPen);
  null_pen->style = PS_NULL;
  t.stock[NULL_PEN] = AddStock(t, std::move(null_pen));
  // Every font maps to the one face; the stock fonts differ only in name.
  for (int which : {SYSTEM_FONT, DEFAULT_GUI_FONT}) {
    auto f = MakeObject(ObjKind::kFont);
    f->logfont.lfHeight = -kFontHeight;
    f->logfont.lfWeight = 400;
    const char16_t name[] = u"宋体";
    // std::end lies after the literal's terminating zero, so the zero is copied with the name.
    std::copy(std::begin(name), std::end(name), f->logfont.lfFaceName);
    t.stock[which] = AddStock(t, std::move(f));
  }
  // Other stock indexes (fixed fonts and the like) answer the system font.
  for (int i = 0; i < kStockCount; ++i) {
    // Must come after the slots above are filled: a 0 marks an index with no object of its own.
    // Several indexes then share one handle.
    if (t.stock[i] == 0) t.stock[i] = t.stock[SYSTEM_FONT];
  }
  auto bm = MakeObject(ObjKind::kBitmap);
  // The bitmap that each new memory DC starts with, so that its bitmap slot names a real object.
  bm->surface = CPixelSurface(1, 1, 0x000000);
  t.stock_bitmap = AddStock(t, std::move(bm));
}

// The tables are made on first use and never freed, so handles can still be looked up while static
// objects are destroyed at exit.
Tables& T() {
  static Tables* tables = [] {
    auto* t = new Tables;
    CreateStockObjects(*t);
    return t;
  }();
  return *tables;
}

// A handle of another kind answers null just like an unknown one, so callers need a single test
// and never read the wrong fields.
GdiObject* Obj(uintptr_t id, ObjKind kind) {
  auto& objs = T().objects;
  auto it = objs.find(id);
  if (it == objs.end() || it->second->kind != kind) return nullptr;
  return it->second.get();
}

GdiObject* AnyObj(uintptr_t id) {
  auto& objs = T().objects;
  auto it = objs.find(id);
  return it == objs.end() ? nullptr : it->second.get();
}

DcState* Dc(HDC dc) {
  auto& dcs = T().dcs;
  auto it = dcs.find(dc.value);
  return it == dcs.end() ? nullptr : it->second.get();
}

// Moves one counted selection. Id 0 and unknown ids are not found and count nothing, so the same
// function also empties a slot. Selecting the object already held lowers its count and raises it
// again, from 1 to 0 to 1, which is harmless because a count of 0 deletes nothing here.
void Select(uintptr_t* slot, uintptr_t id) {
  if (GdiObject* old = AnyObj(*slot)) --old->selections;
  *slot = id;
  if (GdiObject* now = AnyObj(id)) ++now->selections;
}

// The result already holds three counted selections, so it must end up in exactly one DC. The
// bitmap slot stays 0: a window DC draws into its target, and CreateCompatibleDC fills the slot
// itself.
DcAttrs FreshAttrs() {
  Tables& t = T();
  DcAttrs a;
  Select(&a.pen, t.stock[BLACK_PEN]);
  Select(&a.brush, t.stock[WHITE_BRUSH]);
  Select(&a.font, t.stock[SYSTEM_FONT]);
  return a;
}

// Has to run before a DcAttrs is dropped or overwritten; otherwise its objects keep their counts
// and DeleteObject refuses them from then on.
void ReleaseAttrs(DcAttrs* a) {
  Select(&a->pen, 0);
  Select(&a->brush, 0);
  Select(&a->font, 0);
  Select(&a->bitmap, 0);
}

HDC AddDc(std::unique_ptr<DcState> state) {
  Tables& t = T();
  const uintptr_t id = t.next_dc++;
  t.dcs.emplace(id, std::move(state));
  return HDC(id);
}

// Null for a window DC whose surface was detached, and for a memory DC without a bitmap.
CPixelSurface* SurfaceOfState(DcState* d) {
  if (d->kind == DcKind::kWindow) return d->target;
  GdiObject* bm = Obj(d->attrs.bitmap, ObjKind::kBitmap);
  return bm ? &bm->surface : nullptr;
}

// The region every drawing of the DC is limited to, in device coordinates.
CRegion EffectiveClip(DcState* d) {
  CRegion clip;
  if (d->kind == DcKind::kWindow) {
    clip = d->system_clip;
  } else if (CPixelSurface* s = SurfaceOfState(d)) {
    clip = CRegion(RECT{0, 0, s->Width(), s->Height()});
  }
  // The application's region can only narrow the result. It never opens up pixels outside the
  // system clip or the bitmap.
  if (d->attrs.app_clip) clip.Intersect(*d->attrs.app_clip);
  return clip;
}

// A DC ready to draw: the surface, the clip in surface pixels and the shift
// from logical coordinates to surface pixels.
struct Target {
  DcState* dc = nullptr;
  CPixelSurface* surface = nullptr;
  CClipList clip;
  int dx = 0, dy = 0;

  // Tests the surface and not the clip: with everything clipped away a target is still valid, so
  // drawing calls report success and paint nothing.
  explicit operator bool() const { return surface != nullptr; }
  PixelRect Rect(const RECT& r) const {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  }
};

Target Prepare(HDC hdc) {
  Target t;
  DcState* d = Dc(hdc);
  if (d == nullptr) return t;
  CPixelSurface* s = SurfaceOfState(d);
  if (s == nullptr) return t;
  t.dc = d;
  t.surface = s;
  // With viewport 0, window origin 10 and surface offset 100, dx is 90, so logical x 15 lands on
  // surface column 105.
  t.dx = d->attrs.viewport_org.x - d->attrs.window_org.x + d->offset.x;
  t.dy = d->attrs.viewport_org.y - d->attrs.window_org.y + d->offset.y;
  const PixelRect bounds = s->Bounds();
  const CRegion clip = EffectiveClip(d);
  // The clip is in device coordinates, so it takes the offset alone and not the logical origins.
  // Cutting it to the surface's bounds keeps the clip rectangles inside the pixels that exist;
  // empty pieces are left out.
  for (const RECT& r : clip.Rects()) {
    const PixelRect p = Intersect({r.left + d->offset.x, r.top + d->offset.y, r.right + d->offset.x,
                                   r.bottom + d->offset.y},
                                  bounds);
    if (!p.Empty()) t.clip.push_back(p);
  }
  return t;
}

// What a brush paints with; false for a hollow or unknown brush.
bool BrushPaint(const Target& t, uintptr_t brush, PixelPaint* paint) {
  // Small values are no table ids but a colour index plus one, so brush value 6 paints with system
  // colour 5.
  if (brush >= 1 && brush <= kColorIndexBrushLimit) {
    paint->solid = PixelFromColor(DrawingSysColor(static_cast<int>(brush) - 1));
    return true;
  }
  GdiObject* b = Obj(brush, ObjKind::kBrush);
  if (b == nullptr || b->hollow) return false;
  // The colour is read now rather than when the brush was made, so one brush follows later changes
  // of the system colours.
  if (b->sys_color >= 0) {
    paint->solid = PixelFromColor(DrawingSysColor(b->sys_color));
  } else if (!b->tile.empty()) {
    paint->tile = &b->tile;
    paint->tile_width = b->tile_width;
    paint->tile_height = b->tile_height;
    // The tile's top-left pixel lies on the brush origin, in device pixels.
    paint->origin_x = t.dc->attrs.brush_org.x + t.dc->offset.x;
    // The surface offset is added but not the window or viewport origin, so moving the logical
    // origins does not shift the pattern.
    paint->origin_y = t.dc->attrs.brush_org.y + t.dc->offset.y;
  } else {
    paint->solid = PixelFromColor(b->color);
  }
  return true;
}

// The pen's colour; false for the null pen.
bool PenColor(const Target& t, uint32_t* pixel) {
  GdiObject* p = Obj(t.dc->attrs.pen, ObjKind::kPen);
  if (p == nullptr || p->style == PS_NULL) return false;
  *pixel = PixelFromColor(p->color);
  return true;
}

int RegionAnswer(const CRegion& r) { return r.Kind(); }

// Gives a region in device coordinates from logical corners in either order. With viewport 0 and
// window origin 10, the x values 30 and 20 become 10 to 20. The surface offset stays out, because
// clip regions do not include it.
CRegion LogicalRect(DcState* d, int l, int t, int r, int b) {
  const int dx = d->attrs.viewport_org.x - d->attrs.window_org.x;
  const int dy = d->attrs.viewport_org.y - d->attrs.window_org.y;
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  return CRegion(RECT{l + dx, t + dy, r + dx, b + dy});
}

}  // namespace

// ---------------------------------------------------------------------------
// Objects

HGDIOBJ GetStockObject(int which) {
  if (which < 0 || which >= kStockCount) return HGDIOBJ();
  return HGDIOBJ(T().stock[which]);
}

HPEN CreatePen(int style, int /*width*/, COLORREF color) {
  auto p = MakeObject(ObjKind::kPen);
  // Every style but PS_NULL draws as a solid line, and the width is ignored.
  p->style = style == PS_NULL ? PS_NULL : PS_SOLID;
  // The mask drops the top byte, so stored colours hold the three colour bytes alone.
  p->color = color & 0xFFFFFF;
  return HPEN(AddObject(T(), std::move(p)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = MakeObject(ObjKind::kBrush);
  b->color = color & 0xFFFFFF;
  return HBRUSH(AddObject(T(), std::move(b)));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  GdiObject* bm = Obj(bitmap.value, ObjKind::kBitmap);
  if (bm == nullptr || bm->surface.Empty()) return HBRUSH();
  auto b = MakeObject(ObjKind::kBrush);
  // The brush gets its own pixels, so the bitmap may be drawn on or deleted afterwards without
  // changing the pattern.
  b->tile = bm->surface.Pixels();
  b->tile_width = bm->surface.Width();
  b->tile_height = bm->surface.Height();
  return HBRUSH(AddObject(T(), std::move(b)));
}

HBRUSH GetSysColorBrush(int color_index) {
  if (color_index < 0 || color_index >= COLOR_COUNT) return HBRUSH();
  Tables& t = T();
  auto it = t.sys_brushes.find(color_index);
  // Repeated calls answer the same handle, so callers may ask at each paint without adding
  // objects.
  if (it != t.sys_brushes.end()) return HBRUSH(it->second);
  auto b = MakeObject(ObjKind::kBrush);
  b->sys_color = color_index;
  // Made as a stock object because the handle is shared: one caller's DeleteObject must not take
  // it from the others.
  const uintptr_t id = AddStock(t, std::move(b));
  t.sys_brushes.emplace(color_index, id);
  return HBRUSH(id);
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (font == nullptr) return HFONT();
  auto f = MakeObject(ObjKind::kFont);
  f->logfont = *font;
  return HFONT(AddObject(T(), std::move(f)));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight,
                  DWORD italic, DWORD underline, DWORD strike_out, DWORD char_set,
                  DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, LPCWSTR face_name) {
  LOGFONTW lf;
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strike_out);
  lf.lfCharSet = static_cast<BYTE>(char_set);
  lf.lfOutPrecision = static_cast<BYTE>(out_precision);
  lf.lfClipPrecision = static_cast<BYTE>(clip_precision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
  // Copies at most 31 units, indexes 0 to 30, which leaves the last of the array's 32 places for
  // the ending zero. A longer name is cut.
  for (int i = 0; face_name != nullptr && face_name[i] != 0 && i < 31; ++i) {
    lf.lfFaceName[i] = face_name[i];
  }
  return CreateFontIndirectW(&lf);
}

HBITMAP CreateCompatibleBitmap(HDC /*dc*/, int width, int height) {
  if (width < 0 || height < 0) return HBITMAP();
  // A bitmap of a side 0 becomes the platform's 1 x 1 stand-in.
  if (width == 0 || height == 0) width = height = 1;
  // A refusal of absurd sizes keeps a bad argument from taking the memory.
  constexpr int64_t kMaxPixels = int64_t{1} << 26;
  // The product is taken in 64 bits, as two large sides would overflow an int. 8192 x 8192 is
  // exactly 2^26 and still passes.
  if (int64_t{width} * height > kMaxPixels) return HBITMAP();
  auto bm = MakeObject(ObjKind::kBitmap);
  bm->surface = CPixelSurface(width, height, 0x000000);
  return HBITMAP(AddObject(T(), std::move(bm)));
}

int SetDIBits(HDC /*dc*/, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
              const BITMAPINFO* info, UINT usage) {
  GdiObject* bm = Obj(bitmap.value, ObjKind::kBitmap);
  if (bm == nullptr || bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Only uncompressed 32-bit pixels are read, so a row has no padding and its stride is biWidth.
  // Anything else answers 0 lines.
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) return 0;
  // A positive height means that the first row in memory is the bottom one; a negative height
  // means top-down.
  const bool bottom_up = h.biHeight > 0;
  const int dib_height = bottom_up ? h.biHeight : -h.biHeight;
  const auto* pixels = static_cast<const uint32_t*>(bits);
  CPixelSurface& s = bm->surface;
  int written = 0;
  for (UINT i = 0; i < lines; ++i) {
    const int scan = static_cast<int>(start + i);  // counted from the DIB's first row
    if (scan >= dib_height) break;
    // In a bottom-up image 4 rows high, scan 1 is row 4 - 1 - 1 = 2 from the top; in a top-down
    // image it is row 1.
    const int dib_row_from_top = bottom_up ? dib_height - 1 - scan : scan;
    // Indexed by i and not by scan, because `bits` begins with the first line handed over,
    // whatever `start` is.
    const uint32_t* src = pixels + static_cast<size_t>(i) * h.biWidth;
    if (dib_row_from_top < s.Height()) {
      for (int x = 0; x < std::min<int>(h.biWidth, s.Width()); ++x) {
        s.SetPixel(x, dib_row_from_top, src[x]);
      }
    }
    // Lines that fall below the bitmap are counted too: the answer is the number of source lines
    // consumed, not of rows changed.
    ++written;
  }
  return written;
}

BOOL DeleteObject(HGDIOBJ object) {
  Tables& t = T();
  auto it = t.objects.find(object.value);
  if (it == t.objects.end()) return 0;
  // Deleting a stock object is reported as a success and changes nothing.
  if (it->second->stock) return 1;
  // A selected or saved object stays. The caller must first select another one in its place, or
  // delete the DC.
  if (it->second->selections > 0) return 0;
  t.objects.erase(it);
  return 1;
}

BOOL GetBitmapDimension(HBITMAP bitmap, SIZE* size) {
  GdiObject* bm = Obj(bitmap.value, ObjKind::kBitmap);
  if (bm == nullptr || size == nullptr) return 0;
  *size = SIZE{bm->surface.Width(), bm->surface.Height()};
  return 1;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto r = MakeObject(ObjKind::kRegion);
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  r->region = CRegion(RECT{left, top, right, bottom});
  return HRGN(AddObject(T(), std::move(r)));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (rect == nullptr) return HRGN();
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  GdiObject* d = Obj(dest.value, ObjKind::kRegion);
  GdiObject* ra = Obj(a.value, ObjKind::kRegion);
  // A copy needs no second operand, so `b` may be any handle then; `a` fills in for it to pass the
  // null test.
  GdiObject* rb = mode == RGN_COPY ? ra : Obj(b.value, ObjKind::kRegion);
  if (d == nullptr || ra == nullptr || rb == nullptr) return ERROR;
  // Built aside because `dest` may be the same region as `a` or `b`. A failed combination also
  // leaves `dest` as it was.
  CRegion out;
  const int kind = CRegion::Combine(&out, ra->region, rb->region, mode);
  if (kind == ERROR) return ERROR;
  d->region = std::move(out);
  return kind;
}

int GetRgnBox(HRGN region, RECT* box) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  if (r == nullptr || box == nullptr) return ERROR;
  *box = r->region.Box();
  return RegionAnswer(r->region);
}

int OffsetRgn(HRGN region, int dx, int dy) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  if (r == nullptr) return ERROR;
  r->region.Offset(dx, dy);
  return RegionAnswer(r->region);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  return r != nullptr && r->region.ContainsPoint(POINT{x, y}) ? 1 : 0;
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  return r != nullptr && rect != nullptr && r->region.IntersectsRect(*rect) ? 1 : 0;
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  if (r == nullptr) return 0;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  r->region.SetRect(RECT{left, top, right, bottom});
  return 1;
}

// Points at the live region in the table: later changes show through it, and DeleteObject ends its
// life.
const CRegion* RegionOf(HRGN region) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  return r ? &r->region : nullptr;
}

// ---------------------------------------------------------------------------
// Device contexts

HDC CreateSurfaceDC(HWND window, CPixelSurface* surface, POINT offset, const CRegion& system_clip) {
  auto d = std::make_unique<DcState>();
  d->kind = DcKind::kWindow;
  d->window = window;
  // The DC does not own the surface. Whoever destroys the surface has to call DetachSurfaceDCs
  // first, or this pointer dangles.
  d->target = surface;
  d->offset = offset;
  d->system_clip = system_clip;
  d->attrs = FreshAttrs();
  return AddDc(std::move(d));
}

// The DCs stay in the table without a surface. Prepare then gives an invalid target, while
// attributes can still be read and set until DeleteDC.
void DetachSurfaceDCs(const CPixelSurface* surface) {
  for (auto& [id, d] : T().dcs) {
    if (d->target == surface) d->target = nullptr;
  }
}

HWND WindowOfDC(HDC dc) {
  DcState* d = Dc(dc);
  return d != nullptr && d->kind == DcKind::kWindow ? d->window : HWND();
}

HDC CreateCompatibleDC(HDC /*dc*/) {
  auto d = std::make_unique<DcState>();
  d->kind = DcKind::kMemory;
  d->attrs = FreshAttrs();
  // Until a larger bitmap is selected, drawing is clipped to this single pixel.
  Select(&d->attrs.bitmap, T().stock_bitmap);
  return AddDc(std::move(d));
}

BOOL DeleteDC(HDC dc) {
  Tables& t = T();
  auto it = t.dcs.find(dc.value);
  if (it == t.dcs.end()) return 0;
  // Saved levels hold selections of their own, so they are released as well before the entry goes;
  // the objects can be deleted afterwards.
  for (DcAttrs& saved : it->second->saved) ReleaseAttrs(&saved);
  ReleaseAttrs(&it->second->attrs);
  t.dcs.erase(it);
  return 1;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DcState* d = Dc(dc);
  // Looked up without a kind, because the object's own kind decides which slot it goes into.
  GdiObject* o = AnyObj(object.value);
  if (d == nullptr || o == nullptr) return HGDIOBJ();
  uintptr_t* slot = nullptr;
  switch (o->kind) {
    case ObjKind::kPen: slot = &d->attrs.pen; break;
    case ObjKind::kBrush: slot = &d->attrs.brush; break;
    case ObjKind::kFont: slot = &d->attrs.font; break;
    case ObjKind::kBitmap:
      // Only memory DCs hold bitmaps, and a bitmap lives in one DC at a time.
      if (d->kind != DcKind::kMemory) return HGDIOBJ();
      // Selecting the DC's current bitmap again is allowed, and the stock bitmap is exempt because
      // all fresh memory DCs share it.
      if (d->attrs.bitmap != object.value && o->selections > 0 && !o->stock) return HGDIOBJ();
      slot = &d->attrs.bitmap;
      break;
    case ObjKind::kRegion: {
      // A region is no slot: it is copied as the clip, and the answer is the kind of the resulting
      // clip instead of a previous handle.
      const int kind = SelectClipRgn(dc, HRGN(object.value));
      return HGDIOBJ(static_cast<uintptr_t>(kind));
    }
  }
  const uintptr_t previous = *slot;
  Select(slot, object.value);
  // The caller keeps this handle to select the old object back before it deletes the new one.
  return HGDIOBJ(previous);
}

HGDIOBJ GetCurrentObject(HDC dc, UINT kind) {
  DcState* d = Dc(dc);
  if (d == nullptr) return HGDIOBJ();
  switch (kind) {
    case OBJ_PEN: return HGDIOBJ(d->attrs.pen);
    case OBJ_BRUSH: return HGDIOBJ(d->attrs.brush);
    case OBJ_FONT: return HGDIOBJ(d->attrs.font);
    case OBJ_BITMAP: return HGDIOBJ(d->attrs.bitmap);
    default: return HGDIOBJ();
  }
}

int SaveDC(HDC dc) {
  DcState* d = Dc(dc);
  if (d == nullptr) return 0;
  DcAttrs copy = d->attrs;
  // The copy holds its own selections, so objects stay alive while saved.
  copy.pen = copy.brush = copy.font = copy.bitmap = 0;
  // With the slots at 0, Select only raises counts. Had the copied ids stayed, each call would
  // lower and raise the same count, and the saved level would hold nothing.
  Select(&copy.pen, d->attrs.pen);
  Select(&copy.brush, d->attrs.brush);
  Select(&copy.font, d->attrs.font);
  Select(&copy.bitmap, d->attrs.bitmap);
  d->saved.push_back(std::move(copy));
  // The new depth doubles as the level's number for RestoreDC, so the first save answers 1.
  return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  DcState* d = Dc(dc);
  if (d == nullptr || d->saved.empty()) return 0;
  const int depth = static_cast<int>(d->saved.size());
  // A negative value counts from the newest level: at depth 3, -1 gives 3 + 1 - 1 = 3. A 0 stays 0
  // and is refused below.
  const int level = saved < 0 ? depth + 1 + saved : saved;
  if (level < 1 || level > depth) return 0;
  // Levels above the wanted one are discarded for good: restoring level 1 at depth 3 releases
  // levels 3 and 2.
  while (static_cast<int>(d->saved.size()) > level) {
    ReleaseAttrs(&d->saved.back());
    d->saved.pop_back();
  }
  // The current selections are given back first. The saved ones then move in with the counts they
  // already hold, so no Select is needed.
  ReleaseAttrs(&d->attrs);
  d->attrs = std::move(d->saved.back());
  d->saved.pop_back();
  return 1;
}

namespace {

// One attribute of a DC: set answers the previous value, get the current
// one; both answer `bad` for a bad DC, and set refuses values `valid`
// rejects.
template <class T>
T SetAttr(HDC dc, T DcAttrs::*field, T value, T bad, bool valid = true) {
  DcState* d = Dc(dc);
  if (d == nullptr || !valid) return bad;
  const T old = d->attrs.*field;
  d->attrs.*field = value;
  return old;
}

template <class T>
T GetAttr(HDC dc, T DcAttrs::*field, T bad) {
  DcState* d = Dc(dc);
  return d == nullptr ? bad : d->attrs.*field;
}

}  // namespace

// Stored colours are masked to 24 bits, so CLR_INVALID cannot be mistaken for a previous colour.
COLORREF SetTextColor(HDC dc, COLORREF color) {
  return SetAttr(dc, &DcAttrs::text, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetTextColor(HDC dc) { return GetAttr(dc, &DcAttrs::text, CLR_INVALID); }
COLORREF SetBkColor(HDC dc, COLORREF color) {
  return SetAttr(dc, &DcAttrs::bk, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetBkColor(HDC dc) { return GetAttr(dc, &DcAttrs::bk, CLR_INVALID); }
// An unknown mode leaves the old one in place and answers 0, which is neither of the two modes.
int SetBkMode(HDC dc, int mode) {
  return SetAttr(dc, &DcAttrs::bk_mode, mode, 0, mode == OPAQUE || mode == TRANSPARENT);
}
int GetBkMode(HDC dc) { return GetAttr(dc, &DcAttrs::bk_mode, 0); }
int SetROP2(HDC dc, int mode) {
  return SetAttr(dc, &DcAttrs::rop2, mode, 0, mode >= R2_BLACK && mode <= R2_WHITE);
}
int GetROP2(HDC dc) { return GetAttr(dc, &DcAttrs::rop2, 0); }
UINT SetTextAlign(HDC dc, UINT align) { return SetAttr(dc, &DcAttrs::align, align, 0xFFFFFFFFu); }
UINT GetTextAlign(HDC dc) { return GetAttr(dc, &DcAttrs::align, 0xFFFFFFFFu); }

namespace {
// Shared by the three origins and the current position. The old value is written out before the
// new one is stored.
BOOL SetPoint(HDC dc, POINT DcAttrs::*field, int x, int y, POINT* previous) {
  DcState* d = Dc(dc);
  if (d == nullptr) return 0;
  if (previous != nullptr) *previous = d->attrs.*field;
  d->attrs.*field = POINT{x, y};
  return 1;
}
BOOL GetPoint(HDC dc, POINT DcAttrs::*field, POINT* out) {
  DcState* d = Dc(dc);
  if (d == nullptr || out == nullptr) return 0;
  *out = d->attrs.*field;
  return 1;
}
}  // namespace

BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* previous) {
  return SetPoint(dc, &DcAttrs::window_org, x, y, previous);
}
BOOL GetWindowOrgEx(HDC dc, POINT* origin) { return GetPoint(dc, &DcAttrs::window_org, origin); }
// A larger window origin moves the drawing back: after dx = 10, the same logical x lands 10 pixels
// further left.
BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, POINT* previous) {
  DcState* d = Dc(dc);
  if (d == nullptr) return 0;
  return SetWindowOrgEx(dc, d->attrs.window_org.x + dx, d->attrs.window_org.y + dy, previous);
}
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous) {
  return SetPoint(dc, &DcAttrs::viewport_org, x, y, previous);
}
BOOL GetViewportOrgEx(HDC dc, POINT* origin) { return GetPoint(dc, &DcAttrs::viewport_org, origin); }
// Matters for pattern brushes alone, since solid colours have no origin.
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous) {
  return SetPoint(dc, &DcAttrs::brush_org, x, y, previous);
}
BOOL GetBrushOrgEx(HDC dc, POINT* origin) { return GetPoint(dc, &DcAttrs::brush_org, origin); }

BOOL LPtoDP(HDC dc, POINT* points, int count) {
  DcState* d = Dc(dc);
  if (d == nullptr || (points == nullptr && count > 0)) return 0;
  for (int i = 0; i < count; ++i) {
    // With viewport 5 and window origin 20, logical x 30 becomes device x 15; DPtoLP undoes this
    // exactly. The surface offset is left out, so device (0, 0) stays the DC's own corner.
    points[i].x += d->attrs.viewport_org.x - d->attrs.window_org.x;
    points[i].y += d->attrs.viewport_org.y - d->attrs.window_org.y;
  }
  return 1;
}

BOOL DPtoLP(HDC dc, POINT* points, int count) {
  DcState* d = Dc(dc);
  if (d == nullptr || (points == nullptr && count > 0)) return 0;
  for (int i = 0; i < count; ++i) {
    points[i].x -= d->attrs.viewport_org.x - d->attrs.window_org.x;
    points[i].y -= d->attrs.viewport_org.y - d->attrs.window_org.y;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Clipping

int SelectClipRgn(HDC dc, HRGN region) {
  DcState* d = Dc(dc);
  if (d == nullptr) return ERROR;
  // No region takes the application's limit away, leaving the system clip or the bitmap's bounds.
  if (!region) {
    d->attrs.app_clip.reset();
  } else {
    const CRegion* r = RegionOf(region);
    if (r == nullptr) return ERROR;
    // A copy, so the caller may change or delete its region afterwards. It is taken as device
    // coordinates, without the logical origins.
    d->attrs.app_clip = *r;
  }
  return RegionAnswer(EffectiveClip(d));
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  DcState* d = Dc(dc);
  if (d == nullptr) return ERROR;
  // Starts from the effective clip rather than app_clip, which may have no value yet and would
  // leave nothing to subtract from.
  CRegion clip = EffectiveClip(d);
  clip.Subtract(LogicalRect(d, left, top, right, bottom));
  d->attrs.app_clip = clip;
  return RegionAnswer(clip);
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  DcState* d = Dc(dc);
  if (d == nullptr) return ERROR;
  CRegion clip = EffectiveClip(d);
  // Repeated calls narrow the clip further. To widen it again, use SelectClipRgn or restore a
  // saved state.
  clip.Intersect(LogicalRect(d, left, top, right, bottom));
  d->attrs.app_clip = clip;
  return RegionAnswer(clip);
}

int GetClipBox(HDC dc, RECT* box) {
  DcState* d = Dc(dc);
  if (d == nullptr || box == nullptr) return ERROR;
  const CRegion clip = EffectiveClip(d);
  *box = clip.Box();
  if (!clip.IsEmpty()) {
    // Back to logical coordinates, the reverse of LPtoDP. An empty clip's box is handed out
    // unshifted.
    OffsetRect(box, d->attrs.window_org.x - d->attrs.viewport_org.x,
               d->attrs.window_org.y - d->attrs.viewport_org.y);
  }
  return RegionAnswer(clip);
}

BOOL RectVisible(HDC dc, const RECT* rect) {
  DcState* d = Dc(dc);
  if (d == nullptr || rect == nullptr) return 0;
  const CRegion r = LogicalRect(d, rect->left, rect->top, rect->right, rect->bottom);
  if (r.IsEmpty()) return 0;
  // Tested with the converted region's box, so corners given in reverse order work as well.
  return EffectiveClip(d).IntersectsRect(r.Box()) ? 1 : 0;
}

BOOL PtVisible(HDC dc, int x, int y) {
  DcState* d = Dc(dc);
  if (d == nullptr) return 0;
  POINT p{x, y};
  LPtoDP(dc, &p, 1);
  return EffectiveClip(d).ContainsPoint(p) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Primitives

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Target t = Prepare(dc);
  if (!t || rect == nullptr) return 0;
  PixelPaint paint;
  // A hollow or unknown brush answers 0 here, unlike PatBlt, which takes it as a success.
  if (!BrushPaint(t, brush.value, &paint)) return 0;
  // The fill copies its colour whatever mode SetROP2 chose.
  t.surface->FillRect(t.clip, t.Rect(*rect), paint, R2_COPYPEN);
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Target t = Prepare(dc);
  if (!t || rect == nullptr) return 0;
  PixelPaint paint;
  if (!BrushPaint(t, brush.value, &paint)) return 0;
  const RECT& r = *rect;
  if (IsRectEmpty(&r)) return 1;
  // The sides share the corner pixels. That is harmless because the fill is a plain copy.
  const RECT sides[4] = {{r.left, r.top, r.right, r.top + 1},
                         {r.left, r.bottom - 1, r.right, r.bottom},
                         {r.left, r.top, r.left + 1, r.bottom},
                         {r.right - 1, r.top, r.right, r.bottom}};
  for (const RECT& s : sides) t.surface->FillRect(t.clip, t.Rect(s), paint, R2_COPYPEN);
  return 1;
}

BOOL InvertRect(HDC dc, const RECT* rect) {
  Target t = Prepare(dc);
  if (!t || rect == nullptr) return 0;
  // R2_NOT flips the pixels already there and needs no colour; a second call with the same
  // rectangle and clip restores them.
  t.surface->FillRect(t.clip, t.Rect(*rect), PixelPaint{}, R2_NOT);
  return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  Target t = Prepare(dc);
  if (!t) return 0;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  uint32_t pen = 0;
  const bool has_pen = PenColor(t, &pen);
  PixelPaint paint;
  if (BrushPaint(t, t.dc->attrs.brush, &paint)) {
    // The pen covers the outermost pixels, so the fill stays one pixel inside: Rectangle(0, 0, 10,
    // 10) fills 1 to 8 and frames rows and columns 0 and 9. Without a pen the fill takes 0 to 9.
    const RECT inner = has_pen ? RECT{left + 1, top + 1, right - 1, bottom - 1}
                               : RECT{left, top, right, bottom};
    t.surface->FillRect(t.clip, t.Rect(inner), paint, t.dc->attrs.rop2);
  }
  if (has_pen && right > left && bottom > top) {
    // The vertical sides leave out the top and bottom rows, so the corners are not drawn again; in
    // an XOR mode a second pass would erase them.
    const RECT sides[4] = {{left, top, right, top + 1},
                           {left, bottom - 1, right, bottom},
                           {left, top + 1, left + 1, bottom - 1},
                           {right - 1, top + 1, right, bottom - 1}};
    for (const RECT& s : sides) t.surface->FillRect(t.clip, t.Rect(s), PixelPaint{pen}, t.dc->attrs.rop2);
  }
  return 1;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  return SetPoint(dc, &DcAttrs::current, x, y, previous);
}

BOOL LineTo(HDC dc, int x, int y) {
  Target t = Prepare(dc);
  // Looked up besides the target because the current position moves even when the DC has no
  // surface or its pen draws nothing.
  DcState* d = Dc(dc);
  if (d == nullptr) return 0;
  const POINT from = d->attrs.current;
  d->attrs.current = POINT{x, y};
  if (!t) return 1;
  uint32_t pen = 0;
  if (PenColor(t, &pen)) {
    t.surface->Line(t.clip, from.x + t.dx, from.y + t.dy, x + t.dx, y + t.dy, pen, d->attrs.rop2);
  }
  return 1;
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
  // Unlike LineTo, this neither reads nor moves the current position.
  Target t = Prepare(dc);
  if (!t || points == nullptr || count < 2) return 0;
  uint32_t pen = 0;
  if (!PenColor(t, &pen)) return 1;
  for (int i = 1; i < count; ++i) {
    t.surface->Line(t.clip, points[i - 1].x + t.dx, points[i - 1].y + t.dy, points[i].x + t.dx,
                    points[i].y + t.dy, pen, t.dc->attrs.rop2);
  }
  return 1;
}

BOOL PolyPolyline(HDC dc, const POINT* points, const DWORD* counts, DWORD polylines) {
  if (points == nullptr || counts == nullptr) return 0;
  // All counts are checked before anything is drawn, so a bad one leaves the surface untouched.
  for (DWORD i = 0; i < polylines; ++i) {
    if (counts[i] < 2) return 0;
  }
  size_t at = 0;
  for (DWORD i = 0; i < polylines; ++i) {
    if (!Polyline(dc, points + at, static_cast<int>(counts[i]))) return 0;
    // The points of all lines lie one after another: with counts 3 and 2 the second line starts at
    // point 3.
    at += counts[i];
  }
  return 1;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  Target t = Prepare(dc);
  if (!t) return CLR_INVALID;
  const int px = x + t.dx, py = y + t.dy;
  // A clipped pixel is reported as CLR_INVALID, so the caller can tell that nothing was written.
  if (!ClipContains(t.clip, px, py)) return CLR_INVALID;
  t.surface->SetPixel(px, py, PixelFromColor(color));
  return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  Target t = Prepare(dc);
  if (!t) return CLR_INVALID;
  const int px = x + t.dx, py = y + t.dy;
  // Reading obeys the clip as well, so a pixel hidden by a clip region answers CLR_INVALID
  // although the surface has it.
  if (!ClipContains(t.clip, px, py)) return CLR_INVALID;
  return ColorFromPixel(t.surface->Pixel(px, py));
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  Target t = Prepare(dc);
  if (!t) return 0;
  PixelPaint paint;
  const bool needs_brush = rop == PATCOPY || rop == PATINVERT;
  // Painting with a hollow brush succeeds and changes nothing. Operations that use no brush skip
  // the lookup and keep the default paint.
  if (needs_brush && !BrushPaint(t, t.dc->attrs.brush, &paint)) return 1;
  RECT r{x, y, x + width, y + height};
  // A negative size extends to the other side: x 10 with width -4 covers 6 to 10.
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  return t.surface->PatternBlit(t.clip, t.Rect(r), paint, rop) ? 1 : 0;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop) {
  Target t = Prepare(dest);
  if (!t) return 0;
  // These operations read no source, so `src` may be an invalid handle for them.
  if (rop == PATCOPY || rop == PATINVERT || rop == DSTINVERT || rop == BLACKNESS ||
      rop == WHITENESS) {
    return PatBlt(dest, x, y, width, height, rop);
  }
  // The source coordinates go through the source DC's own origins. Its clip is not applied to the
  // pixels read.
  Target s = Prepare(src);
  if (!s) return 0;
  return t.surface->Blit(t.clip, x + t.dx, y + t.dy, width, height, *s.surface, src_x + s.dx,
                         src_y + s.dy, rop)
             ? 1
             : 0;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  Target t = Prepare(dc);
  if (!t || rect == nullptr) return 0;
  const RECT r = *rect;
  if (IsRectEmpty(&r)) return 1;
  // Every other pixel of the frame, XORed with the text or the background
  // colour; each frame pixel is touched exactly once, so a second call
  // restores the surface.
  const uint32_t ink[2] = {PixelFromColor(t.dc->attrs.text), PixelFromColor(t.dc->attrs.bk)};
  // The colour follows the parity of the logical position: (0, 0) takes the text colour, (1, 0)
  // the background, (1, 1) the text colour again.
  auto dot = [&](int lx, int ly) {
    const int px = lx + t.dx, py = ly + t.dy;
    t.surface->Point(t.clip, px, py, ink[(lx + ly) & 1], R2_XORPEN);
  };
  for (int x = r.left; x < r.right; ++x) {
    dot(x, r.top);
    // In a frame one pixel high the bottom row is the top row, and a second XOR would undo the
    // first. The test for the right column below guards a one-pixel width alike.
    if (r.bottom - 1 > r.top) dot(x, r.bottom - 1);
  }
  for (int y = r.top + 1; y < r.bottom - 1; ++y) {
    dot(r.left, y);
    if (r.right - 1 > r.left) dot(r.right - 1, y);
  }
  return 1;
}

BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags) {
  Target t = Prepare(dc);
  if (!t || rect == nullptr) return 0;
  RECT r = *rect;
  // One ring for the outer and one for the inner border: top-left colour,
  // bottom-right colour.
  struct Ring {
    UINT raised, sunken;
    int raised_tl, raised_br, sunken_tl, sunken_br;
  };
  const Ring rings[2] = {
      {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_3DSHADOW,
       COLOR_3DHIGHLIGHT},
      {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_3DHIGHLIGHT, COLOR_3DSHADOW, COLOR_3DDKSHADOW,
       COLOR_3DLIGHT},
  };
  // The outer ring comes first, because the sides it is drawn on shrink `r` and so put the inner
  // ring just inside.
  for (const Ring& ring : rings) {
    int tl = -1, br = -1;
    // If both bits of a ring are given, raised wins. A ring with neither is skipped and takes no
    // space.
    if (edge & ring.raised) {
      tl = ring.raised_tl;
      br = ring.raised_br;
    } else if (edge & ring.sunken) {
      tl = ring.sunken_tl;
      br = ring.sunken_br;
    } else {
      continue;
    }
    if (IsRectEmpty(&r)) break;
    const PixelPaint tl_paint{PixelFromColor(DrawingSysColor(tl))};
    const PixelPaint br_paint{PixelFromColor(DrawingSysColor(br))};
    if (flags & BF_BOTTOM) {
      t.surface->FillRect(t.clip, t.Rect({r.left, r.bottom - 1, r.right, r.bottom}), br_paint);
    }
    if (flags & BF_RIGHT) {
      t.surface->FillRect(t.clip, t.Rect({r.right - 1, r.top, r.right, r.bottom}), br_paint);
    }
    if (flags & BF_TOP) {
      // The top stops one pixel before the right end and the left side one before the bottom, so
      // those corners keep the bottom-right colour.
      t.surface->FillRect(t.clip, t.Rect({r.left, r.top, r.right - 1, r.top + 1}), tl_paint);
    }
    if (flags & BF_LEFT) {
      t.surface->FillRect(t.clip, t.Rect({r.left, r.top, r.left + 1, r.bottom - 1}), tl_paint);
    }
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  }
  // Hands back the space inside the border: two rings on all four sides turn {0, 0, 20, 20} into
  // {2, 2, 18, 18}.
  if (flags & BF_ADJUST) *rect = r;
  return 1;
}

long DrawThemeBackground(HTHEME theme, HDC dc, int part, int /*state*/, const RECT* rect,
                         const RECT* clip) {
  constexpr long kInvalidArg = static_cast<long>(0x80070057);
  if (!theme || rect == nullptr || part != HP_HEADERITEM) return kInvalidArg;
  // The clip set below belongs to this call, so it is wrapped in a saved level that RestoreDC
  // removes again.
  const int saved = SaveDC(dc);
  if (saved == 0) return kInvalidArg;
  if (clip != nullptr) IntersectClipRect(dc, clip->left, clip->top, clip->right, clip->bottom);
  // The simple themed look: a window-coloured item with a light bottom
  // band, distinct from the button-face fill of the unthemed path.
  const RECT r = *rect;
  FillRect(dc, &r, ColorIndexBrush(COLOR_WINDOW));
  // The max keeps the band inside an item lower than 3 pixels: with top 0 and bottom 2 it starts
  // at 0, not at -1.
  const RECT band{r.left, std::max(r.top, r.bottom - 3), r.right, r.bottom};
  FillRect(dc, &band, ColorIndexBrush(COLOR_3DLIGHT));
  RestoreDC(dc, saved);
  return 0;
}

// System colours are asked for on the window thread alone; a drawing call from another thread gets
// 0, which is black.
COLORREF DrawingSysColor(int index) { return IsWindowThread() ? GetSysColor(index) : 0; }

// ---------------------------------------------------------------------------
// Text support

DecodedText DecodeUtf16(const char16_t* text, size_t count) {
  // The two lists run in parallel: units[i] is the number of UTF-16 units that chars[i] came from,
  // and they add up to `count`.
  DecodedText out;
  out.chars.reserve(count);
  out.units.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A surrogate pair becomes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      out.chars.push_back(0x10000 + ((char32_t{u} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      out.units.push_back(2);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner, including a high one at the very end, becomes the
      // replacement character and still accounts for its one unit.
      out.chars.push_back(0xFFFD);
      out.units.push_back(1);
    } else {
      out.chars.push_back(u);
      out.units.push_back(1);
    }
  }
  return out;
}

// The text must not be null and must end in a zero unit, as there is no other bound.
size_t Utf16Length(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

CFontFace* FaceOfDC(HDC dc) {
  DcState* d = Dc(dc);
  if (d == nullptr) return nullptr;
  GdiObject* f = Obj(d->attrs.font, ObjKind::kFont);
  // The font's height is passed on without its sign, but FontFaceFor gives the same face for any
  // height.
  const int height = f ? std::abs(f->logfont.lfHeight) : kFontHeight;
  // Faces live for the process (FontFaceFor keeps them), so the raw
  // pointer stays valid.
  return FontFaceFor(height).get();
}

// Adds plain advances without kerning, just as DrawCharsAt moves its pen when it gets no advances,
// so measured and drawn widths agree.
int CharsWidth(CFontFace* face, const std::u32string& chars) {
  int w = 0;
  for (char32_t c : chars) w += face->Glyph(c).advance;
  return w;
}

bool DrawCharsAt(HDC dc, int x, int y, const std::u32string& chars, const int* advances,
                 bool opaque, const RECT* clip) {
  Target t = Prepare(dc);
  CFontFace* face = FaceOfDC(dc);
  // A DC without a surface counts as drawn; only an unknown DC answers false.
  if (!t || face == nullptr) return Dc(dc) != nullptr;
  CClipList limit = t.clip;
  // `clip` is logical and is converted like the text. It limits the background as well as the ink.
  if (clip != nullptr) limit = ClipToRect(limit, t.Rect(*clip));
  int width = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    width += advances ? advances[i] : face->Glyph(chars[i]).advance;
  }
  // The whole background goes down before the first glyph, so ink reaching into a neighbour's cell
  // is not painted over.
  if (opaque) {
    t.surface->FillRect(limit, t.Rect({x, y, x + width, y + face->Height()}),
                        PixelPaint{PixelFromColor(t.dc->attrs.bk)});
  }
  const uint32_t ink = PixelFromColor(t.dc->attrs.text);
  // With y 20, an ascent of 10 and dy 5 the baseline is row 35, and a glyph with top 9 starts at
  // row 26.
  const int baseline = y + face->Ascent() + t.dy;
  int pen = x + t.dx;
  for (size_t i = 0; i < chars.size(); ++i) {
    const GlyphBitmap& g = face->Glyph(chars[i]);
    // A glyph without pixels draws nothing, but the pen still moves by its advance below.
    if (!g.bits.empty()) {
      t.surface->MonoBitmap(limit, pen + g.left, baseline - g.top, g.bits.data(), g.width,
                            g.height, g.pitch, ink);
    }
    pen += advances ? advances[i] : g.advance;
  }
  return true;
}

// A detached window DC fills the offset and yet answers null, so the surface must be tested before
// use.
CPixelSurface* SurfaceOf(HDC dc, POINT* device_offset) {
  DcState* d = Dc(dc);
  if (d == nullptr) return nullptr;
  if (device_offset != nullptr) *device_offset = d->offset;
  return SurfaceOfState(d);
}

// Stock objects and the shared system colour brushes are left out, so the count falls back to its
// earlier value once a caller has deleted all it created.
int LiveGdiObjectCount() {
  int n = 0;
  for (auto& [id, o] : T().objects) {
    if (!o->stock) ++n;
  }
  return n;
}

// Includes DCs whose surface was detached, since they stay in the table until DeleteDC.
int LiveDcCount() { return static_cast<int>(T().dcs.size()); }

}  // namespace vorn::win
