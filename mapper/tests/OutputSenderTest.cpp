/*
 * Runs SendOutputs over tables of pending output records with a manual clock, and captures what
 * reaches the two sinks: per-device vJoy updates and LED writes. Each Send is one sender cycle
 * followed by 10 ms of clock. The tests check which records go out, how pulses return, how one
 * cycle's values merge per device, and that handled records lose their change counts.
 */
#include <gtest/gtest.h>

#include "MappingFixture.h"
#include "OutputSender.h"

namespace vorn {
namespace {

// One call of the vJoy sink: a device index with the axes, buttons and hats that cycle set, keyed
// by their index.
struct Update {
  int index;
  std::unordered_map<int, unsigned> axes;
  std::unordered_map<int, bool> buttons;
  std::unordered_map<int, int> povs;
};
struct Led {
  std::string path;
  uint8_t led, brightness;
  bool operator==(const Led&) const = default;
};

class OutputSenderTest : public testing::ClockTest {
 protected:
  void SetUp() override {
    ClockTest::SetUp();
    tables.settings.pulse_duration = 50;
    // LED outputs find their path here by device_id: 0 is dev0, 1 is dev1, and any other id has no
    // device.
    tables.settings.devices = {testing::PathDevice("dev0"), testing::PathDevice("dev1")};
  }
  // One sender cycle, then time passes.
  void Send(uint32_t advance = 10) {
    updates.clear();
    leds.clear();
    SendOutputs(tables, sinks);
    AdvanceManualClock(advance);
  }
  template <typename Item>
  static OutputState<Item> Pending(int32_t state, Item item) {
    return {1, state, 0, std::move(item)};
  }
  std::vector<Update> updates;
  std::vector<Led> leds;
  OutputSinks sinks{[this](int index, auto axes, auto buttons, auto povs) {
                      updates.push_back({index, std::move(axes), std::move(buttons), std::move(povs)});
                    },
                    [this](const std::string& path, uint8_t led, uint8_t value) { leds.push_back({path, led, value}); }};
};

TEST_F(OutputSenderTest, ButtonPulses) {
  struct Case {
    const char* way;
    int32_t state;
    std::vector<bool> sent;
  };
  // With pulse_duration 50 and 10 ms cycles, a pulse sends its state and, once 50 ms have passed,
  // the opposite. hold sends once.
  const Case cases[] = {{"pulse", 1, {true, false}}, {"pulse_reversed", 0, {false, true}}, {"hold", 1, {true}}};
  for (const Case& c : cases) {
    tables.outputs.button["0 4"] = Pending(c.state, testing::Button(4, c.way));
    std::vector<bool> sent;
    for (int i = 0; i < 8; ++i) {  // 80 ms: one pulse length and more
      Send();
      for (const Update& u : updates) sent.push_back(u.buttons.at(4));
    }
    EXPECT_EQ(sent, c.sent) << c.way;
    EXPECT_EQ(tables.outputs.button["0 4"].change_count, 0);
  }
}

TEST_F(OutputSenderTest, HatPulses) {
  struct Case {
    const char* way;
    int32_t state;
    unsigned target;
    std::vector<int> sent;
  };
  // After a hat pulse the value goes back to -1, and 0 counts as a direction. pulse_reversed sends
  // -1 first, then target_val.
  const Case cases[] = {{"pulse", 9000, 9000, {9000, -1}}, {"pulse", 0, 0, {0, -1}},
                        {"pulse_reversed", -1, 27000, {-1, 27000}}, {"hold", 4500, 4500, {4500}}};
  for (const Case& c : cases) {
    OutCap cap;
    cap.way = c.way;
    cap.target_val = c.target;
    cap.v_device_id = 1;
    tables.outputs.hat["1 0"] = Pending(c.state, cap);
    std::vector<int> sent;
    for (int i = 0; i < 8; ++i) {
      Send();
      for (const Update& u : updates) {
        EXPECT_EQ(u.index, 1);
        sent.push_back(u.povs.at(0));
      }
    }
    EXPECT_EQ(sent, c.sent) << c.way << " " << c.state;
  }
}

TEST_F(OutputSenderTest, OneUpdatePerDeviceWithThatCyclesValues) {
  AxisMap map;
  map.v_index = 2;
  OutAxis axis;
  axis.v_index = 2;
  OutAxis other;
  other.v_device_id = 1;
  other.v_index = 0;
  // Key "0 2" in the curve and axis tables names the same slot of device 0's update.
  tables.outputs.curve["0 2"] = Pending(100, map);
  tables.outputs.axis["0 2"] = Pending(200, axis);
  tables.outputs.axis["1 0"] = Pending(300, other);
  tables.outputs.button["0 7"] = Pending(1, testing::Button(7, "hold"));
  OutputState<OutButton> later = Pending(1, testing::Button(8, "hold"));
  // This record is due 5 ms from now, so the first cycle skips it and the second, 10 ms later,
  // sends it.
  later.due_time = ClockMs() + 5;
  tables.outputs.button["0 8"] = later;
  Send();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].index, 0);
  EXPECT_EQ(updates[0].axes, (std::unordered_map<int, unsigned>{{2, 200}}));  // the axis output wins
  EXPECT_EQ(updates[0].buttons, (std::unordered_map<int, bool>{{7, true}}));
  EXPECT_EQ(updates[1].index, 1);
  EXPECT_EQ(updates[1].axes, (std::unordered_map<int, unsigned>{{0, 300}}));
  EXPECT_TRUE(updates[1].buttons.empty());
  Send();
  ASSERT_EQ(updates.size(), 1u);  // the record due later, alone
  EXPECT_TRUE(updates[0].axes.empty());
  EXPECT_EQ(updates[0].buttons, (std::unordered_map<int, bool>{{8, true}}));
  Send();
  EXPECT_TRUE(updates.empty());  // nothing due: no call
}

TEST_F(OutputSenderTest, LedsKeysAndMice) {
  auto ledItem = [](unsigned device, unsigned index) {
    OutLed led;
    led.device_id = device;
    led.index = index;
    return led;
  };
  // States 65535, 32767 and 0 come out as brightness 255, 127 and 0, and index 258 is written as
  // LED 2.
  tables.outputs.led["a"] = Pending(65535, ledItem(0, 1));
  tables.outputs.led["b"] = Pending(32767, ledItem(1, 258));
  tables.outputs.led["c"] = Pending(0, ledItem(0, 3));
  tables.outputs.led["d"] = Pending(65535, ledItem(9, 3));  // no such device
  tables.outputs.key["A 4"] = Pending(1, OutKey());
  tables.outputs.mouse["x"].change_count = 3;
  Send();
  std::sort(leds.begin(), leds.end(), [](const Led& a, const Led& b) { return a.led < b.led; });
  EXPECT_EQ(leds, (std::vector<Led>{{"dev0", 1, 255}, {"dev1", 2, 127}, {"dev0", 3, 0}}));
  EXPECT_TRUE(updates.empty());
  // Keys, mice and LEDs with no device reach no sink, yet their change counts are cleared all the
  // same.
  EXPECT_EQ(tables.outputs.key["A 4"].change_count, 0);
  EXPECT_EQ(tables.outputs.mouse["x"].change_count, 0);
  EXPECT_EQ(tables.outputs.led["d"].change_count, 0);
  Send();
  EXPECT_TRUE(leds.empty());
}

TEST_F(OutputSenderTest, DueTasksRunAndLeaveTheList) {
  int runs = 0;
  // A task that returns -1 stays for the next cycle, and one that returns 0 leaves the list. So
  // the first task runs three times, and the second leaves after one.
  tables.tasks.push_back([&] { return ++runs < 3 ? -1 : 0; });
  tables.tasks.push_back([] { return 0; });
  Send();
  EXPECT_EQ(tables.tasks.size(), 1u);
  Send();
  Send();
  EXPECT_TRUE(tables.tasks.empty());
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace vorn
