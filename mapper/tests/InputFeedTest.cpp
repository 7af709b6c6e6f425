#include <gtest/gtest.h>

#include <cstring>

#include "Clock.h"
#include "InputFeed.h"

namespace vorn {
namespace {

TEST(InputFeedTest, RotationPairs) {
  struct Case {
    int angle;
    uint32_t first, second, rotatedFirst, rotatedSecond;
  };
  const Case cases[] = {{90, 65535, 32767, 32767, 0},   {0, 65535, 32767, 65535, 32767},
                        {45, 65535, 65535, 65535, 32767}, {30, 32767, 32767, 32767, 32767},
                        {-30, 32767, 32767, 32767, 32767}};
  for (const Case& c : cases) {
    AxisInputState a, b;
    a.axis_maps.resize(1);
    a.axis_maps[0].rotate = c.angle;
    a.current_value = c.first;
    b.current_value = c.second;
    RotationGroupTable groups{{1, {&a, &b}}};
    RotateAxes(groups);
    EXPECT_EQ(a.rotated_value, c.rotatedFirst) << c.angle;
    EXPECT_EQ(b.rotated_value, c.rotatedSecond) << c.angle;
    EXPECT_EQ(a.change_count, 1);
    EXPECT_EQ(b.change_count, 1);
  }
}

TEST(InputFeedTest, StatesFeedTheRecordsOfTheirDevice) {
  SetManualClock(5000);
  RuntimeTables t;
  auto describe = [](DescriptorTable& d, const std::string& key, const std::string& path, int index) {
    d[key] = {path, index};
  };
  describe(t.axis_descriptors, "p 0", "p", 0);
  describe(t.axis_descriptors, "p 13", "p", 13);
  describe(t.axis_descriptors, "p 40", "p", 40);
  describe(t.axis_descriptors, "q 0", "q", 0);
  describe(t.button_descriptors, "p 2", "p", 2);
  describe(t.button_descriptors, "p 128", "p", 128);
  describe(t.hat_descriptors, "p 1", "p", 1);
  describe(t.hat_descriptors, "p 4", "p", 4);
  for (const char* k : {"p 0", "p 13", "p 40", "q 0", "r 0"}) t.axis_inputs[k].current_value = 7;
  for (const char* k : {"p 2", "p 128"}) t.button_inputs[k];
  for (const char* k : {"p 1", "p 4"}) t.hat_inputs[k].current_value = 9;

  DIJOYSTATE2 s;
  std::memset(&s, 0, sizeof s);
  s.lX = 40000;
  s.lVRz = 123;  // index 13
  s.rgbButtons[2] = 1;
  s.rgdwPOV[1] = 0xFFFFFFFFu;
  FeedInputState(t, "p", s);
  EXPECT_EQ(t.axis_inputs["p 0"].current_value, 40000u);
  EXPECT_EQ(t.axis_inputs["p 0"].change_count, 1);
  EXPECT_EQ(t.axis_inputs["p 0"].change_time, 5000u);
  EXPECT_EQ(t.axis_inputs["p 13"].current_value, 123u);
  EXPECT_EQ(t.axis_inputs["p 40"].current_value, 0u);
  EXPECT_EQ(t.axis_inputs["q 0"].current_value, 7u);  // another device's
  EXPECT_EQ(t.axis_inputs["r 0"].current_value, 7u);  // no descriptor
  EXPECT_TRUE(t.button_inputs["p 2"].current_pressed);
  EXPECT_FALSE(t.button_inputs["p 128"].current_pressed);
  EXPECT_EQ(t.button_inputs["p 128"].change_count, 0);
  EXPECT_EQ(t.hat_inputs["p 1"].current_value, 0xFFFFFFFFu);
  EXPECT_EQ(t.hat_inputs["p 4"].current_value, 0u);
  FeedInputState(t, "p", s);  // the same state again changes nothing
  EXPECT_EQ(t.axis_inputs["p 0"].change_count, 1);
  ClearManualClock();
}

TEST(InputFeedTest, VirtualDevicePaths) {
  struct Case {
    const char* path;
    bool parses;
  };
  const Case cases[] = {{"\\\\?\\hid#vjoy&col01#1&abcd#{guid}", true}, {"\\\\?\\hid#vjoy&col01#1&abc#{guid}", false},
                        {"abcd", true},  {"x&abcd", true}, {"ab#cd&efgh", true}, {"abcd#x", true},
                        {"#x&ab", false}};
  for (const Case& c : cases) EXPECT_EQ(VirtualDevicePathParses(c.path), c.parses) << c.path;
}

}  // namespace
}  // namespace vorn
