#include "platform/ui/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace vorn::win {

namespace {

bool Readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

void SetBit(GlyphBitmap* g, int x, int y) {
  g->bits[static_cast<size_t>(y) * g->pitch + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

class CBoxFace final : public CFontFace {
 public:
  const std::string& Path() const override { return path_; }

 protected:
  bool Render(char32_t ch, GlyphBitmap* out) override {
    *out = FallbackGlyph(ch);
    return true;
  }

 private:
  std::string path_;
};

class CFreeTypeFace final : public CFontFace {
 public:
  ~CFreeTypeFace() override {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }

  static std::shared_ptr<CFreeTypeFace> Open(const std::string& path) {
    auto face = std::shared_ptr<CFreeTypeFace>(new CFreeTypeFace(path));
    if (FT_Init_FreeType(&face->library_) != 0) {
      face->library_ = nullptr;
      return nullptr;
    }
    if (FT_New_Face(face->library_, path.c_str(), 0, &face->face_) != 0) {
      face->face_ = nullptr;
      return nullptr;
    }
    // A bitmap font carries fixed strikes; take the one of our height, and
    // refuse a file that has none, since every layout assumes 16 pixels.
    bool found = false;
    for (int i = 0; i < face->face_->num_fixed_sizes; ++i) {
      if (face->face_->available_sizes[i].height == kFontHeight &&
          FT_Select_Size(face->face_, i) == 0) {
        found = true;
        break;
      }
    }
    if (!found && FT_Set_Pixel_Sizes(face->face_, 0, kFontHeight) != 0) return nullptr;
    return face;
  }

  const std::string& Path() const override { return path_; }

 protected:
  bool Render(char32_t ch, GlyphBitmap* out) override {
    const FT_UInt index = FT_Get_Char_Index(face_, ch);
    if (index == 0) return false;
    if (FT_Load_Glyph(face_, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return false;
    const FT_GlyphSlot slot = face_->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    GlyphBitmap g;
    g.advance = static_cast<int>(slot->advance.x >> 6);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.pitch = (g.width + 7) / 8;
    g.bits.assign(static_cast<size_t>(g.pitch) * g.height, 0);
    for (int y = 0; y < g.height; ++y) {
      const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
      for (int x = 0; x < g.width; ++x) {
        const bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] & (0x80 >> (x & 7))) != 0
                                                            : row[x] >= 128;
        if (on) SetBit(&g, x, y);
      }
    }
    *out = std::move(g);
    return true;
  }

 private:
  explicit CFreeTypeFace(std::string path) : path_(std::move(path)) {}

  std::string path_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace

bool IsWideCharacter(char32_t ch) {
  return (ch >= 0x1100 && ch <= 0x115F) || (ch >= 0x2E80 && ch <= 0x303E) ||
         (ch >= 0x3041 && ch <= 0x33FF) || (ch >= 0x3400 && ch <= 0x4DBF) ||
         (ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0xA000 && ch <= 0xA4CF) ||
         (ch >= 0xAC00 && ch <= 0xD7A3) || (ch >= 0xF900 && ch <= 0xFAFF) ||
         (ch >= 0xFE30 && ch <= 0xFE4F) || (ch >= 0xFF00 && ch <= 0xFF60) ||
         (ch >= 0xFFE0 && ch <= 0xFFE6) || (ch >= 0x1F300 && ch <= 0x1F64F) ||
         (ch >= 0x20000 && ch <= 0x3FFFD);
}

GlyphBitmap FallbackGlyph(char32_t ch) {
  GlyphBitmap g;
  g.advance = IsWideCharacter(ch) ? kWideAdvance : kNarrowAdvance;
  g.left = 0;
  g.top = kFontAscent;
  g.width = g.advance;
  g.height = kFontHeight;
  g.pitch = (g.width + 7) / 8;
  g.bits.assign(static_cast<size_t>(g.pitch) * g.height, 0);
  if (ch <= 0x20 || (ch >= 0x7F && ch <= 0xA0) || ch == 0x3000) return g;
  // An outline box, one pixel in from the cell's left and right edges and
  // from the top of the ascent to the bottom of the descent minus one row.
  const int x0 = 1, x1 = g.width - 2, y0 = 2, y1 = kFontHeight - 2;
  for (int x = x0; x <= x1; ++x) {
    SetBit(&g, x, y0);
    SetBit(&g, x, y1);
  }
  for (int y = y0; y <= y1; ++y) {
    SetBit(&g, x0, y);
    SetBit(&g, x1, y);
  }
  return g;
}

const GlyphBitmap& CFontFace::Glyph(char32_t ch) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = cache_.find(ch);
  if (it != cache_.end()) return *it->second;
  auto glyph = std::make_unique<GlyphBitmap>();
  if (!Render(ch, glyph.get())) *glyph = FallbackGlyph(ch);
  const GlyphBitmap& ref = *glyph;
  cache_.emplace(ch, std::move(glyph));
  return ref;
}

std::string ResolveFontPath() {
  if (const char* env = std::getenv(kFontPathVariable); env != nullptr) {
    return Readable(env) ? std::string(env) : std::string();
  }
  for (const char* candidate : kFontSearchList) {
    if (Readable(candidate)) return candidate;
  }
  return {};
}

std::shared_ptr<CFontFace> FontFaceFor(int /*pixel_height*/) {
  // Every height maps to the one strike, so the key is the file alone; a
  // file that FreeType refuses is remembered as the boxes. Text calls come
  // by the hundred per paint: while the variable stays as it was, the face
  // found last time answers without looking at the file system again.
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<CFontFace>> faces;
  static std::shared_ptr<CFontFace> last_face;
  static std::string last_variable;
  static bool last_variable_set = false;
  const char* env = std::getenv(kFontPathVariable);
  std::lock_guard<std::mutex> lock(mu);
  if (last_face && last_variable_set == (env != nullptr) && (env == nullptr || last_variable == env)) {
    return last_face;
  }
  const std::string path = ResolveFontPath();
  std::shared_ptr<CFontFace> face;
  if (auto it = faces.find(path); it != faces.end()) {
    face = it->second;
  } else {
    if (!path.empty()) face = CFreeTypeFace::Open(path);
    if (!face) {
      auto boxes = faces.find(std::string());
      face = boxes != faces.end() ? boxes->second : std::make_shared<CBoxFace>();
      faces.emplace(std::string(), face);
    }
    faces.emplace(path, face);
  }
  last_face = face;
  last_variable_set = env != nullptr;
  last_variable = env ? env : "";
  return face;
}

}  // namespace vorn::win
