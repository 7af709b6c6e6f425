// MapConfig: the mapping configuration of the process (libVornMapConfigLink.so). One object
// per process, built while the library loads and never deleted. Every operation except
// GetLastError holds ConfigLock (re-entrant) for its whole run, so a visitor may call the
// store again on the same thread. Paths are in the ANSI code page; the last-error text is
// in the ANSI code page too.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "MappingRecords.h"
#include "VornExport.h"

// Called with references to the configuration under ConfigLock: the global settings
// char_genrate, pulse_duration, mouse_sensitivity, keyboard_layout, flight_platform,
// aircraft_name, then V_Device, V_AxisMap, V_AxisEvent, V_ButtonEvent, V_CapEvent. It may
// change them freely; its result is returned by AccessMapConfig.
using MapConfigVisitor = std::function<int(
    unsigned& char_genrate, unsigned& pulse_duration, unsigned& mouse_sensitivity,
    std::string& keyboard_layout, std::string& flight_platform, std::string& aircraft_name,
    std::vector<Device>& V_Device, std::vector<AxisMap>& V_AxisMap,
    std::vector<AxisEvent>& V_AxisEvent, std::vector<ButtonEvent>& V_ButtonEvent,
    std::vector<CapEvent>& V_CapEvent)>;

class VORN_EXPORT MapConfig {
 public:
  // Reads the File version of a mapping file without touching the configuration.
  // libraryVersion is the version this library reads ("v1.0.0.1"). 0, or -1 with the
  // last error set when the file cannot be read or lacks Root/Information/File.
  virtual int ReadConfigVersion(std::string path, std::string& fileVersion,
                                std::string& libraryVersion) = 0;

  // Empties the configuration, then reads the file with every check. 0 on success (the
  // last error is left as it was); -1 with the last error set at the first failed check,
  // keeping the settings and the complete records read before it.
  virtual int LoadMapConfig(std::string path) = 0;

  // Clears the last error, checks the configuration and writes the file (CR LF line
  // ends). 0 on success; -1 with the last error set, an existing file left unchanged.
  virtual int SaveMapConfig(std::string path) = 0;

  // Calls the visitor once under ConfigLock and returns its result; nothing is checked.
  // An empty visitor throws std::bad_function_call (the lock is released).
  virtual int AccessMapConfig(MapConfigVisitor visitor) = 0;

  // A copy of the last failure's text; does not wait for ConfigLock.
  virtual std::string GetLastError() = 0;

 protected:
  ~MapConfig() = default;  // owned by the library, never deleted through the interface
};

// The process's one MapConfig; the same pointer on every call.
VORN_EXPORT MapConfig* NewMapConfig();
