// Registry reads. Values live in a JSON file: in the simulated world DIR/registry.json of
// the folder named by VORN_SIM, otherwise registry.json in the user's configuration folder
// (UserConfigFolder(), UserProfile.h: $XDG_CONFIG_HOME/vorn or ~/.config/vorn). The file maps a hive to key paths and a key path to its
// named values:
//
//   {"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Vendor\\Product": {"InstallLocation": "/opt/x"}}}
//
// Key paths (backslash-separated) and value names compare without regard to ASCII case, as
// the registry does. There are no 32/64-bit views: a native process sees one registry.
// The file is read at every call. All functions are thread-safe.
//
// Without VORN_SIM, where the file names no install location of vJoy (the value
// kVJoyInstallLocationValue of kVJoyUninstallKey, VJoyDriver.h), the install location is the
// folder "vJoy" beside this library when it holds the shipped vJoyConfig as vJoy lays it out
// (x64/vJoyConfig.exe or x86/vJoyConfig.exe): on Linux the tool is ours and ships with the
// libraries.
#pragma once
#include <cstddef>
#include <string>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

enum class RegistryHive { LocalMachine, CurrentUser };

// Reads the string value `name` under `keyPath`, returned in the ANSI code page. False when
// the file, the key or the value is missing, the value is not a string or cannot be
// represented, or it does not fit a buffer of maxBytes bytes with its terminating NUL.
bool ReadRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& name,
                        std::string& value, size_t maxBytes = 260);

// True when the value `name` under `keyPath` is present, whatever its type or length.
bool RegistryValueExists(RegistryHive hive, const std::string& keyPath, const std::string& name);

// The file that backs reads now ("" when neither VORN_SIM nor a home folder is known).
std::string RegistryFile();
// The registry file of a simulated world.
std::string SimRegistryFile(const std::string& simFolder);

// Sets a string value (UTF-8) in a registry file, creating the file, key and value as
// needed; the file is replaced whole. False when it cannot be read back or written.
bool WriteRegistryString(const std::string& file, RegistryHive hive, const std::string& keyPath,
                         const std::string& name, const std::string& value);

}  // namespace vorn

#pragma GCC visibility pop
