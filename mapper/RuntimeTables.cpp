#include "RuntimeTables.h"

namespace vorn {

namespace {
template <typename Map>
void Reset(Map& map) {
  Map().swap(map);
  map.rehash(8);
}
}  // namespace

void RuntimeTables::Clear() {
  settings = RunSettings();
  Reset(rotation_groups);
  Reset(axis_inputs);
  Reset(button_inputs);
  Reset(hat_inputs);
  Reset(axis_descriptors);
  Reset(button_descriptors);
  Reset(hat_descriptors);
  Reset(outputs.curve);
  Reset(outputs.axis);
  Reset(outputs.button);
  Reset(outputs.hat);
  Reset(outputs.key);
  Reset(outputs.mouse);
  Reset(outputs.led);
  TaskList().swap(tasks);
}

std::string InputKey(const std::string& devicePath, unsigned index) {
  return devicePath + " " + std::to_string(index);
}

std::string TargetKey(unsigned vDeviceId, unsigned vIndex) {
  return std::to_string(vDeviceId) + " " + std::to_string(vIndex);
}

const std::string& DevicePathAt(const std::vector<Device>& devices, unsigned deviceId) {
  static const std::string none;
  return deviceId < devices.size() ? devices[deviceId].path : none;
}

}  // namespace vorn
