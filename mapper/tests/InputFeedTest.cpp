#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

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

// Every record's descriptor looked up and its path compared, for every delivered state.
void FeedByFullScan(RuntimeTables& t, const std::string& path, const DIJOYSTATE2& s) {
  const int32_t* axes[32] = {&s.lX,  &s.lY,  &s.lZ,  &s.lRx,  &s.lRy,  &s.lRz,  &s.rglSlider[0],  &s.rglSlider[1],
                             &s.lVX, &s.lVY, &s.lVZ, &s.lVRx, &s.lVRy, &s.lVRz, &s.rglVSlider[0], &s.rglVSlider[1],
                             &s.lAX, &s.lAY, &s.lAZ, &s.lARx, &s.lARy, &s.lARz, &s.rglASlider[0], &s.rglASlider[1],
                             &s.lFX, &s.lFY, &s.lFZ, &s.lFRx, &s.lFRy, &s.lFRz, &s.rglFSlider[0], &s.rglFSlider[1]};
  const uint32_t now = ClockMs();
  auto visit = [&](auto& records, const DescriptorTable& descriptors, auto read, auto field) {
    for (auto& [key, r] : records) {
      auto d = descriptors.find(key);
      if (d == descriptors.end() || d->second.device_path != path) continue;
      auto value = read(d->second.index);
      if (r.*field == value) continue;
      r.*field = value;
      r.change_time = now;
      r.change_count += 1;
    }
  };
  visit(t.axis_inputs, t.axis_descriptors,
        [&](int i) { return i >= 0 && i < 32 ? static_cast<uint32_t>(*axes[i]) : 0u; }, &AxisInputState::current_value);
  visit(t.button_inputs, t.button_descriptors, [&](int i) { return i >= 0 && i < 128 && s.rgbButtons[i] != 0; },
        &ButtonInputState::current_pressed);
  visit(t.hat_inputs, t.hat_descriptors, [&](int i) { return i >= 0 && i < 4 ? s.rgdwPOV[i] : 0u; },
        &HatInputState::current_value);
}

TEST(InputFeedTest, PathIndexFeedsWhatTheFullScanFeeds) {
  SetManualClock(1);
  std::mt19937 random(7);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  const std::vector<std::string> paths{"p", "q 1", "r"};
  RuntimeTables indexed, scanned;
  // The same records and descriptors in both: some records have none, some descriptors no
  // record; indices run past what a state holds.
  auto add = [&] {
    const std::string path = paths[pick(3)];
    const unsigned kind = pick(3), index = pick(kind == 0 ? 40 : kind == 1 ? 140 : 6);
    const std::string key = InputKey(path, index);
    const bool record = pick(5) != 0, descriptor = pick(5) != 0;
    for (RuntimeTables* t : {&indexed, &scanned}) {
      DescriptorTable& d = kind == 0 ? t->axis_descriptors : kind == 1 ? t->button_descriptors : t->hat_descriptors;
      if (descriptor) d[key] = {path, static_cast<int>(index)};
      if (!record) continue;
      if (kind == 0) t->axis_inputs[key];
      if (kind == 1) t->button_inputs[key];
      if (kind == 2) t->hat_inputs[key];
    }
  };
  for (int i = 0; i < 300; ++i) add();
  DIJOYSTATE2 s;
  std::memset(&s, 0, sizeof s);
  for (int step = 0; step < 2000; ++step) {
    if (step % 100 == 50) add();  // the tables grow while states come in
    for (int n = pick(12); n > 0; --n) {  // a few of the state's 32-bit words change
      const uint32_t word = pick(3) == 0 ? 0 : static_cast<uint32_t>(random());
      std::memcpy(reinterpret_cast<unsigned char*>(&s) + 4 * pick(sizeof s / 4), &word, sizeof word);
    }
    const std::string path = pick(10) == 0 ? "s" : paths[pick(3)];
    FeedInputState(indexed, path, s);
    FeedByFullScan(scanned, path, s);
    AdvanceManualClock(1);
  }
  auto same = [](const auto& a, const auto& b, auto field) {
    ASSERT_EQ(a.size(), b.size());
    int changed = 0;
    for (const auto& [key, r] : a) {
      const auto& o = b.at(key);
      EXPECT_EQ(r.*field, o.*field) << key;
      EXPECT_EQ(r.change_count, o.change_count) << key;
      EXPECT_EQ(r.change_time, o.change_time) << key;
      changed += r.change_count > 0;
    }
    EXPECT_GT(changed, 10);
  };
  same(indexed.axis_inputs, scanned.axis_inputs, &AxisInputState::current_value);
  same(indexed.button_inputs, scanned.button_inputs, &ButtonInputState::current_pressed);
  same(indexed.hat_inputs, scanned.hat_inputs, &HatInputState::current_value);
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
