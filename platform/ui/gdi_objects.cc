// GDI objects: the table of pens, brushes, fonts, bitmaps and regions
// behind their handles, and the stock objects.

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ui/font_face.h"
#include "platform/ui/gdi.h"
#include "platform/ui/gdi_internal.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"

namespace vorn::win {
namespace gdi {

namespace {

// Object ids start well above the colour-index brush values and are never
// reused.
constexpr uintptr_t kFirstObjectId = 0x10000;
// Bounds both the stock array and the check in GetStockObject. Raising it adds slots that
// CreateStockObjects fills with the system font unless it makes an object for them.
constexpr int kStockCount = 18;  // stock indexes 0..17

// Owns the objects and hands out their ids. Each object sits behind a unique_ptr, so a GdiObject
// pointer from Obj or AnyObj survives growth of the map and ends only when DeleteObject erases its
// entry. The id counter only goes up, which is why a stale handle finds nothing instead of a newer
// object.
struct ObjectTable {
  std::unordered_map<uintptr_t, std::unique_ptr<GdiObject>> objects;
  uintptr_t next_object = kFirstObjectId;
  uintptr_t stock[kStockCount] = {};
  uintptr_t stock_bitmap = 0;
  // Colour index to brush id, filled on demand by GetSysColorBrush. The ids cannot go stale,
  // because these brushes are marked stock and DeleteObject keeps them.
  std::unordered_map<int, uintptr_t> sys_brushes;
};

uintptr_t AddObject(ObjectTable& t, std::unique_ptr<GdiObject> obj) {
  const uintptr_t id = t.next_object++;
  t.objects.emplace(id, std::move(obj));
  return id;
}

std::unique_ptr<GdiObject> MakeObject(ObjKind kind) {
  auto o = std::make_unique<GdiObject>();
  o->kind = kind;
  return o;
}

// Sets the flag that makes DeleteObject keep the object and LiveGdiObjectCount leave it out.
uintptr_t AddStock(ObjectTable& t, std::unique_ptr<GdiObject> obj) {
  obj->stock = true;
  return AddObject(t, std::move(obj));
}

// Takes the table as a parameter because it runs inside the initialiser of T(); calling T() from
// here would re-enter a static that is still being built. Slots left at 0 count as unfilled, which
// works because real ids start at kFirstObjectId.
void CreateStockObjects(ObjectTable& t) {
  const COLORREF brush_colors[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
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
  // A new object's defaults are already a solid style and colour 0, so the black pen needs no
  // further setup.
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
    // The range covers the whole array, so the terminator is copied together with the two
    // characters.
    std::copy(std::begin(name), std::end(name), f->logfont.lfFaceName);
    t.stock[which] = AddStock(t, std::move(f));
  }
  // Other stock indexes (fixed fonts and the like) answer the system font.
  for (int i = 0; i < kStockCount; ++i) {
    // Must come after the named objects are made: it fills just the empty slots, and it needs the
    // system font's id to be there.
    if (t.stock[i] == 0) t.stock[i] = t.stock[SYSTEM_FONT];
  }
  auto bm = MakeObject(ObjKind::kBitmap);
  // One shared 1 x 1 black bitmap, kept outside the stock array, so GetStockObject cannot return
  // it; StockBitmapId does.
  bm->surface = CPixelSurface(1, 1, 0x000000);
  t.stock_bitmap = AddStock(t, std::move(bm));
}

// Builds the table and the stock objects on first use. The table is allocated and not freed, so
// handles still resolve while other static objects are being destroyed at exit.
ObjectTable& T() {
  static ObjectTable* tables = [] {
    auto* t = new ObjectTable;
    CreateStockObjects(*t);
    return t;
  }();
  return *tables;
}

}  // namespace

// The kind check makes a handle of the wrong type fail just like a deleted one, so callers need a
// single null test. The table keeps ownership; don't hold the pointer across a DeleteObject of the
// same id.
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

uintptr_t StockBitmapId() { return T().stock_bitmap; }

}  // namespace gdi

using namespace gdi;

// ---------------------------------------------------------------------------
// Objects

HGDIOBJ GetStockObject(int which) {
  if (which < 0 || which >= kStockCount) return HGDIOBJ();
  return HGDIOBJ(T().stock[which]);
}

// The width is ignored, and any style but PS_NULL becomes solid, so a dashed pen draws an unbroken
// line. The mask drops the top byte of the colour and keeps the three colour channels.
HPEN CreatePen(int style, int /*width*/, COLORREF color) {
  auto p = MakeObject(ObjKind::kPen);
  p->style = style == PS_NULL ? PS_NULL : PS_SOLID;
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
  // A tile without pixels could not be repeated, and an empty tile is also how BrushPaint
  // recognises a solid brush, so an empty bitmap is refused.
  if (bm == nullptr || bm->surface.Empty()) return HBRUSH();
  auto b = MakeObject(ObjKind::kBrush);
  b->tile = bm->surface.Pixels();
  b->tile_width = bm->surface.Width();
  b->tile_height = bm->surface.Height();
  return HBRUSH(AddObject(T(), std::move(b)));
}

// Makes one brush per colour index and returns the same handle on later calls. The brush stores
// the index, not the colour, so BrushPaint looks the colour up at each draw and a changed system
// colour shows without a new brush.
HBRUSH GetSysColorBrush(int color_index) {
  if (color_index < 0 || color_index >= COLOR_COUNT) return HBRUSH();
  ObjectTable& t = T();
  auto it = t.sys_brushes.find(color_index);
  if (it != t.sys_brushes.end()) return HBRUSH(it->second);
  auto b = MakeObject(ObjKind::kBrush);
  b->sys_color = color_index;
  const uintptr_t id = AddStock(t, std::move(b));
  t.sys_brushes.emplace(color_index, id);
  return HBRUSH(id);
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (font == nullptr) return HFONT();
  auto f = MakeObject(ObjKind::kFont);
  // The description is copied whole, so the caller's structure may go away after the call.
  f->logfont = *font;
  return HFONT(AddObject(T(), std::move(f)));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCWSTR face_name) {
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
  // Stops after 31 characters. The array has 32 and starts zeroed, so a longer name is cut but
  // still ends in a terminator.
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
  // The product is taken in 64 bits: 65536 x 65536 would overflow an int and could slip past the
  // limit. The limit is 67,108,864 pixels, so 8192 x 8192 is just accepted.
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
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0)
    return 0;
  const bool bottom_up = h.biHeight > 0;
  const int dib_height = bottom_up ? h.biHeight : -h.biHeight;
  const auto* pixels = static_cast<const uint32_t*>(bits);
  CPixelSurface& s = bm->surface;
  int written = 0;
  for (UINT i = 0; i < lines; ++i) {
    const int scan = static_cast<int>(start + i);  // counted from the DIB's first row
    if (scan >= dib_height) break;
    const int dib_row_from_top = bottom_up ? dib_height - 1 - scan : scan;
    // The buffer starts with the first row to be copied, not with scan 0 of the DIB, so the source
    // is indexed by i and not by scan. Rows of 32-bit pixels need no padding.
    const uint32_t* src = pixels + static_cast<size_t>(i) * h.biWidth;
    if (dib_row_from_top < s.Height()) {
      for (int x = 0; x < std::min<int>(h.biWidth, s.Width()); ++x) {
        s.SetPixel(x, dib_row_from_top, src[x]);
      }
    }
    // Rows that fall below the bitmap's last row are skipped but still counted, so the answer is
    // the number of scan lines consumed.
    ++written;
  }
  return written;
}

// The stock test comes before the selection test, so deleting a stock object reports success even
// while a DC holds it. For other objects the count kept by Select decides; the caller must select
// something else first.
BOOL DeleteObject(HGDIOBJ object) {
  ObjectTable& t = T();
  auto it = t.objects.find(object.value);
  if (it == t.objects.end()) return 0;
  if (it->second->stock) return 1;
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

// Corners may come in any order: (10, 5, 2, 1) gives the same region as (2, 1, 10, 5).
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

// The destination must be an existing region, whose contents are replaced. RGN_COPY reads only the
// first source, so b may then be a null handle.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  GdiObject* d = Obj(dest.value, ObjKind::kRegion);
  GdiObject* ra = Obj(a.value, ObjKind::kRegion);
  GdiObject* rb = mode == RGN_COPY ? ra : Obj(b.value, ObjKind::kRegion);
  if (d == nullptr || ra == nullptr || rb == nullptr) return ERROR;
  // Combining into a local lets dest be the same region as a or b, and leaves dest unchanged when
  // the combination fails.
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
  return r->region.Kind();
}

int OffsetRgn(HRGN region, int dx, int dy) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  if (r == nullptr) return ERROR;
  r->region.Offset(dx, dy);
  return r->region.Kind();
}

BOOL PtInRegion(HRGN region, int x, int y) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  return r != nullptr && r->region.ContainsPoint(POINT{x, y}) ? 1 : 0;
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  return r != nullptr && rect != nullptr && r->region.IntersectsRect(*rect) ? 1 : 0;
}

// Replaces the shape behind an existing handle, so holders of the handle see the new rectangle.
// Corners are put in order as in CreateRectRgn.
BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  if (r == nullptr) return 0;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  r->region.SetRect(RECT{left, top, right, bottom});
  return 1;
}

// Points into the object table: later calls that change the region show through it, and deleting
// the region ends it.
const CRegion* RegionOf(HRGN region) {
  GdiObject* r = Obj(region.value, ObjKind::kRegion);
  return r ? &r->region : nullptr;
}

COLORREF DrawingSysColor(int index) { return IsWindowThread() ? GetSysColor(index) : 0; }

// Stock objects are left out, and with them the cached system colour brushes, so a first use of
// GetSysColorBrush does not look like a leak.
int LiveGdiObjectCount() {
  int n = 0;
  for (auto& [id, o] : T().objects) {
    if (!o->stock) ++n;
  }
  return n;
}

}  // namespace vorn::win
