/*
 * Turns vJoyConfig command lines into and out of plain text: a command file's content is split
 * into commands, a loop flag is inserted after "-f", and one device's setting becomes one command.
 */
#include "VjoyCommands.h"

namespace vorn {
namespace {

// Indexed by axis number 0 to 7; SettingCommand checks the range before it looks a name up.
const char* const kAxisNames[8] = {"X", "Y", "Z", "Rx", "Ry", "Rz", "Sl0", "Sl1"};

}  // namespace

std::vector<std::string> SplitVjoyCommands(const std::string& content) {
  std::vector<std::string> commands;
  size_t from = 0;
  for (;;) {
    size_t start = content.find("vJoyConfig", from);
    if (start == std::string::npos) break;
    size_t lineFeed = content.find('\n', start);
    if (lineFeed == std::string::npos) {
      commands.push_back(content.substr(start));
      break;
    }
    // The line starts with the ten characters of "vJoyConfig", so lineFeed - 1 never falls before
    // start.
    size_t end = content[lineFeed - 1] == '\r' ? lineFeed - 1 : lineFeed;
    commands.push_back(content.substr(start, end - start));
    from = lineFeed;
  }
  return commands;
}

std::string WithLoopFlag(const std::string& command) {
  size_t f = command.find("-f");
  if (f == std::string::npos) return command;
  return command.substr(0, f + 2) + " -l" + command.substr(f + 2);
}

bool SettingCommand(const VirtualDeviceSetting& setting, bool last, std::string& command) {
  command = "vJoyConfig " + std::to_string(setting.id + 1) + " -f";
  if (!last) command += " -l";
  if (!setting.axes.empty()) {
    command += " -a";
    for (int axis : setting.axes) {
      if (axis < 0 || axis > 7) return false;
      command += std::string(" ") + kAxisNames[axis];
    }
  }
  if (setting.buttons != 0) command += " -b " + std::to_string(setting.buttons);
  if (setting.povs != 0) command += " -p " + std::to_string(setting.povs);
  return true;
}

}  // namespace vorn
