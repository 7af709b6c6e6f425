#include "Clock.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST(ClockTest, PeriodicSleepKeepsThePeriodWhateverTheWorkTakes) {
  using Steady = std::chrono::steady_clock;
  // 25 cycles of 4 ms, each with 2 ms of work: 100 ms to the deadlines, where a sleep after
  // the work would take at least 150 ms.
  const auto t0 = Steady::now();
  PeriodicSleep sleep(4);
  for (int i = 0; i < 25; ++i) {
    SleepMs(2);
    sleep.Wait();
  }
  const auto elapsed = Steady::now() - t0;
  EXPECT_GE(elapsed, std::chrono::milliseconds(100));
  EXPECT_LT(elapsed, std::chrono::milliseconds(140));
}

TEST(ClockTest, PeriodicSleepsOfOneEpochKeepTheirOffset) {
  // A 10 ms sleep started 1 ms after a 5 ms one wakes 1 ms after every second deadline of it.
  const uint64_t epoch = PeriodicSleep::NowNs();
  PeriodicSleep map(5, epoch), send(10, epoch + 1000000u);
  map.Wait();
  map.Wait();
  EXPECT_GE(PeriodicSleep::NowNs(), epoch + 10000000u);
  send.Wait();
  EXPECT_GE(PeriodicSleep::NowNs(), epoch + 11000000u);
}

TEST(ClockTest, PeriodicSleepSkipsDeadlinesMissedByALateWakeUp) {
  using Steady = std::chrono::steady_clock;
  PeriodicSleep sleep(5);
  sleep.Wait();
  SleepMs(40);  // eight deadlines go by
  // Catching up would return at once eight times; skipping sleeps to the grid again.
  const auto t0 = Steady::now();
  for (int i = 0; i < 3; ++i) sleep.Wait();
  EXPECT_GE(Steady::now() - t0, std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace vorn
