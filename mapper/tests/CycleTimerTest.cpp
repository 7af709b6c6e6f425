#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CycleTimer.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Work of 4 ms in every 5 ms cycle: with plain sleeps 40 cycles could not take less than
// 360 ms; to deadlines they take 200 ms plus the last wake-up's lateness.
TEST(CycleTimerTest, WorkAndLateWakeUpsDoNotStretchThePeriod) {
  CycleTimer timer(5);
  const auto start = Clock::now();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(milliseconds(4));
    timer.Wait();
  }
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, milliseconds(330));
}

// A stall of several periods is not made up by cycles back to back.
TEST(CycleTimerTest, AfterAStallItCountsFromNow) {
  CycleTimer timer(5);
  std::this_thread::sleep_for(milliseconds(50));
  timer.Wait();  // at once
  const auto start = Clock::now();
  timer.Wait();
  timer.Wait();
  EXPECT_GE(Clock::now() - start, milliseconds(9));
}

}  // namespace
}  // namespace vorn
