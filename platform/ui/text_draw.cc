// Text output and measuring: TextOut, ExtTextOut, DrawTextEx and the
// metrics calls, and the glyph drawing under them.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/font_face.h"
#include "platform/ui/gdi.h"
#include "platform/ui/gdi_internal.h"

namespace vorn::win {

using namespace gdi;

// Turns UTF-16 into code points and records for each how many units it came from, so chars and
// units have equal length and per-unit spacing can be matched to characters later. With a count of
// 0 nothing is read, so text may then be null.
DecodedText DecodeUtf16(const char16_t* text, size_t count) {
  DecodedText out;
  out.chars.reserve(count);
  out.units.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char16_t u = text[i];
    // The next unit is read only while it lies inside the count. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out.chars.push_back(0x10000 + ((char32_t{u} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      out.units.push_back(2);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Half a pair becomes one replacement character that stands for the single unit consumed.
      out.chars.push_back(0xFFFD);
      out.units.push_back(1);
    } else {
      out.chars.push_back(u);
      out.units.push_back(1);
    }
  }
  return out;
}

// The text must end in a zero unit; a surrogate pair counts as 2.
size_t Utf16Length(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Null tells the callers that dc is unknown. The sign of lfHeight is dropped, so -12 and 12 pick
// the same face.
CFontFace* FaceOfDC(HDC dc) {
  DcState* d = Dc(dc);
  if (d == nullptr) return nullptr;
  GdiObject* f = Obj(d->attrs.font, ObjKind::kFont);
  const int height = f ? std::abs(f->logfont.lfHeight) : kFontHeight;
  // Faces live for the process (FontFaceFor keeps them), so the raw
  // pointer stays valid.
  return FontFaceFor(height).get();
}

// Adds up plain advances, as the pen in DrawCharsAt does without an advances array, so measured
// and drawn widths agree.
int CharsWidth(CFontFace* face, const std::u32string& chars) {
  int w = 0;
  for (char32_t c : chars) w += face->Glyph(c).advance;
  return w;
}

// Takes (x, y) as the top left corner, with alignment already applied by the caller. A non-null
// advances needs one entry per character. A null clip leaves just the DC's own clip.
bool DrawCharsAt(HDC dc, int x, int y, const std::u32string& chars, const int* advances,
                 bool opaque, const RECT* clip) {
  Target t = Prepare(dc);
  CFontFace* face = FaceOfDC(dc);
  // A known DC that has nothing to draw on counts as success.
  if (!t || face == nullptr) return Dc(dc) != nullptr;
  CClipList limit = t.clip;
  if (clip != nullptr) limit = ClipToRect(limit, t.Rect(*clip));
  int width = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    width += advances ? advances[i] : face->Glyph(chars[i]).advance;
  }
  // The background must go down before the glyphs, or it would cover them.
  if (opaque) {
    t.surface->FillRect(limit, t.Rect({x, y, x + width, y + face->Height()}),
                        PixelPaint{PixelFromColor(t.dc->attrs.bk)});
  }
  const uint32_t ink = PixelFromColor(t.dc->attrs.text);
  // Glyphs hang from the baseline: y 10, ascent 11 and dy 0 give 21, and a glyph whose top is 9
  // starts at row 12.
  const int baseline = y + face->Ascent() + t.dy;
  int pen = x + t.dx;
  for (size_t i = 0; i < chars.size(); ++i) {
    const GlyphBitmap& g = face->Glyph(chars[i]);
    if (!g.bits.empty()) {
      t.surface->MonoBitmap(limit, pen + g.left, baseline - g.top, g.bits.data(), g.width, g.height,
                            g.pitch, ink);
    }
    pen += advances ? advances[i] : g.advance;
  }
  return true;
}

namespace {

// A negative count means up to the terminating zero; null text gives 0 whatever the count.
size_t Units(LPCWSTR text, int count) {
  if (text == nullptr) return 0;
  return count < 0 ? Utf16Length(text) : static_cast<size_t>(count);
}

// Where the text box starts, from the reference point and the alignment.
POINT AlignedOrigin(UINT align, int x, int y, int width, CFontFace* face) {
  // TA_CENTER (6) contains the TA_RIGHT bit (2), and TA_BASELINE (24) contains TA_BOTTOM (8), so
  // the wider value is compared in full first. With x 100 and width 31, centred text starts at 85.
  if ((align & TA_CENTER) == TA_CENTER) {
    x -= width / 2;
  } else if (align & TA_RIGHT) {
    x -= width;
  }
  if ((align & TA_BASELINE) == TA_BASELINE) {
    y -= face->Ascent();
  } else if (align & TA_BOTTOM) {
    y -= face->Height();
  }
  return POINT{x, y};
}

// Per-character advances from a per-unit spacing array.
std::vector<int> AdvancesFromDx(const DecodedText& text, const int* dx) {
  // dx has one entry per UTF-16 unit, so a pair takes the sum of two: units {1, 2} with dx {7, 5,
  // 6} give {7, 11}.
  std::vector<int> out;
  size_t unit = 0;
  for (int n : text.units) {
    int a = 0;
    for (int k = 0; k < n; ++k) a += dx[unit + k];
    out.push_back(a);
    unit += n;
  }
  return out;
}

struct Line {
  std::u32string chars;
  int width = 0;
};

// Drops the prefix marks: "&&" shows one "&", a single "&" shows nothing.
std::u32string StripPrefix(const std::u32string& in) {
  std::u32string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // "Save && E&xit" becomes "Save & Exit"; a lone mark at the very end is dropped too.
    if (in[i] == U'&') {
      if (i + 1 < in.size() && in[i + 1] == U'&') {
        out.push_back(U'&');
        ++i;
      }
      continue;
    }
    out.push_back(in[i]);
  }
  return out;
}

std::u32string ExpandTabs(const std::u32string& in, CFontFace* face, int tab_chars) {
  // Tabs are measured in columns of the narrow advance; without expansion a
  // tab is an ordinary (blank) character.
  std::u32string out;
  // At least 1, since the modulo below must not divide by zero.
  const int stop = std::max(tab_chars, 1);
  int column = 0;
  for (char32_t c : in) {
    if (c == U'\t') {
      // Runs at least once, so a tab already on a stop moves to the next one: with stops of 8,
      // column 3 gets 5 blanks and column 8 gets 8.
      do {
        out.push_back(U' ');
        ++column;
      } while (column % stop != 0);
    } else {
      out.push_back(c);
      column += face->Glyph(c).advance / kNarrowAdvance;
    }
  }
  return out;
}

// Greedy word wrapping at blanks; a word longer than the line is broken
// where it no longer fits.
void WrapParagraph(const std::u32string& para, CFontFace* face, int avail, std::vector<Line>* out) {
  size_t start = 0;
  while (start < para.size()) {
    int width = 0;
    size_t end = start, last_break = std::u32string::npos;
    while (end < para.size()) {
      const int adv = face->Glyph(para[end]).advance;
      // The end > start test accepts one character even if it is wider than avail, so start
      // advances and the outer loop ends.
      if (width + adv > avail && end > start) break;
      if (para[end] == U' ') last_break = end;
      width += adv;
      ++end;
    }
    size_t cut = end;
    // A blank that does not fit is itself the break; else the last blank
    // that did fit.
    if (end < para.size() && para[end] != U' ' && last_break != std::u32string::npos &&
        last_break > start) {
      // With advances of 10 and avail 50, "ab cdef" stops at "e"; the last blank is at 2, so this
      // line is "ab" and the next begins at "c".
      cut = last_break;
    }
    Line line;
    line.chars = para.substr(start, cut - start);
    while (!line.chars.empty() && line.chars.back() == U' ') line.chars.pop_back();
    // Measured after the trailing blanks are gone, so that they don't shift centred or
    // right-aligned lines.
    line.width = CharsWidth(face, line.chars);
    out->push_back(std::move(line));
    start = cut;
    while (start < para.size() && para[start] == U' ') ++start;
  }
}

// Drops characters from the end until the rest and the dots fit: with advances of 10 and avail 80,
// ten characters become five plus "...". If not even the dots fit, they are still written and the
// line stays wider than avail.
void EndEllipsis(Line* line, CFontFace* face, int avail) {
  if (line->width <= avail) return;
  const std::u32string dots = U"...";
  const int dots_width = CharsWidth(face, dots);
  while (!line->chars.empty() && CharsWidth(face, line->chars) + dots_width > avail) {
    line->chars.pop_back();
  }
  line->chars += dots;
  line->width = CharsWidth(face, line->chars);
}

}  // namespace

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  CFontFace* face = FaceOfDC(dc);
  if (face == nullptr) return 0;
  const DecodedText t = DecodeUtf16(text, Units(text, count));
  const int width = CharsWidth(face, t.chars);
  const POINT at = AlignedOrigin(GetTextAlign(dc), x, y, width, face);
  return DrawCharsAt(dc, at.x, at.y, t.chars, nullptr, GetBkMode(dc) == OPAQUE, nullptr) ? 1 : 0;
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const int* dx) {
  CFontFace* face = FaceOfDC(dc);
  if (face == nullptr) return 0;
  // The rectangle is filled before the text and without regard to it, so a call with null text
  // works as a plain fill.
  if ((options & ETO_OPAQUE) && rect != nullptr) {
    const COLORREF bk = GetBkColor(dc);
    HBRUSH brush = CreateSolidBrush(bk);
    FillRect(dc, rect, brush);
    DeleteObject(brush);
  }
  const DecodedText t = DecodeUtf16(text, text == nullptr ? 0 : count);
  std::vector<int> advances;
  if (dx != nullptr) advances = AdvancesFromDx(t, dx);
  int width = 0;
  // This sum must use the same advances as the drawing, or right-aligned and centred text would
  // land off its reference point.
  for (size_t i = 0; i < t.chars.size(); ++i) {
    width += dx ? advances[i] : face->Glyph(t.chars[i]).advance;
  }
  const POINT at = AlignedOrigin(GetTextAlign(dc), x, y, width, face);
  const RECT* clip = (options & ETO_CLIPPED) ? rect : nullptr;
  return DrawCharsAt(dc, at.x, at.y, t.chars, dx ? advances.data() : nullptr,
                     GetBkMode(dc) == OPAQUE, clip)
             ? 1
             : 0;
}

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  // DrawTextExW takes a mutable pointer, so it gets a private copy, with the length already
  // resolved.
  std::u16string copy(text == nullptr ? u"" : std::u16string(text, Units(text, count)));
  return DrawTextExW(dc, copy.data(), static_cast<int>(copy.size()), rect, format, nullptr);
}

int DrawTextExW(HDC dc, LPWSTR text, int count, RECT* rect, UINT format, DRAWTEXTPARAMS* params) {
  CFontFace* face = FaceOfDC(dc);
  if (face == nullptr || rect == nullptr) return 0;
  const size_t units = Units(text, count);
  DecodedText decoded = DecodeUtf16(text, units);
  std::u32string all = decoded.chars;
  // Marks go before tabs are expanded and widths taken, so a hidden "&" uses up no column.
  if (!(format & DT_NOPREFIX)) all = StripPrefix(all);
  const int left_margin = params ? params->iLeftMargin : 0;
  const int right_margin = params ? params->iRightMargin : 0;
  if (format & DT_EXPANDTABS)
    all = ExpandTabs(all, face, params && params->iTabLength > 0 ? params->iTabLength : 8);

  const int avail = rect->right - rect->left - left_margin - right_margin;
  std::vector<Line> lines;
  if (format & DT_SINGLELINE) {
    Line line;
    line.chars = all;
    line.width = CharsWidth(face, all);
    lines.push_back(std::move(line));
  } else {
    size_t start = 0;
    while (true) {
      // Each line feed ends a paragraph, so "a\n" gives two lines, the second empty, and empty
      // text gives one empty line.
      size_t nl = all.find(U'\n', start);
      std::u32string para =
          all.substr(start, nl == std::u32string::npos ? std::u32string::npos : nl - start);
      if (!para.empty() && para.back() == U'\r') para.pop_back();
      if ((format & DT_WORDBREAK) && !para.empty()) {
        WrapParagraph(para, face, std::max(avail, 1), &lines);
      } else {
        Line line;
        line.chars = para;
        line.width = CharsWidth(face, para);
        lines.push_back(std::move(line));
      }
      if (nl == std::u32string::npos) break;
      start = nl + 1;
    }
  }
  // Both flags take the same path. It runs before max_width is taken, so DT_CALCRECT reports the
  // shortened lines.
  if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) {
    for (Line& line : lines) EndEllipsis(&line, face, avail);
  }

  const int line_height = face->Height();
  const int total_height = line_height * static_cast<int>(lines.size());
  int max_width = 0;
  for (const Line& line : lines) max_width = std::max(max_width, line.width);
  if (params != nullptr) params->uiLengthDrawn = static_cast<UINT>(units);

  // Measuring changes only right and bottom and returns before drawing.
  if (format & DT_CALCRECT) {
    // The margins are part of the measured width on both sides.
    rect->right = rect->left + left_margin + max_width + right_margin;
    rect->bottom = rect->top + total_height;
    return total_height;
  }

  int y = rect->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) {
      // A box 20 high with a line of 12 starts 4 down, and the call then returns 16, because the
      // result is measured from rect->top.
      y = rect->top + (rect->bottom - rect->top - line_height) / 2;
    } else if (format & DT_BOTTOM) {
      y = rect->bottom - line_height;
    }
  }
  const bool opaque = GetBkMode(dc) == OPAQUE;
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
  // DrawText lays lines out itself: the DC's text alignment plays no part.
  const UINT saved_align = SetTextAlign(dc, TA_LEFT | TA_TOP);
  for (const Line& line : lines) {
    int x = rect->left + left_margin;
    if (format & DT_CENTER) {
      x = rect->left + left_margin + (avail - line.width) / 2;
    } else if (format & DT_RIGHT) {
      x = rect->right - right_margin - line.width;
    }
    DrawCharsAt(dc, x, y, line.chars, nullptr, opaque, clip);
    y += line_height;
  }
  SetTextAlign(dc, saved_align);
  return y - rect->top;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
  CFontFace* face = FaceOfDC(dc);
  if (face == nullptr || size == nullptr || (text == nullptr && count > 0)) return 0;
  // A negative count measures nothing here, whereas TextOutW reads up to the terminator.
  const DecodedText t =
      DecodeUtf16(text, text == nullptr ? 0 : static_cast<size_t>(std::max(count, 0)));
  *size = SIZE{CharsWidth(face, t.chars), face->Height()};
  return 1;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  CFontFace* face = FaceOfDC(dc);
  if (face == nullptr || metrics == nullptr) return 0;
  TEXTMETRICW m;
  m.tmHeight = face->Height();
  m.tmAscent = face->Ascent();
  m.tmDescent = face->Descent();
  m.tmInternalLeading = kFontInternalLeading;
  m.tmAveCharWidth = kNarrowAdvance;
  m.tmMaxCharWidth = kWideAdvance;
  m.tmWeight = 400;
  m.tmOverhang = 0;
  m.tmDigitizedAspectX = 96;
  m.tmDigitizedAspectY = 96;
  m.tmFirstChar = 0x20;
  m.tmLastChar = 0xFFFD;
  // The same character that DecodeUtf16 puts in place of half a surrogate pair.
  m.tmDefaultChar = 0xFFFD;
  m.tmBreakChar = 0x20;
  m.tmCharSet = 134;  // the Chinese character set the face names ask for
  *metrics = m;
  return 1;
}

}  // namespace vorn::win
