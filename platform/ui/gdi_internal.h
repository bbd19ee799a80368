// Entry points between the files of the drawing side; not for callers of
// the layer.

#ifndef VORN_PLATFORM_UI_GDI_INTERNAL_H_
#define VORN_PLATFORM_UI_GDI_INTERNAL_H_

#include <string>
#include <vector>

#include "platform/ui/font_face.h"
#include "platform/ui/gdi.h"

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

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_GDI_INTERNAL_H_
