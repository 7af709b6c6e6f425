// A simulator controller presented on an event node reads back, through the evdev mapping,
// as the device layer delivers it from the simulated reader: the same axes, sliders (with a dial swapped as the
// reader swaps it), buttons and hats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "EvdevMapping.h"
#include "SimTestbed.h"

namespace vorn::testbed {
namespace {

using linuxhid::EvdevCapabilities;

int32_t* Field(DIJOYSTATE2& s, size_t i) {
  int32_t* fields[8] = {&s.lX, &s.lY, &s.lZ, &s.lRx, &s.lRy, &s.lRz, &s.rglSlider[0], &s.rglSlider[1]};
  return fields[i];
}

// What the device layer hands on: the sliders swapped when the first is a dial.
DIJOYSTATE2 Delivered(DIJOYSTATE2 s, bool dialFirst) {
  if (dialFirst) std::swap(s.rglSlider[0], s.rglSlider[1]);
  return s;
}

// The simulated reader's state: axes scaled from the native range.
DIJOYSTATE2 SimRead(DIJOYSTATE2 s, const SimControllerLayout& l) {
  for (size_t i = 0; i < 8; ++i) {
    double t = (static_cast<double>(*Field(s, i)) - l.minimum) / (static_cast<double>(l.maximum) - l.minimum);
    *Field(s, i) = static_cast<int32_t>(std::lround(t * 65535));
  }
  return s;
}

TEST(SimControllerLayout, ReadsBackThroughTheEvdevMappingAsTheSimulatedReaderDeliversIt) {
  const nlohmann::json cases[] = {
      {{"axes", 3}, {"buttons", 29}, {"hats", 1}, {"range", {0, 65535}}},
      {{"axes", 5}, {"buttons", 57}, {"hats", 0}, {"range", {0, 65535}}, {"slider_usages", {55, 54}}},
      {{"axes", 4}, {"buttons", 80}, {"hats", 2}, {"range", {0, 1023}}, {"slider_usages", {54, 55}}},
      {{"axes", 8}, {"buttons", 120}, {"hats", 4}, {"range", {-512, 511}}},
      {{"axes", 2}, {"buttons", 0}, {"hats", 0}, {"range", {0, 4095}}, {"slider_usages", {55, 55}}},
  };
  for (const auto& info : cases) {
    SCOPED_TRACE(info.dump());
    const SimControllerLayout l = ControllerLayoutOf(info);
    DIJOYSTATE2 start{}, moved{};
    for (size_t i = 0; i < 8; ++i) {
      *Field(start, i) = l.minimum + (l.maximum - l.minimum) / 2;
      *Field(moved, i) = l.minimum + static_cast<int32_t>((static_cast<int64_t>(l.maximum) - l.minimum) * (i + 1) / 9);
    }
    for (auto& pov : start.rgdwPOV) pov = 0xFFFFFFFFu;
    for (unsigned h = 0; h < 4; ++h) moved.rgdwPOV[h] = 4500 * (2 * h + 1);  // NE, SE, SW, NW
    const unsigned buttons = info["buttons"];
    for (unsigned b : {0u, 15u, 16u, 55u, 56u, 79u, 80u, buttons - 1})
      if (b < buttons) moved.rgbButtons[b] = 0x80;

    ControllerProfile profile;
    DescribeController(l, start, profile);
    EvdevCapabilities caps;
    for (const auto& [code, a] : profile.axes) caps.axes[code] = {a.minimum, a.maximum, a.value};
    caps.keys = profile.keys;
    for (uint16_t key : caps.keys) EXPECT_TRUE(key >= BTN_MISC && key <= KEY_MAX) << key;
    const auto layout = linuxhid::BuildEvdevLayout(caps);
    EXPECT_EQ(layout.AxisCount(), std::min(info["axes"].get<size_t>(), size_t{8}));
    EXPECT_EQ(layout.buttons.size(), buttons);
    EXPECT_EQ(layout.hats.size(), info["hats"].get<size_t>());

    auto raw = linuxhid::InitialEvdevState(layout);
    for (const input_event& e : ControllerEvents(l, start, moved)) linuxhid::ApplyEvdevEvent(layout, raw, e);
    const auto usages = info.value("slider_usages", nlohmann::json::array());
    const bool simDial = !usages.empty() && usages[0] == 0x37;
    DIJOYSTATE2 read = Delivered(linuxhid::EvdevStateOf(layout, raw, 0, 65535), layout.first_slider_usage == 0x37u);
    DIJOYSTATE2 delivered = Delivered(SimRead(moved, l), simDial);
    DIJOYSTATE2 present{};  // the fields the controller has, where the device layer delivers them
    for (size_t i = 0; i < 8; ++i) *Field(present, i) = l.axis_codes[i] >= 0;
    present = Delivered(present, simDial);
    for (size_t i = 0; i < 8; ++i) {
      if (*Field(present, i)) {
        EXPECT_EQ(*Field(read, i), *Field(delivered, i)) << "axis " << i;
      }
    }
    EXPECT_EQ(std::memcmp(read.rgbButtons, delivered.rgbButtons, sizeof read.rgbButtons), 0);
    for (unsigned h = 0; h < 4; ++h) EXPECT_EQ(read.rgdwPOV[h], h < l.hats ? delivered.rgdwPOV[h] : 0xFFFFFFFFu) << h;
  }
}

}  // namespace
}  // namespace vorn::testbed
