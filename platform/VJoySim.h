// The simulated vJoy world, kept in files of the folder DIR named by VORN_SIM, so that every
// process (a feeder, the configuration tool, `vorn-devsim ctl`, a test) sees the same state:
//
//   DIR/vjoy/config.json        driver state, written by the configuration tool:
//                               {"enabled":true,"driver_version":256,
//                                "devices":{"1":{"axes":["X","Y"],"buttons":8,"povs":1}}}
//   DIR/vjoy/faults.json        injected failures {"acquire":false,"update":false,
//                               "driver_mismatch":false}
//   DIR/vjoy/tool.json          behaviour of the configuration tool
//                               {"silent":false,"sleep_ms":0,"vanish_after":0}
//   DIR/vjoy/runs.jsonl         one line per run of the tool {"folder":...,"args":[...]}
//   DIR/vjoy/owner-N.lock       ownership of device N: flock()ed by the owner, holds its pid
//   DIR/vjoy/position-N.json    the last position written to device N (or by a reset)
//   DIR/vjoy/vJoy/x64/, x86/    the installed tool "vJoyConfig.exe" (a link to our program)
//   DIR/registry.json           holds the install location (Registry.h)
//
// No file: vJoy is not installed. All functions are thread-safe.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VJoyDriver.h"

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn::vjoysim {

constexpr unsigned kMaxDevices = 16;
// Axis names in index order, as the configuration tool takes them.
extern const char* const kAxisNames[8];

struct DeviceConfig {
  std::vector<std::string> axes;
  int buttons = 0;
  int povs = 0;
  bool operator==(const DeviceConfig&) const = default;
};

struct Config {
  bool enabled = true;
  uint16_t driver_version = kVJoyInterfaceVersion;
  std::map<unsigned, DeviceConfig> devices;
};

struct Faults {
  bool acquire = false;  // AcquireVJD fails
  bool update = false;   // UpdateVJD fails
  bool driver_mismatch = false;
};

struct ToolBehaviour {
  bool silent = false;        // prints nothing
  uint32_t sleep_ms = 0;      // sleeps before doing anything
  uint32_t vanish_after = 0;  // when not 0: the tool uninstalls itself once this many runs
                              // are recorded, so later starts fail
};

struct ToolRun {
  std::string folder;             // working folder of the run
  std::vector<std::string> args;  // argv[0] included
};

// The folder named by VORN_SIM now, "" when the simulated world is not selected.
std::string SimFolder();

std::string StateFolder(const std::string& dir);    // DIR/vjoy
std::string InstallFolder(const std::string& dir);  // DIR/vjoy/vJoy

// Installs vJoy in the world: the tool program linked as "vJoyConfig.exe" into both
// subfolders of the install folder, the install location in the registry, and, unless a
// configuration is there already, device 1 with every axis, 8 buttons and 1 POV. Throws
// std::runtime_error when a file cannot be made or the configuration there cannot be read.
void Install(const std::string& dir, const std::string& toolProgram);

std::string ConfigFile(const std::string& dir);  // DIR/vjoy/config.json

// nullopt: not installed (no file), or a file that cannot be read; *error (when given) is
// then "" for a missing file, else what is wrong with it (a field of the wrong type or out
// of its range, text that is not JSON, ...). Such a file is never written over.
std::optional<Config> ReadConfig(const std::string& dir, std::string* error = nullptr);
void WriteConfig(const std::string& dir, const Config& config);
// Changes the configuration under a lock shared with every other changer. False when vJoy
// is not installed or its configuration cannot be read (*error as for ReadConfig).
bool ChangeConfig(const std::string& dir, const std::function<void(Config&)>& change,
                  std::string* error = nullptr);

// The files below read as their defaults (no position) when missing or unreadable, a field
// out of its range included.
Faults ReadFaults(const std::string& dir);
void WriteFaults(const std::string& dir, const Faults& faults);
ToolBehaviour ReadToolBehaviour(const std::string& dir);
void WriteToolBehaviour(const std::string& dir, const ToolBehaviour& behaviour);
void AppendToolRun(const std::string& dir, const ToolRun& run);
std::vector<ToolRun> ReadToolRuns(const std::string& dir);
void ClearToolRuns(const std::string& dir);

// The last position of a device; false when none was ever written.
bool ReadPosition(const std::string& dir, unsigned id, JOYSTICK_POSITION_V2& position);
bool WritePosition(const std::string& dir, unsigned id, const JOYSTICK_POSITION_V2& position);
nlohmann::json PositionToJson(const JOYSTICK_POSITION_V2& position);

// The pid of the process owning the device (this one included), 0 when it is free.
int OwnerOf(const std::string& dir, unsigned id);

// The whole world as `vorn-devsim ctl` shows it.
nlohmann::json StateJson(const std::string& dir);

}  // namespace vorn::vjoysim

#pragma GCC visibility pop
