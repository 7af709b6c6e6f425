// Turns the records of a mapping configuration into the runtime tables of a run.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "LogLevel.h"
#include "RuntimeTables.h"

namespace vorn {

using LogPoster = std::function<void(LOG_LEVEL level, const std::string& ansiText)>;

// Adds the configuration to the tables (never empties them first) after posting the counts
// line. 0, or -1 with error (ANSI code page) set; what was added before a failure stays.
int LoadMappingTables(RuntimeTables& tables, std::string& error, const LogPoster& post,
                      unsigned& char_genrate, unsigned& pulse_duration, unsigned& mouse_sensitivity,
                      std::string& keyboard_layout, std::string& flight_platform, std::string& aircraft_name,
                      std::vector<Device>& V_Device, std::vector<AxisMap>& V_AxisMap,
                      std::vector<AxisEvent>& V_AxisEvent, std::vector<ButtonEvent>& V_ButtonEvent,
                      std::vector<CapEvent>& V_CapEvent);

// The vJoy target key of an output item.
template <typename Item>
std::string TargetKeyOf(const Item& item) {
  return TargetKey(item.v_device_id, item.v_index);
}
inline std::string KeyTargetOf(const OutKey& item) { return item.v_name + " " + std::to_string(item.v_usb_code); }
inline std::string MouseTargetOf(const OutMouse& item) { return item.v_name; }
inline std::string LedKeyOf(const std::vector<Device>& devices, const OutLed& item) {
  return InputKey(DevicePathAt(devices, item.device_id), item.index);
}

}  // namespace vorn
