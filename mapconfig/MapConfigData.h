// The configuration that VornMapConfig keeps, with the two indexes used while loading and
// saving. Plain data: the reader and writer work on it without locks or files.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "MappingRecords.h"

namespace vorn::mapconfig {

struct GlobalArgSettings {
  unsigned char_genrate = 0;  // carried, not interpreted
  unsigned pulse_duration = 0;
  unsigned mouse_sensitivity = 0;
  std::string keyboard_layout;
  std::string flight_platform;
  std::string aircraft_name;
};

// rotate_group -> copies of its AxisMaps (non-zero groups only).
using RotationGroupMap = std::unordered_map<unsigned, std::vector<AxisMap>>;
// declared device_id -> the device's path.
using DeviceIdMap = std::unordered_map<unsigned, std::string>;

struct MapConfigData {
  GlobalArgSettings GlobalArg;
  std::vector<Device> V_Device;
  std::vector<AxisMap> V_AxisMap;
  RotationGroupMap RotationGroupIndex;
  DeviceIdMap DeviceIdTable;
  std::vector<AxisEvent> V_AxisEvent;
  std::vector<ButtonEvent> V_ButtonEvent;
  std::vector<CapEvent> V_CapEvent;
  // The encoding the loaded file declared, when it was not UTF-8 (DeclaredLegacyEncoding):
  // its texts keep their bytes, so a save that writes them declares it again.
  std::string SourceEncoding;

  void Clear() { *this = MapConfigData{}; }
};

// Every rotation group has exactly two members with equal rotate.
bool RotationGroupsValid(const RotationGroupMap& groups);

}  // namespace vorn::mapconfig
