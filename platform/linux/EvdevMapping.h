// How a game controller's evdev codes land in DIJOYSTATE2, as pure functions: the layout
// made of a device's capabilities, the raw values its events leave, and the state they
// give in a logical axis range. The I/O that reads the device lives in EvdevJoystick.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <linux/input.h>

#include "DirectInputTypes.h"

#pragma GCC visibility push(default)  // used by the tests too
namespace vorn::linuxhid {

struct EvdevAxisInfo {
  int32_t minimum = 0, maximum = 0, value = 0;
};

// What a controller reports it has: the absinfo of each ABS code present, and its key codes.
struct EvdevCapabilities {
  std::map<uint16_t, EvdevAxisInfo> axes;
  std::vector<uint16_t> keys;
};

// The axis slots of DIJOYSTATE2 in state order: lX..lRz, then rglSlider[0] and [1].
inline constexpr size_t kEvdevAxisSlots = 8;
inline constexpr size_t kEvdevMaxButtons = 128;
inline constexpr size_t kEvdevMaxPovs = 4;

struct EvdevLayout {
  struct Axis {
    uint16_t code = 0;
    EvdevAxisInfo info;
  };
  std::array<std::optional<Axis>, kEvdevAxisSlots> axes;
  std::vector<uint16_t> buttons;  // rgbButtons[i] is buttons[i]'s key, in EvdevButtonBefore order
  std::vector<unsigned> hats;     // rgdwPOV[i] is hat switch hats[i] (ABS_HAT0X + 2 * n)
  std::optional<uint32_t> first_slider_usage;  // generic-desktop usage of rglSlider[0]

  size_t AxisCount() const;
};

// The order in which readers number a controller's button keys, as SDL and joydev do: from
// BTN_JOYSTICK up to KEY_MAX first, then from BTN_MISC up to BTN_JOYSTICK.
bool EvdevButtonBefore(uint16_t a, uint16_t b);

EvdevLayout BuildEvdevLayout(const EvdevCapabilities& caps);

// The values a controller's events have left, in its own units.
struct EvdevRawState {
  std::array<int32_t, kEvdevAxisSlots> axes{};
  std::array<std::array<int32_t, 2>, kEvdevMaxPovs> hats{};  // x, y per POV
  std::array<bool, kEvdevMaxButtons> buttons{};
};

// The raw state of a controller just opened: its axes where absinfo says they are.
EvdevRawState InitialEvdevState(const EvdevLayout& layout);
// Applies one event; true when it changed something the state shows.
bool ApplyEvdevEvent(const EvdevLayout& layout, EvdevRawState& raw, const input_event& event);

// value scaled linearly from minimum..maximum to low..high, clamped to them; a range that
// runs downwards (maximum below minimum) still takes minimum to low and maximum to high.
int32_t ScaleEvdevAxis(int32_t value, int32_t minimum, int32_t maximum, int32_t low, int32_t high);
// A hat's x/y (negative is west/north) as a POV: hundredths of a degree clockwise from
// north, 0xFFFFFFFF centred.
uint32_t EvdevHatToPov(int32_t x, int32_t y);

// The state the raw values give with axes in low..high.
DIJOYSTATE2 EvdevStateOf(const EvdevLayout& layout, const EvdevRawState& raw, int32_t low, int32_t high);

}  // namespace vorn::linuxhid
#pragma GCC visibility pop
