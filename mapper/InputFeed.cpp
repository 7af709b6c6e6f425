#include "InputFeed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Clock.h"

namespace vorn {

namespace {

// Axis indices 0..31 name the four groups of eight axis fields; others read 0.
int AxisOffset(int index) {
  static constexpr int offsets[32] = {
      offsetof(DIJOYSTATE2, lX),  offsetof(DIJOYSTATE2, lY),  offsetof(DIJOYSTATE2, lZ),
      offsetof(DIJOYSTATE2, lRx), offsetof(DIJOYSTATE2, lRy), offsetof(DIJOYSTATE2, lRz),
      offsetof(DIJOYSTATE2, rglSlider), offsetof(DIJOYSTATE2, rglSlider) + 4,
      offsetof(DIJOYSTATE2, lVX),  offsetof(DIJOYSTATE2, lVY),  offsetof(DIJOYSTATE2, lVZ),
      offsetof(DIJOYSTATE2, lVRx), offsetof(DIJOYSTATE2, lVRy), offsetof(DIJOYSTATE2, lVRz),
      offsetof(DIJOYSTATE2, rglVSlider), offsetof(DIJOYSTATE2, rglVSlider) + 4,
      offsetof(DIJOYSTATE2, lAX),  offsetof(DIJOYSTATE2, lAY),  offsetof(DIJOYSTATE2, lAZ),
      offsetof(DIJOYSTATE2, lARx), offsetof(DIJOYSTATE2, lARy), offsetof(DIJOYSTATE2, lARz),
      offsetof(DIJOYSTATE2, rglASlider), offsetof(DIJOYSTATE2, rglASlider) + 4,
      offsetof(DIJOYSTATE2, lFX),  offsetof(DIJOYSTATE2, lFY),  offsetof(DIJOYSTATE2, lFZ),
      offsetof(DIJOYSTATE2, lFRx), offsetof(DIJOYSTATE2, lFRy), offsetof(DIJOYSTATE2, lFRz),
      offsetof(DIJOYSTATE2, rglFSlider), offsetof(DIJOYSTATE2, rglFSlider) + 4};
  return index >= 0 && index < 32 ? offsets[index] : -1;
}

template <typename Table, typename Add>
void IndexRecords(Table& records, const DescriptorTable& descriptors, Add add) {
  for (auto& [key, record] : records)
    if (auto d = descriptors.find(key); d != descriptors.end()) add(d->second.device_path, record, d->second.index);
}

void MakeIndex(RuntimeTables& t, const std::array<size_t, 6>& sizes) {
  PathIndex& index = t.path_index;
  index.paths.clear();
  IndexRecords(t.axis_inputs, t.axis_descriptors, [&](const std::string& path, AxisInputState& r, int i) {
    index.paths[path].axes.emplace_back(&r, AxisOffset(i));
  });
  IndexRecords(t.button_inputs, t.button_descriptors, [&](const std::string& path, ButtonInputState& r, int i) {
    index.paths[path].buttons.emplace_back(&r, i >= 0 && i < 128 ? i : -1);
  });
  IndexRecords(t.hat_inputs, t.hat_descriptors, [&](const std::string& path, HatInputState& r, int i) {
    index.paths[path].hats.emplace_back(&r, i >= 0 && i < 4 ? i : -1);
  });
  index.table_sizes = sizes;
  index.made = true;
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
  const std::array<size_t, 6> sizes{tables.axis_inputs.size(),        tables.button_inputs.size(),
                                    tables.hat_inputs.size(),         tables.axis_descriptors.size(),
                                    tables.button_descriptors.size(), tables.hat_descriptors.size()};
  if (!tables.path_index.made || sizes != tables.path_index.table_sizes) MakeIndex(tables, sizes);
  auto found = tables.path_index.paths.find(devicePath);
  if (found == tables.path_index.paths.end()) return;
  const PathInputs& inputs = found->second;
  const uint32_t now = ClockMs();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
  for (auto [record, offset] : inputs.axes) {
    int32_t value = 0;
    if (offset >= 0) std::memcpy(&value, bytes + offset, sizeof value);
    Store(*record, &AxisInputState::current_value, static_cast<uint32_t>(value), now);
  }
  for (auto [record, index] : inputs.buttons)
    Store(*record, &ButtonInputState::current_pressed, index >= 0 && state.rgbButtons[index] != 0, now);
  for (auto [record, index] : inputs.hats)
    Store(*record, &HatInputState::current_value, index >= 0 ? state.rgdwPOV[index] : 0u, now);
}

void RotateAxes(RotationGroupTable& groups) {
  constexpr double kPi = 3.141592653589793;
  for (auto& [group, members] : groups) {
    if (members.size() != 2) continue;  // the builder refuses such groups
    AxisInputState& first = *members[0];
    AxisInputState& second = *members[1];
    double x = (static_cast<double>(first.current_value) - 32767) / 32767;
    double y = (static_cast<double>(second.current_value) - 32767) / 32767;
    int rotate = first.axis_maps.empty() ? 0 : first.axis_maps.front().rotate;
    double a = rotate / 180.0 * kPi;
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
