// The simulated displays, kept in files of the simulated-world folder (VORN_SIM) so that
// every process serving or watching that folder sees the same monitors:
//
//   "display.json"          the world: {"monitors": [monitor...], "topology": id,
//                           "fail": ["connect" | "subscribe" | "overlay"...], "change": n}
//                           monitor: {"name", "adapter", "device_key", "orientation",
//                           "left", "top", "right", "bottom"}; a missing or null
//                           "topology" makes the topology query fail; "fail" injects
//                           failures (no connection, notifications refused, no overlay).
//   "display-overlay.json"  what the overlay drew: {"draws": n, "clears": n,
//                           "texts": [{"text", "left", "top", "right", "bottom"}...]},
//                           texts being what is on screen now (empty once cleared).
//
// Both files are replaced whole (written aside, then renamed), so a reader never sees half
// a file; every replacement of "display.json" is a change notification to the sessions
// watching the folder. A missing "display.json" is a world without monitors.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Display.h"

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

inline constexpr char kSimDisplayFile[] = "display.json";
inline constexpr char kSimOverlayFile[] = "display-overlay.json";
inline constexpr char kSimFailConnect[] = "connect";
inline constexpr char kSimFailSubscribe[] = "subscribe";
inline constexpr char kSimFailOverlay[] = "overlay";

struct SimDisplayWorld {
  std::vector<DisplayMonitor> monitors;
  std::optional<uint32_t> topology;
  std::vector<std::string> fail;
  uint64_t change = 0;  // bumped by every write, so each one is a new file
  bool Fails(const char* what) const;
};

struct SimOverlayRecord {
  uint64_t draws = 0;
  uint64_t clears = 0;
  std::vector<OverlayText> texts;
};

// JSON forms of the records above; from_json throws nlohmann::json::exception or
// std::invalid_argument on bad input.
void to_json(nlohmann::json& j, const DisplayMonitor& m);
void from_json(const nlohmann::json& j, DisplayMonitor& m);
void to_json(nlohmann::json& j, const SimDisplayWorld& w);
void from_json(const nlohmann::json& j, SimDisplayWorld& w);
void to_json(nlohmann::json& j, const SimOverlayRecord& r);
void from_json(const nlohmann::json& j, SimOverlayRecord& r);

// False with a reason when the file exists but cannot be read or parsed.
bool ReadSimDisplayWorld(const std::string& dir, SimDisplayWorld* world, std::string* error = nullptr);
// Bumps change and replaces the file; false with a reason when it cannot be written.
bool WriteSimDisplayWorld(const std::string& dir, SimDisplayWorld world, std::string* error = nullptr);
SimOverlayRecord ReadSimOverlayRecord(const std::string& dir);

std::shared_ptr<Display> NewSimDisplay(const std::string& dir);

}  // namespace vorn

#pragma GCC visibility pop
