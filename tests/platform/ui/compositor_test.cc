#include "platform/ui/compositor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/font_face.h"
#include "platform/ui/gdi.h"
#include "platform/ui/nonclient_paint.h"
#include "platform/ui/picture_compare.h"
#include "platform/ui/window_surface.h"
#include "tests/platform/ui/fake_window_host.h"

namespace vorn::win {
namespace {

using test::CFakeWindowHost;

constexpr COLORREF kWhite = RGB(255, 255, 255);

// This file's folder. __FILE__ may be relative to the folder the compiler
// ran in, which is the folder of the test program.
std::string SourceFolder() {
  std::string file = __FILE__;
  file = file.substr(0, file.rfind('/') + 1);
  if (!file.empty() && file[0] == '/') return file;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  return (exe.parent_path() / file).lexically_normal().string();
}

COLORREF At(const CPixelSurface& s, int x, int y) { return ColorFromPixel(s.Pixel(x, y)); }

void FillClient(HWND hwnd, COLORREF color) {
  HDC dc = GetSurfaceDC(hwnd, true);
  ASSERT_TRUE(dc);
  HBRUSH brush = CreateSolidBrush(color);
  const RECT all{-10000, -10000, 10000, 10000};
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  ReleaseSurfaceDC(hwnd, dc);
}

TEST(CompositorTest, WindowDcDrawsOnTheRetainedSurfaceClippedToTheClientArea) {
  CFakeWindowHost host;
  const HWND w = host.Add(HWND(), {100, 100, 150, 140}, {2, 2, 48, 38}, WS_POPUP | WS_VISIBLE,
                          WS_EX_CLIENTEDGE);
  FillClient(w, RGB(1, 2, 3));
  const CPixelSurface* s = RetainedSurface(w);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Width(), 50);
  EXPECT_EQ(At(*s, 2, 2), RGB(1, 2, 3));
  EXPECT_EQ(At(*s, 47, 37), RGB(1, 2, 3));
  EXPECT_EQ(At(*s, 1, 1), kWhite) << "nothing lands outside the client area";
  EXPECT_EQ(At(*s, 48, 38), kWhite);

  // A paint DC clips to the update region and reports its box.
  CRegion update(RECT{0, 0, 4, 4});
  update.Union(RECT{10, 10, 12, 12});
  PAINTSTRUCT ps;
  HDC dc = CreatePaintDC(w, update, &ps);
  ASSERT_TRUE(dc);
  EXPECT_EQ(ps.rcPaint, (RECT{0, 0, 12, 12}));
  const RECT all{0, 0, 46, 36};
  FillRect(dc, &all, HBRUSH(GetStockObject(BLACK_BRUSH)));
  EndPaintDC(w, &ps);
  EXPECT_EQ(At(*s, 2 + 3, 2 + 3), RGB(0, 0, 0));
  EXPECT_EQ(At(*s, 2 + 11, 2 + 11), RGB(0, 0, 0));
  EXPECT_EQ(At(*s, 2 + 6, 2 + 6), RGB(1, 2, 3)) << "outside the update region nothing changes";

  // A DC kept past its window's end draws nothing and does not crash.
  HDC stale = GetSurfaceDC(w, true);
  host.Remove(w);
  EXPECT_EQ(FillRect(stale, &all, HBRUSH(GetStockObject(BLACK_BRUSH))), 0);
  DeleteDC(stale);
  EXPECT_FALSE(GetSurfaceDC(w, true));
}

TEST(CompositorTest, CaptureWindowClipsChildrenToTheParentClientAreaInZOrder) {
  CFakeWindowHost host;
  const HWND parent = host.Add(HWND(), {0, 0, 40, 30}, {0, 0, 40, 30}, WS_POPUP | WS_VISIBLE);
  // Child a sticks out of the parent at the right; b lies over a; c is hidden.
  const HWND a = host.Add(parent, {30, 5, 60, 15}, {0, 0, 30, 10}, WS_CHILD | WS_VISIBLE);
  const HWND b = host.Add(parent, {32, 8, 36, 12}, {0, 0, 4, 4}, WS_CHILD | WS_VISIBLE);
  const HWND c = host.Add(parent, {0, 0, 10, 10}, {0, 0, 10, 10}, WS_CHILD);
  FillClient(parent, RGB(10, 10, 10));
  FillClient(a, RGB(200, 0, 0));
  FillClient(b, RGB(0, 200, 0));
  FillClient(c, RGB(0, 0, 200));
  const CPixelSurface pic = CaptureWindow(parent);
  ASSERT_EQ(pic.Width(), 40);
  EXPECT_EQ(At(pic, 31, 6), RGB(200, 0, 0));
  EXPECT_EQ(At(pic, 33, 9), RGB(0, 200, 0)) << "the later (upper) child is drawn over the earlier";
  EXPECT_EQ(At(pic, 5, 5), RGB(10, 10, 10)) << "a hidden child is not drawn";
  EXPECT_EQ(At(pic, 39, 14), RGB(200, 0, 0));
  EXPECT_EQ(At(pic, 30, 4), RGB(10, 10, 10));
}

TEST(CompositorTest, HidingATipOverAGridShowsTheGridWithoutRepainting) {
  CFakeWindowHost host;
  host.SetColor(COLOR_BACKGROUND, RGB(0, 0, 100));
  const HWND grid = host.Add(HWND(), {100, 100, 300, 200}, {0, 0, 200, 100}, WS_POPUP | WS_VISIBLE);
  const HWND tip = host.Add(HWND(), {150, 120, 260, 140}, {1, 1, 109, 19}, WS_POPUP | WS_BORDER | WS_VISIBLE);
  FillClient(grid, RGB(250, 250, 250));
  FillClient(tip, RGB(255, 255, 225));
  CPixelSurface screen = CaptureScreen();
  EXPECT_EQ(screen.Width(), 1024);
  EXPECT_EQ(At(screen, 10, 10), RGB(0, 0, 100));
  EXPECT_EQ(At(screen, 160, 130), RGB(255, 255, 225));
  EXPECT_EQ(At(screen, 150, 120), RGB(0, 0, 0)) << "the tip's border";
  host.SetVisible(tip, false);
  screen = CaptureScreen();
  EXPECT_EQ(At(screen, 160, 130), RGB(250, 250, 250));
  EXPECT_EQ(At(screen, 150, 120), RGB(250, 250, 250));
}

TEST(CompositorTest, ScrollBarThumbFollowsThePosition) {
  struct ThumbCase {
    const char* name;
    ScrollBarState bar;
    int track;
    ThumbPlacement expected;
  };
  const ThumbCase cases[] = {
      {"top", {true, true, 0, 99, 20, 0}, 100, {0, 20}},
      {"middle", {true, true, 0, 99, 20, 40}, 100, {40, 20}},
      {"last reachable position", {true, true, 0, 99, 20, 80}, 100, {80, 20}},
      {"beyond is held", {true, true, 0, 99, 20, 500}, 100, {80, 20}},
      {"small page gets the minimum thumb", {true, true, 0, 999, 1, 0}, 100, {0, 8}},
      {"disabled shows no thumb", {true, false, 0, 99, 20, 10}, 100, {0, 0}},
      {"everything fits: no thumb", {true, true, 0, 9, 20, 0}, 100, {0, 0}},
  };
  for (const ThumbCase& k : cases) {
    SCOPED_TRACE(k.name);
    const ThumbPlacement t = PlaceThumb(k.bar, k.track, 16);
    EXPECT_EQ(t.offset, k.expected.offset);
    EXPECT_EQ(t.length, k.expected.length);
  }
}

// The layer's first reference picture: a sample window with a client edge,
// both scroll bars (the horizontal one disabled), a header, texts in the
// three alignments with Chinese glyphs, a highlighted row, dotted grid lines
// from a pattern brush, a focus rectangle and a clipped cell, painted the
// way the grid paints: through a memory bitmap of the paint box.
void PaintSample(HWND hwnd) {
  CRegion update(RECT{0, 0, 220, 120});
  PAINTSTRUCT ps;
  HDC paint = CreatePaintDC(hwnd, update, &ps);
  const RECT box = ps.rcPaint;
  HDC dc = CreateCompatibleDC(paint);
  HBITMAP bm = CreateCompatibleBitmap(paint, box.right - box.left, box.bottom - box.top);
  HGDIOBJ old_bm = SelectObject(dc, bm);
  SetWindowOrgEx(dc, box.left, box.top, nullptr);
  FillRect(dc, &box, ColorIndexBrush(COLOR_WINDOW));
  HGDIOBJ old_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));

  // Header band.
  const RECT header{0, 0, 220, 19};
  FillRect(dc, &header, ColorIndexBrush(COLOR_BTNFACE));
  DRAWTEXTPARAMS header_params;
  header_params.iLeftMargin = 6;
  header_params.iRightMargin = 6;
  std::u16string caption = u"名称 Name";
  RECT caption_rect = header;
  SetBkMode(dc, TRANSPARENT);
  DrawTextExW(dc, caption.data(), -1, &caption_rect, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
              &header_params);
  HPEN shadow = CreatePen(PS_SOLID, 1, DrawingSysColor(COLOR_BTNSHADOW));
  HGDIOBJ old_pen = SelectObject(dc, shadow);
  MoveToEx(dc, 0, 18, nullptr);
  LineTo(dc, 220, 18);

  // Rows: left, centre and right aligned, the middle one highlighted.
  struct Row {
    const char16_t* text;
    UINT align;
  };
  const Row rows[] = {{u"Left 左对齐", DT_LEFT}, {u"居中 Centre", DT_CENTER}, {u"Right 右对齐", DT_RIGHT}};
  DRAWTEXTPARAMS cell_params;
  cell_params.iLeftMargin = 2;
  cell_params.iRightMargin = 2;
  for (int i = 0; i < 3; ++i) {
    RECT r{0, 19 + i * 20, 219, 19 + i * 20 + 19};
    if (i == 1) {
      FillRect(dc, &r, ColorIndexBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, DrawingSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      SetTextColor(dc, DrawingSysColor(COLOR_WINDOWTEXT));
    }
    std::u16string text = rows[i].text;
    DrawTextExW(dc, text.data(), -1, &r, rows[i].align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, &cell_params);
  }
  // A clipped cell in the grid's way: ExtTextOut clipped at the cell edge.
  SetTextColor(dc, RGB(128, 128, 128));
  const RECT cell{0, 79, 100, 98};
  ExtTextOutW(dc, cell.left + 2, cell.top + 2, ETO_CLIPPED, &cell, u"截断的文字 clipped", 13, nullptr);

  // Dotted grid lines: 8 x 8 checkerboard of window colour and shadow.
  uint32_t tile[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      tile[y * 8 + x] = PixelFromColor(((x + y) & 1) == 0 ? DrawingSysColor(COLOR_WINDOW) : DrawingSysColor(COLOR_BTNSHADOW));
    }
  }
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 8;
  info.bmiHeader.biHeight = 8;
  HBITMAP pattern = CreateCompatibleBitmap(dc, 8, 8);
  SetDIBits(dc, pattern, 0, 8, tile, &info, DIB_RGB_COLORS);
  HBRUSH dotted = CreatePatternBrush(pattern);
  for (int i = 0; i < 4; ++i) {
    const RECT line{0, 38 + i * 20, 219, 39 + i * 20};
    FillRect(dc, &line, dotted);
  }
  const RECT vline{219, 19, 220, 99};
  FillRect(dc, &vline, dotted);
  DeleteObject(dotted);
  DeleteObject(pattern);

  // Focus rectangle around the highlighted row.
  SetTextColor(dc, DrawingSysColor(COLOR_HIGHLIGHTTEXT));
  SetBkColor(dc, DrawingSysColor(COLOR_HIGHLIGHT));
  const RECT focus{0, 39, 219, 58};
  DrawFocusRect(dc, &focus);

  BitBlt(paint, box.left, box.top, box.right - box.left, box.bottom - box.top, dc, box.left, box.top, SRCCOPY);
  SelectObject(dc, old_pen);
  DeleteObject(shadow);
  SelectObject(dc, old_font);
  SelectObject(dc, old_bm);
  DeleteObject(bm);
  DeleteDC(dc);
  EndPaintDC(hwnd, &ps);
}

TEST(CompositorTest, SampleWindowMatchesItsReferencePicture) {
  if (std::getenv(kFontPathVariable) != nullptr) GTEST_SKIP() << "a font path is forced";
  CFakeWindowHost host;
  const HWND w = host.Add(HWND(), {20, 20, 260, 160}, {2, 2, 222, 122},
                          WS_POPUP | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, WS_EX_CLIENTEDGE);
  host.SetScrollBar(w, SB_VERT, {true, true, 0, 99, 20, 30});
  host.SetScrollBar(w, SB_HORZ, {true, false, 0, 0, 0, 0});
  const int objects = LiveGdiObjectCount(), dcs = LiveDcCount();
  PaintSample(w);
  EXPECT_EQ(LiveGdiObjectCount(), objects) << "painting frees what it creates";
  EXPECT_EQ(LiveDcCount(), dcs);
  const CPixelSurface picture = CaptureWindow(w);
  const std::string reference = SourceFolder() + "reference/sample_window.png";
  std::string message;
  EXPECT_TRUE(MatchesReferencePicture(reference, picture, ".", "sample_window", &message)) << message;
}

}  // namespace
}  // namespace vorn::win
