// The drawing primitives: fills, lines, blits, focus rectangles, edges and
// the themed header background.

#include <algorithm>
#include <utility>

#include "platform/ui/gdi.h"
#include "platform/ui/gdi_internal.h"

namespace vorn::win {

using namespace gdi;

namespace {

// Turns drawing calls on a device context into clipped pixel operations on its surface. Prepare
// supplies the surface, the clip in surface pixels and the shift from logical coordinates, and it
// is called anew for a drawing, so changes to the DC's clip or origins take effect at the next
// call. Brushes and pens are resolved to pixel values just before use, and a hollow brush or null
// pen means there is nothing to paint, which some calls report as success and others as failure.
// The themed header is built from the public calls between SaveDC and RestoreDC.
bool BrushPaint(const Target& t, uintptr_t brush, PixelPaint* paint) {
  // Small values are not table ids but a colour index plus one, so 0 can still mean no brush:
  // value 6 is system colour 5. Object ids start far above this range, so the two cannot be
  // confused.
  if (brush >= 1 && brush <= kColorIndexBrushLimit) {
    paint->solid = PixelFromColor(DrawingSysColor(static_cast<int>(brush) - 1));
    return true;
  }
  GdiObject* b = Obj(brush, ObjKind::kBrush);
  if (b == nullptr || b->hollow) return false;
  // Tested before the tile and the plain colour, because a system colour brush leaves its own
  // colour field at the default black.
  if (b->sys_color >= 0) {
    paint->solid = PixelFromColor(DrawingSysColor(b->sys_color));
  } else if (!b->tile.empty()) {
    paint->tile = &b->tile;
    paint->tile_width = b->tile_width;
    paint->tile_height = b->tile_height;
    // The tile's top-left pixel lies on the brush origin, in device pixels.
    paint->origin_x = t.dc->attrs.brush_org.x + t.dc->offset.x;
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

}  // namespace

// ---------------------------------------------------------------------------
// Primitives

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Target t = Prepare(dc);
  if (!t || rect == nullptr) return 0;
  PixelPaint paint;
  if (!BrushPaint(t, brush.value, &paint)) return 0;
  t.surface->FillRect(t.clip, t.Rect(*rect), paint, R2_COPYPEN);
  return 1;
}

// Draws a border one pixel thick inside the rectangle. The four strips overlap at the corners,
// which does no harm because R2_COPYPEN just writes the same pixel again.
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Target t = Prepare(dc);
  if (!t || rect == nullptr) return 0;
  PixelPaint paint;
  if (!BrushPaint(t, brush.value, &paint)) return 0;
  const RECT& r = *rect;
  if (IsRectEmpty(&r)) return 1;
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
  // R2_NOT works on the destination alone, so an empty paint is enough, and a second call with the
  // same clip restores the pixels.
  t.surface->FillRect(t.clip, t.Rect(*rect), PixelPaint{}, R2_NOT);
  return 1;
}

// For (0, 0, 10, 5) the pen covers rows 0 and 4 and, in rows 1 to 3, columns 0 and 9; the brush
// covers columns 1 to 8 of those rows.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  Target t = Prepare(dc);
  if (!t) return 0;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  uint32_t pen = 0;
  const bool has_pen = PenColor(t, &pen);
  PixelPaint paint;
  if (BrushPaint(t, t.dc->attrs.brush, &paint)) {
    // The inside shrinks by one pixel to keep the brush off the outline; with a raster operation
    // that reads the destination, painting both would mix them. Without a pen the brush takes the
    // whole rectangle.
    const RECT inner =
        has_pen ? RECT{left + 1, top + 1, right - 1, bottom - 1} : RECT{left, top, right, bottom};
    t.surface->FillRect(t.clip, t.Rect(inner), paint, t.dc->attrs.rop2);
  }
  if (has_pen && right > left && bottom > top) {
    // The left and right strips leave out the top and bottom rows, so corners are not drawn a
    // second time.
    const RECT sides[4] = {{left, top, right, top + 1},
                           {left, bottom - 1, right, bottom},
                           {left, top + 1, left + 1, bottom - 1},
                           {right - 1, top + 1, right, bottom - 1}};
    for (const RECT& s : sides)
      t.surface->FillRect(t.clip, t.Rect(s), PixelPaint{pen}, t.dc->attrs.rop2);
  }
  return 1;
}

BOOL LineTo(HDC dc, int x, int y) {
  Target t = Prepare(dc);
  // Looked up separately because an empty Target does not tell a bad DC from one that has lost its
  // surface. The first fails; the second still moves its position and succeeds.
  DcState* d = Dc(dc);
  if (d == nullptr) return 0;
  const POINT from = d->attrs.current;
  // The position is stored in logical units and moves even when the null pen draws nothing.
  // Origins changed between two calls therefore shift the starting point too.
  d->attrs.current = POINT{x, y};
  if (!t) return 1;
  uint32_t pen = 0;
  if (PenColor(t, &pen)) {
    t.surface->Line(t.clip, from.x + t.dx, from.y + t.dy, x + t.dx, y + t.dy, pen, d->attrs.rop2);
  }
  return 1;
}

// Neither reads nor moves the current position. Each segment omits its end point and the next one
// begins there, so the very last point of the line stays undrawn.
BOOL Polyline(HDC dc, const POINT* points, int count) {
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
  // All counts are checked before anything is drawn, so a bad one leaves no partial figure.
  for (DWORD i = 0; i < polylines; ++i) {
    if (counts[i] < 2) return 0;
  }
  size_t at = 0;
  for (DWORD i = 0; i < polylines; ++i) {
    if (!Polyline(dc, points + at, static_cast<int>(counts[i]))) return 0;
    // The points of all lines lie one after another: counts of 3 and 2 make the second line start
    // at point 3.
    at += counts[i];
  }
  return 1;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  Target t = Prepare(dc);
  if (!t) return CLR_INVALID;
  const int px = x + t.dx, py = y + t.dy;
  // The surface's SetPixel takes no clip, so this test is what keeps the write inside the allowed
  // area.
  if (!ClipContains(t.clip, px, py)) return CLR_INVALID;
  t.surface->SetPixel(px, py, PixelFromColor(color));
  // With the top byte cleared, the answer cannot be mistaken for CLR_INVALID.
  return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  Target t = Prepare(dc);
  if (!t) return CLR_INVALID;
  const int px = x + t.dx, py = y + t.dy;
  if (!ClipContains(t.clip, px, py)) return CLR_INVALID;
  return ColorFromPixel(t.surface->Pixel(px, py));
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  Target t = Prepare(dc);
  if (!t) return 0;
  PixelPaint paint;
  const bool needs_brush = rop == PATCOPY || rop == PATINVERT;
  // Only PATCOPY and PATINVERT use the brush. With a hollow one they succeed without drawing,
  // whereas FillRect answers 0.
  if (needs_brush && !BrushPaint(t, t.dc->attrs.brush, &paint)) return 1;
  RECT r{x, y, x + width, y + height};
  // A negative size extends to the left or upwards: x 10 with width -4 covers columns 6 to 9.
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  return t.surface->PatternBlit(t.clip, t.Rect(r), paint, rop) ? 1 : 0;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop) {
  Target t = Prepare(dest);
  if (!t) return 0;
  // These operations need no source, so they leave before src is looked at and it may be a null
  // handle.
  if (rop == PATCOPY || rop == PATINVERT || rop == DSTINVERT || rop == BLACKNESS ||
      rop == WHITENESS) {
    return PatBlt(dest, x, y, width, height, rop);
  }
  Target s = Prepare(src);
  if (!s) return 0;
  // Each side is shifted by its own DC's origins, but only the destination's clip limits the copy.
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
  auto dot = [&](int lx, int ly) {
    const int px = lx + t.dx, py = ly + t.dy;
    // Neighbouring pixels alternate between the two colours. With the default black and white,
    // black leaves a pixel as it is under XOR and white inverts it, which gives the dots.
    t.surface->Point(t.clip, px, py, ink[(lx + ly) & 1], R2_XORPEN);
  };
  for (int x = r.left; x < r.right; ++x) {
    dot(x, r.top);
    // In a frame one row high the top and bottom rows coincide, and a second XOR would erase the
    // first. The column loop guards a one-pixel width the same way and skips the corners already
    // drawn.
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
  // The outer ring goes first and shrinks r, so the inner one lands just inside it. A ring that is
  // not asked for takes no space: an inner ring alone lies on the rectangle's own edge.
  for (const Ring& ring : rings) {
    int tl = -1, br = -1;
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
      // The top strip stops before the last column and the left strip before the last row, leaving
      // those corners to the bottom-right colour.
      t.surface->FillRect(t.clip, t.Rect({r.left, r.top, r.right - 1, r.top + 1}), tl_paint);
    }
    if (flags & BF_LEFT) {
      t.surface->FillRect(t.clip, t.Rect({r.left, r.top, r.left + 1, r.bottom - 1}), tl_paint);
    }
    // Only sides that were drawn move inwards. With both rings and all four sides, a rectangle
    // from 0 to 20 ends as 2 to 18, which BF_ADJUST hands back to the caller.
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  }
  if (flags & BF_ADJUST) *rect = r;
  return 1;
}

long DrawThemeBackground(HTHEME theme, HDC dc, int part, int /*state*/, const RECT* rect,
                         const RECT* clip) {
  constexpr long kInvalidArg = static_cast<long>(0x80070057);
  if (!theme || rect == nullptr || part != HP_HEADERITEM) return kInvalidArg;
  const int saved = SaveDC(dc);
  // SaveDC answering 0 stops the call before the clip is touched, as there would be no state to
  // restore.
  if (saved == 0) return kInvalidArg;
  if (clip != nullptr) IntersectClipRect(dc, clip->left, clip->top, clip->right, clip->bottom);
  // The simple themed look: a window-coloured item with a light bottom
  // band, distinct from the button-face fill of the unthemed path.
  const RECT r = *rect;
  FillRect(dc, &r, ColorIndexBrush(COLOR_WINDOW));
  // The band is three pixels high, rows 17 to 19 of an item from 0 to 20. The max keeps it from
  // rising above the top of an item lower than that.
  const RECT band{r.left, std::max(r.top, r.bottom - 3), r.right, r.bottom};
  FillRect(dc, &band, ColorIndexBrush(COLOR_3DLIGHT));
  // Undoes the narrowed clip, so the caller's DC comes back with the clip it had.
  RestoreDC(dc, saved);
  return 0;
}

}  // namespace vorn::win
