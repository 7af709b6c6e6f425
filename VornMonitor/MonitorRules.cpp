/*
 * Turns a monitor record of the display layer and one topology name into the MonitorConfig handed
 * to callbacks. The config holds an id cut from the device key, the adapter as driveName, the
 * rectangle with its derived width and height, a direction from orientation and shape, and the
 * mode. IdentifyRect then derives where the overlay draws that id, from the config alone.
 */
#include "MonitorRules.h"

#include "MonitorTexts.h"

namespace vorn::monitor {

std::string MonitorId(const std::string& deviceKey) {
  // For "\\X11\\Monitor\\0001" the last backslash is found before "0001", so the id becomes "001";
  // a key with no backslash keeps all of it.
  size_t slash = deviceKey.rfind('\\');
  std::string last = slash == std::string::npos ? deviceKey : deviceKey.substr(slash + 1);
  // An empty last part, from an empty key or a trailing backslash, gives an empty id instead of
  // calling substr(1) on an empty string.
  return last.empty() ? std::string() : last.substr(1);
}

std::string Direction(uint32_t orientation, int32_t width, int32_t height) {
  // Every orientation other than 2 or 3, including values above 3, counts as unflipped.
  bool flipped = orientation == 2 || orientation == 3;
  if (height < width) return flipped ? kLandscapeFlip : kLandscape;
  return flipped ? kPortraitFlip : kPortrait;
}

std::string TopologyName(std::optional<uint32_t> topologyId) {
  if (!topologyId) return kModeUnknown;
  switch (*topologyId) {
    case vorn::kTopologyInternal: return kModeInternal;
    case vorn::kTopologyClone: return kModeClone;
    case vorn::kTopologyExtend: return kModeExtend;
    case vorn::kTopologyExternal: return kModeExternal;
    // The all-ones id has its own name; every other unlisted id falls through to unknown.
    case 0xFFFFFFFFu: return kModeForceUint32;
    default: return kModeUnknown;
  }
}

MonitorConfig BuildMonitorConfig(const DisplayMonitor& monitor, const std::string& mode) {
  MonitorConfig config;
  config.id = MonitorId(monitor.device_key);
  config.driveName = monitor.adapter;
  config.left = monitor.rect.left;
  config.top = monitor.rect.top;
  config.right = monitor.rect.right;
  config.bottom = monitor.rect.bottom;
  // Width and height come from the edges, so a rect {1920, -200, 3000, 1720} gives 1080 by 1920.
  config.width = config.right - config.left;
  config.height = config.bottom - config.top;
  config.direction = Direction(monitor.orientation, config.width, config.height);
  config.mode = mode;
  return config;
}

DisplayRect IdentifyRect(const MonitorConfig& config) {
  // No clamping: a monitor narrower or shorter than 100 pixels gives a rectangle whose left
  // exceeds its right or whose top exceeds its bottom.
  return DisplayRect{config.left + 50, config.top + 50, config.right - 50, config.bottom - 50};
}

}  // namespace vorn::monitor
