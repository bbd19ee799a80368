/*
 * Measures and draws text on small canvases and checks extents, alignment, clipping and ink. Tests
 * that expect exact widths install the box font, where a Latin character is 6 pixels wide and a
 * Chinese one 12; the others use the resolved font and mostly check bounds. Drawing is judged by
 * InkBox, the bounds of what was painted, with right and bottom exclusive and background fills
 * included. The font choice depends on an environment variable shared by the whole process, so a
 * test that changes it must put it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/font_face.h"
#include "platform/ui/gdi.h"
#include "tests/platform/ui/box_font.h"
#include "tests/platform/ui/canvas.h"
#include "tests/support/font_set_environment.h"

namespace vorn::win {
namespace {

using test::kWhite;
constexpr COLORREF kInk = RGB(200, 30, 60);

// A canvas with the GUI font selected and the text colour kInk on a
// transparent background.
class CTextCanvas : public test::CCanvas {
 public:
  CTextCanvas(int width, int height) : CCanvas(width, height) {
    SelectObject(dc(), GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc(), kInk);
    // In opaque mode the background box behind the text would be painted too and would count as
    // ink.
    SetBkMode(dc(), TRANSPARENT);
  }
};

using test::CScopedBoxFont;

struct ExtentCase {
  const char* name;
  std::u16string text;
  int width;
};

TEST(TextTest, ExtentIsTheSumOfAdvancesAndTheFontHeight) {
  // In force before the canvas below selects its font, and still there when the canvas is
  // destroyed, since locals go in reverse order.
  CScopedBoxFont boxes;
  // The escape in the lone surrogate case ends before the z, which is no hex digit, so that text
  // has two units: a replacement of 6 pixels and a z of 6.
  const ExtentCase cases[] = {
      {"empty", u"", 0},
      {"latin", u"Abc", 18},
      {"chinese is wide", u"宋体", 24},
      {"mixed", u"A中b", 24},
      {"surrogate pair is one character", u"\U0001F600x", 12 + 6},
      {"lone surrogate shows as one replacement", u"\xD800z", 12},
  };
  CTextCanvas c(8, 8);
  for (const ExtentCase& k : cases) {
    SCOPED_TRACE(k.name);
    SIZE size;
    // The length passed counts UTF-16 units, not characters: the emoji with x is 3 units but
    // measures 12 + 6 = 18. Empty text has no width but keeps the line height.
    ASSERT_TRUE(
        GetTextExtentPoint32W(c.dc(), k.text.c_str(), static_cast<int>(k.text.size()), &size));
    EXPECT_EQ(size.cx, k.width);
    EXPECT_EQ(size.cy, 16);
  }
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(c.dc(), &tm));
  EXPECT_EQ(tm.tmHeight, 16);
  EXPECT_EQ(tm.tmAscent + tm.tmDescent, 16);
  EXPECT_EQ(tm.tmOverhang, 0);
}

// The real face: every glyph of typical list texts (descenders, the lower
// strokes of Chinese characters, digits) keeps its ink within the top 13
// rows of the 16-pixel line, the rows a list cell shows (its text starts 2
// pixels down in a row one pixel shorter than the line).
TEST(TextTest, GlyphInkStaysInTheRowsACellShows) {
  CTextCanvas c(8, 8);
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(c.dc(), &tm));
  EXPECT_EQ(tm.tmHeight, 16);
  EXPECT_EQ(tm.tmAscent, 10);
  EXPECT_EQ(tm.tmDescent, 6);
  // Height less internal leading is the character height: 16 - 4 = 12 pixels.
  EXPECT_EQ(tm.tmInternalLeading, 4);
  const std::u16string texts[] = {
      u"2",
      u"王小明",
      u"gypsy",
      u"alpha",
      u"2024/03/05 09:07:02",
      u"192.168.100.200",
      u"Qjpq|",
      u"用户名称",
      u"项目组长审核",
      u"禁用正常",
      u"术语库记忆库",
      u"(),;[]{}_",
  };
  const int shown_rows = 16 - 2 - 1;
  for (const std::u16string& text : texts) {
    // A new canvas for each text, because ink from an earlier one would widen the box.
    CTextCanvas canvas(300, 40);
    TextOutW(canvas.dc(), 10, 10, text.c_str(), static_cast<int>(text.size()));
    const RECT ink = canvas.InkBox();
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    ASSERT_NE(ink, RECT{});
    EXPECT_GE(ink.top, 10);
    // The text starts at y = 10, so its ink may fill rows 10 to 22, and the exclusive bottom is at
    // most 23.
    EXPECT_LE(ink.bottom, 10 + shown_rows);
  }
}

// Latin text comes from the same 12-pixel face as the Chinese beside it,
// and a date still fits the administration window's 120-pixel date columns
// with the grid line and the cell's margins on both sides.
TEST(TextTest, LatinComesFromTheChineseFaceAndADateFitsItsColumn) {
  CTextCanvas c(8, 8);
  SIZE date;
  GetTextExtentPoint32W(c.dc(), u"2024/03/05 09:07:02", 19, &date);
  // That leaves 115 pixels; nineteen characters of 6 pixels would take 114.
  EXPECT_LE(date.cx, 120 - 1 - 2 - 2);
  SIZE digit;
  for (char16_t d = u'0'; d <= u'9'; ++d) {
    // A single character without a terminator, so the count of 1 has to be passed.
    GetTextExtentPoint32W(c.dc(), &d, 1, &digit);
    EXPECT_GE(digit.cx, 6) << static_cast<char>(d);
    EXPECT_LE(digit.cx, 7) << static_cast<char>(d);
  }
  const char* font = std::getenv(kFontPathVariable);
  // The width limits above hold for a forced font as well; the path and pixel size below apply
  // just to the default one.
  if (font != nullptr) GTEST_SKIP() << "another font file: " << font;
  const std::vector<ResolvedFontFile> files = ResolveFontFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc");
  EXPECT_EQ(files[0].pixel_size, 12);
}

TEST(TextTest, EveryFaceNameMapsToTheOneFont) {
  CTextCanvas c(8, 8);
  // The negative height asks for a character height of 12 pixels rather than a line height.
  // Despite the face name, the extent must equal that of the default GUI font.
  HFONT song = CreateFontW(-12, 0, 0, 0, 400, 0, 0, 0, 134, 0, 0, 0, 0, u"宋体");
  SIZE gui;
  GetTextExtentPoint32W(c.dc(), u"中A", 2, &gui);
  HGDIOBJ old = SelectObject(c.dc(), song);
  SIZE size;
  GetTextExtentPoint32W(c.dc(), u"中A", 2, &size);
  EXPECT_EQ(size, gui);
  EXPECT_EQ(size.cy, 16);
  // A font must not be deleted while a device context has it selected, so the old one goes back
  // first.
  SelectObject(c.dc(), old);
  DeleteObject(song);
}

TEST(TextTest, InkIsExactlyTheTextColour) {
  CTextCanvas c(80, 20);
  // A count of -1 means the text runs to its terminating zero.
  TextOutW(c.dc(), 2, 2, u"Hi 宋体!", -1);
  // Blended edge pixels would show up here as further colours. A blank canvas would pass this
  // check, which is why the next line asks for some ink.
  EXPECT_TRUE(c.OnlyColours({kInk}));
  EXPECT_NE(c.InkBox(), RECT{});
}

struct AlignCase {
  const char* name;
  UINT align;
  int ink_left_min, ink_right_max;  // the ink stays inside the text box
};

TEST(TextTest, TextAlignPlacesTheBoxAroundTheReferencePoint) {
  // "MMMM" is w pixels wide; the reference point is x = 50, y = 20.
  CTextCanvas m(8, 8);
  SIZE extent;
  GetTextExtentPoint32W(m.dc(), u"MMMM", 4, &extent);
  const int w = extent.cx;
  // Above 16 pixels the three boxes start at least 8 pixels apart, so the 2-pixel tolerance below
  // can't mistake one alignment for another.
  ASSERT_GT(w, 16);
  // The centred box is written as start plus w so that an odd width loses no pixel: a width of 25
  // would give 38 to 63.
  const AlignCase cases[] = {
      {"left", TA_LEFT | TA_TOP, 50, 50 + w},
      {"centre", TA_CENTER | TA_TOP, 50 - w / 2, 50 - w / 2 + w},
      {"right", TA_RIGHT | TA_TOP, 50 - w, 50},
  };
  for (const AlignCase& k : cases) {
    SCOPED_TRACE(k.name);
    CTextCanvas c(100, 60);
    SetTextAlign(c.dc(), k.align);
    TextOutW(c.dc(), 50, 20, u"MMMM", 4);
    const RECT ink = c.InkBox();
    EXPECT_GE(ink.left, k.ink_left_min);
    EXPECT_LE(ink.right, k.ink_right_max);
    // A glyph may start slightly inside its box, hence the 2 pixels of slack.
    EXPECT_LE(ink.left, k.ink_left_min + 2) << "the ink starts at the box";
    EXPECT_GE(ink.top, 20);
    EXPECT_LE(ink.bottom, 36);
  }
  // Baseline and bottom move the box up by the ascent and the height.
  CTextCanvas b(100, 60);
  SetTextAlign(b.dc(), TA_LEFT | TA_BASELINE);
  TextOutW(b.dc(), 10, 30, u"_", 1);
  // With an ascent of 10, the line's box begins at y = 20 and its baseline lies at 30.
  EXPECT_GE(b.InkBox().top, 30) << "an underscore hangs below the baseline";
  CTextCanvas t(100, 60);
  SetTextAlign(t.dc(), TA_LEFT | TA_BOTTOM);
  TextOutW(t.dc(), 10, 30, u"M", 1);
  // The 16-pixel line ends at the reference point, so it covers rows 14 to 29.
  EXPECT_LE(t.InkBox().bottom, 30);
}

TEST(TextTest, NoInkOutsideAClipRectangle) {
  // The lambdas capture nothing and so convert to plain function pointers; all they need comes in
  // as arguments.
  struct ClipCase {
    const char* name;
    void (*draw)(HDC, const RECT&);
  };
  const ClipCase cases[] = {
      {"ExtTextOut clipped",
       [](HDC dc, const RECT& r) {
         // The text starts 5 pixels left of the rectangle and 4 above it, and the 16-pixel line is
         // taller than the 10 rows allowed, so there is something to cut at the left, top and
         // bottom.
         ExtTextOutW(dc, r.left - 5, r.top - 4, ETO_CLIPPED, &r, u"汉字 clipped text", 15, nullptr);
       }},
      {"TextOut under IntersectClipRect",
       [](HDC dc, const RECT& r) {
         // The clip stays in the device context after the call, which is harmless because each
         // case draws on its own canvas.
         IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
         TextOutW(dc, r.left - 5, r.top - 4, u"汉字 clipped text", 15);
       }},
      {"DrawText clips to its rectangle",
       [](HDC dc, const RECT& r) {
         // DrawTextW takes a rectangle it may write to, so it gets a copy of the const one.
         RECT copy = r;
         DrawTextW(dc, u"汉字 clipped text that is long", -1, &copy,
                   DT_SINGLELINE | DT_CENTER | DT_VCENTER);
       }},
      {"opaque background stays inside too",
       [](HDC dc, const RECT& r) {
         // The blue background counts as ink, so the bounds below also cover the fill, not just
         // the glyphs.
         SetBkMode(dc, OPAQUE);
         SetBkColor(dc, RGB(0, 0, 255));
         ExtTextOutW(dc, r.left - 5, r.top - 4, ETO_CLIPPED, &r, u"汉字 clipped", 11, nullptr);
       }},
  };
  const RECT clip{20, 10, 50, 20};
  for (const ClipCase& k : cases) {
    SCOPED_TRACE(k.name);
    CTextCanvas c(90, 40);
    k.draw(c.dc(), clip);
    const RECT ink = c.InkBox();
    ASSERT_NE(ink, RECT{}) << "something is drawn";
    EXPECT_GE(ink.left, clip.left);
    EXPECT_GE(ink.top, clip.top);
    EXPECT_LE(ink.right, clip.right);
    EXPECT_LE(ink.bottom, clip.bottom);
  }
}

TEST(TextTest, ExtTextOutOpaqueFillsTheRectangleWithTheBackground) {
  CTextCanvas c(40, 30);
  SetBkColor(c.dc(), RGB(0, 255, 0));
  const RECT r{5, 5, 30, 25};
  // ETO_OPAQUE fills the rectangle even though the canvas is in transparent mode and there is no
  // text to draw.
  ExtTextOutW(c.dc(), 6, 6, ETO_OPAQUE | ETO_CLIPPED, &r, u"", 0, nullptr);
  EXPECT_EQ(c.InkBox(), r);
  // Right and bottom are exclusive, so (29, 24) is the last pixel filled.
  EXPECT_EQ(c.At(29, 24), RGB(0, 255, 0));
}

// `start` is the rectangle passed in, `expected` the one written back, and `height` the return
// value.
struct CalcCase {
  const char* name;
  std::u16string text;
  UINT format;
  int left_margin, right_margin;
  RECT start;
  RECT expected;
  int height;
};

TEST(TextTest, DrawTextExCalcRectAddsBothMarginsToTheWidth) {
  CScopedBoxFont boxes;  // 6 pixels a Latin character, 12 a Chinese one
  // The left and top edges stay and the other two are computed. With 60 pixels and margins of 2 +
  // 2, 56 remain: "aaaa bbbb" takes 54 and fits, giving 54 + 4 = 58 and two lines. With 33 pixels
  // 29 remain, one word of 24 fits, giving 28 and three lines. The header case yields 5 + 6 + 24 +
  // 6 = 41, whatever right edge it started with.
  const CalcCase cases[] = {
      {"no margins",
       u"abcd",
       DT_SINGLELINE | DT_NOPREFIX,
       0,
       0,
       {10, 10, 10, 10},
       {10, 10, 34, 26},
       16},
      {"grid cell margins", u"abcd", DT_NOPREFIX, 2, 2, {0, 0, 0, 0}, {0, 0, 28, 16}, 16},
      {"header margins",
       u"中文",
       DT_NOPREFIX | DT_CENTER,
       6,
       6,
       {5, 3, 200, 40},
       {5, 3, 41, 19},
       16},
      {"empty text measures the margins", u"", DT_NOPREFIX, 2, 2, {0, 0, 0, 0}, {0, 0, 4, 16}, 16},
      {"lines", u"ab\nabcdef", DT_NOPREFIX, 1, 1, {0, 0, 0, 0}, {0, 0, 38, 32}, 32},
      {"word break",
       u"aaaa bbbb cc",
       DT_WORDBREAK | DT_NOPREFIX,
       2,
       2,
       {0, 0, 60, 0},
       {0, 0, 58, 32},
       32},
      {"word break narrow",
       u"aaaa bbbb cc",
       DT_WORDBREAK | DT_NOPREFIX,
       2,
       2,
       {0, 0, 33, 0},
       {0, 0, 28, 48},
       48},
      {"prefix removed", u"&File", 0, 0, 0, {0, 0, 0, 0}, {0, 0, 24, 16}, 16},
      {"double prefix shows one", u"a&&b", 0, 0, 0, {0, 0, 0, 0}, {0, 0, 18, 16}, 16},
      {"no prefix keeps it", u"&File", DT_NOPREFIX, 0, 0, {0, 0, 0, 0}, {0, 0, 30, 16}, 16},
  };
  CTextCanvas c(8, 8);
  for (const CalcCase& k : cases) {
    SCOPED_TRACE(k.name);
    // The call takes a writable text buffer, so the table's const string is copied.
    std::u16string text = k.text;
    RECT r = k.start;
    DRAWTEXTPARAMS params;
    params.iLeftMargin = k.left_margin;
    params.iRightMargin = k.right_margin;
    EXPECT_EQ(DrawTextExW(c.dc(), text.data(), static_cast<int>(text.size()), &r,
                          k.format | DT_CALCRECT, &params),
              k.height);
    EXPECT_EQ(r, k.expected);
  }
  // One canvas served all the cases, so this single check covers them together.
  EXPECT_TRUE(c.InkBox() == RECT{}) << "measuring draws nothing";
}

TEST(TextTest, DrawTextExAlignsWithinTheMargins) {
  struct DrawCase {
    const char* name;
    UINT format;
    int ink_left, ink_right_max, ink_top_min, ink_bottom_max;
  };
  // "MM" is 12 wide in boxes, in the rectangle {10, 10, 110, 50} with
  // margins 6/4.
  CScopedBoxFont boxes;
  // The margins leave x from 16 to 106, which is 90 pixels: right-aligned text starts at 106 - 12
  // = 94. They don't affect the vertical placement: centred, the line starts at 10 + (40 - 16) / 2
  // = 22, and at the bottom at 50 - 16 = 34.
  const DrawCase cases[] = {
      {"left", DT_SINGLELINE | DT_NOPREFIX, 16, 28, 10, 26},
      {"right", DT_SINGLELINE | DT_RIGHT | DT_NOPREFIX, 94, 106, 10, 26},
      {"centre", DT_SINGLELINE | DT_CENTER | DT_NOPREFIX, 16 + (90 - 12) / 2,
       16 + (90 - 12) / 2 + 12, 10, 26},
      {"vertical centre", DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, 16, 28, 22, 38},
      {"bottom", DT_SINGLELINE | DT_BOTTOM | DT_NOPREFIX, 16, 28, 34, 50},
  };
  for (const DrawCase& k : cases) {
    SCOPED_TRACE(k.name);
    CTextCanvas c(120, 60);
    std::u16string text = u"MM";
    RECT r{10, 10, 110, 50};
    DRAWTEXTPARAMS params;
    params.iLeftMargin = 6;
    params.iRightMargin = 4;
    DrawTextExW(c.dc(), text.data(), 2, &r, k.format, &params);
    const RECT ink = c.InkBox();
    EXPECT_GE(ink.left, k.ink_left);
    EXPECT_LE(ink.left, k.ink_left + 1);
    EXPECT_LE(ink.right, k.ink_right_max);
    EXPECT_GE(ink.top, k.ink_top_min);
    EXPECT_LE(ink.bottom, k.ink_bottom_max);
  }
}

TEST(TextTest, EndEllipsisCutsTheTextToFit) {
  CScopedBoxFont boxes;
  CTextCanvas c(200, 20);
  std::u16string text = u"abcdefghijklmnop";  // 96 wide
  RECT r{0, 0, 45, 16};
  DrawTextExW(c.dc(), text.data(), -1, &r,
              DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX | DT_CALCRECT, nullptr);
  // The dots take 18 of the 45 pixels and leave 27, enough for four characters of 6: 24 + 18 = 42.
  // A fifth would make it 48.
  EXPECT_EQ(r.right, 42) << "four characters and three dots fit in 45";
  // A separate rectangle, since the first call has overwritten the right edge of `r`.
  RECT none{0, 0, 45, 16};
  DrawTextExW(c.dc(), text.data(), -1, &none, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT, nullptr);
  EXPECT_EQ(none.right, 96) << "without the flag the text is measured whole";
}

TEST(TextTest, MissingFontFileFallsBackToBoxesWithTheSameMetrics) {
  const char* old = std::getenv(kFontPathVariable);
  // Copied because setenv may invalidate the pointer getenv returned; afterwards `old` just tells
  // whether the variable was set.
  const std::string saved = old ? old : "";
  ASSERT_EQ(setenv(kFontPathVariable, "/nonexistent/font.ttf", 1), 0);
  {
    // The inner scope destroys the canvas before the variable is restored.
    CTextCanvas c(40, 20);
    SIZE size;
    GetTextExtentPoint32W(c.dc(), u"A中", 2, &size);
    EXPECT_EQ(size, (SIZE{18, 16}));
    TextOutW(c.dc(), 0, 0, u"A中", 2);
    // The box of "A": outline from (1, 1) to (4, 12), within the rows a
    // list cell shows.
    EXPECT_EQ(c.At(1, 1), kInk);
    EXPECT_EQ(c.At(4, 12), kInk);
    // Inside the outline: the box is hollow.
    EXPECT_EQ(c.At(2, 6), kWhite);
    // Below the box, whose last row is 12.
    EXPECT_EQ(c.At(1, 13), kWhite);
    EXPECT_EQ(c.At(6 + 10, 1), kInk) << "the wide box spans 12 pixels";
    EXPECT_TRUE(c.OnlyColours({kInk}));
  }
  if (old) {
    setenv(kFontPathVariable, saved.c_str(), 1);
  } else {
    // Unset rather than set to an empty string, because other tests take a non-null result as a
    // forced font.
    unsetenv(kFontPathVariable);
  }
}

TEST(TextTest, GlyphsAreRenderedOnceAndKept) {
  const std::shared_ptr<CFontFace> face = FontFaceFor(16);
  EXPECT_EQ(FontFaceFor(12), face) << "every height maps to the one strike";
  // Equal addresses prove that the second request returned the stored bitmap instead of rendering
  // again. Holding `face` keeps the bitmap alive for the checks.
  const GlyphBitmap* first = &face->Glyph(U'中');
  EXPECT_EQ(&face->Glyph(U'中'), first);
  EXPECT_EQ(first->advance, 12) << "the 12-pixel strike";
  EXPECT_EQ(face->Glyph(U'0').advance, 6) << "digits of 6 pixels";
}

TEST(TextTest, TheInstalledFontIsFound) {
  if (std::getenv(kFontPathVariable) != nullptr) GTEST_SKIP() << "a font path is forced";
  // scripts/install-deps.sh installs the pinned set; without it every
  // picture test would compare boxes.
  const std::vector<ResolvedFontFile> files = ResolveFontFiles();
  // Must hold before the loop, which uses the same index for both lists.
  ASSERT_EQ(files.size(), std::size(kPinnedFontSet));
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].path, kPinnedFontSet[i].path);
  EXPECT_EQ(ResolveFontPath(), kPinnedFontSet[0].path);
  EXPECT_FALSE(FontFaceFor(16)->IsFallback());
  // The real "A" and "中" are not the fallback boxes: each file draws its
  // part.
  EXPECT_NE(FontFaceFor(16)->Glyph(U'A').bits, FallbackGlyph(U'A').bits);
  EXPECT_NE(FontFaceFor(16)->Glyph(U'中').bits, FallbackGlyph(U'中').bits);
}

}  // namespace
}  // namespace vorn::win
