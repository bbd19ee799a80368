// Device contexts: memory and window DCs, their attributes, origins,
// saved states and clip regions.

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/gdi_internal.h"

namespace vorn::win {
namespace gdi {

namespace {

// DC ids come from their own counter, far from the object ids, and are
// never reused.
constexpr uintptr_t kFirstDcId = 0x20000000;

// Owns the state of the live DCs. A handle is only a key into the map, so a deleted DC is simply
// not found; a DcState pointer holds until DeleteDC erases its entry.
struct DcTable {
  std::unordered_map<uintptr_t, std::unique_ptr<DcState>> dcs;
  uintptr_t next_dc = kFirstDcId;
};

// Allocated on first use and never freed, so the table can still be used while static objects are
// being destroyed.
DcTable& Dcs() {
  static auto* table = new DcTable;
  return *table;
}

}  // namespace

// Null for a handle that is unknown or already deleted; the public functions turn that into their
// own failure value.
DcState* Dc(HDC dc) {
  auto& dcs = Dcs().dcs;
  auto it = dcs.find(dc.value);
  return it == dcs.end() ? nullptr : it->second.get();
}

// Points a slot at another object and keeps both selection counts right. Whatever the slot held
// loses a count, so a slot that was merely copied must be zeroed first, as SaveDC does.
// Reselecting the same object drops and regains one count, which leaves it unchanged.
void Select(uintptr_t* slot, uintptr_t id) {
  if (GdiObject* old = AnyObj(*slot)) --old->selections;
  *slot = id;
  if (GdiObject* now = AnyObj(id)) ++now->selections;
}

namespace {

// The counts taken here travel with the returned value: it must end up in exactly one DC, and
// ReleaseAttrs gives them back. The bitmap slot is left alone, since only memory DCs fill it.
DcAttrs FreshAttrs() {
  DcAttrs a;
  Select(&a.pen, GetStockObject(BLACK_PEN).value);
  Select(&a.brush, GetStockObject(WHITE_BRUSH).value);
  Select(&a.font, GetStockObject(SYSTEM_FONT).value);
  return a;
}

// Must run on a set of attributes before it is overwritten or destroyed; otherwise its objects
// keep a selection that no DC holds any more.
void ReleaseAttrs(DcAttrs* a) {
  Select(&a->pen, 0);
  Select(&a->brush, 0);
  Select(&a->font, 0);
  Select(&a->bitmap, 0);
}

HDC AddDc(std::unique_ptr<DcState> state) {
  DcTable& t = Dcs();
  const uintptr_t id = t.next_dc++;
  t.dcs.emplace(id, std::move(state));
  return HDC(id);
}

}  // namespace

// A memory DC draws into whatever bitmap is selected at the moment, so the answer changes with
// SelectObject. For a window DC it is null once DetachSurfaceDCs has cut the link.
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
  // No application clip means no further limit, which differs from an empty one that hides
  // everything.
  if (d->attrs.app_clip) clip.Intersect(*d->attrs.app_clip);
  return clip;
}

// Gathers what a drawing call needs: the surface, the shift from logical coordinates to surface
// pixels, and the clip in surface pixels. With viewport origin 10, window origin 4 and offset 20,
// dx is 26, so logical x 5 lands on pixel 31. An unknown DC, or one without a surface, gives a
// default Target.
Target Prepare(HDC hdc) {
  Target t;
  DcState* d = Dc(hdc);
  if (d == nullptr) return t;
  CPixelSurface* s = SurfaceOfState(d);
  if (s == nullptr) return t;
  t.dc = d;
  t.surface = s;
  t.dx = d->attrs.viewport_org.x - d->attrs.window_org.x + d->offset.x;
  t.dy = d->attrs.viewport_org.y - d->attrs.window_org.y + d->offset.y;
  const PixelRect bounds = s->Bounds();
  const CRegion clip = EffectiveClip(d);
  // Clip regions are kept in device coordinates, without the DC's offset. Adding it gives surface
  // pixels, and cutting to the bounds keeps each rectangle inside the surface even where the
  // system clip reaches past it.
  for (const RECT& r : clip.Rects()) {
    const PixelRect p = Intersect(
        {r.left + d->offset.x, r.top + d->offset.y, r.right + d->offset.x, r.bottom + d->offset.y},
        bounds);
    if (!p.Empty()) t.clip.push_back(p);
  }
  return t;
}

// What a brush paints with; false for a hollow or unknown brush.
}  // namespace gdi

using namespace gdi;

namespace {

int RegionAnswer(const CRegion& r) { return r.Kind(); }

// Turns a logical rectangle into a device region, accepting its corners in either order. With
// window origin x 10 and viewport origin 0, left 30 and right 20 are swapped and become 10 to 20.
CRegion LogicalRect(DcState* d, int l, int t, int r, int b) {
  const int dx = d->attrs.viewport_org.x - d->attrs.window_org.x;
  const int dy = d->attrs.viewport_org.y - d->attrs.window_org.y;
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  return CRegion(RECT{l + dx, t + dy, r + dx, b + dy});
}

}  // namespace

// ---------------------------------------------------------------------------
// Device contexts

HDC CreateSurfaceDC(HWND window, CPixelSurface* surface, POINT offset, const CRegion& system_clip) {
  // The DC borrows the surface and does not own it: whoever destroys the surface has to call
  // DetachSurfaceDCs first, or the DC is left with a dangling pointer.
  auto d = std::make_unique<DcState>();
  d->kind = DcKind::kWindow;
  d->window = window;
  d->target = surface;
  d->offset = offset;
  d->system_clip = system_clip;
  d->attrs = FreshAttrs();
  return AddDc(std::move(d));
}

// The DCs themselves live on and keep their attributes, but Prepare finds no surface for them any
// more. Their handles still have to be deleted.
void DetachSurfaceDCs(const CPixelSurface* surface) {
  for (auto& [id, d] : Dcs().dcs) {
    if (d->target == surface) d->target = nullptr;
  }
}

HWND WindowOfDC(HDC dc) {
  DcState* d = Dc(dc);
  return d != nullptr && d->kind == DcKind::kWindow ? d->window : HWND();
}

// The argument is ignored, so the result does not depend on it. The stock bitmap gives the DC a
// surface until the caller selects its own.
HDC CreateCompatibleDC(HDC /*dc*/) {
  auto d = std::make_unique<DcState>();
  d->kind = DcKind::kMemory;
  d->attrs = FreshAttrs();
  Select(&d->attrs.bitmap, StockBitmapId());
  return AddDc(std::move(d));
}

BOOL DeleteDC(HDC dc) {
  DcTable& t = Dcs();
  auto it = t.dcs.find(dc.value);
  if (it == t.dcs.end()) return 0;
  // Each saved level holds its own selections beside the current ones, so all of them are given
  // back before the entry goes. A bitmap left with a stray count would be refused by SelectObject
  // from then on.
  for (DcAttrs& saved : it->second->saved) ReleaseAttrs(&saved);
  ReleaseAttrs(&it->second->attrs);
  t.dcs.erase(it);
  return 1;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DcState* d = Dc(dc);
  GdiObject* o = AnyObj(object.value);
  if (d == nullptr || o == nullptr) return HGDIOBJ();
  uintptr_t* slot = nullptr;
  switch (o->kind) {
    case ObjKind::kPen:
      slot = &d->attrs.pen;
      break;
    case ObjKind::kBrush:
      slot = &d->attrs.brush;
      break;
    case ObjKind::kFont:
      slot = &d->attrs.font;
      break;
    case ObjKind::kBitmap:
      // Only memory DCs hold bitmaps, and a bitmap lives in one DC at a time.
      if (d->kind != DcKind::kMemory) return HGDIOBJ();
      // Selecting the bitmap that is already current is allowed, and stock bitmaps are exempt
      // because every new memory DC starts with the same one.
      if (d->attrs.bitmap != object.value && o->selections > 0 && !o->stock) return HGDIOBJ();
      slot = &d->attrs.bitmap;
      break;
    // A region is copied into the clip and not held, so it takes no selection count, and the
    // answer is the kind of the resulting clip in place of a previous object.
    case ObjKind::kRegion: {
      const int kind = SelectClipRgn(dc, HRGN(object.value));
      return HGDIOBJ(static_cast<uintptr_t>(kind));
    }
  }
  const uintptr_t previous = *slot;
  Select(slot, object.value);
  return HGDIOBJ(previous);
}

HGDIOBJ GetCurrentObject(HDC dc, UINT kind) {
  DcState* d = Dc(dc);
  if (d == nullptr) return HGDIOBJ();
  switch (kind) {
    case OBJ_PEN:
      return HGDIOBJ(d->attrs.pen);
    case OBJ_BRUSH:
      return HGDIOBJ(d->attrs.brush);
    case OBJ_FONT:
      return HGDIOBJ(d->attrs.font);
    case OBJ_BITMAP:
      return HGDIOBJ(d->attrs.bitmap);
    default:
      return HGDIOBJ();
  }
}

// Answers the level just saved, counted from 1, which RestoreDC accepts; 0 means a bad DC.
int SaveDC(HDC dc) {
  DcState* d = Dc(dc);
  if (d == nullptr) return 0;
  DcAttrs copy = d->attrs;
  // The copy holds its own selections, so objects stay alive while saved.
  copy.pen = copy.brush = copy.font = copy.bitmap = 0;
  Select(&copy.pen, d->attrs.pen);
  Select(&copy.brush, d->attrs.brush);
  Select(&copy.font, d->attrs.font);
  Select(&copy.bitmap, d->attrs.bitmap);
  d->saved.push_back(std::move(copy));
  return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  DcState* d = Dc(dc);
  if (d == nullptr || d->saved.empty()) return 0;
  const int depth = static_cast<int>(d->saved.size());
  // A negative argument counts back from the newest level: with three saved, -1 means level 3 and
  // -3 means level 1, while -4 gives 0 and is refused below.
  const int level = saved < 0 ? depth + 1 + saved : saved;
  if (level < 1 || level > depth) return 0;
  // Levels above the wanted one are discarded with their selections; the wanted one is then used
  // up too, so it cannot be restored twice.
  while (static_cast<int>(d->saved.size()) > level) {
    ReleaseAttrs(&d->saved.back());
    d->saved.pop_back();
  }
  // The current selections are released before they are overwritten. The saved set already carries
  // its own counts, so moving it in needs no further Select.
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

COLORREF SetTextColor(HDC dc, COLORREF color) {
  // Masking off the high byte keeps a stored colour from ever equalling CLR_INVALID, so that
  // answer can only mean a bad DC.
  return SetAttr(dc, &DcAttrs::text, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetTextColor(HDC dc) { return GetAttr(dc, &DcAttrs::text, CLR_INVALID); }
COLORREF SetBkColor(HDC dc, COLORREF color) {
  return SetAttr(dc, &DcAttrs::bk, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetBkColor(HDC dc) { return GetAttr(dc, &DcAttrs::bk, CLR_INVALID); }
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
// The old point is read before the new one is written, and callers that do not need it may pass
// null.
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
BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, POINT* previous) {
  DcState* d = Dc(dc);
  if (d == nullptr) return 0;
  return SetWindowOrgEx(dc, d->attrs.window_org.x + dx, d->attrs.window_org.y + dy, previous);
}
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous) {
  return SetPoint(dc, &DcAttrs::viewport_org, x, y, previous);
}
BOOL GetViewportOrgEx(HDC dc, POINT* origin) {
  return GetPoint(dc, &DcAttrs::viewport_org, origin);
}
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous) {
  return SetPoint(dc, &DcAttrs::brush_org, x, y, previous);
}
BOOL GetBrushOrgEx(HDC dc, POINT* origin) { return GetPoint(dc, &DcAttrs::brush_org, origin); }

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  return SetPoint(dc, &DcAttrs::current, x, y, previous);
}

// Device coordinates here leave out the DC's offset, as the clip regions do; Prepare is where it
// gets added. Points are changed in place, and a null array is accepted when the count is zero.
BOOL LPtoDP(HDC dc, POINT* points, int count) {
  DcState* d = Dc(dc);
  if (d == nullptr || (points == nullptr && count > 0)) return 0;
  for (int i = 0; i < count; ++i) {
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
  // A null handle removes the application clip. A region is copied and taken in device
  // coordinates, so later changes of the origins do not move it; an unknown handle leaves the old
  // clip in force.
  if (!region) {
    d->attrs.app_clip.reset();
  } else {
    const CRegion* r = RegionOf(region);
    if (r == nullptr) return ERROR;
    d->attrs.app_clip = *r;
  }
  return RegionAnswer(EffectiveClip(d));
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  DcState* d = Dc(dc);
  if (d == nullptr) return ERROR;
  // Starting from the effective clip gives a DC without an application clip a bounded region to
  // cut from. The result replaces the application clip, so successive calls add up.
  CRegion clip = EffectiveClip(d);
  clip.Subtract(LogicalRect(d, left, top, right, bottom));
  d->attrs.app_clip = clip;
  return RegionAnswer(clip);
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  DcState* d = Dc(dc);
  if (d == nullptr) return ERROR;
  CRegion clip = EffectiveClip(d);
  clip.Intersect(LogicalRect(d, left, top, right, bottom));
  d->attrs.app_clip = clip;
  return RegionAnswer(clip);
}

int GetClipBox(HDC dc, RECT* box) {
  DcState* d = Dc(dc);
  if (d == nullptr || box == nullptr) return ERROR;
  const CRegion clip = EffectiveClip(d);
  *box = clip.Box();
  // The box is answered in logical coordinates, undoing the shift that LogicalRect applies: with
  // window origin y 40 and viewport origin 0, device top 0 becomes 40. An empty box is not
  // shifted.
  if (!clip.IsEmpty()) {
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
  return EffectiveClip(d).IntersectsRect(r.Box()) ? 1 : 0;
}

BOOL PtVisible(HDC dc, int x, int y) {
  DcState* d = Dc(dc);
  if (d == nullptr) return 0;
  POINT p{x, y};
  LPtoDP(dc, &p, 1);
  return EffectiveClip(d).ContainsPoint(p) ? 1 : 0;
}

CPixelSurface* SurfaceOf(HDC dc, POINT* device_offset) {
  DcState* d = Dc(dc);
  if (d == nullptr) return nullptr;
  // The offset is filled in even when the answer is null because the DC has no surface.
  if (device_offset != nullptr) *device_offset = d->offset;
  return SurfaceOfState(d);
}

// Counts the DCs not yet deleted, detached ones included.
int LiveDcCount() { return static_cast<int>(Dcs().dcs.size()); }

}  // namespace vorn::win
