#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/font_face.h"
#include "platform/ui/gdi.h"
#include "tests/platform/ui/canvas.h"

namespace vorn::win {
namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kInk = RGB(200, 30, 60);

// A canvas with the GUI font selected and the text colour kInk on a
// transparent background.
class CTextCanvas : public test::CCanvas {
 public:
  CTextCanvas(int width, int height) : CCanvas(width, height) {
    SelectObject(dc(), GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc(), kInk);
    SetBkMode(dc(), TRANSPARENT);
  }
};

struct ExtentCase {
  const char* name;
  std::u16string text;
  int width;
};

TEST(TextTest, ExtentIsTheSumOfAdvancesAndTheFontHeight) {
  const ExtentCase cases[] = {
      {"empty", u"", 0},
      {"latin", u"Abc", 24},
      {"chinese is wide", u"宋体", 32},
      {"mixed", u"A中b", 32},
      {"surrogate pair is one character", u"\U0001F600x", 16 + 8},
      {"lone surrogate shows as one replacement", u"\xD800z", 16},
  };
  CTextCanvas c(8, 8);
  for (const ExtentCase& k : cases) {
    SCOPED_TRACE(k.name);
    SIZE size;
    ASSERT_TRUE(GetTextExtentPoint32W(c.dc(), k.text.c_str(), static_cast<int>(k.text.size()), &size));
    EXPECT_EQ(size.cx, k.width);
    EXPECT_EQ(size.cy, 16);
  }
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(c.dc(), &tm));
  EXPECT_EQ(tm.tmHeight, 16);
  EXPECT_EQ(tm.tmAscent + tm.tmDescent, 16);
  EXPECT_EQ(tm.tmOverhang, 0);
}

TEST(TextTest, EveryFaceNameMapsToTheOneFont) {
  CTextCanvas c(8, 8);
  HFONT song = CreateFontW(-12, 0, 0, 0, 400, 0, 0, 0, 134, 0, 0, 0, 0, u"宋体");
  HGDIOBJ old = SelectObject(c.dc(), song);
  SIZE size;
  GetTextExtentPoint32W(c.dc(), u"中A", 2, &size);
  EXPECT_EQ(size, (SIZE{24, 16}));
  SelectObject(c.dc(), old);
  DeleteObject(song);
}

TEST(TextTest, InkIsExactlyTheTextColour) {
  CTextCanvas c(80, 20);
  TextOutW(c.dc(), 2, 2, u"Hi 宋体!", -1);
  EXPECT_TRUE(c.OnlyColours({kInk}));
  EXPECT_NE(c.InkBox(), RECT{});
}

struct AlignCase {
  const char* name;
  UINT align;
  int ink_left_min, ink_right_max;  // the ink stays inside the text box
};

TEST(TextTest, TextAlignPlacesTheBoxAroundTheReferencePoint) {
  // "MMMM" is 32 pixels wide; the reference point is x = 50, y = 20.
  const AlignCase cases[] = {
      {"left", TA_LEFT | TA_TOP, 50, 82},
      {"centre", TA_CENTER | TA_TOP, 34, 66},
      {"right", TA_RIGHT | TA_TOP, 18, 50},
  };
  for (const AlignCase& k : cases) {
    SCOPED_TRACE(k.name);
    CTextCanvas c(100, 60);
    SetTextAlign(c.dc(), k.align);
    TextOutW(c.dc(), 50, 20, u"MMMM", 4);
    const RECT ink = c.InkBox();
    EXPECT_GE(ink.left, k.ink_left_min);
    EXPECT_LE(ink.right, k.ink_right_max);
    EXPECT_LE(ink.left, k.ink_left_min + 2) << "the ink starts at the box";
    EXPECT_GE(ink.top, 20);
    EXPECT_LE(ink.bottom, 36);
  }
  // Baseline and bottom move the box up by the ascent and the height.
  CTextCanvas b(100, 60);
  SetTextAlign(b.dc(), TA_LEFT | TA_BASELINE);
  TextOutW(b.dc(), 10, 30, u"_", 1);
  EXPECT_GE(b.InkBox().top, 30) << "an underscore hangs below the baseline";
  CTextCanvas t(100, 60);
  SetTextAlign(t.dc(), TA_LEFT | TA_BOTTOM);
  TextOutW(t.dc(), 10, 30, u"M", 1);
  EXPECT_LE(t.InkBox().bottom, 30);
}

TEST(TextTest, NoInkOutsideAClipRectangle) {
  struct ClipCase {
    const char* name;
    void (*draw)(HDC, const RECT&);
  };
  const ClipCase cases[] = {
      {"ExtTextOut clipped", [](HDC dc, const RECT& r) {
         ExtTextOutW(dc, r.left - 5, r.top - 4, ETO_CLIPPED, &r, u"汉字 clipped text", 15, nullptr);
       }},
      {"TextOut under IntersectClipRect", [](HDC dc, const RECT& r) {
         IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
         TextOutW(dc, r.left - 5, r.top - 4, u"汉字 clipped text", 15);
       }},
      {"DrawText clips to its rectangle", [](HDC dc, const RECT& r) {
         RECT copy = r;
         DrawTextW(dc, u"汉字 clipped text that is long", -1, &copy, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
       }},
      {"opaque background stays inside too", [](HDC dc, const RECT& r) {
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
  ExtTextOutW(c.dc(), 6, 6, ETO_OPAQUE | ETO_CLIPPED, &r, u"", 0, nullptr);
  EXPECT_EQ(c.InkBox(), r);
  EXPECT_EQ(c.At(29, 24), RGB(0, 255, 0));
}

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
  const CalcCase cases[] = {
      {"no margins", u"abcd", DT_SINGLELINE | DT_NOPREFIX, 0, 0, {10, 10, 10, 10}, {10, 10, 42, 26}, 16},
      {"grid cell margins", u"abcd", DT_NOPREFIX, 2, 2, {0, 0, 0, 0}, {0, 0, 36, 16}, 16},
      {"header margins", u"中文", DT_NOPREFIX | DT_CENTER, 6, 6, {5, 3, 200, 40}, {5, 3, 49, 19}, 16},
      {"empty text measures the margins", u"", DT_NOPREFIX, 2, 2, {0, 0, 0, 0}, {0, 0, 4, 16}, 16},
      {"lines", u"ab\nabcdef", DT_NOPREFIX, 1, 1, {0, 0, 0, 0}, {0, 0, 50, 32}, 32},
      {"word break", u"aaaa bbbb cc", DT_WORDBREAK | DT_NOPREFIX, 2, 2, {0, 0, 80, 0}, {0, 0, 76, 32}, 32},
      {"word break narrow", u"aaaa bbbb cc", DT_WORDBREAK | DT_NOPREFIX, 2, 2, {0, 0, 44, 0}, {0, 0, 36, 48}, 48},
      {"prefix removed", u"&File", 0, 0, 0, {0, 0, 0, 0}, {0, 0, 32, 16}, 16},
      {"double prefix shows one", u"a&&b", 0, 0, 0, {0, 0, 0, 0}, {0, 0, 24, 16}, 16},
      {"no prefix keeps it", u"&File", DT_NOPREFIX, 0, 0, {0, 0, 0, 0}, {0, 0, 40, 16}, 16},
  };
  CTextCanvas c(8, 8);
  for (const CalcCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::u16string text = k.text;
    RECT r = k.start;
    DRAWTEXTPARAMS params;
    params.iLeftMargin = k.left_margin;
    params.iRightMargin = k.right_margin;
    EXPECT_EQ(DrawTextExW(c.dc(), text.data(), static_cast<int>(text.size()), &r, k.format | DT_CALCRECT, &params),
              k.height);
    EXPECT_EQ(r, k.expected);
  }
  EXPECT_TRUE(c.InkBox() == RECT{}) << "measuring draws nothing";
}

TEST(TextTest, DrawTextExAlignsWithinTheMargins) {
  struct DrawCase {
    const char* name;
    UINT format;
    int ink_left, ink_right_max, ink_top_min, ink_bottom_max;
  };
  // "MM" is 16 wide, in the rectangle {10, 10, 110, 50} with margins 6/4.
  const DrawCase cases[] = {
      {"left", DT_SINGLELINE | DT_NOPREFIX, 16, 32, 10, 26},
      {"right", DT_SINGLELINE | DT_RIGHT | DT_NOPREFIX, 90, 106, 10, 26},
      {"centre", DT_SINGLELINE | DT_CENTER | DT_NOPREFIX, 16 + (90 - 16) / 2, 16 + (90 - 16) / 2 + 16, 10, 26},
      {"vertical centre", DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, 16, 32, 22, 38},
      {"bottom", DT_SINGLELINE | DT_BOTTOM | DT_NOPREFIX, 16, 32, 34, 50},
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
  CTextCanvas c(200, 20);
  std::u16string text = u"abcdefghijklmnop";  // 128 wide
  RECT r{0, 0, 60, 16};
  DrawTextExW(c.dc(), text.data(), -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX | DT_CALCRECT, nullptr);
  EXPECT_EQ(r.right, 56) << "four characters and three dots fit in 60";
  RECT none{0, 0, 60, 16};
  DrawTextExW(c.dc(), text.data(), -1, &none, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT, nullptr);
  EXPECT_EQ(none.right, 128) << "without the flag the text is measured whole";
}

TEST(TextTest, MissingFontFileFallsBackToBoxesWithTheSameMetrics) {
  const char* old = std::getenv(kFontPathVariable);
  const std::string saved = old ? old : "";
  ASSERT_EQ(setenv(kFontPathVariable, "/nonexistent/unifont.pcf.gz", 1), 0);
  {
    CTextCanvas c(40, 20);
    SIZE size;
    GetTextExtentPoint32W(c.dc(), u"A中", 2, &size);
    EXPECT_EQ(size, (SIZE{24, 16}));
    TextOutW(c.dc(), 0, 0, u"A中", 2);
    // The box of "A": outline from (1, 2) to (6, 14).
    EXPECT_EQ(c.At(1, 2), kInk);
    EXPECT_EQ(c.At(6, 14), kInk);
    EXPECT_EQ(c.At(3, 8), kWhite);
    EXPECT_EQ(c.At(8 + 14, 2), kInk) << "the wide box spans 16 pixels";
    EXPECT_TRUE(c.OnlyColours({kInk}));
  }
  if (old) {
    setenv(kFontPathVariable, saved.c_str(), 1);
  } else {
    unsetenv(kFontPathVariable);
  }
}

TEST(TextTest, GlyphsAreRenderedOnceAndKept) {
  const std::shared_ptr<CFontFace> face = FontFaceFor(16);
  EXPECT_EQ(FontFaceFor(12), face) << "every height maps to the one strike";
  const GlyphBitmap* first = &face->Glyph(U'中');
  EXPECT_EQ(&face->Glyph(U'中'), first);
  EXPECT_EQ(first->advance, 16);
  EXPECT_EQ(face->Glyph(U'a').advance, 8);
}

TEST(TextTest, TheInstalledFontIsFound) {
  if (std::getenv(kFontPathVariable) != nullptr) GTEST_SKIP() << "a font path is forced";
  // scripts/install-deps.sh installs Unifont; without it every picture
  // test would compare boxes.
  EXPECT_FALSE(ResolveFontPath().empty());
  EXPECT_FALSE(FontFaceFor(16)->IsFallback());
  // The real "A" is not the fallback box.
  const GlyphBitmap& a = FontFaceFor(16)->Glyph(U'A');
  EXPECT_NE(a.bits, FallbackGlyph(U'A').bits);
}

}  // namespace
}  // namespace vorn::win
