#include "RuntimeTables.h"

namespace vorn {

namespace {
template <typename Map>
void Reset(Map& map) {
  Map().swap(map);
  map.rehash(8);
}
// The groups of from's records, pointing at the records of the same keys in to.
RotationGroupTable GroupsIn(const RotationGroupTable& groups, const AxisInputTable& from, AxisInputTable& to) {
  std::unordered_map<const AxisInputState*, AxisInputState*> same;
  same.reserve(from.size());
  for (const auto& [key, record] : from) same[&record] = &to.at(key);
  RotationGroupTable out;
  for (const auto& [group, members] : groups)
    for (const AxisInputState* member : members) out[group].push_back(same.at(member));
  return out;
}

template <typename Map>
void MoveRecords(Map& from, Map& to) {
  for (auto& [key, record] : from) to[key] = std::move(record);
}

}  // namespace

RuntimeTables RuntimeTables::CopyForBuild() const {
  RuntimeTables copy;
  copy.settings = settings;
  copy.axis_inputs = axis_inputs;
  copy.button_inputs = button_inputs;
  copy.hat_inputs = hat_inputs;
  copy.axis_descriptors = axis_descriptors;
  copy.button_descriptors = button_descriptors;
  copy.hat_descriptors = hat_descriptors;
  copy.outputs = outputs;
  copy.rotation_groups = GroupsIn(rotation_groups, axis_inputs, copy.axis_inputs);
  return copy;
}

void RuntimeTables::Adopt(RuntimeTables&& built) {
  settings = std::move(built.settings);
  // A build only adds records, so every record here has its counterpart in built.
  MoveRecords(built.axis_inputs, axis_inputs);
  MoveRecords(built.button_inputs, button_inputs);
  MoveRecords(built.hat_inputs, hat_inputs);
  MoveRecords(built.axis_descriptors, axis_descriptors);
  MoveRecords(built.button_descriptors, button_descriptors);
  MoveRecords(built.hat_descriptors, hat_descriptors);
  MoveRecords(built.outputs.curve, outputs.curve);
  MoveRecords(built.outputs.axis, outputs.axis);
  MoveRecords(built.outputs.button, outputs.button);
  MoveRecords(built.outputs.hat, outputs.hat);
  MoveRecords(built.outputs.key, outputs.key);
  MoveRecords(built.outputs.mouse, outputs.mouse);
  MoveRecords(built.outputs.led, outputs.led);
  rotation_groups = GroupsIn(built.rotation_groups, built.axis_inputs, axis_inputs);
}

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
  path_index = PathIndex();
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
