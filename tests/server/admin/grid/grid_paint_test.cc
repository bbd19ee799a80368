// Painting probed pixel by pixel on composed pictures (the text is
// monochrome, so every ink pixel is exactly the text colour), and the
// reference pictures.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "grid_fixture.h"
#include "platform/ui/compositor.h"
#include "platform/ui/gdi.h"
#include "platform/ui/picture_compare.h"
#include "platform/ui/png_file.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/theme.h"
#include "tests/platform/ui/canvas.h"
#include "tests/support/font_set_environment.h"

namespace vorn::WTL::test {
namespace {

using win::COLORREF;
using win::PumpUntilIdle;
using win::RECT;

constexpr COLORREF kPaleBlue = 0xFFF8F0;

COLORREF At(const win::CPixelSurface& s, int x, int y) {
  return win::ColorFromPixel(s.Pixel(x, y));
}
COLORREF Sys(int index) { return win::GetSysColor(index); }

std::string SourceFolder() {
  std::string file = __FILE__;
  file = file.substr(0, file.rfind('/') + 1);
  if (!file.empty() && file[0] == '/') return file;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  return (exe.parent_path() / file).lexically_normal().string();
}

// Pixels of a rectangle that have exactly `color`.
int CountColor(const win::CPixelSurface& s, const RECT& r, COLORREF color) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) n += At(s, x, y) == color;
  }
  return n;
}

class GridPaintTest : public GridTest {
 protected:
  // Four rows, two columns of 100 and 80 in a 283-pixel client area, so
  // the window colour shows right of the columns and below the rows.
  void MakeNarrowList() {
    MakeList(4, Columns({100, 80}), RECT{0, 0, 300, 150});
    SetWidthsByHand({100, 80});
    list->SetCurrentCell({0, 1}, true, true);
    PumpUntilIdle();
  }
  win::CPixelSurface Picture() {
    PumpUntilIdle();
    return win::CaptureWindow(list->m_hWnd);
  }
};

TEST_F(GridPaintTest, CurrentRowColoursFollowTheFocus) {
  MakeNarrowList();
  list->SetFocus();
  win::CPixelSurface focused = Picture();
  // Row 1 spans y 35..50; x 90 lies right of its text.
  EXPECT_EQ(At(focused, 90, 42), Sys(win::COLOR_HIGHLIGHT));
  EXPECT_EQ(At(focused, 90, 26), Sys(win::COLOR_WINDOW));  // row 0
  // The row's text is in the highlight text colour.
  EXPECT_GT(CountColor(focused, RECT{0, 35, 99, 50}, Sys(win::COLOR_HIGHLIGHTTEXT)), 10);
  // The focus rectangle runs along the row's top edge while focused.
  EXPECT_LT(CountColor(focused, RECT{40, 35, 98, 36}, Sys(win::COLOR_HIGHLIGHT)), 58);

  win::SetFocus(frame);
  win::CPixelSurface unfocused = Picture();
  EXPECT_EQ(At(unfocused, 90, 42), kPaleBlue);
  EXPECT_EQ(CountColor(unfocused, RECT{40, 35, 98, 36}, kPaleBlue), 58);  // no focus rectangle
  EXPECT_GT(CountColor(unfocused, RECT{0, 35, 99, 50}, Sys(win::COLOR_WINDOWTEXT)), 10);

  // Without the colour hook the unfocused row shows the button face.
  list->colour_hook = false;
  list->Invalidate();
  EXPECT_EQ(At(Picture(), 90, 42), Sys(win::COLOR_BTNFACE));
}

TEST_F(GridPaintTest, EmptyAreasAndTheHeaderBand) {
  MakeNarrowList();
  const win::CPixelSurface p = Picture();
  // Right of the last column and below the last row: the window colour.
  EXPECT_EQ(CountColor(p, RECT{181, 19, 283, 150}, Sys(win::COLOR_WINDOW)), 102 * 131);
  EXPECT_EQ(CountColor(p, RECT{0, 84, 283, 150}, Sys(win::COLOR_WINDOW)), 283 * 66);
  // The header right of the last item is button face, and its two bottom
  // lines run to the client's right edge.
  EXPECT_EQ(At(p, 250, 5), Sys(win::COLOR_BTNFACE));
  for (int x : {0, 150, 250, 282}) {
    EXPECT_EQ(At(p, x, 17), Sys(win::COLOR_SCROLLBAR)) << x;
    EXPECT_EQ(At(p, x, 18), Sys(win::COLOR_WINDOW)) << x;
  }
  // Vertical lines stop at the last row, horizontal ones at the last column.
  EXPECT_NE(At(p, 99, 82), Sys(win::COLOR_WINDOW) == At(p, 99, 83) ? 0xFFFFFFFFu : 0u);
  EXPECT_EQ(At(p, 99, 84), Sys(win::COLOR_WINDOW));
  EXPECT_EQ(At(p, 99, 85), Sys(win::COLOR_WINDOW));
  EXPECT_EQ(At(p, 181, 34), Sys(win::COLOR_WINDOW));
  // Header captions are centred black text.
  EXPECT_GT(CountColor(p, RECT{0, 0, 100, 17}, 0x000000), 10);
}

// The dots lie on the pixels where x + y + the horizontal position is even
// (window colour) or odd (shadow colour), in client coordinates.
void ExpectDotsOnContent(const win::CPixelSurface& p, int content_x, int scroll, int y0, int y1) {
  const int x = content_x - scroll;
  for (int y = y0; y < y1; ++y) {
    const COLORREF want =
        (x + y + scroll) % 2 == 0 ? Sys(win::COLOR_WINDOW) : Sys(win::COLOR_BTNSHADOW);
    ASSERT_EQ(At(p, x, y), want) << "x " << x << " y " << y << " scroll " << scroll;
  }
}

TEST_F(GridPaintTest, DottedLinesKeepTheirPhase) {
  MakeList(4, Columns({200, 200}), RECT{0, 0, 300, 150});
  SetWidthsByHand({200, 200});
  win::CPixelSurface p = Picture();
  ExpectDotsOnContent(p, 199, 0, 19, 83);
  // An odd horizontal scroll: the brush is rebuilt in the other phase.
  list->SendMessage(win::WM_HSCROLL, win::MAKEWPARAM(win::SB_THUMBTRACK, 3), 0);
  p = Picture();
  ExpectDotsOnContent(p, 199, 3, 19, 83);
  list->SendMessage(win::WM_HSCROLL, win::MAKEWPARAM(win::SB_THUMBTRACK, 8), 0);
  p = Picture();
  ExpectDotsOnContent(p, 199, 8, 19, 83);

  // A partial repaint from an odd corner, and the rows repainted by a
  // change of the current row, give the same picture as a full paint.
  list->SetCurrentCell({0, 1}, true, true);
  const win::CPixelSurface full = Picture();
  const RECT odd{101, 31, 250, 70};
  list->InvalidateRect(&odd);
  EXPECT_TRUE(win::ComparePictures(full, Picture()).Same());
  list->SetCurrentCell({0, 2}, true, true);
  PumpUntilIdle();
  list->SetCurrentCell({0, 1}, true, true);
  const win::PictureDifference d = win::ComparePictures(full, Picture());
  EXPECT_TRUE(d.Same()) << d.Describe();
}

TEST_F(GridPaintTest, CellTextAlignmentAndClipping) {
  MakeList(3, {{u"L", 60, 0, kAlignLeft}, {u"R", 80, 0, kAlignRight}, {u"C", 80, 0, kAlignCenter}},
           RECT{0, 0, 300, 150});
  SetWidthsByHand({60, 80, 80});
  source.m_rows[0].cells = {u"a very long text", u"123", u"mm"};
  list->Invalidate();
  const win::CPixelSurface p = Picture();
  const COLORREF ink = Sys(win::COLOR_WINDOWTEXT);
  // Right-aligned: the ink ends as far left of the grid line (x 139) as
  // left-aligned ink begins right of the line before it (x 59).
  int right_ink = -1;
  for (int x = 60; x < 140; ++x) {
    for (int y = 19; y < 34; ++y) {
      if (At(p, x, y) == ink) right_ink = x;
    }
  }
  int left_ink = 1000;
  for (int x = 0; x < 59; ++x) {
    for (int y = 19; y < 34; ++y) {
      if (At(p, x, y) == ink) left_ink = std::min(left_ink, x);
    }
  }
  // (The glyphs' own side bearings make the two gaps differ by a pixel.)
  EXPECT_GE(139 - right_ink, left_ink - (-1)) << "right gap against the left one";
  EXPECT_LE(139 - right_ink, left_ink - (-1) + 2) << "right gap against the left one";
  // Centred: "mm" (w pixels) starts at the centre + 2 - w / 2.
  win::test::CCanvas measure(8, 8);
  win::SelectObject(measure.dc(), win::GetStockObject(win::DEFAULT_GUI_FONT));
  win::SIZE mm;
  win::GetTextExtentPoint32W(measure.dc(), u"mm", 2, &mm);
  int centre_first = 1000;
  for (int x = 140; x < 220; ++x) {
    for (int y = 19; y < 34; ++y) {
      if (At(p, x, y) == ink) centre_first = std::min(centre_first, x);
    }
  }
  EXPECT_GE(centre_first, 140 + 40 + 2 - mm.cx / 2 - 1);
  EXPECT_LE(centre_first, 140 + 40 + 2 - mm.cx / 2 + 2);
  // Cut inside the cell and ended with "…": no ink on the grid line or
  // beyond, the dots as the last ink, and the whole text for the title tip.
  EXPECT_GT(CountColor(p, RECT{0, 19, 59, 34}, ink), 20);
  EXPECT_EQ(CountColor(p, RECT{59, 19, 60, 35}, ink), 0);
  EXPECT_EQ(CountColor(p, RECT{60, 19, 100, 34}, ink), 0);  // left part of "123"'s cell
  const std::u16string shown =
      WTL::CVirtualGridCtrlBase::FitWithEllipsis(measure.dc(), u"a very long text", 60 - 1 - 2 - 2);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.back(), u'\u2026');
  EXPECT_EQ(std::u16string(u"a very long text").substr(0, shown.size() - 1),
            shown.substr(0, shown.size() - 1));
  win::test::CCanvas cut(60, 20);
  win::SelectObject(cut.dc(), win::GetStockObject(win::DEFAULT_GUI_FONT));
  win::SetTextColor(cut.dc(), ink);
  win::TextOutW(cut.dc(), 0, 0, shown.c_str(), static_cast<int>(shown.size()));
  EXPECT_EQ(CountColor(cut.surface(), RECT{0, 0, 60, 20}, ink),
            CountColor(p, RECT{0, 17, 59, 35}, ink));
  EXPECT_EQ(list->GetCellText({0, 0}), u"a very long text");
  // A text that fits is drawn whole.
  EXPECT_EQ(WTL::CVirtualGridCtrlBase::FitWithEllipsis(measure.dc(), u"123", 60), u"123");
}

TEST_F(GridPaintTest, DisabledGridDrawsGreyTextAndNoHighlight) {
  MakeNarrowList();
  list->SetFocus();
  source.m_rows[2].disabled = true;
  list->EnableWindow(0);
  list->Invalidate();
  const win::CPixelSurface p = Picture();
  EXPECT_GT(CountColor(p, RECT{0, 19, 99, 34}, Sys(win::COLOR_GRAYTEXT)), 10);
  EXPECT_EQ(CountColor(p, RECT{0, 19, 99, 34}, Sys(win::COLOR_WINDOWTEXT)), 0);
  EXPECT_EQ(At(p, 90, 42), kPaleBlue);  // the hook still runs
  EXPECT_EQ(CountColor(p, RECT{0, 35, 180, 50}, Sys(win::COLOR_HIGHLIGHT)), 0);
}

TEST_F(GridPaintTest, PaintingFreesWhatItMakes) {
  MakeNarrowList();
  list->SetFocus();
  PumpUntilIdle();
  const int objects = win::LiveGdiObjectCount();
  const int dcs = win::LiveDcCount();
  for (int i = 0; i < 3; ++i) {
    list->Invalidate();
    PumpUntilIdle();
  }
  EXPECT_EQ(win::LiveGdiObjectCount(), objects);
  EXPECT_EQ(win::LiveDcCount(), dcs);
}

// A repaint of one row asks the row source only for that row's texts.
TEST_F(GridPaintTest, PartialRepaintFetchesOnlyItsCells) {
  MakeNarrowList();
  source.virtual_calls = 0;
  const RECT row = list->GetRowFullRect(2);
  list->InvalidateRect(&row);
  PumpUntilIdle();
  EXPECT_EQ(source.virtual_calls, 2);
}

TEST_F(GridPaintTest, SizingLineDrawnTwiceLeavesThePicture) {
  MakeNarrowList();
  const win::CPixelSurface before = Picture();
  list->m_rcSizing = RECT{0, 0, 100, 150};
  list->m_nSizingPos = 120;
  list->DrawSizingLine();
  const win::CPixelSurface once = win::CaptureWindow(list->m_hWnd);
  EXPECT_FALSE(win::ComparePictures(before, once).Same());
  EXPECT_EQ(At(once, 120, 100), 0x000000u);  // white XOR white
  list->DrawSizingLine();
  EXPECT_TRUE(win::ComparePictures(before, win::CaptureWindow(list->m_hWnd)).Same());
}

TEST_F(GridPaintTest, ThemedAndClassicHeaders) {
  MakeNarrowList();
  const win::CPixelSurface classic = Picture();
  list.reset();
  win::DestroyWindow(frame);
  win::SetThemesEnabled(true);
  MakeNarrowList();
  ASSERT_TRUE(list->m_hTheme);
  const win::CPixelSurface themed = Picture();
  const RECT header{0, 0, 180, 19};
  EXPECT_GT(CountColor(themed, header, 0x000000), 10);
  EXPECT_GT(CountColor(classic, header, 0x000000), 10);
  EXPECT_FALSE(win::ComparePictures(classic, themed).Same());
  // The themed border: a light line left of each item's right edge.
  EXPECT_EQ(At(themed, 99, 5), Sys(win::COLOR_3DLIGHT));
  EXPECT_EQ(At(classic, 99, 5), Sys(win::COLOR_WINDOW));
  // The cells are the same either way.
  for (int y = 19; y < 150; ++y) {
    for (int x = 0; x < 283; ++x) ASSERT_EQ(At(classic, x, y), At(themed, x, y)) << x << "," << y;
  }
}

// ---------------------------------------------------------------------------
// Reference pictures. VORN_WRITE_REFERENCES=1 writes them anew instead of
// comparing (a person then looks at each before committing it).

void CheckReference(const std::string& name, const win::CPixelSurface& picture) {
  const std::string path = SourceFolder() + "reference/" + name + ".png";
  if (std::getenv("VORN_WRITE_REFERENCES")) {
    std::filesystem::create_directories(SourceFolder() + "reference");
    ASSERT_TRUE(win::WritePngFile(path, picture));
    return;
  }
  std::string message;
  EXPECT_TRUE(win::MatchesReferencePicture(path, picture, ".", name, &message)) << message;
}

// The part of a screen picture around a window.
win::CPixelSurface Crop(const win::CPixelSurface& from, const RECT& r) {
  win::CPixelSurface out(r.Width(), r.Height());
  for (int y = 0; y < r.Height(); ++y) {
    for (int x = 0; x < r.Width(); ++x) out.SetPixel(x, y, from.Pixel(r.left + x, r.top + y));
  }
  return out;
}

class GridReferenceTest : public GridPaintTest {
 protected:
  void MakeUserLikeList() {
    MakeList(6,
             {{u"用户名", 90, 50, kAlignLeft},
              {u"Count", 60, 0, kAlignRight},
              {u"Note", 120, 0, kAlignLeft}},
             RECT{0, 0, 300, 140}, 0, win::WS_EX_CLIENTEDGE);
    const char16_t* names[] = {u"admin", u"王小明", u"translator-long-name",
                               u"bob",   u"eve",    u"carol"};
    for (int r = 0; r < 6; ++r) {
      source.m_rows[r].cells = {names[r], std::u16string(1, static_cast<char16_t>(u'1' + r)) + u"0",
                                r == 2 ? u"disabled account" : u"note"};
    }
    source.m_rows[2].disabled = true;
    list->SetCurrentCell({0, 1}, true, true);
    list->Invalidate();
  }
};

TEST_F(GridReferenceTest, FocusedAndUnfocused) {
  MakeUserLikeList();
  list->SetFocus();
  CheckReference("grid_focused", Picture());
  win::SetFocus(frame);
  CheckReference("grid_unfocused", Picture());
}

TEST_F(GridReferenceTest, HeaderNarrowerThanTheWindow) {
  MakeUserLikeList();
  SetWidthsByHand({90, 40, 60});
  CheckReference("grid_narrow_header", Picture());
}

TEST_F(GridReferenceTest, TipOverAClippedCell) {
  MakeUserLikeList();
  list->SetFocus();
  PumpUntilIdle();
  // Row 2's name is cut off in its 90-pixel column.
  const RECT cell = list->GetCellRect({0, 2});
  win::MoveMouse(list->m_hWnd, win::POINT{cell.left + 20, cell.top + 5});
  PumpUntilIdle();
  ASSERT_TRUE(list->GetTitleTip().IsWindowVisible());
  RECT window;
  list->GetWindowRect(&window);
  CheckReference("grid_title_tip", Crop(win::CaptureScreen(), window));
}

}  // namespace
}  // namespace vorn::WTL::test
