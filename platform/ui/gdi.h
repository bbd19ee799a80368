// The drawing calls of the window layer, shaped like the platform's GDI:
// device contexts, pens, brushes, bitmaps, fonts and regions as handles, the
// primitives the administration window draws with, and text.
//
// Everything draws into 32-bit surfaces (pixel_surface.h). A device context
// (DC) is one of three kinds:
// - memory: CreateCompatibleDC; draws into the bitmap selected into it
//   (a fresh one holds a 1 x 1 stock bitmap);
// - window: GetDC / GetWindowDC; draws into the window's retained surface
//   (window_surface.h), clipped to the client area or the whole window;
// - paint: CreatePaintDC, for the window manager's BeginPaint; like a window
//   DC, with the update region as its clip and its box as the paint
//   rectangle.
// A fresh DC has the platform's defaults: black text on a white, opaque
// background, R2_COPYPEN, TA_LEFT | TA_TOP, the system font, the black pen,
// the white brush, window and viewport origins and the brush origin at 0,0.
//
// Coordinates: logical = what callers pass; device = logical - window
// origin + viewport origin, counted from the surface's top-left for memory
// DCs and from the client's (or the window's) top-left for window DCs.
// Clip regions are kept in device coordinates; ExcludeClipRect and the like
// take logical ones.
//
// Handles are ids that are never reused; an unknown or deleted handle makes
// a call fail (0, null, CLR_INVALID) without touching anything. Stock objects
// are never deleted. Deleting an object that is selected into a DC fails, as
// does selecting a bitmap that another DC holds.
//
// Threads: the window thread only (like the window manager); nothing here
// locks.

#ifndef VORN_PLATFORM_UI_GDI_H_
#define VORN_PLATFORM_UI_GDI_H_

#include <string>

#include "platform/ui/pixel_surface.h"
#include "platform/ui/region.h"
#include "platform/ui/ui_types.h"

namespace vorn::win {

// ---------------------------------------------------------------------------
// Structures

struct LOGFONTW {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  WCHAR lfFaceName[32] = {};
};

struct TEXTMETRICW {
  LONG tmHeight = 0;
  LONG tmAscent = 0;
  LONG tmDescent = 0;
  LONG tmInternalLeading = 0;
  LONG tmExternalLeading = 0;
  LONG tmAveCharWidth = 0;
  LONG tmMaxCharWidth = 0;
  LONG tmWeight = 0;
  LONG tmOverhang = 0;
  LONG tmDigitizedAspectX = 0;
  LONG tmDigitizedAspectY = 0;
  WCHAR tmFirstChar = 0;
  WCHAR tmLastChar = 0;
  WCHAR tmDefaultChar = 0;
  WCHAR tmBreakChar = 0;
  BYTE tmItalic = 0;
  BYTE tmUnderlined = 0;
  BYTE tmStruckOut = 0;
  BYTE tmPitchAndFamily = 0;
  BYTE tmCharSet = 0;
};

struct BITMAPINFOHEADER {
  DWORD biSize = 40;
  LONG biWidth = 0;
  LONG biHeight = 0;  // > 0: bottom-up rows; < 0: top-down
  WORD biPlanes = 1;
  WORD biBitCount = 32;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};

struct RGBQUAD {
  BYTE rgbBlue = 0;
  BYTE rgbGreen = 0;
  BYTE rgbRed = 0;
  BYTE rgbReserved = 0;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct DRAWTEXTPARAMS {
  UINT cbSize = 20;
  int iTabLength = 0;
  int iLeftMargin = 0;
  int iRightMargin = 0;
  UINT uiLengthDrawn = 0;
};

// ---------------------------------------------------------------------------
// Objects

HGDIOBJ GetStockObject(int which);
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// The brush copies the bitmap's pixels now; the bitmap stays the caller's.
HBRUSH CreatePatternBrush(HBITMAP bitmap);
// A brush of the system colour, owned by the layer (deleting it does nothing).
HBRUSH GetSysColorBrush(int color_index);
HFONT CreateFontIndirectW(const LOGFONTW* font);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCWSTR face_name);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Writes `lines` scan lines of a 32-bit BI_RGB DIB (rows bottom-up when
// biHeight > 0, pixels 0x00RRGGBB) into the bitmap, starting at scan line
// `start` counted from the bottom; answers the lines written, 0 on failure.
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
              const BITMAPINFO* info, UINT usage);
BOOL DeleteObject(HGDIOBJ object);
// The size of a bitmap (the part of GetObject that callers use).
BOOL GetBitmapDimension(HBITMAP bitmap, SIZE* size);

// Regions
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
int GetRgnBox(HRGN region, RECT* box);
int OffsetRgn(HRGN region, int dx, int dy);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL RectInRegion(HRGN region, const RECT* rect);
BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
// The region behind a handle (null for a bad handle); for the window
// manager, which keeps update regions as CRegion values.
const CRegion* RegionOf(HRGN region);

// ---------------------------------------------------------------------------
// Device contexts

HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
int SetROP2(HDC dc, int mode);
int GetROP2(HDC dc);
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* previous);
BOOL GetWindowOrgEx(HDC dc, POINT* origin);
BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, POINT* previous);
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous);
BOOL GetViewportOrgEx(HDC dc, POINT* origin);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous);
BOOL GetBrushOrgEx(HDC dc, POINT* origin);
BOOL LPtoDP(HDC dc, POINT* points, int count);
BOOL DPtoLP(HDC dc, POINT* points, int count);

// Clipping. The answers are region kinds (NULLREGION, SIMPLEREGION,
// COMPLEXREGION) or ERROR.
int SelectClipRgn(HDC dc, HRGN region);  // region in device units; null resets
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int GetClipBox(HDC dc, RECT* box);  // logical units
BOOL RectVisible(HDC dc, const RECT* rect);
BOOL PtVisible(HDC dc, int x, int y);

// ---------------------------------------------------------------------------
// Primitives

// Fills with the brush; a colour-index brush (ColorIndexBrush) fills with
// that system colour. Right and bottom edges are excluded.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC dc, const RECT* rect);
// Outline with the current pen and inside with the current brush.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
// A one-pixel line with the current pen and raster operation; the end point
// is not drawn and becomes the current position.
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL PolyPolyline(HDC dc, const POINT* points, const DWORD* counts, DWORD polylines);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC dc, int x, int y);
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop);
// A dotted rectangle drawn with XOR: drawing it twice restores the pixels.
BOOL DrawFocusRect(HDC dc, const RECT* rect);
BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags);
// The "HEADER" theme's item background (the only part the layer draws);
// see theme calls in the window manager for OpenThemeData.
long DrawThemeBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect,
                         const RECT* clip);

// ---------------------------------------------------------------------------
// Text. Strings are UTF-16; a surrogate pair is one character, a lone
// surrogate shows as U+FFFD. A count of -1 means up to the terminator.

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const int* dx);
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
int DrawTextExW(HDC dc, LPWSTR text, int count, RECT* rect, UINT format, DRAWTEXTPARAMS* params);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);

// ---------------------------------------------------------------------------
// For the window manager and tests

// The surface a DC draws into and its device offset within it (the client
// area's position for a window DC); null for a bad handle.
CPixelSurface* SurfaceOf(HDC dc, POINT* device_offset);
// Counts of live handles, so tests can see that a drawing path frees what
// it creates.
int LiveGdiObjectCount();
int LiveDcCount();

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_GDI_H_
