#include "Clock.h"

#include <gtest/gtest.h>

#include "TimeLimit.h"

namespace vorn {
namespace {

TEST(ClockTest, RealClockAdvancesWithSleep) {
  ClearManualClock();
  uint32_t t0 = ClockMs();
  SleepMs(20);
  uint32_t elapsed = ClockMs() - t0;
  EXPECT_GE(elapsed, 19u);
  EXPECT_LT(elapsed, static_cast<uint32_t>(vorn::testing::LimitMs(2000)));
}

TEST(ClockTest, ManualClockWrapsAndIsComparedByDifference) {
  SetManualClock(0xFFFFFFF0u);
  uint32_t t0 = ClockMs();
  AdvanceManualClock(0x20);
  EXPECT_EQ(ClockMs(), 0x10u);
  EXPECT_EQ(ClockMs() - t0, 0x20u);
  ClearManualClock();
  EXPECT_FALSE(ManualClockActive());
}

}  // namespace
}  // namespace vorn
