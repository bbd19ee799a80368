/*
 * Checks region arithmetic on sets of pixels held as lists of rectangles. Results are compared in
 * two ways: with the exact list, and by probing points, which does not depend on how the set is
 * cut up. The list is canonical: it is split into horizontal bands, ordered from top to bottom and
 * left to right, and bands with the same spans that touch are merged. Equal sets therefore have
 * equal lists.
 */
#include "platform/ui/region.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::win {
namespace {

using Rects = std::vector<RECT>;

// Counts the pixels of a region by probing every point of a window, so the
// expected results below are checked against the set they stand for and
// not only against the rectangle list.
int PixelCount(const CRegion& r) {
  // Only x and y from -5 to 39 are probed, so a region reaching further would be counted short.
  int n = 0;
  for (int y = -5; y < 40; ++y) {
    for (int x = -5; x < 40; ++x) n += r.ContainsPoint({x, y}) ? 1 : 0;
  }
  return n;
}

// One operation on two operands, with the expected list and the kind that Combine returns: null
// for no rectangle, simple for one, complex for more.
struct CombineCase {
  const char* name;
  Rects a;
  Rects b;
  int mode;
  Rects expected;  // canonical form
  int kind;
};

// Two overlapping squares show the bands: rows 0 to 5 hold only the first, rows 5 to 10 both as
// one span from 0 to 15, and rows 10 to 15 only the second.
TEST(RegionTest, CombineTable) {
  const CombineCase cases[] = {
      {"union of overlapping squares",
       {{0, 0, 10, 10}},
       {{5, 5, 15, 15}},
       RGN_OR,
       {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}},
       COMPLEXREGION},
      {"union of touching rectangles merges",
       {{0, 0, 10, 10}},
       {{10, 0, 20, 10}},
       RGN_OR,
       {{0, 0, 20, 10}},
       SIMPLEREGION},
      {"union of stacked rectangles merges bands",
       {{0, 0, 10, 5}},
       {{0, 5, 10, 10}},
       RGN_OR,
       {{0, 0, 10, 10}},
       SIMPLEREGION},
      {"union with empty", {{0, 0, 4, 4}}, {}, RGN_OR, {{0, 0, 4, 4}}, SIMPLEREGION},
      {"intersection", {{0, 0, 10, 10}}, {{5, 5, 15, 15}}, RGN_AND, {{5, 5, 10, 10}}, SIMPLEREGION},
      {"disjoint intersection is empty", {{0, 0, 5, 5}}, {{5, 5, 9, 9}}, RGN_AND, {}, NULLREGION},
      {"subtract a hole",
       {{0, 0, 10, 10}},
       {{3, 3, 6, 6}},
       RGN_DIFF,
       {{0, 0, 10, 3}, {0, 3, 3, 6}, {6, 3, 10, 6}, {0, 6, 10, 10}},
       COMPLEXREGION},
      {"subtract everything", {{2, 2, 4, 4}}, {{0, 0, 10, 10}}, RGN_DIFF, {}, NULLREGION},
      {"subtract a strip splits in two",
       {{0, 0, 10, 10}},
       {{0, 4, 10, 6}},
       RGN_DIFF,
       {{0, 0, 10, 4}, {0, 6, 10, 10}},
       COMPLEXREGION},
      {"xor",
       {{0, 0, 10, 10}},
       {{5, 0, 15, 10}},
       RGN_XOR,
       {{0, 0, 5, 10}, {10, 0, 15, 10}},
       COMPLEXREGION},
      {"copy", {{1, 1, 2, 2}}, {{5, 5, 6, 6}}, RGN_COPY, {{1, 1, 2, 2}}, SIMPLEREGION},
  };
  for (const CombineCase& c : cases) {
    SCOPED_TRACE(c.name);
    CRegion out;
    const CRegion a = CRegion::FromRects(c.a);
    const CRegion b = CRegion::FromRects(c.b);
    EXPECT_EQ(CRegion::Combine(&out, a, b, c.mode), c.kind);
    EXPECT_EQ(out.Rects(), c.expected);
    // Pixel-set check against the operands.
    for (int y = -2; y < 20; ++y) {
      // The operands lie between 0 and 15, so -2 to 19 also covers points outside them on every
      // side.
      for (int x = -2; x < 20; ++x) {
        const bool in_a = a.ContainsPoint({x, y});
        const bool in_b = b.ContainsPoint({x, y});
        bool want = false;
        // Works out membership from the operands point by point, independently of the rectangle
        // code. Copy ignores b.
        switch (c.mode) {
          case RGN_OR:
            want = in_a || in_b;
            break;
          case RGN_AND:
            want = in_a && in_b;
            break;
          case RGN_DIFF:
            want = in_a && !in_b;
            break;
          case RGN_XOR:
            want = in_a != in_b;
            break;
          case RGN_COPY:
            want = in_a;
            break;
        }
        ASSERT_EQ(out.ContainsPoint({x, y}), want) << x << "," << y;
      }
    }
  }
}

TEST(RegionTest, UnknownModeIsAnError) {
  // Starts with a recognisable value to show that a refused mode leaves the output untouched.
  CRegion out(RECT{0, 0, 3, 3});
  EXPECT_EQ(CRegion::Combine(&out, CRegion(RECT{0, 0, 1, 1}), CRegion(), 99), ERROR);
  EXPECT_EQ(out, CRegion(RECT{0, 0, 3, 3}));
}

TEST(RegionTest, SameSetSameListWhateverTheOrderOfBuilding) {
  const CRegion one = CRegion::FromRects({{0, 0, 10, 10}, {5, 5, 15, 15}, {20, 0, 25, 3}});
  const CRegion two = CRegion::FromRects({{20, 0, 25, 3}, {5, 5, 15, 15}, {0, 0, 10, 10}});
  // Reaches the same set from the other direction, by cutting down the bounding box. Some cuts
  // overlap, and the last one removes the small rectangle at the top right, which is then added
  // back.
  CRegion three(RECT{0, 0, 25, 15});
  three.Subtract(RECT{10, 0, 20, 5});
  three.Subtract(RECT{0, 10, 5, 15});
  three.Subtract(RECT{15, 3, 25, 15});
  three.Subtract(RECT{10, 0, 25, 5});
  three.Union(RECT{20, 0, 25, 3});
  three.Union(RECT{10, 0, 10, 50});  // empty: ignored
  EXPECT_EQ(one, two);
  EXPECT_EQ(one, three);
  // Two squares of 100 share a 5 by 5 corner, and the separate rectangle adds 5 times 3, so 190
  // pixels.
  EXPECT_EQ(PixelCount(one), 100 + 100 - 25 + 15);
}

TEST(RegionTest, BoxOffsetAndTests) {
  CRegion r = CRegion::FromRects({{0, 0, 4, 4}, {10, 10, 12, 20}});
  EXPECT_EQ(r.Box(), (RECT{0, 0, 12, 20}));
  // Moves both rectangles: {0,0,4,4} becomes {3,-2,7,2} and {10,10,12,20} becomes {13,8,15,18}.
  // The probes below use these positions.
  r.Offset(3, -2);
  EXPECT_EQ(r.Box(), (RECT{3, -2, 15, 18}));
  EXPECT_TRUE(r.ContainsPoint({3, -2}));
  EXPECT_FALSE(r.ContainsPoint({7, -2}));  // right edge is exclusive
  EXPECT_FALSE(r.ContainsPoint({8, 5}));   // inside the box, outside the region

  // Intersecting needs at least one shared pixel and containing needs the whole probe covered.
  // Touching edges share none, and an empty probe counts as neither.
  struct RectCase {
    RECT probe;
    bool intersects;
    bool contains;
  } cases[] = {
      {{3, -2, 7, 2}, true, true},     // exactly the first rectangle
      {{4, -1, 5, 0}, true, true},     // inside it
      {{5, 0, 14, 9}, true, false},    // partly in
      {{8, 3, 12, 7}, false, false},   // in the gap
      {{7, -2, 13, 8}, false, false},  // touches edges only
      {{4, 0, 4, 9}, false, false},    // empty probe
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.probe.left << "," << c.probe.top);
    EXPECT_EQ(r.IntersectsRect(c.probe), c.intersects);
    EXPECT_EQ(r.ContainsRect(c.probe), c.contains);
  }
  // A region without rectangles reports an all-zero box.
  EXPECT_EQ(CRegion().Box(), RECT{});
  EXPECT_EQ(CRegion().Kind(), NULLREGION);
}

}  // namespace
}  // namespace vorn::win
