// VornVirtualDeviceConfig: configures the vJoy virtual joysticks by running vJoy's
// configuration tool "vJoyConfig.exe" from its install folder (found through the registry)
// as a hidden child process, one command at a time, each waited for at most 3000 ms. One
// object per process, built by the first NewVornVirtualDeviceConfig call and never deleted.
// Call it from one thread at a time; a call blocks while the tool runs.
#pragma once
#include <list>
#include <string>
#include <vector>
#include "VornExport.h"

struct VirtualDeviceSetting {
  int id = 0;             // 0-based device index; the tool gets id + 1
  std::vector<int> axes;  // axis indexes 0-7: "X", "Y", "Z", "Rx", "Ry", "Rz", "Sl0", "Sl1"
  int buttons = 0;        // 0: none given
  int povs = 0;           // 0: none given
};

class VORN_EXPORT VornVirtualDeviceConfig {
 public:
  // Applies a vJoy command file (path in the ANSI code page): nothing is run when the file
  // equals the tool's listing of the current configuration and ends with a line feed;
  // otherwise vJoy is reset, every "vJoyConfig ..." line of the file runs in order (all but
  // the last with " -l" after their first "-f") and vJoy is enabled. 0, or -1 with the last
  // error set.
  virtual int DefaultSettingUp(std::string commandFilePath) = 0;
  // Resets and disables vJoy, configures one device per setting in list order and enables
  // vJoy. 0, or -1 with the last error set (an axis index outside 0-7 fails before anything
  // runs).
  virtual int ConfigureDevices(const std::list<VirtualDeviceSetting>& settings) = 0;
  // The text of the last failure in the ANSI code page; a success does not clear it.
  virtual std::string GetLastError() = 0;

 protected:
  ~VornVirtualDeviceConfig() = default;  // the single object lives as long as the process
};

// The library's single object; every call returns the same pointer. Never delete it.
VORN_EXPORT VornVirtualDeviceConfig* NewVornVirtualDeviceConfig();
