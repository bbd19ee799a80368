/*
 * Checks writing and reading PNG files and comparing a picture with a stored reference. Sample
 * supplies pictures with a computed pattern, and files go into a temporary folder owned by the
 * test. Failures must come back as false and leave the caller's picture as it was, while a
 * mismatch leaves files that show what differs.
 */
#include <gtest/gtest.h>

#include "platform/ui/picture_compare.h"
#include "platform/ui/png_file.h"
#include "tests/support/temp_folder.h"

namespace vorn::win {
namespace {

// Each channel depends on the position in its own way, so swapped axes or channels show up in a
// comparison. Pixel (1,2) gets 37, 182 and 1^2 = 3, that is 0x25B603.
CPixelSurface Sample(int w, int h) {
  CPixelSurface s(w, h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      s.SetPixel(x, y, static_cast<uint32_t>((x * 37) << 16 | (y * 91) << 8 | (x ^ y)));
  }
  return s;
}

TEST(PngTest, RoundTripKeepsEveryPixel) {
  struct SizeCase {
    int w, h;
  };
  const SizeCase cases[] = {{1, 1}, {3, 7}, {64, 2}, {255, 255}};
  vorn::test::CTempFolder folder;
  for (const SizeCase& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
    const CPixelSurface picture = Sample(k.w, k.h);
    // The same name is used for each size, so later rounds also check that an existing file is
    // replaced.
    const std::string path = folder.Path("p.png");
    ASSERT_TRUE(WritePngFile(path, picture));
    CPixelSurface back;
    ASSERT_TRUE(ReadPngFile(path, &back));
    EXPECT_TRUE(ComparePictures(picture, back).Same());
  }
}

TEST(PngTest, BadFilesAreRefusedCleanly) {
  vorn::test::CTempFolder folder;
  // Filled with a known colour, so that a reader storing pixels before it detects an error is
  // caught below.
  CPixelSurface out(2, 2, 0x123456);
  EXPECT_FALSE(ReadPngFile(folder.Path("missing.png"), &out));
  ASSERT_TRUE(folder.WriteFile("text.png", "not a picture"));
  EXPECT_FALSE(ReadPngFile(folder.Path("text.png"), &out));
  // A picture cut short.
  ASSERT_TRUE(WritePngFile(folder.Path("whole.png"), Sample(40, 40)));
  const std::string bytes = folder.ReadFile("whole.png");
  // Half the bytes keep a valid start, so the failure comes later than for the text file.
  ASSERT_TRUE(folder.WriteFile("cut.png", bytes.substr(0, bytes.size() / 2)));
  EXPECT_FALSE(ReadPngFile(folder.Path("cut.png"), &out));
  EXPECT_EQ(out.Pixel(0, 0), 0x123456u) << "a failed read leaves the picture alone";
  EXPECT_FALSE(WritePngFile(folder.Path("no/such/folder.png"), Sample(2, 2)));
  EXPECT_FALSE(WritePngFile(folder.Path("empty.png"), CPixelSurface()));
}

TEST(PngTest, MismatchWritesTheActualAndADifferencePicture) {
  vorn::test::CTempFolder folder;
  const CPixelSurface expected = Sample(20, 10);
  ASSERT_TRUE(WritePngFile(folder.Path("ref.png"), expected));
  std::string message;
  EXPECT_TRUE(
      MatchesReferencePicture(folder.Path("ref.png"), expected, folder.path(), "same", &message));
  EXPECT_FALSE(folder.Exists("same.actual.png"));

  CPixelSurface actual = expected;
  // Neither new colour equals the sample's value at its point, so exactly two pixels differ.
  actual.SetPixel(5, 3, 0xFF00FF);
  actual.SetPixel(7, 8, 0x000000);
  EXPECT_FALSE(
      MatchesReferencePicture(folder.Path("ref.png"), actual, folder.path(), "changed", &message));
  EXPECT_NE(message.find("2 pixels differ"), std::string::npos) << message;
  CPixelSurface written, diff;
  ASSERT_TRUE(ReadPngFile(folder.Path("changed.actual.png"), &written));
  EXPECT_TRUE(ComparePictures(actual, written).Same());
  ASSERT_TRUE(ReadPngFile(folder.Path("changed.diff.png"), &diff));
  // The difference picture marks changed pixels in pure red; an unchanged pixel must not have that
  // colour.
  EXPECT_EQ(diff.Pixel(5, 3), 0xFF0000u);
  EXPECT_EQ(diff.Pixel(7, 8), 0xFF0000u);
  EXPECT_NE(diff.Pixel(0, 0), 0xFF0000u);

  // One column more is enough: pictures of different size are never the same.
  const PictureDifference size = ComparePictures(expected, Sample(21, 10));
  EXPECT_FALSE(size.Same());
  EXPECT_FALSE(size.same_size);
}

}  // namespace
}  // namespace vorn::win
