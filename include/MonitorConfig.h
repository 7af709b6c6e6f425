// One display monitor as VornMonitor reports it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct MonitorConfig {
  // The part of the monitor's device key after its last backslash, less that part's first
  // character ("...\0001" gives "001"); empty when the monitor has no device key.
  std::string id;
  std::string driveName;  // description of the adapter that drives the monitor
  // "landscape", "portrait", "landscape_flip" or "portrait_flip"
  std::string direction;
  // The display topology, the same in every record: "internal", "clone", "extend",
  // "external", "force_unit32" or "unknown".
  std::string mode;
  int32_t left = 0;  // the monitor rectangle in virtual-screen pixels
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t width = 0;   // right - left
  int32_t height = 0;  // bottom - top
  bool operator==(const MonitorConfig&) const = default;
};

using MonitorChangeCallback = std::function<void(std::vector<MonitorConfig>)>;
