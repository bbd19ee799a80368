#include "platform/ui/font_face.h"

#include <ft2build.h>

#include <algorithm>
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

// The pinned files one after another: a character goes to the first file
// that has it. One FreeType library per face, since a library may be used by
// one thread at a time and the face's mutex is the only lock around it.
class CFreeTypeFace final : public CFontFace {
 public:
  ~CFreeTypeFace() override {
    for (FT_Face f : faces_) FT_Done_Face(f);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }

  // Null when no file can be opened; files that FreeType refuses are left
  // out, so the others still draw.
  static std::shared_ptr<CFreeTypeFace> Open(const std::vector<ResolvedFontFile>& files) {
    if (files.empty()) return nullptr;
    auto face = std::shared_ptr<CFreeTypeFace>(new CFreeTypeFace(files.front().path));
    if (FT_Init_FreeType(&face->library_) != 0) {
      face->library_ = nullptr;
      return nullptr;
    }
    for (const ResolvedFontFile& file : files) {
      FT_Face f = nullptr;
      if (FT_New_Face(face->library_, file.path.c_str(), file.face_index, &f) != 0) continue;
      if (!SelectSize(f, file.pixel_size)) {
        FT_Done_Face(f);
        continue;
      }
      face->faces_.push_back(f);
    }
    if (face->faces_.empty()) return nullptr;
    return face;
  }

  const std::string& Path() const override { return path_; }

 protected:
  bool Render(char32_t ch, GlyphBitmap* out) override {
    for (FT_Face f : faces_) {
      const FT_UInt index = FT_Get_Char_Index(f, ch);
      if (index == 0) continue;
      if (FT_Load_Glyph(f, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
      *out = Copy(f->glyph);
      FitIntoLine(out);
      return true;
    }
    return false;
  }

 private:
  explicit CFreeTypeFace(std::string path) : path_(std::move(path)) {}

  // A file with a bitmap strike of the size draws from it; an outline file
  // is scaled.
  static bool SelectSize(FT_Face f, int pixel_size) {
    for (int i = 0; i < f->num_fixed_sizes; ++i) {
      if (f->available_sizes[i].height == pixel_size) return FT_Select_Size(f, i) == 0;
    }
    return FT_IS_SCALABLE(f) && FT_Set_Pixel_Sizes(f, 0, pixel_size) == 0;
  }

  static GlyphBitmap Copy(FT_GlyphSlot slot) {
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
    return g;
  }

  // A few glyphs of the pinned face ("/", "|") reach a pixel above the
  // rows a list cell shows: such a glyph is moved down as far as the rows
  // below the baseline allow, and what still sticks out is cut.
  static void FitIntoLine(GlyphBitmap* g) {
    const int below = g->height - g->top;
    if (g->top > kFontAscent) {
      const int shift = std::max(0, std::min(g->top - kFontAscent, kMaxInkBelow - below));
      g->top -= shift;
    }
    const int cut_top = std::max(0, g->top - kFontAscent);
    const int cut_bottom = std::max(0, (g->height - g->top) - kMaxInkBelow);
    if (cut_top == 0 && cut_bottom == 0) return;
    const int rows = std::max(0, g->height - cut_top - cut_bottom);
    g->bits.erase(g->bits.begin(), g->bits.begin() + static_cast<ptrdiff_t>(cut_top) * g->pitch);
    g->bits.resize(static_cast<size_t>(rows) * g->pitch);
    g->height = rows;
    g->top -= cut_top;
  }

  std::string path_;
  FT_Library library_ = nullptr;
  std::vector<FT_Face> faces_;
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
  // An outline box, one pixel in from the cell's left and right edges, from
  // the second row to the lowest row real glyphs reach (3 below the
  // baseline), so that boxes stay whole wherever text fits.
  const int x0 = 1, x1 = g.width - 2, y0 = 1, y1 = kFontAscent + 2;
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

std::vector<ResolvedFontFile> ResolveFontFiles() {
  std::vector<ResolvedFontFile> files;
  if (const char* env = std::getenv(kFontPathVariable); env != nullptr) {
    if (Readable(env)) files.push_back(ResolvedFontFile{env, 0, kFontEm});
    return files;
  }
  for (const PinnedFontFile& pinned : kPinnedFontSet) {
    if (Readable(pinned.path)) {
      files.push_back(ResolvedFontFile{pinned.path, pinned.face_index, pinned.pixel_size});
    }
  }
  return files;
}

std::string ResolveFontPath() {
  const std::vector<ResolvedFontFile> files = ResolveFontFiles();
  return files.empty() ? std::string() : files.front().path;
}

std::shared_ptr<CFontFace> FontFaceFor(int /*pixel_height*/) {
  // Every height maps to the one face, so the key is the set of files; a
  // set that FreeType refuses is remembered as the boxes. Text calls come
  // by the hundred per paint: while the variable stays as it was, the face
  // found last time answers without looking at the file system again.
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<CFontFace>> faces;
  static std::shared_ptr<CFontFace> last_face;
  static std::string last_variable;
  static bool last_variable_set = false;
  const char* env = std::getenv(kFontPathVariable);
  std::lock_guard<std::mutex> lock(mu);
  if (last_face && last_variable_set == (env != nullptr) &&
      (env == nullptr || last_variable == env)) {
    return last_face;
  }
  const std::vector<ResolvedFontFile> files = ResolveFontFiles();
  std::string key;
  for (const ResolvedFontFile& file : files) {
    key += file.path + '#' + std::to_string(file.face_index) + '@' +
           std::to_string(file.pixel_size) + '\n';
  }
  std::shared_ptr<CFontFace> face;
  if (auto it = faces.find(key); it != faces.end()) {
    face = it->second;
  } else {
    face = CFreeTypeFace::Open(files);
    if (!face) {
      auto boxes = faces.find(std::string());
      face = boxes != faces.end() ? boxes->second : std::make_shared<CBoxFace>();
      faces.emplace(std::string(), face);
    }
    faces.emplace(key, face);
  }
  last_face = face;
  last_variable_set = env != nullptr;
  last_variable = env ? env : "";
  return face;
}

}  // namespace vorn::win
