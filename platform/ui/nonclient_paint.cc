#include "platform/ui/nonclient_paint.h"

#include <algorithm>

#include "platform/ui/gdi.h"

namespace vorn::win {

namespace {

constexpr int kMinThumb = 8;  // pixels; the platform's smallest thumb

void Fill(HDC dc, const RECT& r, int color_index) { FillRect(dc, &r, ColorIndexBrush(color_index)); }

// An arrow of a scroll-bar button: a filled triangle pointing in
// `direction` (0 up, 1 down, 2 left, 3 right), centred in `r`.
void DrawArrow(HDC dc, const RECT& r, int direction, bool enabled) {
  const int size = std::max(2, std::min(r.right - r.left, r.bottom - r.top) / 4);  // rows
  const int cx = r.left + (r.right - r.left) / 2;
  const int cy = r.top + (r.bottom - r.top) / 2;
  const COLORREF ink = DrawingSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  HBRUSH brush = CreateSolidBrush(ink);
  for (int i = 0; i < size; ++i) {
    RECT line;
    switch (direction) {
      case 0: line = {cx - i, cy - size / 2 + i, cx + i + 1, cy - size / 2 + i + 1}; break;
      case 1: line = {cx - i, cy + size / 2 - i, cx + i + 1, cy + size / 2 - i + 1}; break;
      case 2: line = {cx - size / 2 + i, cy - i, cx - size / 2 + i + 1, cy + i + 1}; break;
      default: line = {cx + size / 2 - i, cy - i, cx + size / 2 - i + 1, cy + i + 1}; break;
    }
    FillRect(dc, &line, brush);
  }
  DeleteObject(brush);
}

void DrawButton(HDC dc, RECT r) {
  Fill(dc, r, COLOR_BTNFACE);
  DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
}

void DrawScrollBar(HDC dc, const RECT& bar, const ScrollBarState& state, bool vertical) {
  if (IsRectEmpty(&bar)) return;
  const int thickness = vertical ? bar.right - bar.left : bar.bottom - bar.top;
  const int length = vertical ? bar.bottom - bar.top : bar.right - bar.left;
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
  // The track: the platform's half-tone of highlight and scroll-bar colour.
  const COLORREF a = DrawingSysColor(COLOR_3DHIGHLIGHT), b = DrawingSysColor(COLOR_SCROLLBAR);
  for (int y = track.top; y < track.bottom; ++y) {
    for (int x = track.left; x < track.right; ++x) SetPixel(dc, x, y, ((x + y) & 1) ? b : a);
  }
  DrawButton(dc, first);
  DrawButton(dc, second);
  DrawArrow(dc, first, vertical ? 0 : 2, state.enabled);
  DrawArrow(dc, second, vertical ? 1 : 3, state.enabled);
  const int track_length = vertical ? track.bottom - track.top : track.right - track.left;
  const ThumbPlacement thumb = PlaceThumb(state, track_length, thickness);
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

}  // namespace

ThumbPlacement PlaceThumb(const ScrollBarState& bar, int track_length, int bar_thickness) {
  ThumbPlacement out;
  const int range = bar.max - bar.min + 1;
  const int page = std::max(bar.page, 0);
  if (!bar.enabled || range <= 0 || track_length <= 0 || page >= range) return out;
  int length = page > 0 ? static_cast<int>(int64_t{track_length} * page / range) : bar_thickness;
  length = std::max(length, std::min(kMinThumb, track_length));
  if (length >= track_length) return out;
  const int scroll_range = bar.max - bar.min - std::max(page - 1, 0);
  if (scroll_range <= 0) return out;
  const int pos = std::clamp(bar.pos, bar.min, bar.min + scroll_range);
  out.length = length;
  out.offset = static_cast<int>(int64_t{track_length - length} * (pos - bar.min) / scroll_range);
  return out;
}

NonClientLayout ComputeNonClientLayout(const WindowFrame& frame, const ScrollBarState& vert,
                                       const ScrollBarState& horz) {
  NonClientLayout l;
  const RECT& c = frame.client;
  if (vert.visible) l.vscroll = {c.right, c.top, c.right + DrawingSystemMetric(SM_CXVSCROLL), c.bottom};
  if (horz.visible) l.hscroll = {c.left, c.bottom, c.right, c.bottom + DrawingSystemMetric(SM_CYHSCROLL)};
  if (vert.visible && horz.visible) l.size_box = {l.vscroll.left, l.hscroll.top, l.vscroll.right, l.hscroll.bottom};
  RECT inner = c;
  if (vert.visible) inner.right = l.vscroll.right;
  if (horz.visible) inner.bottom = l.hscroll.bottom;
  if (frame.ex_style & WS_EX_CLIENTEDGE) {
    const int edge = DrawingSystemMetric(SM_CXEDGE);
    l.client_edge = {inner.left - edge, inner.top - edge, inner.right + edge, inner.bottom + edge};
  }
  const int width = frame.window.right - frame.window.left;
  const int height = frame.window.bottom - frame.window.top;
  if (frame.style & WS_BORDER) l.border = {0, 0, width, height};
  if ((frame.style & WS_CAPTION) == WS_CAPTION) {
    const int top = (frame.style & WS_BORDER) ? DrawingSystemMetric(SM_CYBORDER) : 0;
    const int outer_top = IsRectEmpty(&l.client_edge) ? inner.top : l.client_edge.top;
    l.caption = {top, top, width - top, outer_top};
  }
  return l;
}

bool PaintNonClient(HWND hwnd) {
  CWindowHost* host = WindowHost();
  WindowFrame frame;
  if (host == nullptr || !host->GetWindowFrame(hwnd, &frame)) return false;
  const ScrollBarState vert = host->GetScrollBar(hwnd, SB_VERT);
  const ScrollBarState horz = host->GetScrollBar(hwnd, SB_HORZ);
  const NonClientLayout l = ComputeNonClientLayout(frame, vert, horz);
  HDC dc = GetSurfaceDC(hwnd, false);
  if (!dc) return false;
  // Everything outside the client area starts as button face; the parts
  // are drawn over it from the outside in.
  ExcludeClipRect(dc, frame.client.left, frame.client.top, frame.client.right, frame.client.bottom);
  RECT all{0, 0, frame.window.right - frame.window.left, frame.window.bottom - frame.window.top};
  Fill(dc, all, COLOR_BTNFACE);
  if (!IsRectEmpty(&l.border)) {
    HBRUSH frame_brush = CreateSolidBrush(DrawingSysColor(COLOR_WINDOWFRAME));
    FrameRect(dc, &l.border, frame_brush);
    DeleteObject(frame_brush);
  }
  if (!IsRectEmpty(&l.caption)) {
    Fill(dc, l.caption, frame.active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    if (!frame.text.empty()) {
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, DrawingSysColor(frame.active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
      RECT text = l.caption;
      text.left += 4;
      std::u16string copy = frame.text;
      DrawTextExW(dc, copy.data(), static_cast<int>(copy.size()), &text,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS, nullptr);
    }
  }
  if (!IsRectEmpty(&l.client_edge)) {
    RECT edge = l.client_edge;
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
  }
  DrawScrollBar(dc, l.vscroll, vert, true);
  DrawScrollBar(dc, l.hscroll, horz, false);
  if (!IsRectEmpty(&l.size_box)) Fill(dc, l.size_box, COLOR_BTNFACE);
  ReleaseSurfaceDC(hwnd, dc);
  return true;
}

}  // namespace vorn::win
