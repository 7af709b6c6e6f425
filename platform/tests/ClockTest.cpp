#include "Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // the work takes at least 150 ms. A busy machine wakes both late, but only the sleep after
  // the work adds every late wake-up to the period; the best of a few turns of each is
  // compared.
  auto cycles = [](bool periodic) {
    const auto t0 = Steady::now();
    PeriodicSleep sleep(4);
    for (int i = 0; i < 25; ++i) {
      SleepMs(2);
      if (periodic) sleep.Wait();
      else SleepMs(4);
    }
    return Steady::now() - t0;
  };
  Steady::duration best = Steady::duration::max(), bestAfter = Steady::duration::max();
  for (int turn = 0; turn < 3; ++turn) {
    best = std::min(best, cycles(true));
    bestAfter = std::min(bestAfter, cycles(false));
  }
  EXPECT_GE(best, std::chrono::milliseconds(100));
  EXPECT_LT(best, bestAfter - std::chrono::milliseconds(20))
      << std::chrono::duration_cast<std::chrono::milliseconds>(best).count() << " ms against "
      << std::chrono::duration_cast<std::chrono::milliseconds>(bestAfter).count() << " ms";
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
