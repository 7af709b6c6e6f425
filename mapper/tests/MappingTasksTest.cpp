/*
 * Checks the pure helpers that turn a way word and timing into output values, and one task built
 * by WayTask, against the manual clock. Each case is a fixed input with its expected result.
 */
#include <gtest/gtest.h>

#include "Clock.h"
#include "MappingTasks.h"

namespace vorn {
namespace {

TEST(MappingTasksTest, WayWords) {
  struct Case {
    const char* way;
    std::optional<int32_t> whenTrue, whenFalse;
  };
  // Each case gives the result for a true and a false condition, with 9000 as the on value and -1
  // as the off value. An empty optional means nothing is written, so toggle writes neither here.
  const Case cases[] = {{"press", 9000, std::nullopt},   {"release", -1, std::nullopt},
                        {"hold", 9000, -1},              {"hold_reversed", -1, 9000},
                        {"pulse", 9000, std::nullopt},   {"pulse_reversed", -1, std::nullopt},
                        {"toggle", std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(WayValue(c.way, true, 9000, -1), c.whenTrue) << c.way;
    EXPECT_EQ(WayValue(c.way, false, 9000, -1), c.whenFalse) << c.way;
    EXPECT_EQ(WindowPulseValue(c.way, true, 1, 0), std::nullopt) << c.way;
  }
  EXPECT_EQ(WindowPulseValue("pulse", false, 1, 0), 1);
  EXPECT_EQ(WindowPulseValue("pulse_reversed", false, 1, 0), 0);
  EXPECT_EQ(WindowPulseValue("hold", false, 1, 0), std::nullopt);
}

TEST(MappingTasksTest, WindowCheck) {
  EXPECT_TRUE(WindowPasses(0, 500, 1000, 1300));
  EXPECT_FALSE(WindowPasses(0, 500, 1000, 1500));
  EXPECT_TRUE(WindowPasses(1000, 0, 0, 2000));  // no upper end
  EXPECT_FALSE(WindowPasses(1000, 0, 0, 500));
  // The unsigned difference from 0xFFFFFF00 to 0x10 is 0x110, or 272, which is inside 0 to 500.
  EXPECT_TRUE(WindowPasses(0, 500, 0xFFFFFF00u, 0x10u));  // across the clock wrap
  // An elapsed time equal to the upper end fails, as 500 against 500 does above.
  EXPECT_FALSE(WindowPasses(300, 300, 0, 300));
}

TEST(MappingTasksTest, Velocities) {
  // The velocity moves from the first value toward the second by the third for each 100 of the
  // fourth. Here 5 × 1000 / 100 = 50, which is capped at 20.
  EXPECT_EQ(AcceleratedVelocity(0, 20, 5, 1000), 20);  // 50 capped
  EXPECT_EQ(AcceleratedVelocity(0, 20, 5, 200), 10);
  EXPECT_EQ(AcceleratedVelocity(50, 10, 5, 400), 30);
  EXPECT_EQ(AcceleratedVelocity(50, 10, 5, 4000), 10);
  // 100 × 32767 / 65535 is just under 50 and truncates to 49.
  EXPECT_EQ(LinearVelocity(0, 100, 0, 65535, 32767), 49);
  EXPECT_EQ(LinearVelocity(50, 10, 0, 1000, 0), 50);
  EXPECT_EQ(LinearVelocity(50, 10, 0, 1000, 500), 30);
  EXPECT_EQ(LinearVelocity(50, 10, 0, 1000, 1000), 10);
  EXPECT_EQ(LinearVelocity(50, 10, 7, 7, 7), 50);  // a range without width
  // Steps of 10 × 5 = 50, clamped to 0..65535.
  EXPECT_EQ(SteppedState(65500, true, 10, 5), 65535);
  EXPECT_EQ(SteppedState(30, false, 10, 5), 0);
  EXPECT_EQ(SteppedState(32767, true, 10, 5), 32817);
}

TEST(MappingTasksTest, TaskWaitsForItsDueTimeThenWritesOnce) {
  SetManualClock(1000);
  ButtonOutputTable table;
  OutButton item;
  item.way = "hold";
  MappingTask task = WayTask(table, "0 3", item, 1100, true);
  EXPECT_EQ(task(), -1);
  AdvanceManualClock(100);
  EXPECT_EQ(task(), -1);  // due means after the due time
  AdvanceManualClock(1);
  EXPECT_EQ(task(), 0);
  EXPECT_EQ(table.at("0 3").state, 1);
  EXPECT_EQ(table.at("0 3").change_count, 1);
  EXPECT_EQ(table.at("0 3").due_time, 1100u);
  item.way = "press";
  MappingTask none = WayTask(table, "0 4", item, 1100, false);
  // press with a false condition has no value, so the task ends without adding the key.
  EXPECT_EQ(none(), 0);
  EXPECT_EQ(table.count("0 4"), 0u);
  ClearManualClock();
}

}  // namespace
}  // namespace vorn
