#include "OutputSender.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <unordered_map>

#include "Clock.h"
#include "MappingTasks.h"

namespace vorn {

namespace {

using AxisValues = std::unordered_map<int, unsigned>;
using ButtonValues = std::unordered_map<int, bool>;
using HatValues = std::unordered_map<int, int>;

// This cycle's values per vJoy device (0-based), ordered so that updates go out in device
// order.
struct Collections {
  std::map<int, AxisValues> axes;
  std::map<int, ButtonValues> buttons;
  std::map<int, HatValues> hats;
};

template <typename Record>
bool Due(const Record& record, uint32_t now) {
  return record.change_count != 0 && ClockPassed(now, record.due_time);
}

void RunTasks(TaskList& tasks) {
  tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [](MappingTask& task) { return task() == 0; }), tasks.end());
}

template <typename Table>
void SendAxes(Table& table, Collections& c, uint32_t now) {
  for (auto& [key, record] : table) {
    if (!Due(record, now)) continue;
    c.axes[static_cast<int>(record.item.v_device_id)][static_cast<int>(record.item.v_index)] =
        static_cast<unsigned>(record.state);
    record.change_count = 0;
  }
}

// Sends a pulse's first value and keeps the record pending with its second value one pulse
// length ahead; sends any other record as it stands.
template <typename Record, typename Put>
void SendPulsed(Record& record, int32_t rest, int32_t pulsed, uint32_t now, unsigned pulseLength, Put put) {
  const std::string& way = record.item.way;
  put(record.state);
  const bool starts = (way == "pulse" && record.state != rest) || (way == "pulse_reversed" && record.state == rest);
  if (starts) {
    record.due_time = now + pulseLength;
    record.state = way == "pulse" ? rest : pulsed;
  } else {
    record.change_count = 0;
  }
}

}  // namespace

int SendOutputs(RuntimeTables& tables, const OutputSinks& sinks) {
  RunTasks(tables.tasks);
  const uint32_t now = ClockMs();
  const unsigned pulseLength = tables.settings.pulse_duration;
  OutputTables& out = tables.outputs;
  Collections c;

  SendAxes(out.curve, c, now);
  SendAxes(out.axis, c, now);  // after the curves: an axis output wins over a curve value
  for (auto& [key, record] : out.button) {
    if (!Due(record, now)) continue;
    ButtonValues& values = c.buttons[static_cast<int>(record.item.v_device_id)];
    const int index = static_cast<int>(record.item.v_index);
    // A button pulse rests released (0) and presses (1).
    SendPulsed(record, 0, 1, now, pulseLength, [&](int32_t v) { values[index] = v != 0; });
  }
  for (auto& [key, record] : out.hat) {
    if (!Due(record, now)) continue;
    HatValues& values = c.hats[static_cast<int>(record.item.v_device_id)];
    const int index = static_cast<int>(record.item.v_index);
    // A hat pulse rests centred (-1) and points at the item's target.
    SendPulsed(record, -1, static_cast<int32_t>(record.item.target_val), now, pulseLength,
               [&](int32_t v) { values[index] = v; });
  }

  for (auto& [index, axes] : c.axes) {
    ButtonValues buttons;
    HatValues hats;
    if (auto b = c.buttons.find(index); b != c.buttons.end()) {
      buttons = std::move(b->second);
      c.buttons.erase(b);
    }
    if (auto h = c.hats.find(index); h != c.hats.end()) {
      hats = std::move(h->second);
      c.hats.erase(h);
    }
    sinks.update_device(index, std::move(axes), std::move(buttons), std::move(hats));
  }
  for (auto& [index, buttons] : c.buttons) {
    HatValues hats;
    if (auto h = c.hats.find(index); h != c.hats.end()) {
      hats = std::move(h->second);
      c.hats.erase(h);
    }
    sinks.update_device(index, {}, std::move(buttons), std::move(hats));
  }
  for (auto& [index, hats] : c.hats) sinks.update_device(index, {}, {}, std::move(hats));

  for (auto& [key, record] : out.key) record.change_count = 0;
  for (auto& [key, record] : out.mouse) record.change_count = 0;

  const std::vector<Device>& devices = tables.settings.devices;
  for (auto& [key, record] : out.led) {
    if (record.change_count <= 0 || !ClockPassed(now, record.due_time)) continue;
    record.change_count = 0;
    // An LED of a device that is not in the configuration's list has nowhere to go.
    if (record.item.device_id >= devices.size()) continue;
    const auto brightness = static_cast<uint8_t>(static_cast<int64_t>(record.state * 255.0 / 65535.0) & 0xFF);
    const uint8_t led = static_cast<uint8_t>(record.item.index & 0xFF);
    sinks.set_led(devices[record.item.device_id].path, led, brightness);
  }
  return 0;
}

}  // namespace vorn
