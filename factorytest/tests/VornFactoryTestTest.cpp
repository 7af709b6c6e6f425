#include "VornFactoryTest.h"

#include <gtest/gtest.h>

namespace {

// Read before any test runs, so that it shows the state the library starts with.
const FactoryTestOutput kInitialOutput = [] {
  FactoryTestOutput out;
  out.channels[0].Torque = 77;  // proves GetOutput overwrites the whole block
  NewVornFactoryTest()->GetOutput(123, out);
  return out;
}();

FactoryTestSetting Setting(uint32_t mode, int32_t min, int32_t max, uint32_t cycle, bool ch0,
                           bool ch1) {
  FactoryTestSetting s;
  s.Mode = mode;
  if (mode <= 1) {
    s.MinTorque = min;
    s.MaxTorque = max;
  } else {
    s.MinPosition = min;
    s.MaxPosition = max;
  }
  s.Cycle = cycle;
  s.Enable[0] = ch0;
  s.Enable[1] = ch1;
  return s;
}

FactoryTestOutput At(int time) {
  FactoryTestOutput out;
  EXPECT_EQ(NewVornFactoryTest()->GetOutput(time, out), 0);
  return out;
}

TEST(FactoryTest, StartsDisabledAndZeroWithNoError) {
  for (const FactoryTestChannelOutput& c : kInitialOutput.channels) {
    EXPECT_FALSE(c.ChannelEnable);
    EXPECT_FALSE(c.TorqueEnable);
    EXPECT_FALSE(c.PositionEnable);
    EXPECT_EQ(c.Torque, 0u);
    EXPECT_EQ(c.Position, 0u);
  }
  EXPECT_EQ(NewVornFactoryTest()->GetLastError(), "");
  EXPECT_EQ(NewVornFactoryTest(), NewVornFactoryTest());
}

TEST(FactoryTest, TriangleOverOneCycleOnTorqueAndPosition) {
  struct Row {
    int time;
    uint32_t value;
  };
  const Row table[] = {{0, 500}, {25, 1000}, {50, 500}, {75, 0}, {100, 500}, {10, 700}, {60, 300}};
  for (uint32_t mode : {0u, 2u}) {
    SCOPED_TRACE(mode);
    VornFactoryTest* test = NewVornFactoryTest();
    ASSERT_EQ(test->SetSetting(Setting(mode, 0, 1000, 100, true, true)), 0);
    for (const Row& r : table) {
      SCOPED_TRACE(r.time);
      const FactoryTestOutput out = At(r.time);
      for (const FactoryTestChannelOutput& c : out.channels) {
        EXPECT_TRUE(c.ChannelEnable);
        EXPECT_EQ(c.TorqueEnable, mode == 0);
        EXPECT_EQ(c.PositionEnable, mode == 2);
        EXPECT_EQ(mode == 0 ? c.Torque : c.Position, r.value);
      }
    }
  }
}

TEST(FactoryTest, SineChannelsAreAQuarterPeriodApart) {
  ASSERT_EQ(NewVornFactoryTest()->SetSetting(Setting(1, 0, 1000, 100, true, true)), 0);
  struct Row {
    int time;
    uint32_t ch0, ch1;
  };
  const Row table[] = {{0, 1000, 500}, {25, 500, 1000}, {50, 0, 500}, {75, 500, 0}};
  for (const Row& r : table) {
    SCOPED_TRACE(r.time);
    const FactoryTestOutput out = At(r.time);
    // Truncation toward zero may take a value a hair below the exact one down by one.
    EXPECT_NEAR(out.channels[0].Torque, r.ch0, 1u);
    EXPECT_NEAR(out.channels[1].Torque, r.ch1, 1u);
    EXPECT_TRUE(out.channels[0].TorqueEnable);
    EXPECT_FALSE(out.channels[1].PositionEnable);
  }
}

TEST(FactoryTest, NegativeTimeIsTakenAsUnsigned) {
  ASSERT_EQ(NewVornFactoryTest()->SetSetting(Setting(0, 0, 1000, 100, true, false)), 0);
  // -1 is 4294967295, phase 0.95: on the piece rising from 0 to 500, 0.2 * 2000 = 400.
  const uint32_t expected = At(95).channels[0].Torque;
  EXPECT_EQ(expected, 400u);
  EXPECT_EQ(At(-1).channels[0].Torque, expected);
}

TEST(FactoryTest, ModeAboveThreeChangesOnlyTheStoredSetting) {
  VornFactoryTest* test = NewVornFactoryTest();
  ASSERT_EQ(test->SetSetting(Setting(0, 0, 1000, 100, true, false)), 0);
  // Mode 4 with other limits, other cycle and the other channel enabled.
  FactoryTestSetting other = Setting(4, 0, 50, 10, false, true);
  other.MaxPosition = 50;
  ASSERT_EQ(test->SetSetting(other), 0);
  const FactoryTestOutput out = At(25);
  EXPECT_TRUE(out.channels[0].ChannelEnable);
  EXPECT_TRUE(out.channels[0].TorqueEnable);
  EXPECT_FALSE(out.channels[1].ChannelEnable);
  // The stored cycle is now 10, so time 25 is phase 0.5 of the old triangle.
  EXPECT_EQ(out.channels[0].Torque, 500u);
}

TEST(FactoryTest, DisabledChannelKeepsItsValuesAndSegments) {
  VornFactoryTest* test = NewVornFactoryTest();
  ASSERT_EQ(test->SetSetting(Setting(0, 0, 1000, 100, true, true)), 0);
  ASSERT_EQ(At(25).channels[1].Torque, 1000u);
  // Channel 1 off: it keeps Torque 1000 while channel 0 follows the new sine.
  ASSERT_EQ(test->SetSetting(Setting(1, 0, 2000, 100, true, false)), 0);
  FactoryTestOutput out = At(50);
  EXPECT_FALSE(out.channels[1].ChannelEnable);
  EXPECT_EQ(out.channels[1].Torque, 1000u);
  EXPECT_NEAR(out.channels[0].Torque, 0u, 1u);
  // Enabling it again rebuilds its pieces from the new setting.
  ASSERT_EQ(test->SetSetting(Setting(1, 0, 2000, 100, true, true)), 0);
  out = At(25);
  EXPECT_NEAR(out.channels[1].Torque, 2000u, 1u);
}

TEST(FactoryTest, MaxBelowMinWrapsTheMidpoint) {
  ASSERT_EQ(NewVornFactoryTest()->SetSetting(Setting(0, 1000, 0, 100, true, false)), 0);
  // mid = 1000 + ((0 - 1000) mod 2^32 >> 1) = 2147484148, above both limits.
  const uint32_t mid = static_cast<uint32_t>(static_cast<float>(2147484148u));
  EXPECT_EQ(At(0).channels[0].Torque, mid);
  EXPECT_EQ(At(25).channels[0].Torque, 0u);
  EXPECT_EQ(At(50).channels[0].Torque, 500u);
}

TEST(FactoryTest, ValuesBeyondTheUnsignedRangeAreClamped) {
  VornFactoryTest* test = NewVornFactoryTest();
  // 4294967295 becomes 4294967296.0f, one past the range.
  ASSERT_EQ(test->SetSetting(Setting(0, 0, -1, 100, true, false)), 0);
  EXPECT_EQ(At(25).channels[0].Torque, 4294967295u);
  ASSERT_EQ(test->SetSetting(Setting(1, 0, -1, 100, true, true)), 0);
  const FactoryTestOutput out = At(0);
  EXPECT_EQ(out.channels[0].Torque, 4294967295u);
  // The troughs at 0 never go below it.
  EXPECT_EQ(At(50).channels[0].Torque, 0u);
  EXPECT_EQ(At(75).channels[1].Torque, 0u);
}

TEST(FactoryTest, CycleZeroTakesPhaseZero) {
  ASSERT_EQ(NewVornFactoryTest()->SetSetting(Setting(2, 0, 1000, 0, true, true)), 0);
  for (int time : {0, 1, 37, -5}) {
    SCOPED_TRACE(time);
    const FactoryTestOutput out = At(time);
    EXPECT_EQ(out.channels[0].Position, 500u);
    EXPECT_EQ(out.channels[1].Position, 500u);
  }
}

}  // namespace
