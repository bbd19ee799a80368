#include "platform/tick.h"

#include "gtest/gtest.h"
#include "platform/sync.h"

namespace vorn {
namespace {

TEST(TickTest, FollowsTheClock) {
  const uint32_t start = GetTickCount();
  SleepMs(30);  // the time that passes is what the tick must show
  EXPECT_GE(TickElapsed(start, GetTickCount()), 30u);
}

TEST(TickTest, FakeTickAndDifferenceAcrossTheWrap) {
  {
    CScopedFakeTick fake(0xFFFFFFF0u);
    const uint32_t then = GetTickCount();
    EXPECT_EQ(then, 0xFFFFFFF0u);
    fake.Advance(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);
    EXPECT_EQ(TickElapsed(then, GetTickCount()), 0x20u);
    fake.Set(5);
    EXPECT_EQ(GetTickCount(), 5u);
  }
  // Back on the real clock, which does not stand still.
  const uint32_t a = GetTickCount();
  SleepMs(5);  // time passes, and the tick must show it
  EXPECT_NE(GetTickCount(), a);
}

}  // namespace
}  // namespace vorn
