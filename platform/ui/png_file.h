// PNG files of 32-bit pictures, through libpng: 8-bit RGB, no alpha (the
// window layer has no transparency), written and read back losslessly.

#ifndef VORN_PLATFORM_UI_PNG_FILE_H_
#define VORN_PLATFORM_UI_PNG_FILE_H_

#include <string>

#include "platform/ui/pixel_surface.h"

namespace vorn::win {

// False when the file cannot be written; a half-written file is removed.
bool WritePngFile(const std::string& path, const CPixelSurface& picture);

// False when the file is missing or not a PNG that libpng can read; any
// colour type and depth is accepted and converted to 8-bit RGB (an alpha
// channel is composed over black).
bool ReadPngFile(const std::string& path, CPixelSurface* picture);

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_PNG_FILE_H_
