/*
 * Draws on small canvases through device contexts and compares the pixels, clip boxes, attributes
 * and return values with results worked out by hand. The larger tests run a table of cases through
 * one loop, with a new canvas for each case so that no picture or attribute carries over. Drawing
 * calls take logical coordinates while the canvas is read back in device pixels, and the window
 * origin is the difference between the two. A selected object has to leave its context before it
 * can be deleted, which fixes the order of the clean-up steps.
 */
#include "platform/ui/gdi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/window_manager.h"
#include "tests/platform/ui/canvas.h"

namespace vorn::win {
namespace {

using test::kWhite;
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

using test::CCanvas;

TEST(GdiTest, FreshDcHasThePlatformDefaults) {
  CCanvas c(4, 4);
  // Made from a null handle, so it takes nothing from the canvas and shows the bare defaults.
  HDC fresh = CreateCompatibleDC(HDC());
  EXPECT_EQ(GetTextColor(fresh), kBlack);
  EXPECT_EQ(GetBkColor(fresh), kWhite);
  EXPECT_EQ(GetBkMode(fresh), OPAQUE);
  EXPECT_EQ(GetROP2(fresh), R2_COPYPEN);
  EXPECT_EQ(GetTextAlign(fresh), TA_LEFT | TA_TOP);
  EXPECT_EQ(GetCurrentObject(fresh, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_EQ(GetCurrentObject(fresh, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(fresh, OBJ_FONT), GetStockObject(SYSTEM_FONT));
  // Starts away from zero, so a GetWindowOrgEx that wrote nothing could not pass for an origin of
  // 0, 0.
  POINT p{7, 7};
  GetWindowOrgEx(fresh, &p);
  EXPECT_EQ(p, (POINT{0, 0}));
  GetBrushOrgEx(fresh, &p);
  EXPECT_EQ(p, (POINT{0, 0}));
  SIZE size;
  // A memory context holds a 1 x 1 bitmap until another is selected, so a real bitmap must be
  // selected before drawing into it.
  ASSERT_TRUE(GetBitmapDimension(HBITMAP(GetCurrentObject(fresh, OBJ_BITMAP)), &size));
  EXPECT_EQ(size, (SIZE{1, 1}));
  EXPECT_TRUE(DeleteDC(fresh));
}

TEST(GdiTest, SelectObjectAnswersThePreviousObjectAndGuardsSelectedOnes) {
  CCanvas c(4, 4);
  // Counted once the canvas exists, so the comparison further down covers just the objects made in
  // between.
  const int before = LiveGdiObjectCount();
  HPEN red = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ old = SelectObject(c.dc(), red);
  EXPECT_EQ(old, GetStockObject(BLACK_PEN));
  EXPECT_FALSE(DeleteObject(red)) << "a selected pen must not be deleted";
  // Putting the old pen back releases red from the context, and only then does DeleteObject accept
  // it.
  EXPECT_EQ(HPEN(SelectObject(c.dc(), old)), red);
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_FALSE(DeleteObject(red)) << "a handle is dead once deleted";
  EXPECT_FALSE(SelectObject(c.dc(), red)) << "and is never reused";
  // Success here removes nothing: the live count below is still the one from the start.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects ignore deletion";
  EXPECT_EQ(LiveGdiObjectCount(), before);

  // A bitmap lives in one DC at a time.
  HBITMAP bm = CreateCompatibleBitmap(c.dc(), 2, 2);
  HDC one = CreateCompatibleDC(HDC()), two = CreateCompatibleDC(HDC());
  HGDIOBJ one_old = SelectObject(one, bm);
  EXPECT_TRUE(one_old);
  // The refusal holds until the first context gives the bitmap up by taking its old one back.
  EXPECT_FALSE(SelectObject(two, bm));
  SelectObject(one, one_old);
  EXPECT_TRUE(SelectObject(two, bm));
  DeleteDC(one);
  DeleteDC(two);  // releases the selection
  EXPECT_TRUE(DeleteObject(bm));
}

// Clipping: each case starts from a 20 x 20 canvas, applies the steps and
// fills the whole canvas black; the ink must be exactly the expected box.
struct ClipCase {
  const char* name;
  POINT window_org;
  // Both lists are in logical units, applied after the window origin is set, exclusions first.
  std::vector<RECT> exclude, intersect;
  RECT expected_box;  // logical, as GetClipBox answers
  // Expected from GetClipBox and also from the last clip call made.
  int expected_kind;
  // Can be less than the area of the box, since a hole does not shrink the box.
  int expected_pixels;
};

TEST(GdiTest, ClipRectanglesLimitEveryPixel) {
  // The counts are plain areas: one intersection leaves 5 x 7 = 35, the hole leaves 400 - 25 =
  // 375, the band leaves 20 x 16 = 320. A full-width band cut from the edge leaves a single
  // rectangle, hence SIMPLEREGION, while a hole in the middle makes the region complex but keeps
  // the full box.
  const ClipCase cases[] = {
      {"none", {0, 0}, {}, {}, {0, 0, 20, 20}, SIMPLEREGION, 400},
      {"intersect", {0, 0}, {}, {{5, 5, 10, 12}}, {5, 5, 10, 12}, SIMPLEREGION, 35},
      {"two intersects narrow",
       {0, 0},
       {},
       {{0, 0, 10, 10}, {5, 5, 20, 20}},
       {5, 5, 10, 10},
       SIMPLEREGION,
       25},
      {"exclude a hole", {0, 0}, {{5, 5, 10, 10}}, {}, {0, 0, 20, 20}, COMPLEXREGION, 375},
      {"exclude a band", {0, 0}, {{0, 0, 20, 4}}, {}, {0, 4, 20, 20}, SIMPLEREGION, 320},
      {"exclude everything", {0, 0}, {{-5, -5, 30, 30}}, {}, {0, 0, 0, 0}, NULLREGION, 0},
      {"logical units with a window origin",
       {10, 10},
       {},
       {{10, 10, 15, 15}},
       {10, 10, 15, 15},
       SIMPLEREGION,
       25},
      {"disjoint intersects leave nothing",
       {0, 0},
       {},
       {{0, 0, 5, 5}, {6, 6, 9, 9}},
       {0, 0, 0, 0},
       NULLREGION,
       0},
  };
  for (const ClipCase& k : cases) {
    SCOPED_TRACE(k.name);
    CCanvas c(20, 20);
    SetWindowOrgEx(c.dc(), k.window_org.x, k.window_org.y, nullptr);
    int kind = ERROR;
    for (const RECT& r : k.exclude)
      kind = ExcludeClipRect(c.dc(), r.left, r.top, r.right, r.bottom);
    for (const RECT& r : k.intersect)
      kind = IntersectClipRect(c.dc(), r.left, r.top, r.right, r.bottom);
    RECT box;
    EXPECT_EQ(GetClipBox(c.dc(), &box), k.expected_kind);
    // Without clip steps kind still holds its initial ERROR, so it is compared only when at least
    // one step has run.
    if (!k.exclude.empty() || !k.intersect.empty()) {
      EXPECT_EQ(kind, k.expected_kind);
    }
    EXPECT_EQ(box, k.expected_box);
    // Larger than the canvas on all sides even with the origin at 10, 10, so only the clip and the
    // canvas edges can limit the fill.
    const RECT everything{-100, -100, 100, 100};
    FillRect(c.dc(), &everything, HBRUSH(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(static_cast<int>(c.Ink().size()), k.expected_pixels);
    // Every ink pixel lies in the clip box (device = logical - origin).
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) {
        // With origin 10, 10 and a box from 10 to 15, device columns 0 to 4 count as inside.
        // Pixels in an excluded hole also lie inside the box, so for them the pixel count above is
        // the check.
        const bool inside = x + k.window_org.x >= box.left && x + k.window_org.x < box.right &&
                            y + k.window_org.y >= box.top && y + k.window_org.y < box.bottom;
        if (!inside) {
          EXPECT_EQ(c.At(x, y), kWhite) << x << "," << y;
        }
      }
    }
    // One pixel at the box's top-left corner. In the hole case that is 0, 0, well clear of the
    // hole at 5, 5; for an empty region the probe is not visible.
    const RECT probe_in{box.left, box.top, box.left + 1, box.top + 1};
    EXPECT_EQ(RectVisible(c.dc(), &probe_in) != 0, k.expected_pixels > 0);
    // Beyond the canvas with either origin, as its logical right edge is at most 30.
    const RECT probe_out{50, 50, 60, 60};
    EXPECT_FALSE(RectVisible(c.dc(), &probe_out));
  }
}

TEST(GdiTest, SelectClipRgnUsesDeviceUnitsAndNullResets) {
  CCanvas c(10, 10);
  HRGN rgn = CreateRectRgn(2, 2, 4, 4);
  SetWindowOrgEx(c.dc(), 100, 100, nullptr);
  // The region is taken in device pixels and ignores the window origin; GetClipBox answers in
  // logical units, so 2 to 4 comes back as 102 to 104.
  EXPECT_EQ(SelectClipRgn(c.dc(), rgn), SIMPLEREGION);
  RECT box;
  GetClipBox(c.dc(), &box);
  EXPECT_EQ(box, (RECT{102, 102, 104, 104}));
  // A null region removes the clip instead of clipping everything away, and the box is the whole
  // canvas again.
  EXPECT_EQ(SelectClipRgn(c.dc(), HRGN()), SIMPLEREGION);
  GetClipBox(c.dc(), &box);
  EXPECT_EQ(box, (RECT{100, 100, 110, 110}));
  DeleteObject(rgn);
}

struct LineCase {
  const char* name;
  POINT from, to;
  // Listed as Ink reports them, row by row from the left, and not in drawing order: the leftwards
  // line starts at 4,1 but its list begins with 2,1.
  std::vector<std::string> ink;
};

TEST(GdiTest, LinesLeaveOutTheirEndPoint) {
  const LineCase cases[] = {
      {"rightwards", {1, 1}, {4, 1}, {"1,1", "2,1", "3,1"}},
      {"leftwards", {4, 1}, {1, 1}, {"2,1", "3,1", "4,1"}},
      {"downwards", {2, 0}, {2, 3}, {"2,0", "2,1", "2,2"}},
      {"upwards", {2, 3}, {2, 0}, {"2,1", "2,2", "2,3"}},
      {"diagonal", {0, 0}, {3, 3}, {"0,0", "1,1", "2,2"}},
      {"zero length draws nothing", {2, 2}, {2, 2}, {}},
      {"clipped at the canvas", {-3, 0}, {2, 0}, {"0,0", "1,0"}},
  };
  for (const LineCase& k : cases) {
    SCOPED_TRACE(k.name);
    CCanvas c(6, 6);
    MoveToEx(c.dc(), k.from.x, k.from.y, nullptr);
    EXPECT_TRUE(LineTo(c.dc(), k.to.x, k.to.y));
    EXPECT_EQ(c.Ink(), k.ink);
    POINT current;
    // MoveToEx hands back the position it replaces, which is how the test learns where LineTo left
    // it.
    MoveToEx(c.dc(), 0, 0, &current);
    EXPECT_EQ(current, k.to) << "the end point becomes the current position";
  }
}

TEST(GdiTest, PolyPolylineDrawsEachPolylineSeparately) {
  CCanvas c(6, 6);
  const POINT points[] = {{0, 0}, {3, 0}, {0, 2}, {0, 5}};
  // Two points for each polyline: 0,0 to 3,0 and 0,2 to 0,5. Were they joined, there would also be
  // ink on the way from 3,0 to 0,2. Each one leaves out its own end point.
  const DWORD counts[] = {2, 2};
  ASSERT_TRUE(PolyPolyline(c.dc(), points, counts, 2));
  EXPECT_EQ(c.Ink(), (std::vector<std::string>{"0,0", "1,0", "2,0", "0,2", "0,3", "0,4"}));
  // A polyline needs at least two points, so the count of 1 makes the whole call fail.
  const DWORD bad[] = {2, 1};
  EXPECT_FALSE(PolyPolyline(c.dc(), points, bad, 2));
}

// Every XOR drawing applied twice gives back the picture it started from.
TEST(GdiTest, XorDrawingTwiceRestores) {
  struct XorCase {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture and must make and free their own
    // objects. Each is run twice on the same context and has to leave its attributes as it found
    // them.
    void (*draw)(HDC);
  };
  const XorCase cases[] = {
      {"xor pen line",
       [](HDC dc) {
         // White has all colour bits set, so the XOR flips each bit and the line shows on a
         // picture of any colour.
         HPEN pen = CreatePen(PS_SOLID, 1, kWhite);
         HGDIOBJ old = SelectObject(dc, pen);
         const int rop = SetROP2(dc, R2_XORPEN);
         MoveToEx(dc, 3, 0, nullptr);
         LineTo(dc, 3, 12);
         MoveToEx(dc, 0, 5, nullptr);
         LineTo(dc, 11, 9);
         SetROP2(dc, rop);
         SelectObject(dc, old);
         DeleteObject(pen);
       }},
      {"not mix",
       [](HDC dc) {
         // R2_NOT inverts the destination and ignores the pen's colour, so no pen is created.
         SetROP2(dc, R2_NOT);
         MoveToEx(dc, 0, 0, nullptr);
         LineTo(dc, 12, 12);
         SetROP2(dc, R2_COPYPEN);
       }},
      {"focus rectangle",
       [](HDC dc) {
         const RECT r{1, 2, 10, 9};
         DrawFocusRect(dc, &r);
       }},
      {"focus rectangle one pixel high",
       [](HDC dc) {
         // The top row is 2 and the bottom row is 3 - 1 = 2, the same one. Drawing both edges
         // would XOR that row twice and leave nothing visible.
         const RECT r{1, 2, 10, 3};
         DrawFocusRect(dc, &r);
       }},
      {"pattern invert",
       [](HDC dc) {
         HBRUSH brush = CreateSolidBrush(RGB(12, 200, 77));
         HGDIOBJ old = SelectObject(dc, brush);
         PatBlt(dc, 2, 2, 7, 5, PATINVERT);
         SelectObject(dc, old);
         DeleteObject(brush);
       }},
      {"invert", [](HDC dc) { PatBlt(dc, 0, 0, 12, 12, DSTINVERT); }},
  };
  for (const XorCase& k : cases) {
    SCOPED_TRACE(k.name);
    CCanvas c(12, 12);
    // A picture with some structure, so that the XOR has something to undo.
    for (int i = 0; i < 12; ++i) {
      // All components stay within a byte: at i = 11 they are 220, 35 and 847 & 0xFF = 79.
      const RECT stripe{i, 0, i + 1, 12};
      HBRUSH b = CreateSolidBrush(RGB(i * 20, 255 - i * 20, (i * 77) & 0xFF));
      FillRect(c.dc(), &stripe, b);
      DeleteObject(b);
    }
    const std::vector<uint32_t> before = c.surface().Pixels();
    // Neither colour is a default, so an operation that mixes them in still has to cancel itself
    // out.
    SetTextColor(c.dc(), RGB(10, 20, 30));
    SetBkColor(c.dc(), RGB(200, 100, 0));
    k.draw(c.dc());
    // Without this check a drawing that did nothing at all would pass the test.
    EXPECT_NE(c.surface().Pixels(), before) << "the first drawing changes something";
    k.draw(c.dc());
    EXPECT_EQ(c.surface().Pixels(), before);
  }
}

// The grid's dotted lines: an 8 x 8 checkerboard tile in a pattern brush,
// whose tile pixel (0, 0) lies on the brush origin in device pixels,
// whatever the window origin.
TEST(GdiTest, PatternBrushAlignsToTheBrushOriginInDevicePixels) {
  struct PatternCase {
    const char* name;
    POINT window_org;
    POINT brush_org;
  };
  const PatternCase cases[] = {
      {"defaults", {0, 0}, {0, 0}},
      {"window origin does not move the pattern", {13, 7}, {0, 0}},
      {"brush origin moves it", {0, 0}, {3, 5}},
      {"both", {-9, 4}, {1, 6}},
  };
  constexpr COLORREF kA = RGB(255, 255, 255), kB = RGB(128, 128, 128);
  // Tile: A where (x + y) is even, else B; one odd pixel marks (0, 0).
  uint32_t tile[64];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const COLORREF c = ((x + y) & 1) == 0 ? kA : kB;
      // Bottom-up rows, pixels 0x00RRGGBB.
      tile[(7 - y) * 8 + x] = PixelFromColor(c);
    }
  }
  // Row 7 of the bottom-up array is the top row of the picture, so this is its pixel 0, 0. The
  // checkerboard looks the same when moved by two pixels; the single red one shows such a shift.
  tile[7 * 8 + 0] = PixelFromColor(kRed);
  // biBitCount stays 0 and SetDIBits is expected to accept that, unlike the 24 tried in the DIB
  // test.
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 8;
  info.bmiHeader.biHeight = 8;
  for (const PatternCase& k : cases) {
    SCOPED_TRACE(k.name);
    CCanvas c(24, 20);
    HBITMAP bm = CreateCompatibleBitmap(c.dc(), 8, 8);
    ASSERT_EQ(SetDIBits(c.dc(), bm, 0, 8, tile, &info, DIB_RGB_COLORS), 8);
    HBRUSH brush = CreatePatternBrush(bm);
    SetWindowOrgEx(c.dc(), k.window_org.x, k.window_org.y, nullptr);
    SetBrushOrgEx(c.dc(), k.brush_org.x, k.brush_org.y, nullptr);
    // Starts at the window origin in logical units, so it covers device pixels 0, 0 to 24, 20 in
    // each case.
    const RECT all{k.window_org.x, k.window_org.y, k.window_org.x + 24, k.window_org.y + 20};
    FillRect(c.dc(), &all, brush);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 24; ++x) {
        // The second modulo keeps the index in 0 to 7 for pixels before the brush origin: x = 0
        // with origin 3 gives -3, then 5. The window origin is left out because it must not
        // matter.
        const int tx = ((x - k.brush_org.x) % 8 + 8) % 8, ty = ((y - k.brush_org.y) % 8 + 8) % 8;
        const COLORREF expected = tx == 0 && ty == 0 ? kRed : ((tx + ty) & 1) == 0 ? kA : kB;
        ASSERT_EQ(c.At(x, y), expected) << x << "," << y;
      }
    }
    DeleteObject(brush);
    DeleteObject(bm);
  }
}

TEST(GdiTest, SetDIBitsReadsBottomUpAndTopDownRows) {
  struct DibCase {
    const char* name;
    // The sign gives the row order: positive is bottom-up, negative is top-down.
    LONG height;
    UINT start, lines;
    std::vector<COLORREF> column;  // x = 0, rows top to bottom
    // Scan lines really written, which is fewer than lines when they run past the picture.
    int answer;
  };
  // Source rows in memory order: red, green, blue.
  const uint32_t rows[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  constexpr COLORREF kR = RGB(255, 0, 0), kG = RGB(0, 255, 0), kB = RGB(0, 0, 255),
                     kK = RGB(0, 0, 0);
  const DibCase cases[] = {
      {"bottom-up: the first row is the bottom one", 3, 0, 3, {kB, kG, kR}, 3},
      {"top-down", -3, 0, 3, {kR, kG, kB}, 3},
      {"bottom-up from scan line 1", 3, 1, 2, {kG, kR, kK}, 2},
      {"lines past the picture are not written", 3, 2, 3, {kR, kK, kK}, 1},
  };
  for (const DibCase& k : cases) {
    SCOPED_TRACE(k.name);
    CCanvas c(1, 1);
    HBITMAP bm = CreateCompatibleBitmap(c.dc(), 1, 3);
    BITMAPINFO info{};
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = k.height;
    EXPECT_EQ(SetDIBits(c.dc(), bm, k.start, k.lines, rows, &info, DIB_RGB_COLORS), k.answer);
    HDC mem = CreateCompatibleDC(HDC());
    // GetPixel works on a context, so the bitmap is selected into a memory one to be read, and
    // taken out again before it is deleted.
    HGDIOBJ old = SelectObject(mem, bm);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(GetPixel(mem, 0, y), k.column[y]) << y;
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bm);
  }
  BITMAPINFO bad{};
  bad.bmiHeader.biWidth = 1;
  bad.bmiHeader.biHeight = 1;
  bad.bmiHeader.biBitCount = 24;
  CCanvas c(1, 1);
  HBITMAP bm = CreateCompatibleBitmap(c.dc(), 1, 1);
  EXPECT_EQ(SetDIBits(c.dc(), bm, 0, 1, rows, &bad, DIB_RGB_COLORS), 0) << "only 32-bit pixels";
  DeleteObject(bm);
}

TEST(GdiTest, DoubleBufferThroughAWindowOriginLandsAtClientPositions) {
  // The grid's paint: a memory bitmap of the clip box with its window
  // origin at the box's corner, drawn in client coordinates, then copied.
  CCanvas screen(30, 20);
  const RECT box{10, 5, 20, 15};
  HDC mem = CreateCompatibleDC(screen.dc());
  HBITMAP bm = CreateCompatibleBitmap(screen.dc(), box.right - box.left, box.bottom - box.top);
  HGDIOBJ old = SelectObject(mem, bm);
  // Logical 10, 5 is now pixel 0, 0 of the 10 x 10 bitmap, so client coordinates work unchanged:
  // the dot at 12, 7 is stored at pixel 2, 2.
  SetWindowOrgEx(mem, box.left, box.top, nullptr);
  // A new bitmap is black; without this fill the copy would blacken the whole box.
  FillRect(mem, &box, HBRUSH(GetStockObject(WHITE_BRUSH)));
  const RECT dot{12, 7, 13, 8};
  FillRect(mem, &dot, HBRUSH(GetStockObject(BLACK_BRUSH)));
  // The source corner is in the logical units of mem, so it is the box's corner too; 0, 0 would
  // lie outside the bitmap.
  ASSERT_TRUE(BitBlt(screen.dc(), box.left, box.top, box.right - box.left, box.bottom - box.top,
                     mem, box.left, box.top, SRCCOPY));
  EXPECT_EQ(screen.Ink(), (std::vector<std::string>{"12,7"}));
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
}

TEST(GdiTest, DrawEdgeSunkenAndFillRectWithColourIndexBrush) {
  CScopedWindowSystem system;  // the system colours
  CCanvas c(6, 6);
  const RECT all{0, 0, 6, 6};
  FillRect(c.dc(), &all, ColorIndexBrush(COLOR_BTNFACE));
  EXPECT_EQ(c.At(3, 3), RGB(212, 208, 200));
  RECT r = all;
  // The sunken edge is two pixels wide, an outer and an inner line, and BF_ADJUST shrinks r past
  // both, from 0 to 6 down to 2 to 4.
  DrawEdge(c.dc(), &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  EXPECT_EQ(r, (RECT{2, 2, 4, 4}));
  EXPECT_EQ(c.At(0, 0), RGB(128, 128, 128));  // outer top-left: shadow
  EXPECT_EQ(c.At(5, 5), RGB(255, 255, 255));  // outer bottom-right: highlight
  EXPECT_EQ(c.At(1, 1), RGB(64, 64, 64));     // inner top-left: dark shadow
  EXPECT_EQ(c.At(4, 4), RGB(212, 208, 200));  // inner bottom-right: light
}

TEST(GdiTest, SaveAndRestoreKeepAttributesAndSelections) {
  CCanvas c(4, 4);
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  // Saved before the pen, the text colour and the clip are changed, so one RestoreDC has to bring
  // back all three.
  const int saved = SaveDC(c.dc());
  HGDIOBJ old = SelectObject(c.dc(), pen);
  SetTextColor(c.dc(), kRed);
  IntersectClipRect(c.dc(), 0, 0, 1, 1);
  ASSERT_TRUE(RestoreDC(c.dc(), saved));
  EXPECT_EQ(GetTextColor(c.dc()), kBlack);
  EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_PEN), old);
  RECT box;
  GetClipBox(c.dc(), &box);
  EXPECT_EQ(box, (RECT{0, 0, 4, 4}));
  // No SelectObject is needed first, because the restore has already put the old pen back.
  EXPECT_TRUE(DeleteObject(pen));
}

TEST(GdiTest, BadHandlesFailWithoutDrawing) {
  // Null and made-up handles must be turned down with the failure value of each call: a null
  // object, CLR_INVALID, 0 or false.
  EXPECT_FALSE(SelectObject(HDC(uintptr_t{12345}), GetStockObject(BLACK_PEN)));
  EXPECT_EQ(SetTextColor(HDC(), kRed), CLR_INVALID);
  const RECT r{0, 0, 1, 1};
  EXPECT_EQ(FillRect(HDC(), &r, HBRUSH(GetStockObject(BLACK_BRUSH))), 0);
  EXPECT_FALSE(DeleteDC(HDC()));
  EXPECT_FALSE(DeleteObject(HGDIOBJ(uintptr_t{777})));
  CCanvas c(4, 4);
  // Here the context is valid and only the brush is not, so the call must fail before it touches a
  // pixel, which the empty ink confirms.
  EXPECT_EQ(FillRect(c.dc(), &r, HBRUSH(uintptr_t{0x7FFFFFFF})), 0);
  EXPECT_TRUE(c.Ink().empty());
}

}  // namespace
}  // namespace vorn::win
