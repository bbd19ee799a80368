/*
 * Checks what windows look like by building real windows, letting their queued paints run, and
 * comparing single pixels of the result with expected colours. Painting lands on a surface
 * retained for each window, and the captures put those surfaces together, so a test creates
 * windows, pumps the queue until it is idle, and then captures. Most cases share a window class
 * that fills itself with a flat colour and a global paint count that the fixture resets. The thumb
 * arithmetic of scroll bars is tested without a window. The last case paints one window with many
 * GDI calls and compares it with a stored picture.
 */
#include "platform/ui/compositor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/font_face.h"
#include "platform/ui/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/nonclient_paint.h"
#include "platform/ui/picture_compare.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/theme.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window_drawing.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/window_surface.h"
#include "tests/platform/ui/canvas.h"

namespace vorn::win {
namespace {

using test::kWhite;

// This file's folder. __FILE__ may be relative to the folder the compiler
// ran in, which is the folder of the test program.
std::string SourceFolder() {
  // The part up to the last slash is kept, slash included, so a caller can append a name directly.
  // Without any slash, rfind gives npos, npos + 1 wraps to 0, and the folder is empty.
  std::string file = __FILE__;
  file = file.substr(0, file.rfind('/') + 1);
  if (!file.empty() && file[0] == '/') return file;
  // Linux's link to the running program. A relative folder such as "../src/ui/" joined to "/b/out"
  // becomes "/b/src/ui/" once normalised, with the final slash kept. read_symlink throws if the
  // link cannot be read.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  return (exe.parent_path() / file).lexically_normal().string();
}

COLORREF At(const CPixelSurface& s, int x, int y) { return ColorFromPixel(s.Pixel(x, y)); }

// Windows of the class "Solid" paint their client area in the colour kept
// in GWLP_USERDATA and count their paints.
int g_paints = 0;

// The colour is read at paint time, not at creation, so it may be set at any moment before the
// queue is pumped. The count rises once per WM_PAINT, whatever the size of the update area.
LRESULT SolidProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    ++g_paints;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtr(hwnd, GWLP_USERDATA)));
    // Filling just rcPaint keeps the rest of the surface as it was, which the update region check
    // in the first test relies on.
    FillRect(dc, &ps.rcPaint, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

class CompositorTest : public ::testing::Test {
 protected:
  // The members below are built before this body runs, so the class is registered with the window
  // system already in place. The paint count is a global that outlives a test, hence the reset.
  CompositorTest() {
    WNDCLASSEX wc;
    wc.lpfnWndProc = SolidProc;
    wc.hbrBackground = ColorIndexBrush(COLOR_WINDOW);
    wc.lpszClassName = u"Solid";
    RegisterClassEx(wc);
    g_paints = 0;
  }

  // Takes edges, not a size: {30, 5, 60, 15} makes a window 30 wide and 10 high. A child's edges
  // are relative to its parent's client area. The colour can be stored only once the handle
  // exists, so the window is invalidated afterwards, and the colour shows after the next pump.
  HWND Solid(HWND parent, DWORD style, DWORD ex_style, RECT r, COLORREF color) {
    const HWND h = CreateWindowEx(ex_style, u"Solid", nullptr, style, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, parent);
    SetWindowLongPtr(h, GWLP_USERDATA, static_cast<intptr_t>(color));
    InvalidateRect(h, nullptr, 1);
    return h;
  }

  // Declaration order matters: the window system is built first and, as members go in reverse, is
  // taken down after the drawing support.
  CScopedWindowSystem system_;
  CScopedWindowDrawing drawing_;
};

TEST_F(CompositorTest, GetDcAndBeginPaintDrawOnTheRetainedSurfaceInTheirArea) {
  const HWND w =
      Solid(HWND(), WS_POPUP | WS_VISIBLE, WS_EX_CLIENTEDGE, {100, 100, 150, 140}, RGB(1, 2, 3));
  PumpUntilIdle();
  const CPixelSurface* s = RetainedSurface(w);
  ASSERT_NE(s, nullptr);
  // The surface covers the whole window, edge included: 150 - 100 = 50. The client edge is two
  // pixels thick, so client (0, 0) is surface (2, 2) and the last client pixel is (47, 37).
  EXPECT_EQ(s->Width(), 50);
  EXPECT_EQ(At(*s, 2, 2), RGB(1, 2, 3));
  EXPECT_EQ(At(*s, 47, 37), RGB(1, 2, 3));
  EXPECT_EQ(At(*s, 0, 0), RGB(128, 128, 128)) << "the client edge's outer shadow";

  // GetDC: client coordinates, clipped to the client area.
  HDC dc = GetDC(w);
  ASSERT_TRUE(dc);
  const RECT huge{-100, -100, 100, 100};
  // The rectangle reaches past the window on each side, so the DC's clip alone keeps the edge
  // pixels from turning black.
  FillRect(dc, &huge, HBRUSH(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(ReleaseDC(w, dc), 1);
  EXPECT_EQ(At(*s, 2, 2), RGB(0, 0, 0));
  EXPECT_EQ(At(*s, 1, 1), RGB(64, 64, 64)) << "nothing lands outside the client area";

  // BeginPaint clips to the update region.
  const RECT part{10, 10, 14, 12};
  // No erase is asked for, so the black of the fill above stays wherever the new paint does not
  // reach. Right and bottom are exclusive: client columns 10 to 13 are repainted and column 14 is
  // the first one left black.
  InvalidateRect(w, &part, 0);
  PumpUntilIdle();
  EXPECT_EQ(At(*s, 2 + 10, 2 + 10), RGB(1, 2, 3));
  EXPECT_EQ(At(*s, 2 + 13, 2 + 11), RGB(1, 2, 3));
  EXPECT_EQ(At(*s, 2 + 14, 2 + 10), RGB(0, 0, 0)) << "outside the update region nothing changes";

  // An absurd size keeps a bounded surface.
  MoveWindow(w, 0, 0, 1 << 20, 30, 0);
  // A request of 1 << 20 = 1048576 pixels is held to 8192, so a wild size cannot ask for a
  // matching amount of memory.
  EXPECT_EQ(RetainedSurface(w)->Width(), 8192);
  MoveWindow(w, 100, 100, 50, 40, 0);
  s = RetainedSurface(w);

  // A DC kept past its window's end draws nothing and does not crash.
  HDC stale = GetDC(w);
  // The DC outlives the window on purpose. FillRect must then report 0, and the DC is freed by
  // DeleteDC since there is no window left to release it to.
  DestroyWindow(w);
  EXPECT_EQ(FillRect(stale, &huge, HBRUSH(GetStockObject(BLACK_BRUSH))), 0);
  DeleteDC(stale);
  EXPECT_FALSE(GetDC(w));
  EXPECT_EQ(RetainedSurface(w), nullptr);
}

TEST_F(CompositorTest, CaptureWindowClipsChildrenToTheParentClientAreaInZOrder) {
  const HWND parent = Solid(HWND(), WS_POPUP | WS_VISIBLE, 0, {0, 0, 40, 30}, RGB(10, 10, 10));
  // Child a sticks out at the right; b lies over a; c is hidden.
  const HWND a = Solid(parent, WS_CHILD | WS_VISIBLE, 0, {30, 5, 60, 15}, RGB(200, 0, 0));
  // Pixel (33, 9) lies in both children, so its colour tells which one is on top. b was created
  // after a and is expected to cover it.
  const HWND b = Solid(parent, WS_CHILD | WS_VISIBLE, 0, {32, 8, 36, 12}, RGB(0, 200, 0));
  Solid(parent, WS_CHILD, 0, {0, 0, 10, 10}, RGB(0, 0, 200));
  PumpUntilIdle();
  const CPixelSurface pic = CaptureWindow(parent);
  ASSERT_EQ(pic.Width(), 40);
  EXPECT_EQ(At(pic, 31, 6), RGB(200, 0, 0));
  EXPECT_EQ(At(pic, 33, 9), RGB(0, 200, 0)) << "the upper child is drawn over the lower";
  EXPECT_EQ(At(pic, 5, 5), RGB(10, 10, 10)) << "a hidden child is not drawn";
  // The parent's last column and a's bottom row: a is cut at x = 40, though it would reach to 60.
  // The next check looks one row above a's top.
  EXPECT_EQ(At(pic, 39, 14), RGB(200, 0, 0));
  EXPECT_EQ(At(pic, 30, 4), RGB(10, 10, 10));
  // Bringing a to the top reorders without repainting.
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
  EXPECT_EQ(At(CaptureWindow(parent), 33, 9), RGB(200, 0, 0));
  // A child can be captured by itself, and then its own size counts: 36 - 32 = 4.
  EXPECT_EQ(CaptureWindow(b).Width(), 4);
}

TEST_F(CompositorTest, HidingATipOverAGridShowsTheGridWithoutRepainting) {
  // A desktop colour that neither window uses, so bare screen cannot be mistaken for a window.
  SetSysColorForTesting(COLOR_BACKGROUND, RGB(0, 0, 100));
  Solid(HWND(), WS_POPUP | WS_VISIBLE, 0, {100, 100, 300, 200}, RGB(250, 250, 250));
  const HWND tip =
      Solid(HWND(), WS_POPUP | WS_BORDER | WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
            {150, 120, 260, 140}, RGB(255, 255, 225));
  PumpUntilIdle();
  CPixelSurface screen = CaptureScreen();
  EXPECT_EQ(screen.Width(), 1024);
  EXPECT_EQ(At(screen, 10, 10), RGB(0, 0, 100));
  EXPECT_EQ(At(screen, 160, 130), RGB(255, 255, 225));
  EXPECT_EQ(At(screen, 150, 120), RGB(0, 0, 0)) << "the tip's border";
  // Taken after the pump, when the first paints are done. No pump runs between hiding the tip and
  // the next capture, so the grid's pixels under it must come from its retained surface.
  const int paints = g_paints;
  ShowWindow(tip, SW_HIDE);
  screen = CaptureScreen();
  EXPECT_EQ(g_paints, paints);
  EXPECT_EQ(At(screen, 160, 130), RGB(250, 250, 250));
  EXPECT_EQ(At(screen, 150, 120), RGB(250, 250, 250));
}

TEST_F(CompositorTest, CaptionFrameAndThemedHeaderAreDrawn) {
  const HWND w = CreateWindowEx(0, u"Solid", u"标题 Title", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0,
                                0, 120, 60, HWND());
  // The window is not painted before the pump, so the colour is in place in time although creation
  // is already over.
  SetWindowLongPtr(w, GWLP_USERDATA, static_cast<intptr_t>(RGB(9, 9, 9)));
  PumpUntilIdle();
  const CPixelSurface pic = CaptureWindow(w);
  const int frame = GetSystemMetrics(SM_CXDLGFRAME);
  // Whether the window became the active one is not what is tested here, so the expected colours
  // follow the state it is in.
  const COLORREF caption = GetActiveWindow() == w ? GetSysColor(COLOR_ACTIVECAPTION)
                                                  : GetSysColor(COLOR_INACTIVECAPTION);
  EXPECT_EQ(At(pic, 115 - frame, frame + 1), caption);
  EXPECT_EQ(At(pic, 0, 30), GetSysColor(COLOR_3DLIGHT)) << "the raised dialog frame";
  // The caption text is drawn in the caption text colour, left in the band.
  int ink = 0;
  const COLORREF text = GetActiveWindow() == w ? GetSysColor(COLOR_CAPTIONTEXT)
                                               : GetSysColor(COLOR_INACTIVECAPTIONTEXT);
  for (int y = frame; y < frame + GetSystemMetrics(SM_CYCAPTION); ++y) {
    // Counts just the pixels that have exactly the text colour. Blended glyph edges do not match,
    // and the low bound of 20 leaves room for different fonts.
    for (int x = frame; x < 80; ++x) ink += At(pic, x, y) == text ? 1 : 0;
  }
  EXPECT_GT(ink, 20);
  const RECT client = GetClientAreaInWindow(w);
  EXPECT_EQ(At(pic, client.left, client.top), RGB(9, 9, 9));

  // The themed header item differs from the classic button-face fill.
  SetThemesEnabled(true);
  HTHEME theme = OpenThemeData(w, u"HEADER");
  ASSERT_TRUE(theme);
  HDC dc = GetDC(w);
  const RECT item{0, 0, 40, 20};
  EXPECT_EQ(DrawThemeBackground(theme, dc, HP_HEADERITEM, HIS_NORMAL, &item, nullptr), 0);
  // The failing call comes before the capture, so the pixels checked below also show that it did
  // not draw over the themed item.
  EXPECT_NE(DrawThemeBackground(HTHEME(), dc, HP_HEADERITEM, HIS_NORMAL, &item, nullptr), 0)
      << "no theme, nothing drawn";
  ReleaseDC(w, dc);
  const CPixelSurface themed = CaptureWindow(w);
  EXPECT_EQ(At(themed, client.left + 5, client.top + 5), GetSysColor(COLOR_WINDOW));
  // The item is 20 rows high, so row 19 is its last one, where the themed look has its bottom
  // line.
  EXPECT_EQ(At(themed, client.left + 5, client.top + 19), GetSysColor(COLOR_3DLIGHT));
  CloseThemeData(theme);
}

TEST(ScrollBarLookTest, ThumbFollowsThePosition) {
  struct ThumbCase {
    const char* name;
    ScrollBarLook bar;
    int track;
    ThumbPlacement expected;
  };
  // In the first case the range 0 to 99 is 100 units and the page 20, so on a track of 100 the
  // thumb is 20 long. The last reachable position is 99 - 20 + 1 = 80, and 500 is held there. A
  // page of 1 in 1000 would give a thumb shorter than a pixel, so the minimum of 8 applies. A page
  // of 20 over 10 units leaves nothing to scroll.
  const ThumbCase cases[] = {
      {"top", {true, 0, 99, 20, 0}, 100, {0, 20}},
      {"middle", {true, 0, 99, 20, 40}, 100, {40, 20}},
      {"last reachable position", {true, 0, 99, 20, 80}, 100, {80, 20}},
      {"beyond is held", {true, 0, 99, 20, 500}, 100, {80, 20}},
      {"small page gets the minimum thumb", {true, 0, 999, 1, 0}, 100, {0, 8}},
      {"disabled shows no thumb", {false, 0, 99, 20, 10}, 100, {0, 0}},
      {"everything fits: no thumb", {true, 0, 9, 20, 0}, 100, {0, 0}},
  };
  for (const ThumbCase& k : cases) {
    SCOPED_TRACE(k.name);
    const ThumbPlacement t = PlaceThumb(k.bar, k.track, 17);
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
  PAINTSTRUCT ps;
  HDC paint = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  const int w = client.right;
  const RECT box = ps.rcPaint;
  HDC dc = CreateCompatibleDC(paint);
  HBITMAP bm = CreateCompatibleBitmap(paint, box.right - box.left, box.bottom - box.top);
  HGDIOBJ old_bm = SelectObject(dc, bm);
  // Shifts the origin so that the drawing below can use client coordinates although the bitmap is
  // only as big as the paint box. With a box starting at (0, 38), client row 38 lands in bitmap
  // row 0.
  SetWindowOrgEx(dc, box.left, box.top, nullptr);
  FillRect(dc, &box, ColorIndexBrush(COLOR_WINDOW));
  HGDIOBJ old_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));

  // Header band with a centred caption and its bottom line.
  const RECT header{0, 0, w, 19};
  FillRect(dc, &header, ColorIndexBrush(COLOR_BTNFACE));
  DRAWTEXTPARAMS header_params;
  header_params.iLeftMargin = 6;
  header_params.iRightMargin = 6;
  std::u16string caption = u"名称 Name";
  RECT caption_rect = header;
  SetBkMode(dc, TRANSPARENT);
  DrawTextExW(dc, caption.data(), -1, &caption_rect,
              DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, &header_params);
  HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HGDIOBJ old_pen = SelectObject(dc, shadow);
  MoveToEx(dc, 0, 18, nullptr);
  // LineTo leaves out its end point, so ending at w colours columns 0 to w - 1. Row 18 is the last
  // row of the 19 high header.
  LineTo(dc, w, 18);

  // Rows: left, centre and right aligned, the middle one highlighted.
  struct Row {
    const char16_t* text;
    UINT align;
  };
  const Row rows[] = {
      {u"Left 左对齐", DT_LEFT}, {u"居中 Centre", DT_CENTER}, {u"Right 右对齐", DT_RIGHT}};
  DRAWTEXTPARAMS cell_params;
  cell_params.iLeftMargin = 2;
  cell_params.iRightMargin = 2;
  for (int i = 0; i < 3; ++i) {
    // Rows repeat every 20 pixels, 19 for the cell and one for the grid line: cells cover 19 to
    // 37, 39 to 57 and 59 to 77, with lines at 38, 58 and 78. Column w - 1 is left to the vertical
    // line.
    RECT r{0, 19 + i * 20, w - 1, 19 + i * 20 + 19};
    if (i == 1) {
      FillRect(dc, &r, ColorIndexBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    }
    std::u16string text = rows[i].text;
    DrawTextExW(dc, text.data(), -1, &r, rows[i].align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                &cell_params);
  }
  // A clipped cell in the grid's way: ExtTextOut clipped at the cell edge.
  SetTextColor(dc, RGB(128, 128, 128));
  const RECT cell{0, 79, 100, 98};
  // The count is in UTF-16 units: five Chinese characters, a space and seven letters make 13. It
  // must change together with the text.
  ExtTextOutW(dc, cell.left + 2, cell.top + 2, ETO_CLIPPED, &cell, u"截断的文字 clipped", 13,
              nullptr);

  // Dotted grid lines: an 8 x 8 checkerboard of window colour and shadow.
  uint32_t tile[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // The colour depends on whether x + y is even, so neighbours differ in both directions and a
      // line one pixel thick comes out as dots.
      tile[y * 8 + x] = PixelFromColor(((x + y) & 1) == 0 ? GetSysColor(COLOR_WINDOW)
                                                          : GetSysColor(COLOR_BTNSHADOW));
    }
  }
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 8;
  info.bmiHeader.biHeight = 8;
  HBITMAP pattern = CreateCompatibleBitmap(dc, 8, 8);
  SetDIBits(dc, pattern, 0, 8, tile, &info, DIB_RGB_COLORS);
  HBRUSH dotted = CreatePatternBrush(pattern);
  for (int i = 0; i < 4; ++i) {
    const RECT line{0, 38 + i * 20, w - 1, 39 + i * 20};
    FillRect(dc, &line, dotted);
  }
  const RECT vline{w - 1, 19, w, 99};
  FillRect(dc, &vline, dotted);
  DeleteObject(dotted);
  DeleteObject(pattern);

  // Focus rectangle around the highlighted row.
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
  const RECT focus{0, 39, w - 1, 58};
  DrawFocusRect(dc, &focus);

  // Source and target take the same numbers: the memory DC's shifted origin and the paint DC both
  // work in client coordinates.
  BitBlt(paint, box.left, box.top, box.right - box.left, box.bottom - box.top, dc, box.left,
         box.top, SRCCOPY);
  // The old objects go back first, because GDI does not delete an object that is still selected
  // into a DC. The reference test counts live objects and DCs around this paint.
  SelectObject(dc, old_pen);
  DeleteObject(shadow);
  SelectObject(dc, old_font);
  SelectObject(dc, old_bm);
  DeleteObject(bm);
  DeleteDC(dc);
  EndPaint(hwnd, &ps);
}

LRESULT SampleProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PaintSample(hwnd);
    return 0;
  }
  // Claims the erase as done. PaintSample fills its whole box itself, so a separate background
  // fill would add nothing.
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProc(hwnd, msg, wp, lp);
}

TEST_F(CompositorTest, SampleWindowMatchesItsReferencePicture) {
  // A forced font path can change the glyphs, and the picture would then differ for reasons that
  // have nothing to do with the drawing.
  if (std::getenv(kFontPathVariable) != nullptr) GTEST_SKIP() << "a font path is forced";
  WNDCLASSEX wc;
  wc.lpfnWndProc = SampleProc;
  wc.lpszClassName = u"Sample";
  ASSERT_TRUE(RegisterClassEx(wc));
  const HWND w =
      CreateWindowEx(WS_EX_CLIENTEDGE, u"Sample", nullptr,
                     WS_POPUP | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 20, 20, 240, 140, HWND());
  ASSERT_TRUE(w);
  SCROLLINFO v;
  v.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  v.nMax = 99;
  v.nPage = 20;
  v.nPos = 30;
  SetScrollInfo(w, SB_VERT, &v, 1);
  SCROLLINFO h;
  // SIF_DISABLENOSCROLL keeps a bar with nothing to scroll on show in its disabled look. Without
  // it the bar would be hidden and the client area would grow.
  h.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
  SetScrollInfo(w, SB_HORZ, &h, 1);
  // Counted after the window exists and before the pump, so the difference is what painting alone
  // leaves behind.
  const int objects = LiveGdiObjectCount(), dcs = LiveDcCount();
  PumpUntilIdle();
  EXPECT_EQ(LiveGdiObjectCount(), objects) << "painting frees what it creates";
  EXPECT_EQ(LiveDcCount(), dcs);
  const CPixelSurface picture = CaptureWindow(w);
  std::string message;
  EXPECT_TRUE(MatchesReferencePicture(SourceFolder() + "reference/sample_window.png", picture, ".",
                                      "sample_window", &message))
      << message;
}

}  // namespace
}  // namespace vorn::win
