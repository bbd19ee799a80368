/*
 * Checks the packing of a calendar time into one 32-bit number and back. From the top bit down,
 * the fields are years since 2010 (6 bits), month (4), day (5), hour (5), minute (6) and second
 * (6). With the largest unit on top, comparing two stamps as integers compares their times.
 */
#include "shared/packed_time.h"

#include "gtest/gtest.h"

namespace vorn {
namespace {

TEST(PackedTimeTest, GoldenValues) {
  struct Case {
    CalendarTime t;
    PackedTime packed;
  };
  // For the first case, 2<<26, 5<<22, 17<<17, 13<<12, 45<<6 and 30 add up to 0x0962DB5E. Six bits
  // of year end at 2073; later years give all ones and earlier ones than 2010 give zero.
  const Case cases[] = {
      {{2012, 5, 17, 13, 45, 30}, 0x0962DB5Eu},  // 157473630
      // Every field different, so a field packed at another's place shows.
      {{2011, 2, 3, 4, 5, 6}, 0x04864146u},
      {{2010, 1, 1, 0, 0, 0}, 0x00420000u},
      {{2073, 12, 31, 23, 59, 59}, 0xFF3F7EFBu},
      {{2074, 1, 1, 0, 0, 0}, 0xFFFFFFFFu},
      {{2074, 12, 31, 23, 59, 59}, 0xFFFFFFFFu},
      {{2009, 1, 1, 0, 0, 0}, 0u},
      {{2009, 12, 31, 23, 59, 59}, 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackTime(c.t), c.packed) << c.t.year << "-" << c.t.month;
  }
}

TEST(PackedTimeTest, UnpackInvertsPack) {
  CalendarTime t;
  ASSERT_TRUE(UnpackTime(0x0962DB5Eu, &t));
  EXPECT_EQ(t.year, 2012);
  EXPECT_EQ(t.month, 5);
  EXPECT_EQ(t.day, 17);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.second, 30);
  // The two out-of-range results stand for no time, so unpacking refuses them.
  EXPECT_FALSE(UnpackTime(0, &t));
  EXPECT_FALSE(UnpackTime(0xFFFFFFFFu, &t));
}

TEST(PackedTimeTest, StampsGrowWithTime) {
  // From the end of 2010 to the start of 2011 every lower field falls, and the year alone must
  // outweigh them.
  const CalendarTime ordered[] = {
      {2010, 1, 1, 0, 0, 0},    {2010, 1, 1, 0, 0, 59},     {2010, 1, 1, 0, 59, 59},
      {2010, 1, 1, 23, 59, 59}, {2010, 1, 31, 23, 59, 59},  {2010, 12, 31, 23, 59, 59},
      {2011, 1, 1, 0, 0, 0},    {2073, 12, 31, 23, 59, 59},
  };
  for (size_t i = 1; i < std::size(ordered); ++i) {
    EXPECT_LT(PackTime(ordered[i - 1]), PackTime(ordered[i])) << i;
  }
}

TEST(PackedTimeTest, OutOfRangeFieldsDoNotSpillIntoTheYear) {
  CalendarTime leap_second{2012, 6, 30, 23, 59, 60};
  // 60 would fit into six bits, but the stamp must equal that of second 59.
  EXPECT_EQ(PackTime(leap_second), PackTime({2012, 6, 30, 23, 59, 59}));
  CalendarTime bad_month{2012, 13, 1, 0, 0, 0};
  CalendarTime t;
  ASSERT_TRUE(UnpackTime(PackTime(bad_month), &t));
  EXPECT_EQ(t.year, 2012);
}

TEST(PackedTimeTest, NowIsAValidStamp) {
  PackedTime now = GetPackedTime();
  CalendarTime t;
  ASSERT_TRUE(UnpackTime(now, &t));
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
}

}  // namespace
}  // namespace vorn
