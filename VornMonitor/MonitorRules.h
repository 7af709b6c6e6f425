// How a monitor of the display layer becomes a MonitorConfig; pure functions.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "Display.h"
#include "MonitorConfig.h"

namespace vorn::monitor {

// The device key's part after its last backslash less its first character (the whole key
// less its first character without a backslash); empty for an empty key or a key that
// ends in a backslash.
std::string MonitorId(const std::string& deviceKey);
// Orientation 0 or 1: "landscape" when height < width, else "portrait"; 2 or 3: their
// "_flip" forms.
std::string Direction(uint32_t orientation, int32_t width, int32_t height);
// The topology name of an id; nullopt (the query failed) and unknown ids give "unknown".
std::string TopologyName(std::optional<uint32_t> topologyId);

MonitorConfig BuildMonitorConfig(const DisplayMonitor& monitor, const std::string& mode);

// Where the id of a monitor is drawn: its rectangle inset by 50 pixels on every side.
DisplayRect IdentifyRect(const MonitorConfig& config);

}  // namespace vorn::monitor
