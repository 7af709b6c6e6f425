#include "MappingTasks.h"

#include <algorithm>
#include <utility>

#include "Clock.h"

namespace vorn {

std::optional<int32_t> WayValue(const std::string& way, bool s, int32_t on, int32_t off) {
  if (way == "press" || way == "pulse") return s ? std::optional(on) : std::nullopt;
  if (way == "release" || way == "pulse_reversed") return s ? std::optional(off) : std::nullopt;
  if (way == "hold") return s ? on : off;
  if (way == "hold_reversed") return s ? off : on;
  return std::nullopt;
}

std::optional<int32_t> WindowPulseValue(const std::string& way, bool s, int32_t on, int32_t off) {
  if (s) return std::nullopt;
  if (way == "pulse") return on;
  if (way == "pulse_reversed") return off;
  return std::nullopt;
}

bool WindowPasses(uint32_t initialTime, uint32_t finalTime, uint32_t start, uint32_t end) {
  uint32_t d = end - start;
  if (initialTime < finalTime) return initialTime <= d && d < finalTime;
  if (initialTime > finalTime) return d >= initialTime;
  return false;
}

int32_t AcceleratedVelocity(uint32_t initialVelocity, uint32_t finalVelocity, uint32_t acceleration,
                            uint32_t heldMs) {
  uint32_t a = heldMs * acceleration / 100;
  if (initialVelocity < finalVelocity) {
    int32_t v = static_cast<int32_t>(initialVelocity + a);
    return v > static_cast<int32_t>(finalVelocity) ? static_cast<int32_t>(finalVelocity) : v;
  }
  int32_t v = static_cast<int32_t>(initialVelocity - a);
  return v < static_cast<int32_t>(finalVelocity) ? static_cast<int32_t>(finalVelocity) : v;
}

int32_t LinearVelocity(uint32_t initialVelocity, uint32_t finalVelocity, uint32_t min, uint32_t max, uint32_t c) {
  const double width = static_cast<uint32_t>(max - min);
  if (width == 0) return static_cast<int32_t>(initialVelocity);
  double v;
  if (initialVelocity < finalVelocity)
    v = static_cast<uint32_t>(finalVelocity - initialVelocity) * (static_cast<uint32_t>(c - min) / width) +
        initialVelocity;
  else
    v = static_cast<uint32_t>(initialVelocity - finalVelocity) * (static_cast<uint32_t>(max - c) / width) +
        finalVelocity;
  return static_cast<int32_t>(static_cast<int64_t>(v));
}

int32_t SteppedState(int32_t state, bool up, int32_t v, int32_t stepMs) {
  int64_t step = static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(stepMs));
  int64_t next = up ? state + step : state - step;
  return static_cast<int32_t>(std::clamp<int64_t>(next, 0, 65535));
}

namespace {

// What a task changes in a mouse record.
enum class MouseField { Button, Position };

// A task that, once due, lets write set the new value of the record and then stamps the record with the due time, the count and the item.
template <typename Table, typename Item, typename Write>
MappingTask Timed(Table& table, std::string key, const Item& item, uint32_t due, Write write) {
  return [&table, key = std::move(key), item, due, write]() -> int {
    if (!ClockPassed(ClockMs(), due)) return -1;
    auto& record = table[key];
    write(record);
    record.due_time = due;
    record.change_count += 1;
    record.item = item;
    return 0;
  };
}

// A task whose rule gives no value only waits for its due time.
MappingTask NoWrite(uint32_t due) {
  return [due]() -> int { return ClockPassed(ClockMs(), due) ? 0 : -1; };
}

template <typename Table, typename Item>
MappingTask SetState(Table& table, std::string key, const Item& item, uint32_t due, std::optional<int32_t> value) {
  if (!value) return NoWrite(due);
  return Timed(table, std::move(key), item, due, [v = *value](auto& record) {
    record.state = v;
  });
}

MappingTask SetMouse(MouseOutputTable& table, std::string key, const OutMouse& item, uint32_t due, MouseField field,
                     std::optional<int32_t> value) {
  if (!value) return NoWrite(due);
  return Timed(table, std::move(key), item, due, [field, v = *value](MouseOutputState& record) {
    if (field == MouseField::Button)
      record.button_state = static_cast<uint8_t>(v);
    else
      record.position = v;
  });
}

template <typename Table, typename Item>
MappingTask StepBounded(Table& table, std::string key, const Item& item, uint32_t due, int32_t v, int32_t stepMs) {
  return Timed(table, std::move(key), item, due, [up = item.direction, v, stepMs](auto& record) {
    record.state = SteppedState(record.state, up, v, stepMs);
  });
}

int32_t HatOn(const OutCap& item) { return static_cast<int32_t>(item.target_val); }

}  // namespace

MappingTask CurveTask(CurveOutputTable& table, std::string key, const AxisInputState& input, int32_t value,
                      uint32_t due) {
  return [&table, key = std::move(key), &input, value, due]() -> int {
    if (!ClockPassed(ClockMs(), due)) return -1;
    auto& record = table[key];
    record.state = value;
    record.due_time = due;
    record.change_count += 1;
    if (!input.axis_maps.empty()) record.item = input.axis_maps.front();
    return 0;
  };
}

MappingTask AbsoluteTask(AxisOutputTable& table, std::string key, const OutAxis& item, uint32_t due) {
  return SetState(table, std::move(key), item, due, static_cast<int32_t>(item.target_val));
}
MappingTask AbsoluteTask(LedOutputTable& table, std::string key, const OutLed& item, uint32_t due) {
  return SetState(table, std::move(key), item, due, static_cast<int32_t>(item.target_val));
}
MappingTask AbsoluteTask(MouseOutputTable& table, std::string key, const OutMouse& item, uint32_t due) {
  return SetMouse(table, std::move(key), item, due, MouseField::Position, static_cast<int32_t>(item.target_val));
}

MappingTask StepTask(AxisOutputTable& table, std::string key, const OutAxis& item, uint32_t due, int32_t v,
                     int32_t stepMs) {
  return StepBounded(table, std::move(key), item, due, v, stepMs);
}
MappingTask StepTask(LedOutputTable& table, std::string key, const OutLed& item, uint32_t due, int32_t v,
                     int32_t stepMs) {
  return StepBounded(table, std::move(key), item, due, v, stepMs);
}
MappingTask StepTask(MouseOutputTable& table, std::string key, const OutMouse& item, uint32_t due, int32_t v,
                     int32_t stepMs) {
  return Timed(table, std::move(key), item, due, [up = item.direction, v, stepMs](MouseOutputState& record) {
    // The mouse position has no bounds; it wraps like the 32-bit value it is.
    uint32_t step = static_cast<uint32_t>(v) * static_cast<uint32_t>(stepMs);
    uint32_t position = static_cast<uint32_t>(record.position);
    record.position = static_cast<int32_t>(up ? position + step : position - step);
  });
}

MappingTask WayTask(ButtonOutputTable& table, std::string key, const OutButton& item, uint32_t due, bool s,
                    const ButtonInputState* liveButton) {
  const bool live = liveButton && (item.way == "hold" || item.way == "hold_reversed");
  if (!live) return SetState(table, std::move(key), item, due, WayValue(item.way, s, 1, 0));
  return Timed(table, std::move(key), item, due, [liveButton, way = item.way](auto& record) {
    record.state = *WayValue(way, liveButton->current_pressed, 1, 0);
  });
}
MappingTask WayTask(HatOutputTable& table, std::string key, const OutCap& item, uint32_t due, bool s) {
  return SetState(table, std::move(key), item, due, WayValue(item.way, s, HatOn(item), -1));
}
MappingTask WayTask(KeyOutputTable& table, std::string key, const OutKey& item, uint32_t due, bool s) {
  return SetState(table, std::move(key), item, due, WayValue(item.way, s, 1, 0));
}
MappingTask WayTask(MouseOutputTable& table, std::string key, const OutMouse& item, uint32_t due, bool s) {
  return SetMouse(table, std::move(key), item, due, MouseField::Button, WayValue(item.way, s, 1, 0));
}

MappingTask WindowPulseTask(ButtonOutputTable& table, std::string key, const OutButton& item, uint32_t due,
                            bool s) {
  return SetState(table, std::move(key), item, due, WindowPulseValue(item.way, s, 1, 0));
}
MappingTask WindowPulseTask(HatOutputTable& table, std::string key, const OutCap& item, uint32_t due, bool s) {
  return SetState(table, std::move(key), item, due, WindowPulseValue(item.way, s, HatOn(item), -1));
}
MappingTask WindowPulseTask(KeyOutputTable& table, std::string key, const OutKey& item, uint32_t due, bool s) {
  return SetState(table, std::move(key), item, due, WindowPulseValue(item.way, s, 1, 0));
}
MappingTask WindowPulseTask(MouseOutputTable& table, std::string key, const OutMouse& item, uint32_t due,
                            bool s) {
  return SetMouse(table, std::move(key), item, due, MouseField::Button, WindowPulseValue(item.way, s, 1, 0));
}

}  // namespace vorn
