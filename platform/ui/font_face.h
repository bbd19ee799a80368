// The one typeface of the window layer, rendered monochrome through
// FreeType so that every ink pixel of a text is exactly the text colour and
// tests can probe pixels.
//
// It is a pinned font file from Debian's packages, chosen for the look the
// dialogs and lists were laid out for (a proportional dialog font of about
// 12 pixels): the 12-pixel bitmap strike of WenQuanYi Zen Hei Sharp
// (package fonts-wqy-zenhei), hand-tuned pixels rather than a scaled
// outline. Latin text comes from the same file at the same size, so that
// "admin" or a date beside a Chinese name is as large and as dark as the
// name; its digits are 6 pixels wide, so that a date or an address fits the
// lists' columns.
// A character the file lacks is drawn as a box.
//
// Line metrics are fixed, whatever the files: 16 pixels high, baseline 10
// pixels below the top, 6 below it. The glyphs reach at most 10 pixels up
// and 3 down (kMaxInkBelow; the few that reach further are moved or cut to
// fit), so their ink lies in the top 13 rows of the line: a list cell
// draws its text 2 pixels below the cell's top in a row one pixel shorter
// than the line (the grid line takes the last), and that leaves exactly 13
// rows. The bottom rows are the leading the cells need; the em is 12.
// Every face name and height a caller asks for maps to this one face.
//
// Where the files come from: the environment variable VORN_UI_FONT when it
// is set names one file used alone at 12 pixels (a set but unreadable path
// means the built-in boxes, so a test can force them); else every readable
// file of kPinnedFontSet, in its order.
//
// Thread-safe: faces are shared by all device contexts; the glyph cache of a
// face is guarded by its own mutex.

#ifndef VORN_PLATFORM_UI_FONT_FACE_H_
#define VORN_PLATFORM_UI_FONT_FACE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::win {

constexpr const char* kFontPathVariable = "VORN_UI_FONT";

// One file of the pinned set: where Debian's package lays it, which face of
// the file and at what pixel size (a strike of that height when the file
// has one).
struct PinnedFontFile {
  const char* package;
  const char* path;
  int face_index;
  int pixel_size;
};
constexpr PinnedFontFile kPinnedFontSet[] = {
    {"fonts-wqy-zenhei", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 2, 12},
};

// Metrics of the face (and of the fallback boxes), in pixels.
constexpr int kFontHeight = 16;
constexpr int kFontAscent = 10;
constexpr int kFontDescent = kFontHeight - kFontAscent;
constexpr int kFontEm = 12;
// The lowest ink row of a glyph, in pixels below the baseline.
constexpr int kMaxInkBelow = 3;
constexpr int kFontInternalLeading = kFontHeight - kFontEm;
// The box glyphs' advances, and the average width the metrics report.
constexpr int kNarrowAdvance = 6;
constexpr int kWideAdvance = 12;

// One rendered glyph: a 1-bit mask, most significant bit first, placed with
// its top-left corner `left` pixels right of the pen and `top` pixels above
// the baseline.
struct GlyphBitmap {
  int advance = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int pitch = 0;
  std::vector<uint8_t> bits;
};

// True for the characters the fallback draws wide (Hangul, CJK, full-width
// forms).
bool IsWideCharacter(char32_t ch);

class CFontFace {
 public:
  virtual ~CFontFace() = default;

  int Height() const { return kFontHeight; }
  int Ascent() const { return kFontAscent; }
  int Descent() const { return kFontDescent; }
  // The first file the glyphs come from; empty for the built-in boxes.
  virtual const std::string& Path() const = 0;
  bool IsFallback() const { return Path().empty(); }

  // The glyph of `ch`, rendered once and then kept. A character the font
  // lacks gets the built-in box of its width.
  const GlyphBitmap& Glyph(char32_t ch);

 protected:
  virtual bool Render(char32_t ch, GlyphBitmap* out) = 0;

 private:
  std::mutex mu_;
  std::unordered_map<char32_t, std::unique_ptr<GlyphBitmap>> cache_;  // guarded by mu_
};

// The box glyph the fallback draws for `ch` (blank for controls and blanks).
GlyphBitmap FallbackGlyph(char32_t ch);

// The face for a requested pixel height (any height maps to the one face):
// one face, with its glyph cache, per resolved set of files, kept for the
// life of the process. Never null.
std::shared_ptr<CFontFace> FontFaceFor(int pixel_height);

// The files FontFaceFor would read now, in order; empty when the boxes are
// used.
struct ResolvedFontFile {
  std::string path;
  int face_index = 0;
  int pixel_size = kFontEm;
};
std::vector<ResolvedFontFile> ResolveFontFiles();

// The first of ResolveFontFiles; empty when the boxes are used.
std::string ResolveFontPath();

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_FONT_FACE_H_
