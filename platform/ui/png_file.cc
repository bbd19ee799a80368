/*
 * Converts between packed 0x00RRGGBB pixels and the three-byte pixels of libpng's simplified API.
 * Both directions go through a temporary RGB buffer without row padding, so pixels and bytes are
 * walked in one straight pass. The caller's picture is replaced only once reading has fully
 * succeeded, so a failed read leaves it as it was.
 */
#include "platform/ui/png_file.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace vorn::win {

bool WritePngFile(const std::string& path, const CPixelSurface& picture) {
  if (picture.Empty()) return false;
  std::vector<png_byte> rgb(static_cast<size_t>(picture.Width()) * picture.Height() * 3);
  size_t at = 0;
  for (uint32_t p : picture.Pixels()) {
    rgb[at++] = static_cast<png_byte>(p >> 16);
    rgb[at++] = static_cast<png_byte>(p >> 8);
    rgb[at++] = static_cast<png_byte>(p);
  }
  png_image image;
  // libpng expects the structure zeroed and the version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.Width());
  image.height = static_cast<png_uint_32>(picture.Height());
  image.format = PNG_FORMAT_RGB;
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
  png_image_free(&image);
  if (!ok) std::remove(path.c_str());
  return ok != 0;
}

bool ReadPngFile(const std::string& path, CPixelSurface* picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set after the header is read, since beginning the read fills in the file's own format. This
  // choice makes the finishing call convert to 3 bytes per pixel, and PNG_IMAGE_SIZE below depends
  // on it.
  image.format = PNG_FORMAT_RGB;
  // A picture of the window layer is at most a screen; refuse absurd sizes
  // before allocating for them.
  constexpr png_uint_32 kMaxSide = 16384;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return false;
  }
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  png_color black{0, 0, 0};
  if (!png_image_finish_read(&image, &black, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  CPixelSurface out(static_cast<int>(image.width), static_cast<int>(image.height), 0);
  size_t at = 0;
  for (uint32_t& p : out.Pixels()) {
    p = (uint32_t{rgb[at]} << 16) | (uint32_t{rgb[at + 1]} << 8) | rgb[at + 2];
    at += 3;
  }
  png_image_free(&image);
  *picture = std::move(out);
  return true;
}

}  // namespace vorn::win
