// A 32-bit picture in memory and the raster operations that every drawing
// call of the window layer ends in.
//
// Pixels are 0x00RRGGBB (the order a 32-bit device-independent bitmap has),
// rows top-down, no padding; the top byte is kept 0 by everything here.
// Colours given as COLORREF (0x00BBGGRR) are converted with PixelFromColor.
//
// A CClipList is the set of device pixels a primitive may touch: disjoint
// rectangles, already cut to the surface. Every primitive takes one, so the
// surface itself never writes outside its own bounds and no caller can draw
// outside its clip.
//
// Not thread-safe; the window layer uses it on the window thread only.

#ifndef VORN_PLATFORM_UI_PIXEL_SURFACE_H_
#define VORN_PLATFORM_UI_PIXEL_SURFACE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::win {

// 0x00BBGGRR (COLORREF) <-> 0x00RRGGBB (pixel): red and blue exchange.
constexpr uint32_t PixelFromColor(uint32_t colorref) {
  return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}
constexpr uint32_t ColorFromPixel(uint32_t pixel) { return PixelFromColor(pixel); }

// A rectangle in device pixels, right and bottom exclusive.
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const PixelRect&) const = default;
};
PixelRect Intersect(const PixelRect& a, const PixelRect& b);

// Disjoint rectangles of device pixels.
using CClipList = std::vector<PixelRect>;

// The 16 binary raster operations of a pen or a pattern against the
// destination, numbered 1 (black) to 16 (white) as the platform does:
// the truth table of (code - 1) indexed by pen bit * 2 + destination bit.
uint32_t MixPixel(int rop2, uint32_t pen, uint32_t dest);

// Ternary raster operation codes understood by blits (the platform's values).
constexpr uint32_t kRopSrcCopy = 0x00CC0020;
constexpr uint32_t kRopSrcPaint = 0x00EE0086;
constexpr uint32_t kRopSrcAnd = 0x008800C6;
constexpr uint32_t kRopSrcInvert = 0x00660046;
constexpr uint32_t kRopPatCopy = 0x00F00021;
constexpr uint32_t kRopPatInvert = 0x005A0049;
constexpr uint32_t kRopDstInvert = 0x00550009;
constexpr uint32_t kRopBlackness = 0x00000042;
constexpr uint32_t kRopWhiteness = 0x00FF0062;

// What a fill paints with: one colour, or a tile repeated from an origin in
// device pixels (a pattern brush), so that tile pixel (0, 0) lies on every
// device pixel (origin.x + k * width, origin.y + m * height).
struct PixelPaint {
  uint32_t solid = 0;
  const std::vector<uint32_t>* tile = nullptr;  // not owned; rows top-down
  int tile_width = 0, tile_height = 0;
  int origin_x = 0, origin_y = 0;

  uint32_t At(int x, int y) const;
};

// A pixel no colour produces (colours leave the top byte 0). The surface of
// a window drawn over its siblings (WS_EX_TRANSPARENT) starts with it, and
// the compositor lets what lies below show where it stays.
constexpr uint32_t kClearPixel = 0xFF000000;

class CPixelSurface {
 public:
  CPixelSurface() = default;
  CPixelSurface(int width, int height, uint32_t fill = 0xFFFFFF);

  int Width() const { return width_; }
  int Height() const { return height_; }
  PixelRect Bounds() const { return {0, 0, width_, height_}; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  uint32_t Pixel(int x, int y) const;           // 0 outside
  void SetPixel(int x, int y, uint32_t pixel);  // ignored outside
  uint32_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
  const uint32_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }
  const std::vector<uint32_t>& Pixels() const { return pixels_; }
  std::vector<uint32_t>& Pixels() { return pixels_; }

  // New size; the overlapping top-left part is kept, the rest is `fill`.
  void Resize(int width, int height, uint32_t fill = 0xFFFFFF);

  // The clip list of the whole surface.
  CClipList WholeClip() const;

  // Primitives. Each touches only pixels inside `clip`.
  void FillRect(const CClipList& clip, const PixelRect& rect, const PixelPaint& paint,
                int rop2 = 13);
  // Applies a ternary raster operation that uses no source (pattern and
  // destination only): PATCOPY, PATINVERT, DSTINVERT, BLACKNESS, WHITENESS.
  bool PatternBlit(const CClipList& clip, const PixelRect& rect, const PixelPaint& paint,
                   uint32_t rop3);
  // A one-pixel line from (x0, y0) towards (x1, y1); the end point itself
  // is not drawn, so joined lines touch each pixel once.
  void Line(const CClipList& clip, int x0, int y0, int x1, int y1, uint32_t pen, int rop2);
  void Point(const CClipList& clip, int x, int y, uint32_t pen, int rop2);
  // Copies `width` x `height` pixels from `src` at (sx, sy) to (dx, dy) with
  // SRCCOPY, SRCPAINT, SRCAND or SRCINVERT; the source may be this surface
  // (overlap is handled). Pixels outside the source read as black.
  bool Blit(const CClipList& clip, int dx, int dy, int width, int height, const CPixelSurface& src,
            int sx, int sy, uint32_t rop3);
  // A 1-bit-per-pixel bitmap (rows of `pitch` bytes, most significant bit
  // first) drawn at (x, y): set bits become `ink`, clear bits stay.
  void MonoBitmap(const CClipList& clip, int x, int y, const uint8_t* bits, int width, int height,
                  int pitch, uint32_t ink);

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> pixels_;
};

// Clip-list helpers in device pixels.
CClipList ClipToRect(const CClipList& clip, const PixelRect& rect);
PixelRect ClipBox(const CClipList& clip);
bool ClipContains(const CClipList& clip, int x, int y);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_PIXEL_SURFACE_H_
