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
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VJoyFiles.h"

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn::vjoysim {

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

std::string InstallFolder(const std::string& dir);  // StateFolder(DIR)/vJoy

// Installs vJoy in the world: the tool program linked as "vJoyConfig.exe" into both
// subfolders of the install folder, the install location in the registry, and, unless a
// configuration is there already, device 1 with every axis, 8 buttons and 1 POV. Throws
// std::runtime_error when a file cannot be made or the configuration there cannot be read.
void Install(const std::string& dir, const std::string& toolProgram);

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

// The whole world as `vorn-devsim ctl` shows it.
nlohmann::json StateJson(const std::string& dir);

}  // namespace vorn::vjoysim

#pragma GCC visibility pop
