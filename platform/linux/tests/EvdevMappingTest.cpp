/*
 * Tests how evdev capabilities and events become a DIJOYSTATE2. BuildEvdevLayout turns a
 * capability set into axis slots, hat switches and a button list. InitialEvdevState seeds the raw
 * values from that layout. ApplyEvdevEvent updates them and returns whether anything changed.
 * EvdevStateOf then scales the raw values into a caller-chosen range, so each test builds a layout
 * first, then a raw state, then applies events and reads the result.
 */
#include "EvdevMapping.h"

#include <gtest/gtest.h>

#include "Controllers.h"

namespace vorn::linuxhid {
namespace {

using testbed::Event;

// Builds capabilities for the listed axes: hat codes run -1..1 and rest at 0, so each hat pair
// counts as a switch; every other axis runs 0..1023 and rests at 512. The third field is the
// starting value, as EventsMoveTheStateInTheSetRange shows.
EvdevCapabilities Caps(std::initializer_list<uint16_t> axes, std::vector<uint16_t> keys = {}) {
  EvdevCapabilities caps;
  for (uint16_t code : axes) {
    const bool hat = code >= ABS_HAT0X && code <= ABS_HAT3Y;
    caps.axes[code] = hat ? EvdevAxisInfo{-1, 1, 0} : EvdevAxisInfo{0, 1023, 512};
  }
  caps.keys = std::move(keys);
  return caps;
}

TEST(EvdevMapping, AxesGoToTheirSlotsAndTheFirstTwoSliderAxesToTheSliders) {
  struct Case {
    const char* name;
    std::initializer_list<uint16_t> axes;
    std::vector<std::optional<uint16_t>> slots;  // per slot lX..rglSlider[1]
    std::optional<uint32_t> usage;
  };
  // An empty optional, so each case row lists all eight slots by name.
  const std::optional<uint16_t> no;
  const Case cases[] = {
      {"stick", {ABS_X, ABS_Y}, {ABS_X, ABS_Y, no, no, no, no, no, no}, std::nullopt},
      {"rotations, gaps kept", {ABS_RZ, ABS_X, ABS_RX}, {ABS_X, no, no, ABS_RX, no, ABS_RZ, no, no}, std::nullopt},
      {"throttle is a slider", {ABS_X, ABS_THROTTLE}, {ABS_X, no, no, no, no, no, ABS_THROTTLE, no}, 0x36},
      {"rudder is the dial", {ABS_RUDDER}, {no, no, no, no, no, no, ABS_RUDDER, no}, 0x37},
      {"throttle before dial", {ABS_RUDDER, ABS_THROTTLE}, {no, no, no, no, no, no, ABS_THROTTLE, ABS_RUDDER}, 0x36},
      {"third slider axis dropped", {ABS_BRAKE, ABS_GAS, ABS_WHEEL}, {no, no, no, no, no, no, ABS_WHEEL, ABS_GAS}, 0x36},
      {"dial then other", {ABS_RUDDER, ABS_BRAKE}, {no, no, no, no, no, no, ABS_RUDDER, ABS_BRAKE}, 0x37},
      {"hats and misc are no axes", {ABS_HAT0X, ABS_HAT0Y, ABS_MISC}, {no, no, no, no, no, no, no, no}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slot order is lX, lY, lZ, lRx, lRy, lRz, rglSlider[0], rglSlider[1]. Axes with no fixed
    // slot fill the two sliders in capability order, but throttle goes before rudder; any third
    // such axis is dropped.
    EvdevLayout layout = BuildEvdevLayout(Caps(c.axes));
    size_t count = 0;
    for (size_t i = 0; i < kEvdevAxisSlots; ++i) {
      ASSERT_EQ(layout.axes[i].has_value(), c.slots[i].has_value()) << "slot " << i;
      if (layout.axes[i]) {
        EXPECT_EQ(layout.axes[i]->code, *c.slots[i]) << "slot " << i;
      }
      count += c.slots[i].has_value();
    }
    EXPECT_EQ(layout.AxisCount(), count);
    // The usage depends only on which axis took rglSlider[0]: throttle or any other axis gives one
    // value, rudder the other, and an empty slider 0 gives nullopt.
    EXPECT_EQ(layout.first_slider_usage, c.usage);
  }
}

// Results round to nearest and clamp, for example 512 in 0..1023 gives 512*65535/1023 = 32799.5,
// which becomes 32800. A zero-width input range gives low, and an output range may run downwards,
// as 65535..0 does.
TEST(EvdevMapping, AxesScaleFromTheirAbsinfoIntoTheSetRangeClamped) {
  struct Case {
    int32_t value, minimum, maximum, low, high, expected;
  };
  const Case cases[] = {
      {0, 0, 1023, 0, 65535, 0},          {1023, 0, 1023, 0, 65535, 65535},
      {512, 0, 1023, 0, 65535, 32800},    {-32768, -32768, 32767, -1000, 1000, -1000},
      {32767, -32768, 32767, -1000, 1000, 1000}, {0, -32768, 32767, -1000, 1000, 0},
      {-512, -512, 511, 0, 65535, 0},     {-1, -512, 511, 0, 65535, 32735},
      {2000, 0, 1023, 0, 65535, 65535},   {-5, 0, 1023, 0, 65535, 0},
      {7, 5, 5, 0, 100, 0},               {255, 0, 255, 65535, 0, 0},
      // Ranges that run downwards: the minimum still gives low, the maximum high.
      {255, 255, 0, 0, 65535, 0},         {0, 255, 0, 0, 65535, 65535},
      {128, 255, 0, 0, 65535, 32639},     {300, 255, 0, 0, 65535, 0},
      {-5, 255, 0, 0, 65535, 65535},      {-100, 100, -100, -1000, 1000, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleEvdevAxis(c.value, c.minimum, c.maximum, c.low, c.high), c.expected)
        << c.value << " in " << c.minimum << ".." << c.maximum << " to " << c.low << ".." << c.high;
  }
}

TEST(EvdevMapping, HatsGiveNinePovPositions) {
  struct Case {
    int32_t x, y;
    uint32_t pov;
  };
  // Centred is 0xFFFFFFFF. Otherwise the POV is hundredths of a degree clockwise from y = -1, so
  // (1, 0) gives 9000.
  const Case cases[] = {{0, 0, 0xFFFFFFFFu}, {0, -1, 0},     {1, -1, 4500},   {1, 0, 9000},   {1, 1, 13500},
                        {0, 1, 18000},       {-1, 1, 22500}, {-1, 0, 27000},  {-1, -1, 31500}};
  EvdevLayout layout = BuildEvdevLayout(Caps({ABS_HAT2X, ABS_HAT2Y}));
  // Only hat 2 exists, and it reports through rgdwPOV[0]; POV 1 has no hat and stays centred.
  ASSERT_EQ(layout.hats, std::vector<unsigned>{2});
  for (const Case& c : cases) {
    EvdevRawState raw = InitialEvdevState(layout);
    ApplyEvdevEvent(layout, raw, Event(EV_ABS, ABS_HAT2X, c.x));
    ApplyEvdevEvent(layout, raw, Event(EV_ABS, ABS_HAT2Y, c.y));
    DIJOYSTATE2 s = EvdevStateOf(layout, raw, 0, 65535);
    EXPECT_EQ(s.rgdwPOV[0], c.pov) << c.x << "," << c.y;
    EXPECT_EQ(s.rgdwPOV[1], 0xFFFFFFFFu);
    // Only the sign of each hat axis matters, so ±3 gives the same position as ±1.
    EXPECT_EQ(EvdevHatToPov(c.x * 3, c.y * 3), c.pov) << "a wider hat range";
  }
}

TEST(EvdevMapping, ButtonsAreNumberedFromTheJoystickKeysUpThenFromMisc) {
  // As joydev and SDL number them: BTN_JOYSTICK up to KEY_MAX, then BTN_MISC up. Keyboard
  // keys below BTN_MISC are no buttons; the list comes unsorted, with repeats, and holds 131
  // buttons of which the 3 last in that order are dropped.
  std::vector<uint16_t> keys = {BTN_TRIGGER_HAPPY40, KEY_A, BTN_TRIGGER, BTN_0, BTN_THUMB};
  for (uint16_t k = BTN_TRIGGER_HAPPY1; k < BTN_TRIGGER_HAPPY1 + 30; ++k) keys.push_back(k);
  for (uint16_t k = BTN_A; k <= BTN_THUMBR; ++k) keys.push_back(k);
  for (uint16_t k = BTN_1; k <= BTN_9; ++k) keys.push_back(k);
  for (uint16_t k = BTN_DPAD_UP; k <= BTN_DPAD_RIGHT; ++k) keys.push_back(k);
  for (uint16_t k = KEY_MAX - 100; k < KEY_MAX; ++k) keys.push_back(k);
  EvdevLayout layout = BuildEvdevLayout(Caps({}, keys));
  // Trace of the numbering. BTN_TRIGGER and BTN_THUMB are buttons 0 and 1, BTN_A..BTN_THUMBR are
  // 2..16 and the four d-pad codes are 17..20. The 100 codes from KEY_MAX-100 are 21..120; they
  // include every trigger-happy key, so those appear only once. BTN_0..BTN_6 are 121..127.
  ASSERT_EQ(layout.buttons.size(), kEvdevMaxButtons);
  EXPECT_EQ(layout.buttons[0], BTN_TRIGGER);
  EXPECT_EQ(layout.buttons[1], BTN_THUMB);
  EXPECT_EQ(layout.buttons[2], BTN_A);
  EXPECT_EQ(layout.buttons[17], BTN_DPAD_UP);
  EXPECT_EQ(layout.buttons[21], KEY_MAX - 100);
  EXPECT_EQ(layout.buttons[120], KEY_MAX - 1);
  EXPECT_EQ(layout.buttons[121], BTN_0);
  EXPECT_EQ(layout.buttons[127], BTN_6);
  auto index = [&](uint16_t code) { return std::find(layout.buttons.begin(), layout.buttons.end(), code) - layout.buttons.begin(); };
  ASSERT_EQ(index(BTN_TRIGGER_HAPPY40), 21 + (BTN_TRIGGER_HAPPY40 - (KEY_MAX - 100)));

  EvdevRawState raw = InitialEvdevState(layout);
  EXPECT_TRUE(ApplyEvdevEvent(layout, raw, Event(EV_KEY, BTN_TRIGGER_HAPPY40, 1)));
  // A value of 2 leaves the button pressed, so nothing changes and the call returns false.
  EXPECT_FALSE(ApplyEvdevEvent(layout, raw, Event(EV_KEY, BTN_TRIGGER_HAPPY40, 2))) << "autorepeat stays pressed";
  EXPECT_TRUE(ApplyEvdevEvent(layout, raw, Event(EV_KEY, BTN_THUMB, 1)));
  EXPECT_TRUE(ApplyEvdevEvent(layout, raw, Event(EV_KEY, BTN_6, 1)));
  EXPECT_FALSE(ApplyEvdevEvent(layout, raw, Event(EV_KEY, KEY_A, 1)));
  // BTN_7 was dropped from the layout, so its event is ignored.
  EXPECT_FALSE(ApplyEvdevEvent(layout, raw, Event(EV_KEY, BTN_7, 1))) << "past the 128th";
  DIJOYSTATE2 s = EvdevStateOf(layout, raw, 0, 65535);
  for (size_t i = 0; i < kEvdevMaxButtons; ++i) {
    bool pressed = i == 1 || i == 127 || i == static_cast<size_t>(index(BTN_TRIGGER_HAPPY40));
    // A pressed button reads 0x80, a released one 0.
    EXPECT_EQ(s.rgbButtons[i], pressed ? 0x80 : 0) << "button " << i;
  }
  ApplyEvdevEvent(layout, raw, Event(EV_KEY, BTN_THUMB, 0));
  EXPECT_EQ(EvdevStateOf(layout, raw, 0, 65535).rgbButtons[1], 0);
}

TEST(EvdevMapping, HatAxesThatAreNotSwitchesAreSliders) {
  // Analog triggers on a hat's axes, as gamepad drivers report them, beside a hat switch;
  // a pair is a switch when either of its axes runs -1..1.
  EvdevCapabilities caps;
  caps.axes[ABS_X] = {0, 255, 0};
  caps.axes[ABS_HAT0X] = {-1, 1, 0};
  caps.axes[ABS_HAT0Y] = {-1, 1, 0};
  caps.axes[ABS_HAT1X] = {0, 255, 0};
  caps.axes[ABS_HAT1Y] = {0, 255, 0};
  caps.axes[ABS_HAT2X] = {-1, 1, 0};
  caps.axes[ABS_HAT2Y] = {0, 1023, 0};
  caps.axes[ABS_HAT3Y] = {0, 1023, 0};
  EvdevLayout layout = BuildEvdevLayout(caps);
  // Hat 0 has both axes at -1..1, and hat 2 has its X axis at -1..1, so both are switches. Hat 1's
  // two analog axes become the sliders.
  EXPECT_EQ(layout.hats, (std::vector<unsigned>{0, 2}));
  ASSERT_TRUE(layout.axes[6] && layout.axes[7]);
  EXPECT_EQ(layout.axes[6]->code, ABS_HAT1X);
  EXPECT_EQ(layout.axes[7]->code, ABS_HAT1Y);
  EXPECT_EQ(layout.first_slider_usage, 0x36u);
  // ABS_X, ABS_HAT1X and ABS_HAT1Y fill slots; ABS_HAT3Y would be a third slider axis.
  EXPECT_EQ(layout.AxisCount(), 3u) << "the third analog hat axis finds no slot";

  EvdevRawState raw = InitialEvdevState(layout);
  ApplyEvdevEvent(layout, raw, Event(EV_ABS, ABS_HAT1X, 128));
  ApplyEvdevEvent(layout, raw, Event(EV_ABS, ABS_HAT1Y, 255));
  ApplyEvdevEvent(layout, raw, Event(EV_ABS, ABS_HAT0X, 1));
  DIJOYSTATE2 s = EvdevStateOf(layout, raw, 0, 65535);
  // 128 in 0..255 scales to 128*65535/255 = 32896 exactly.
  EXPECT_EQ(s.rglSlider[0], 32896);
  EXPECT_EQ(s.rglSlider[1], 65535);
  EXPECT_EQ(s.rgdwPOV[0], 9000u);
  EXPECT_EQ(s.rgdwPOV[1], 0xFFFFFFFFu) << "the second switch, hat 2, is centred";
  EXPECT_EQ(s.rgdwPOV[2], 0xFFFFFFFFu);
}

TEST(EvdevMapping, EventsMoveTheStateInTheSetRange) {
  EvdevCapabilities caps;
  caps.axes[ABS_X] = {-512, 511, -512};
  caps.axes[ABS_RZ] = {0, 255, 128};
  caps.axes[ABS_RUDDER] = {0, 255, 0};
  caps.axes[ABS_THROTTLE] = {-127, 127, 127};
  EvdevLayout layout = BuildEvdevLayout(caps);
  EvdevRawState raw = InitialEvdevState(layout);
  // Initial values, traced: X at -512 is its minimum, giving -1000. RZ at 128 gives -1000 +
  // 128*2000/255 ≈ 3.9, which rounds to 4. Throttle at its maximum gives 1000 in slider 0. Rudder
  // at 0 gives -1000 in slider 1.
  DIJOYSTATE2 s = EvdevStateOf(layout, raw, -1000, 1000);
  EXPECT_EQ(s.lX, -1000);
  EXPECT_EQ(s.lRz, 4);
  EXPECT_EQ(s.rglSlider[0], 1000);
  EXPECT_EQ(s.rglSlider[1], -1000);
  EXPECT_EQ(s.lY, 0) << "absent axes stay 0";

  EXPECT_TRUE(ApplyEvdevEvent(layout, raw, Event(EV_ABS, ABS_X, 511)));
  // Repeating a value is no change, so the call returns false.
  EXPECT_FALSE(ApplyEvdevEvent(layout, raw, Event(EV_ABS, ABS_X, 511))) << "unchanged";
  EXPECT_TRUE(ApplyEvdevEvent(layout, raw, Event(EV_ABS, ABS_RUDDER, 255)));
  EXPECT_FALSE(ApplyEvdevEvent(layout, raw, Event(EV_ABS, ABS_Y, 3))) << "not on this controller";
  // Sync events carry no state and return false.
  EXPECT_FALSE(ApplyEvdevEvent(layout, raw, Event(EV_SYN, SYN_REPORT, 0)));
  s = EvdevStateOf(layout, raw, 0, 65535);
  EXPECT_EQ(s.lX, 65535);
  EXPECT_EQ(s.rglSlider[1], 65535);
  EXPECT_EQ(s.lY, 0);
}

}  // namespace
}  // namespace vorn::linuxhid
