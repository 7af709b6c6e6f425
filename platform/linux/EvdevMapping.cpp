/*
 * Turns a controller's evdev capabilities into a fixed DIJOYSTATE2 layout and keeps its state from
 * events. BuildEvdevLayout runs once per device, InitialEvdevState seeds raw values from absinfo,
 * ApplyEvdevEvent updates them per input_event and reports whether anything visible changed, and
 * EvdevStateOf scales them into a DIJOYSTATE2 on demand. The layout is the shared key for all of
 * them: axes by slot index, buttons sorted in EvdevButtonBefore order so events can binary search
 * them, and hats by their position in hats.
 */
#include "EvdevMapping.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vorn::linuxhid {
namespace {

// Candidate slider codes in the order they fill rglSlider[0] and [1]; analog hat axes are appended
// after these.
constexpr uint16_t kSliderCodes[] = {ABS_THROTTLE, ABS_RUDDER, ABS_WHEEL, ABS_GAS, ABS_BRAKE};
constexpr uint32_t kUsageSlider = 0x36, kUsageDial = 0x37;

}  // namespace

bool EvdevButtonBefore(uint16_t a, uint16_t b) {
  // Codes from BTN_JOYSTICK up rank from 0, and lower codes are shifted past KEY_CNT so they sort
  // last: BTN_JOYSTICK ranks 0, BTN_MISC ranks BTN_MISC + KEY_CNT.
  auto rank = [](uint16_t code) { return code >= BTN_JOYSTICK ? code - BTN_JOYSTICK : code + KEY_CNT; };
  return rank(a) < rank(b);
}

size_t EvdevLayout::AxisCount() const {
  return static_cast<size_t>(std::count_if(axes.begin(), axes.end(), [](const auto& a) { return a.has_value(); }));
}

EvdevLayout BuildEvdevLayout(const EvdevCapabilities& caps) {
  EvdevLayout layout;
  // ABS_X..ABS_RZ map one to one onto slots 0..5 (lX..lRz); a missing code leaves its slot empty
  // rather than shifting later axes down.
  for (uint16_t code = ABS_X; code <= ABS_RZ; ++code) {
    auto it = caps.axes.find(code);
    if (it != caps.axes.end()) layout.axes[code - ABS_X] = EvdevLayout::Axis{code, it->second};
  }
  // A hat's pair of axes is a hat switch when either runs -1..1; otherwise both are analog
  // axes (triggers, as gamepad drivers report them there), taken as sliders after the rest.
  std::vector<uint16_t> sliderCodes(std::begin(kSliderCodes), std::end(kSliderCodes));
  for (unsigned hat = 0; hat < 4; ++hat) {
    const uint16_t pair[2] = {static_cast<uint16_t>(ABS_HAT0X + 2 * hat), static_cast<uint16_t>(ABS_HAT0Y + 2 * hat)};
    bool present = false, digital = false;
    for (uint16_t code : pair) {
      auto it = caps.axes.find(code);
      if (it == caps.axes.end()) continue;
      present = true;
      // Either axis of the pair running -1..1 makes the whole pair a hat switch.
      digital = digital || (it->second.minimum == -1 && it->second.maximum == 1);
    }
    if (!present) continue;
    if (digital) {
      // Hat switches past kEvdevMaxPovs are dropped, not turned into axes.
      if (layout.hats.size() < kEvdevMaxPovs) layout.hats.push_back(hat);
    } else {
      for (uint16_t code : pair)
        if (caps.axes.count(code)) sliderCodes.push_back(code);
    }
  }
  // Sliders fill only slots 6 and 7; further codes are skipped. A pad with ABS_GAS, ABS_BRAKE and
  // an analog hat 1 gets GAS in rglSlider[0], BRAKE in [1], and loses the hat's axes.
  size_t slot = 6;
  for (uint16_t code : sliderCodes) {
    auto it = caps.axes.find(code);
    if (it == caps.axes.end() || slot == kEvdevAxisSlots) continue;
    // Only the first slider sets first_slider_usage, dial when it is ABS_RUDDER; with no slider it
    // stays nullopt.
    if (slot == 6) layout.first_slider_usage = code == ABS_RUDDER ? kUsageDial : kUsageSlider;
    layout.axes[slot++] = EvdevLayout::Axis{code, it->second};
  }
  std::vector<uint16_t> keys;
  for (uint16_t key : caps.keys)
    if (key >= BTN_MISC && key <= KEY_MAX) keys.push_back(key);
  std::sort(keys.begin(), keys.end(), EvdevButtonBefore);
  // The ranking is one to one, so equal codes sit together after sorting and unique removes every
  // duplicate.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Keeps the first 128 in ranked order, so BTN_JOYSTICK-and-up keys win over low BTN_MISC ones.
  if (keys.size() > kEvdevMaxButtons) keys.resize(kEvdevMaxButtons);
  layout.buttons = std::move(keys);
  return layout;
}

// Only filled axis slots get a start value; hats stay centred and buttons released.
EvdevRawState InitialEvdevState(const EvdevLayout& layout) {
  EvdevRawState raw;
  for (size_t i = 0; i < kEvdevAxisSlots; ++i) {
    if (layout.axes[i]) raw.axes[i] = layout.axes[i]->info.value;
  }
  return raw;
}

bool ApplyEvdevEvent(const EvdevLayout& layout, EvdevRawState& raw, const input_event& event) {
  auto set = [](int32_t& slot, int32_t value) {
    if (slot == value) return false;
    slot = value;
    return true;
  };
  if (event.type == EV_KEY) {
    // Relies on buttons being sorted by this same comparator; the equality check rejects keys not
    // in the layout, including those cut at 128.
    auto it = std::lower_bound(layout.buttons.begin(), layout.buttons.end(), event.code, EvdevButtonBefore);
    if (it == layout.buttons.end() || *it != event.code) return false;
    bool& pressed = raw.buttons[static_cast<size_t>(it - layout.buttons.begin())];
    bool now = event.value != 0;  // 2 is autorepeat: still pressed
    if (pressed == now) return false;
    pressed = now;
    return true;
  }
  if (event.type != EV_ABS) return false;
  // A hat in layout.hats goes to raw.hats, index 0 for x and 1 for y; an analog hat falls through
  // to the axis search, where its codes may hold a slider slot.
  if (event.code >= ABS_HAT0X && event.code <= ABS_HAT3Y) {
    unsigned hat = (event.code - ABS_HAT0X) / 2;
    auto it = std::find(layout.hats.begin(), layout.hats.end(), hat);
    if (it != layout.hats.end())
      return set(raw.hats[static_cast<size_t>(it - layout.hats.begin())][(event.code - ABS_HAT0X) % 2], event.value);
  }
  // Events for codes with no slot change nothing and return false.
  for (size_t i = 0; i < kEvdevAxisSlots; ++i) {
    if (layout.axes[i] && layout.axes[i]->code == event.code) return set(raw.axes[i], event.value);
  }
  return false;
}

int32_t ScaleEvdevAxis(int32_t value, int32_t minimum, int32_t maximum, int32_t low, int32_t high) {
  // A zero-width range would divide by zero.
  if (maximum == minimum) return low;
  // A range may run downwards: its minimum still gives low and its maximum high.
  int64_t v = std::clamp<int64_t>(value, std::min(minimum, maximum), std::max(minimum, maximum)) - minimum;
  int64_t span = static_cast<int64_t>(maximum) - minimum;
  if (span < 0) {
    v = -v;
    span = -span;
  }
  int64_t out = static_cast<int64_t>(high) - low;
  // Rounded to nearest, away from zero on a half, so both ends land exactly.
  int64_t scaled = v * out;
  scaled = scaled >= 0 ? (scaled + span / 2) / span : -((-scaled + span / 2) / span);
  return static_cast<int32_t>(low + scaled);
}

uint32_t EvdevHatToPov(int32_t x, int32_t y) {
  // Only the signs count, so hats wider than -1..1 give the same directions.
  int sx = (x > 0) - (x < 0), sy = (y > 0) - (y < 0);
  if (sx == 0 && sy == 0) return 0xFFFFFFFFu;
  // Indexed [y + 1][x + 1]; north is y negative.
  static constexpr uint32_t kPov[3][3] = {{31500, 0, 4500}, {27000, 0, 9000}, {22500, 18000, 13500}};
  // kPov[1][1] is never reached, since the centred case returned above.
  return kPov[sy + 1][sx + 1];
}

DIJOYSTATE2 EvdevStateOf(const EvdevLayout& layout, const EvdevRawState& raw, int32_t low, int32_t high) {
  DIJOYSTATE2 state;
  std::memset(&state, 0, sizeof state);
  int32_t* slots[kEvdevAxisSlots] = {&state.lX,  &state.lY,  &state.lZ,           &state.lRx,
                                     &state.lRy, &state.lRz, &state.rglSlider[0], &state.rglSlider[1]};
  for (size_t i = 0; i < kEvdevAxisSlots; ++i) {
    if (const auto& axis = layout.axes[i]) {
      *slots[i] = ScaleEvdevAxis(raw.axes[i], axis->info.minimum, axis->info.maximum, low, high);
    }
  }
  for (size_t i = 0; i < kEvdevMaxPovs; ++i) {
    // POVs beyond the layout's hats report centred.
    state.rgdwPOV[i] = i < layout.hats.size() ? EvdevHatToPov(raw.hats[i][0], raw.hats[i][1]) : 0xFFFFFFFFu;
  }
  // Buttons past layout.buttons.size() stay 0 from the memset.
  for (size_t i = 0; i < layout.buttons.size(); ++i) state.rgbButtons[i] = raw.buttons[i] ? 0x80 : 0;
  return state;
}

}  // namespace vorn::linuxhid
