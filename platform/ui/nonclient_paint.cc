/*
 * Draws a window's frame, edges, caption, close box and scroll bars, in coordinates that start at
 * the window's top-left corner. PaintNonClient gathers the rectangles, shuts the client area out
 * of the clip, and paints from the outside in, so later parts cover earlier ones. For the bars,
 * LookOf reads the scroll state, PlaceThumb turns it into a thumb length and offset, and
 * DrawScrollBar draws the result.
 */
#include "platform/ui/nonclient_paint.h"

#include <algorithm>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/gdi_internal.h"
#include "platform/ui/input.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/window_surface.h"

namespace vorn::win {

namespace {

constexpr int kMinThumb = 8;  // pixels; the platform's smallest thumb

void Fill(HDC dc, const RECT& r, int color_index) {
  FillRect(dc, &r, ColorIndexBrush(color_index));
}

// An arrow of a scroll-bar button: a filled triangle pointing in
// `direction` (0 up, 1 down, 2 left, 3 right), centred in `r`.
void DrawArrow(HDC dc, const RECT& r, int direction, bool enabled) {
  const int size = std::max(2, std::min(r.right - r.left, r.bottom - r.top) / 4);  // rows
  const int cx = r.left + (r.right - r.left) / 2;
  const int cy = r.top + (r.bottom - r.top) / 2;
  HBRUSH brush = CreateSolidBrush(DrawingSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  // Each step draws one line a pixel further from the tip and two pixels longer. In a 16 x 16
  // button at the origin size is 4 and the centre (8, 8), so the up arrow runs from one pixel in
  // row 6 to seven pixels, 5 to 11, in row 9.
  for (int i = 0; i < size; ++i) {
    RECT line;
    switch (direction) {
      case 0:
        line = {cx - i, cy - size / 2 + i, cx + i + 1, cy - size / 2 + i + 1};
        break;
      case 1:
        line = {cx - i, cy + size / 2 - i, cx + i + 1, cy + size / 2 - i + 1};
        break;
      case 2:
        line = {cx - size / 2 + i, cy - i, cx - size / 2 + i + 1, cy + i + 1};
        break;
      default:
        line = {cx + size / 2 - i, cy - i, cx + size / 2 - i + 1, cy + i + 1};
        break;
    }
    FillRect(dc, &line, brush);
  }
  DeleteObject(brush);
}

void DrawButton(HDC dc, RECT r) {
  Fill(dc, r, COLOR_BTNFACE);
  DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
}

ScrollBarLook LookOf(HWND hwnd, int bar) {
  ScrollBarLook look;
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  if (GetScrollInfo(hwnd, bar, &si)) {
    look.min = si.nMin;
    look.max = si.nMax;
    look.page = static_cast<int>(si.nPage);
    look.pos = si.nPos;
  }
  // One disabled arrow is not enough: the bar counts as disabled only when both are.
  look.enabled = GetScrollBarDisabled(hwnd, bar) != ESB_DISABLE_BOTH;
  return look;
}

void DrawScrollBar(HDC dc, const RECT& bar, const ScrollBarLook& look, bool vertical) {
  if (IsRectEmpty(&bar)) return;
  const int thickness = vertical ? bar.right - bar.left : bar.bottom - bar.top;
  const int length = vertical ? bar.bottom - bar.top : bar.right - bar.left;
  // Half the length is the limit, so the two buttons never overlap on a short bar: 16 thick and 20
  // long gives two buttons of 10 and an empty track.
  const int arrow = std::min(thickness, length / 2);
  RECT first = bar, second = bar, track = bar;
  if (vertical) {
    first.bottom = bar.top + arrow;
    second.top = bar.bottom - arrow;
    track.top = first.bottom;
    track.bottom = second.top;
  } else {
    first.right = bar.left + arrow;
    second.left = bar.right - arrow;
    track.left = first.right;
    track.right = second.left;
  }
  // The track: the platform's half-tone of highlight and scroll-bar colour,
  // a 2 x 2 checkerboard aligned to the window's top-left corner.
  const uint32_t a = PixelFromColor(DrawingSysColor(COLOR_3DHIGHLIGHT));
  const uint32_t b = PixelFromColor(DrawingSysColor(COLOR_SCROLLBAR));
  const uint32_t checker[4] = {b, a, a, b};  // bottom-up rows: (0,1) (1,1), (0,0) (1,0)
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 2;
  info.bmiHeader.biHeight = 2;
  HBITMAP tile = CreateCompatibleBitmap(dc, 2, 2);
  SetDIBits(dc, tile, 0, 2, checker, &info, DIB_RGB_COLORS);
  HBRUSH halftone = CreatePatternBrush(tile);
  FillRect(dc, &track, halftone);
  // The brush and its bitmap are made anew on each call and must both be deleted here, or every
  // repaint would leak two GDI objects.
  DeleteObject(halftone);
  DeleteObject(tile);
  DrawButton(dc, first);
  DrawButton(dc, second);
  DrawArrow(dc, first, vertical ? 0 : 2, look.enabled);
  DrawArrow(dc, second, vertical ? 1 : 3, look.enabled);
  const int track_length = vertical ? track.bottom - track.top : track.right - track.left;
  const ThumbPlacement thumb = PlaceThumb(look, track_length, thickness);
  if (thumb.length > 0) {
    RECT t = track;
    if (vertical) {
      t.top = track.top + thumb.offset;
      t.bottom = t.top + thumb.length;
    } else {
      t.left = track.left + thumb.offset;
      t.right = t.left + thumb.length;
    }
    DrawButton(dc, t);
  }
}

// The frame's thickness for a style, as the window manager lays it out.
int FrameThickness(DWORD style, DWORD ex_style) {
  if (style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
  if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME) ||
      (ex_style & WS_EX_DLGMODALFRAME)) {
    return GetSystemMetrics(SM_CXDLGFRAME);
  }
  if (style & WS_BORDER) return GetSystemMetrics(SM_CXBORDER);
  return 0;
}

}  // namespace

// With range 0 to 99, page 10, position 45 and a track of 168, the length is 168 * 10 / 100 = 16,
// the scroll range 99 - 9 = 90 and the offset 152 * 45 / 90 = 76. The early returns set no length:
// a disabled bar, a page that covers the range, or a track with no room to move gets no thumb.
ThumbPlacement PlaceThumb(const ScrollBarLook& bar, int track_length, int bar_thickness) {
  ThumbPlacement out;
  const int range = bar.max - bar.min + 1;
  const int page = std::max(bar.page, 0);
  if (!bar.enabled || range <= 0 || track_length <= 0 || page >= range) return out;
  // The product is taken in 64 bits because a large page would overflow int: 1000 * 3000000 is
  // already too much. Without a page the thumb is as long as the bar is thick.
  int length = page > 0 ? static_cast<int>(int64_t{track_length} * page / range) : bar_thickness;
  length = std::max(length, std::min(kMinThumb, track_length));
  if (length >= track_length) return out;
  const int scroll_range = bar.max - bar.min - std::max(page - 1, 0);
  if (scroll_range <= 0) return out;
  // The last useful position shows the final page, not the maximum. In the example above 95 is
  // pulled back to 90, where the offset 152 plus the length 16 ends exactly at 168.
  const int pos = std::clamp(bar.pos, bar.min, bar.min + scroll_range);
  out.length = length;
  out.offset = static_cast<int>(int64_t{track_length - length} * (pos - bar.min) / scroll_range);
  return out;
}

// A raised button with a cross of two-pixel strokes, 8 pixels wide and 7
// high, in its middle.
static void DrawCloseBox(HDC dc, const RECT& box) {
  Fill(dc, box, COLOR_BTNFACE);
  RECT edge = box;
  DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
  const COLORREF ink = DrawingSysColor(COLOR_BTNTEXT);
  // A 16 x 14 box puts the cross at (4, 3). Row 0 sets columns 4, 5, 10 and 11, the strokes meet
  // at 7 and 8 in row 3, and then they part again.
  const int left = box.left + (box.right - box.left - 8) / 2;
  const int top = box.top + (box.bottom - box.top - 7) / 2;
  for (int i = 0; i < 7; ++i) {
    SetPixel(dc, left + i, top + i, ink);
    SetPixel(dc, left + i + 1, top + i, ink);
    SetPixel(dc, left + 6 - i, top + i, ink);
    SetPixel(dc, left + 7 - i, top + i, ink);
  }
}

bool PaintNonClient(HWND hwnd) {
  RECT window;
  if (!IsWindow(hwnd) || !GetWindowRect(hwnd, &window)) return false;
  const DWORD style = static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLong(hwnd, GWL_EXSTYLE));
  const RECT client = GetClientAreaInWindow(hwnd);
  const RECT vbar = GetScrollBarRect(hwnd, SB_VERT);
  const RECT hbar = GetScrollBarRect(hwnd, SB_HORZ);
  const RECT all{0, 0, window.right - window.left, window.bottom - window.top};
  HDC dc = GetSurfaceDC(hwnd, false);
  if (!dc) return false;
  // Everything outside the client area starts as button face; the parts
  // are drawn over it from the outside in.
  ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
  Fill(dc, all, COLOR_BTNFACE);

  const int frame = FrameThickness(style, ex_style);
  // A one-pixel frame has no room for a raised edge, so it becomes a plain line in the
  // window-frame colour.
  if (frame == 1) {
    HBRUSH frame_brush = CreateSolidBrush(DrawingSysColor(COLOR_WINDOWFRAME));
    FrameRect(dc, &all, frame_brush);
    DeleteObject(frame_brush);
  } else if (frame > 1) {
    RECT outer = all;
    DrawEdge(dc, &outer, EDGE_RAISED, BF_RECT);
  }
  // The area inside the client edge: the client area and its bars.
  RECT inner = client;
  // UnionRect ignores an empty rectangle, so a bar the window does not have adds nothing.
  UnionRect(&inner, &inner, &vbar);
  UnionRect(&inner, &inner, &hbar);
  int edge = 0;
  if (ex_style & WS_EX_CLIENTEDGE) {
    edge = GetSystemMetrics(SM_CXEDGE);
    // The edge lies just outside the client area and bars, so the rectangle grows by the edge's
    // width on each side. If both edge styles are set, the client edge wins.
    RECT r{inner.left - edge, inner.top - edge, inner.right + edge, inner.bottom + edge};
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
  } else if (ex_style & WS_EX_STATICEDGE) {
    edge = GetSystemMetrics(SM_CXBORDER);
    RECT r{inner.left - edge, inner.top - edge, inner.right + edge, inner.bottom + edge};
    DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  }
  if ((style & WS_CAPTION) == WS_CAPTION) {
    // The caption reaches down to where the client edge begins, which is why edge has to be worked
    // out first; with neither edge style it is 0.
    const RECT caption{frame, frame, all.right - frame, inner.top - edge};
    const bool active = GetActiveWindow() == hwnd;
    Fill(dc, caption, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    const RECT close = GetCloseBoxRect(hwnd);
    if (!IsRectEmpty(&close)) DrawCloseBox(dc, close);
    std::u16string text = GetWindowTextString(hwnd);
    if (!text.empty()) {
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, DrawingSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
      RECT r = caption;
      r.left += 4;
      // The text stops two pixels short of the close box, and a longer title is cut with an
      // ellipsis. DT_NOPREFIX keeps an ampersand in the title as it is.
      if (!IsRectEmpty(&close)) r.right = close.left - 2;
      DrawTextExW(dc, text.data(), static_cast<int>(text.size()), &r,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS, nullptr);
    }
  }
  DrawScrollBar(dc, vbar, LookOf(hwnd, SB_VERT), true);
  DrawScrollBar(dc, hbar, LookOf(hwnd, SB_HORZ), false);
  if (!IsRectEmpty(&vbar) && !IsRectEmpty(&hbar)) {
    // The square where the two bars meet belongs to neither of them, but the union above counts it
    // as inside the edge, so it is filled separately.
    Fill(dc, RECT{vbar.left, hbar.top, vbar.right, hbar.bottom}, COLOR_BTNFACE);
  }
  ReleaseSurfaceDC(hwnd, dc);
  return true;
}

}  // namespace vorn::win
