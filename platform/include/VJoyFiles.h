// What every backend of the vJoy driver shares, whoever serves it: its configuration file,
// written by the configuration tool, and the ownership of its devices, a flock()ed file
// per device holding the owner's pid, in one state folder:
//
//   STATE/config.json        {"enabled":true,"driver_version":256,
//                             "devices":{"1":{"axes":["X","Y"],"buttons":8,"povs":1}}}
//   STATE/owner-N.lock       ownership of device N
//
// All functions are thread-safe.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VJoyDriver.h"

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn::vjoyfiles {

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

// The state folder of the driver whose world is the folder DIR: DIR/vjoy.
std::string StateFolder(const std::string& dir);

std::string ConfigFile(const std::string& dir);  // STATE/config.json

// nullopt: not installed (no file), or a file that cannot be read; *error (when given) is
// then "" for a missing file, else what is wrong with it (a field of the wrong type or out
// of its range, text that is not JSON, ...). Such a file is never written over.
std::optional<Config> ReadConfig(const std::string& dir, std::string* error = nullptr);
void WriteConfig(const std::string& dir, const Config& config);
// Changes the configuration under a lock shared with every other changer. False when vJoy
// is not installed or its configuration cannot be read (*error as for ReadConfig).
bool ChangeConfig(const std::string& dir, const std::function<void(Config&)>& change,
                  std::string* error = nullptr);

// The pid of the process owning the device (this one included), 0 when it is free.
int OwnerOf(const std::string& dir, unsigned id);

}  // namespace vorn::vjoyfiles

#pragma GCC visibility pop
