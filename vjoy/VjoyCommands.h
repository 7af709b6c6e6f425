// The command lines of a vJoy configuration, as pure text functions.
#pragma once
#include <string>
#include <vector>

#include "VornVirtualDeviceConfig.h"

namespace vorn {

// The commands of a command file: each runs from a "vJoyConfig" to the end of its line
// ("\r\n" or "\n", not included) or of the content; the search for the next one starts at
// that line feed.
std::vector<std::string> SplitVjoyCommands(const std::string& content);

// The command with " -l" directly after its first "-f" (unchanged when it has none).
std::string WithLoopFlag(const std::string& command);

// "vJoyConfig <id + 1> -f[ -l][ -a NAME...][ -b N][ -p N]"; " -l" unless last. False when
// an axis index is outside 0-7.
bool SettingCommand(const VirtualDeviceSetting& setting, bool last, std::string& command);

}  // namespace vorn
