#include "InputFeed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Clock.h"

namespace vorn {

namespace {

// Axis indices 0..31 name the four groups of eight axis fields; others read 0.
uint32_t AxisField(const DIJOYSTATE2& s, int index) {
  const int32_t* groups[4][8] = {
      {&s.lX, &s.lY, &s.lZ, &s.lRx, &s.lRy, &s.lRz, &s.rglSlider[0], &s.rglSlider[1]},
      {&s.lVX, &s.lVY, &s.lVZ, &s.lVRx, &s.lVRy, &s.lVRz, &s.rglVSlider[0], &s.rglVSlider[1]},
      {&s.lAX, &s.lAY, &s.lAZ, &s.lARx, &s.lARy, &s.lARz, &s.rglASlider[0], &s.rglASlider[1]},
      {&s.lFX, &s.lFY, &s.lFZ, &s.lFRx, &s.lFRy, &s.lFRz, &s.rglFSlider[0], &s.rglFSlider[1]}};
  if (index < 0 || index >= 32) return 0;
  return static_cast<uint32_t>(*groups[index / 8][index % 8]);
}

const InputDescriptor* DescriptorFor(const DescriptorTable& descriptors, const std::string& key,
                                     const std::string& devicePath) {
  auto it = descriptors.find(key);
  if (it == descriptors.end() || it->second.device_path != devicePath) return nullptr;
  return &it->second;
}

template <typename Record, typename Value>
void Store(Record& record, Value Record::*field, Value value, uint32_t now) {
  if (record.*field == value) return;
  record.*field = value;
  record.change_time = now;
  record.change_count += 1;
}

uint32_t RotatedValue(double v) { return static_cast<uint32_t>((std::clamp(v, -1.0, 1.0) + 1) * 0.5 * 65535); }

}  // namespace

void FeedInputState(RuntimeTables& tables, const std::string& devicePath, const DIJOYSTATE2& state) {
  const uint32_t now = ClockMs();
  for (auto& [key, record] : tables.axis_inputs)
    if (const InputDescriptor* d = DescriptorFor(tables.axis_descriptors, key, devicePath))
      Store(record, &AxisInputState::current_value, AxisField(state, d->index), now);
  for (auto& [key, record] : tables.button_inputs)
    if (const InputDescriptor* d = DescriptorFor(tables.button_descriptors, key, devicePath)) {
      bool pressed = d->index >= 0 && d->index < 128 && state.rgbButtons[d->index] != 0;
      Store(record, &ButtonInputState::current_pressed, pressed, now);
    }
  for (auto& [key, record] : tables.hat_inputs)
    if (const InputDescriptor* d = DescriptorFor(tables.hat_descriptors, key, devicePath)) {
      uint32_t value = d->index >= 0 && d->index < 4 ? state.rgdwPOV[d->index] : 0;
      Store(record, &HatInputState::current_value, value, now);
    }
}

void RotateAxes(RotationGroupTable& groups) {
  constexpr double Pi = 3.141592653589793;
  for (auto& [group, members] : groups) {
    if (members.size() != 2) continue;  // the builder refuses such groups
    AxisInputState& first = *members[0];
    AxisInputState& second = *members[1];
    double x = (static_cast<double>(first.current_value) - 32767) / 32767;
    double y = (static_cast<double>(second.current_value) - 32767) / 32767;
    int rotate = first.axis_maps.empty() ? 0 : first.axis_maps.front().rotate;
    double a = rotate / 180.0 * Pi;
    double s = std::sin(a), c = std::cos(a);
    first.rotated_value = RotatedValue(c * x + s * y);
    second.rotated_value = RotatedValue(c * y - s * x);
    first.change_count += 1;
    second.change_count += 1;
  }
}

bool VirtualDevicePathParses(const std::string& path) {
  size_t amp = path.rfind('&');
  size_t begin = amp == std::string::npos ? 0 : amp + 1;
  size_t hash = path.rfind('#');
  size_t end = hash == std::string::npos || hash < begin ? path.size() : hash;
  return end - begin == 4;
}

}  // namespace vorn
