/*
 * Does the pixel work behind fills, lines, blits and one-bit bitmaps, and the arithmetic on clip
 * lists. Area primitives walk the clip list and cut each clip rectangle to the target and the
 * surface bounds, so they can write through raw row pointers without a check per pixel. Fills,
 * points and blits combine colours in MixPixel; blits first translate their ternary code to the
 * matching binary one. Clip rectangles must be disjoint, because an overlap would be mixed twice
 * and an inverting fill would undo itself there.
 */
#include "platform/ui/pixel_surface.h"

#include <algorithm>
#include <cstdlib>

namespace vorn::win {

namespace {

constexpr uint32_t kPixelMask = 0x00FFFFFF;

// In C++ the remainder takes the sign of the dividend, so left of or above a tile's origin it is
// negative: -2 % 8 is -2, which becomes column 6.
int Mod(int a, int n) {
  int r = a % n;
  return r < 0 ? r + n : r;
}

}  // namespace

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
  PixelRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  // Rectangles that do not meet give inverted edges here; callers get the zero rectangle instead.
  if (r.Empty()) return {};
  return r;
}

// Each set bit of rop2 - 1 adds one row of the truth table, worked out on 32 bits at once. For 13
// the table is 12, bits 4 and 8, giving (p & ~d) | (p & d) = p, a plain copy; for 7 it is 6, which
// is p ^ d. Codes out of range fall back to copy. The final mask clears the top byte, which the
// inversions can set.
uint32_t MixPixel(int rop2, uint32_t pen, uint32_t dest) {
  if (rop2 < 1 || rop2 > 16) rop2 = 13;
  const unsigned table = static_cast<unsigned>(rop2 - 1);
  const uint32_t p = pen, d = dest;
  uint32_t out = 0;
  if (table & 1) out |= ~p & ~d;
  if (table & 2) out |= ~p & d;
  if (table & 4) out |= p & ~d;
  if (table & 8) out |= p & d;
  return out & kPixelMask;
}

uint32_t PixelPaint::At(int x, int y) const {
  if (tile == nullptr || tile_width <= 0 || tile_height <= 0) return solid;
  const int tx = Mod(x - origin_x, tile_width);
  const int ty = Mod(y - origin_y, tile_height);
  return (*tile)[static_cast<size_t>(ty) * tile_width + tx] & kPixelMask;
}

CPixelSurface::CPixelSurface(int width, int height, uint32_t fill) { Resize(width, height, fill); }

uint32_t CPixelSurface::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return Row(y)[x];
}

void CPixelSurface::SetPixel(int x, int y, uint32_t pixel) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  Row(y)[x] = pixel & kPixelMask;
}

// The row length changes with the width, so the kept pixels are copied row by row into a new
// buffer. Row() needs the old width_ and pixels_ during that copy, so the members change last.
// Negative sizes become 0.
void CPixelSurface::Resize(int width, int height, uint32_t fill) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // kClearPixel is the one fill outside the colours, and stays as it is.
  const uint32_t pixel = fill == kClearPixel ? fill : fill & kPixelMask;
  std::vector<uint32_t> next(static_cast<size_t>(width) * height, pixel);
  const int keep_w = std::min(width, width_), keep_h = std::min(height, height_);
  for (int y = 0; y < keep_h; ++y) {
    std::copy_n(Row(y), keep_w, next.data() + static_cast<size_t>(y) * width);
  }
  pixels_.swap(next);
  width_ = width;
  height_ = height;
}

CClipList CPixelSurface::WholeClip() const {
  if (Empty()) return {};
  return {Bounds()};
}

void CPixelSurface::FillRect(const CClipList& clip, const PixelRect& rect, const PixelPaint& paint,
                             int rop2) {
  for (const PixelRect& c : clip) {
    const PixelRect r = Intersect(Intersect(c, rect), Bounds());
    for (int y = r.top; y < r.bottom; ++y) {
      uint32_t* row = Row(y);
      for (int x = r.left; x < r.right; ++x) row[x] = MixPixel(rop2, paint.At(x, y), row[x]);
    }
  }
}

bool CPixelSurface::PatternBlit(const CClipList& clip, const PixelRect& rect,
                                const PixelPaint& paint, uint32_t rop3) {
  int rop2;
  PixelPaint use = paint;
  switch (rop3) {
    case kRopPatCopy:
      rop2 = 13;
      break;
    case kRopPatInvert:
      rop2 = 7;
      break;
    // 6 - 1 = 5 selects the two terms with ~d, so the paint drops out and the result is ~d.
    case kRopDstInvert:
      rop2 = 6;
      break;
    case kRopBlackness:
      rop2 = 1;
      break;
    case kRopWhiteness:
      rop2 = 16;
      break;
    default:
      return false;
  }
  FillRect(clip, rect, use, rop2);
  return true;
}

void CPixelSurface::Point(const CClipList& clip, int x, int y, uint32_t pen, int rop2) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || !ClipContains(clip, x, y)) return;
  uint32_t& d = Row(y)[x];
  d = MixPixel(rop2, pen, d);
}

void CPixelSurface::Line(const CClipList& clip, int x0, int y0, int x1, int y1, uint32_t pen,
                         int rop2) {
  // Axis-parallel lines are the common case (grid lines, borders): fill them
  // as one-pixel rectangles.
  if (y0 == y1) {
    // Drawing leftwards still includes x0 and excludes x1: from 5 to 2 the pixels are 5, 4 and 3,
    // the span [3, 6).
    const PixelRect r =
        x0 <= x1 ? PixelRect{x0, y0, x1, y0 + 1} : PixelRect{x1 + 1, y0, x0 + 1, y0 + 1};
    FillRect(clip, r, PixelPaint{pen}, rop2);
    return;
  }
  if (x0 == x1) {
    const PixelRect r =
        y0 <= y1 ? PixelRect{x0, y0, x0 + 1, y1} : PixelRect{x0, y1 + 1, x0 + 1, y0 + 1};
    FillRect(clip, r, PixelPaint{pen}, rop2);
    return;
  }
  // Bresenham's algorithm with dy held negative, so one error term serves every slope; a step may
  // move in x, y or both. From (0,0) to (3,1) err starts at 2 and the pixels are (0,0), (1,0) and
  // (2,1), after which the loop stops at the undrawn end point.
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  int x = x0, y = y0;
  while (x != x1 || y != y1) {
    Point(clip, x, y, pen, rop2);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

bool CPixelSurface::Blit(const CClipList& clip, int dx, int dy, int width, int height,
                         const CPixelSurface& src, int sx, int sy, uint32_t rop3) {
  int rop2;
  switch (rop3) {
    case kRopSrcCopy:
      rop2 = 13;
      break;
    case kRopSrcPaint:
      rop2 = 15;
      break;
    case kRopSrcAnd:
      rop2 = 9;
      break;
    case kRopSrcInvert:
      rop2 = 7;
      break;
    default:
      return false;
  }
  // Comes after the switch, so an unsupported code is refused even for an empty block.
  if (width <= 0 || height <= 0) return true;
  // Read the source block first, so that a blit within one surface sees
  // the pixels as they were before the copy.
  std::vector<uint32_t> block(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      block[static_cast<size_t>(y) * width + x] = src.Pixel(sx + x, sy + y);
  }
  const PixelRect target{dx, dy, dx + width, dy + height};
  for (const PixelRect& c : clip) {
    const PixelRect r = Intersect(Intersect(c, target), Bounds());
    for (int y = r.top; y < r.bottom; ++y) {
      uint32_t* row = Row(y);
      const uint32_t* from = block.data() + static_cast<size_t>(y - dy) * width;
      for (int x = r.left; x < r.right; ++x) row[x] = MixPixel(rop2, from[x - dx], row[x]);
    }
  }
  return true;
}

void CPixelSurface::MonoBitmap(const CClipList& clip, int x, int y, const uint8_t* bits, int width,
                               int height, int pitch, uint32_t ink) {
  const PixelRect box{x, y, x + width, y + height};
  for (const PixelRect& c : clip) {
    const PixelRect r = Intersect(Intersect(c, box), Bounds());
    for (int py = r.top; py < r.bottom; ++py) {
      const uint8_t* line = bits + static_cast<ptrdiff_t>(py - y) * pitch;
      uint32_t* row = Row(py);
      for (int px = r.left; px < r.right; ++px) {
        const int bx = px - x;
        // The leftmost pixel is the top bit of its byte: column 10 is byte 1, mask 0x80 >> 2 =
        // 0x20.
        if (line[bx >> 3] & (0x80 >> (bx & 7))) row[px] = ink & kPixelMask;
      }
    }
  }
}

CClipList ClipToRect(const CClipList& clip, const PixelRect& rect) {
  CClipList out;
  for (const PixelRect& c : clip) {
    const PixelRect r = Intersect(c, rect);
    if (!r.Empty()) out.push_back(r);
  }
  return out;
}

PixelRect ClipBox(const CClipList& clip) {
  PixelRect box;
  bool any = false;
  for (const PixelRect& c : clip) {
    if (c.Empty()) continue;
    // The first non-empty rectangle seeds the box; starting from the zero default would stretch it
    // to the origin.
    if (!any) {
      box = c;
      any = true;
    } else {
      box = {std::min(box.left, c.left), std::min(box.top, c.top), std::max(box.right, c.right),
             std::max(box.bottom, c.bottom)};
    }
  }
  return box;
}

bool ClipContains(const CClipList& clip, int x, int y) {
  for (const PixelRect& c : clip) {
    if (c.Contains(x, y)) return true;
  }
  return false;
}

}  // namespace vorn::win
