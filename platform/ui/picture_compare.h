// Pixel-for-pixel comparison of two pictures, for tests that hold a drawing
// against a reference picture: on a mismatch the actual picture and a
// difference picture are written for a person to look at.

#ifndef VORN_PLATFORM_UI_PICTURE_COMPARE_H_
#define VORN_PLATFORM_UI_PICTURE_COMPARE_H_

#include <string>

#include "platform/ui/pixel_surface.h"

namespace vorn::win {

struct PictureDifference {
  bool same_size = true;
  int differing_pixels = 0;  // counted over the common area
  PixelRect box;             // bounding box of the differing pixels
  int first_x = -1, first_y = -1;
  uint32_t expected_pixel = 0, actual_pixel = 0;  // at the first difference

  bool Same() const { return same_size && differing_pixels == 0; }
  std::string Describe() const;
};

PictureDifference ComparePictures(const CPixelSurface& expected, const CPixelSurface& actual);

// The size of the larger picture: pixels that agree are shown faded towards
// white, pixels that differ (or lie outside one of the pictures) are red.
CPixelSurface DifferencePicture(const CPixelSurface& expected, const CPixelSurface& actual);

// Compares `actual` with the PNG at `reference_path`. When they differ or
// the reference cannot be read, writes `<out_folder>/<name>.actual.png` and
// (when the reference was read) `<out_folder>/<name>.diff.png`, and answers
// false with the reason in `*message`.
bool MatchesReferencePicture(const std::string& reference_path, const CPixelSurface& actual,
                             const std::string& out_folder, const std::string& name,
                             std::string* message);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_PICTURE_COMPARE_H_
