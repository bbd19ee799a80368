/*
 * Holds a drawing against a stored picture pixel by pixel and leaves evidence when they disagree.
 * The top-level check reads the reference, compares it with the drawing, and on a mismatch goes
 * over both pictures a second time to build the difference image. Comparison covers the common
 * top-left area, so a difference in size is carried as a separate flag and fails the check by
 * itself.
 */
#include "platform/ui/picture_compare.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/png_file.h"

namespace vorn::win {

// When sizes differ but the common area agrees, the text still prints the defaults: 0 pixels, an
// empty box and first at (-1,-1). snprintf cuts the text at the buffer's size.
std::string PictureDifference::Describe() const {
  char text[200];
  std::snprintf(text, sizeof text,
                "%s%d pixels differ in [%d,%d)-[%d,%d); first at (%d,%d): expected %06X, got %06X",
                same_size ? "" : "sizes differ; ", differing_pixels, box.left, box.top, box.right,
                box.bottom, first_x, first_y, expected_pixel, actual_pixel);
  return text;
}

PictureDifference ComparePictures(const CPixelSurface& expected, const CPixelSurface& actual) {
  PictureDifference d;
  d.same_size = expected.Width() == actual.Width() && expected.Height() == actual.Height();
  const int w = std::min(expected.Width(), actual.Width());
  const int h = std::min(expected.Height(), actual.Height());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t e = expected.Pixel(x, y), a = actual.Pixel(x, y);
      if (e == a) continue;
      if (d.differing_pixels++ == 0) {
        d.first_x = x;
        d.first_y = y;
        d.expected_pixel = e;
        d.actual_pixel = a;
        // Right and bottom are exclusive, hence the + 1. Differences at (3,7) and then (1,9) give
        // {3,7,4,8} and then {1,7,4,10}.
        d.box = {x, y, x + 1, y + 1};
      } else {
        d.box = {std::min(d.box.left, x), std::min(d.box.top, y), std::max(d.box.right, x + 1),
                 std::max(d.box.bottom, y + 1)};
      }
    }
  }
  return d;
}

CPixelSurface DifferencePicture(const CPixelSurface& expected, const CPixelSurface& actual) {
  const int w = std::max(expected.Width(), actual.Width());
  const int h = std::max(expected.Height(), actual.Height());
  CPixelSurface out(w, h, 0xFF0000);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool inside = x < expected.Width() && y < expected.Height() && x < actual.Width() &&
                          y < actual.Height();
      if (!inside || expected.Pixel(x, y) != actual.Pixel(x, y)) continue;
      // Fade the common picture to a quarter of its contrast so the red
      // differences stand out while the shapes stay recognisable.
      const uint32_t p = actual.Pixel(x, y);
      uint32_t faded = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = (p >> shift) & 0xFF;
        // Black 0 becomes 192 and white 255 becomes 192 + 63 = 255, so an agreeing pixel has no
        // channel below 192 and cannot be mistaken for the pure red 0xFF0000.
        faded |= (192 + c / 4) << shift;
      }
      out.SetPixel(x, y, faded);
    }
  }
  return out;
}

bool MatchesReferencePicture(const std::string& reference_path, const CPixelSurface& actual,
                             const std::string& out_folder, const std::string& name,
                             std::string* message) {
  const std::string actual_path = out_folder + "/" + name + ".actual.png";
  CPixelSurface expected;
  if (!ReadPngFile(reference_path, &expected)) {
    WritePngFile(actual_path, actual);
    *message = "cannot read the reference picture " + reference_path + "; the drawing is in " +
               actual_path;
    return false;
  }
  const PictureDifference diff = ComparePictures(expected, actual);
  // On a match nothing is written and the message keeps its old content.
  if (diff.Same()) return true;
  const std::string diff_path = out_folder + "/" + name + ".diff.png";
  WritePngFile(actual_path, actual);
  WritePngFile(diff_path, DifferencePicture(expected, actual));
  *message = diff.Describe() + "; see " + actual_path + " and " + diff_path;
  return false;
}

}  // namespace vorn::win
