// The one typeface of the window layer: GNU Unifont read through FreeType,
// rendered monochrome, so that every ink pixel of a text is exactly the text
// colour and tests can probe pixels.
//
// Unifont is a bitmap font 16 pixels high (ascent 14, descent 2) whose
// glyphs are 8 pixels wide, or 16 for wide characters such as Chinese.
// Every face name and height a caller asks for maps to it. When no font file
// can be read, a built-in face with the same metrics draws each character as
// a box, so that the program keeps running and layouts stay the same.
//
// Where the file comes from: the environment variable VORN_UI_FONT when it
// is set (a set but unreadable path means the built-in boxes, so a test can
// force them), else the first readable file of kFontSearchList.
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
constexpr const char* kFontSearchList[] = {
    "/usr/share/fonts/X11/misc/unifont.pcf.gz",
    "/usr/local/share/fonts/unifont.pcf.gz",
    "/usr/share/fonts/X11/misc/unifont.pcf",
};

// Metrics of the pinned font (and of the fallback), in pixels.
constexpr int kFontHeight = 16;
constexpr int kFontAscent = 14;
constexpr int kFontDescent = 2;
constexpr int kNarrowAdvance = 8;
constexpr int kWideAdvance = 16;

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

// True for the characters the fallback draws 16 pixels wide (Unifont's own
// wide ranges: Hangul, CJK, full-width forms).
bool IsWideCharacter(char32_t ch);

class CFontFace {
 public:
  virtual ~CFontFace() = default;

  int Height() const { return kFontHeight; }
  int Ascent() const { return kFontAscent; }
  int Descent() const { return kFontDescent; }
  // The path the glyphs come from; empty for the built-in boxes.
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

// The face for a requested pixel height (any height maps to the pinned 16):
// one face, with its glyph cache, per resolved file and size, kept for the
// life of the process. Never null.
std::shared_ptr<CFontFace> FontFaceFor(int pixel_height);

// The file FontFaceFor would read now; empty when the boxes are used.
std::string ResolveFontPath();

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_FONT_FACE_H_
