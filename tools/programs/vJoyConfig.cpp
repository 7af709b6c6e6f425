// Stand-in for vJoy's configuration tool, installed in the simulated world as
// "vJoyConfig.exe" (VJoySim.h). It keeps the device configuration of the world named by
// VORN_SIM and records every run (working folder and arguments); without VORN_SIM, that
// of the uinput driver in the user's folder (UinputVJoy.h). Command lines:
//
//   vJoyConfig -t [-c ID...]        list devices (all when no -c) as the commands that
//                                   make them, one a line, ended by CR LF ("rem no device
//                                   configured" when none of them exists)
//   vJoyConfig -r                   remove every device
//   vJoyConfig enable on|off        enable or disable the driver
//   vJoyConfig ID [-f] [-l] [-a AXIS...] [-b N] [-p N]
//                                   configure device ID (1-16); an existing one only with
//                                   -f; -l is accepted and changes nothing here
//
// --help (-h) prints the usage. Exit code 0 on success, 2 with the usage on standard error
// for a command line it does not take, 1 with a message on standard error otherwise; a
// configuration file it cannot read is left as it is. tool.json of the world may make it
// sleep first, print nothing, or uninstall itself after some runs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <strings.h>

#include "VJoyDriver.h"
#include "VJoyFiles.h"

namespace {

using namespace vorn::vjoyfiles;

const char kUsage[] =
    "usage: vJoyConfig -t [-c ID...]\n"
    "       vJoyConfig -r\n"
    "       vJoyConfig enable on|off\n"
    "       vJoyConfig ID [-f] [-l] [-a AXIS...] [-b BUTTONS] [-p POVS]\n"
    "Configures the virtual joysticks 1 to 16: those of the simulated world named by VORN_SIM,\n"
    "else those of uinput kept in $XDG_CONFIG_HOME/vorn/vjoy/config.json (~/.config/...).\n"
    "  -t [-c ID...]  lists the devices (all, or those named) as the commands that make them\n"
    "  -r             removes every device\n"
    "  enable on|off  enables or disables the driver\n"
    "  ID             configures device ID: -f replaces one that exists, -l is taken and changes\n"
    "                 nothing, -a its axes (X Y Z Rx Ry Rz Sl0 Sl1), -b its buttons (0 to 128),\n"
    "                 -p its POV hats (0 to 4)\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "vJoyConfig: %s\n", message.c_str());
  return 1;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "vJoyConfig: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// The configuration could not be had: not installed, or a file that cannot be read.
int Unavailable(const std::string& dir, const std::string& error) {
  if (error.empty()) return Fail("vJoy is not installed");
  return Fail("cannot read " + ConfigFile(dir) + ": " + error + " (the file is left as it is)");
}

bool ParseNumber(const std::string& text, int low, int high, int& value) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < low || n > high) return false;
  value = static_cast<int>(n);
  return true;
}

std::string ListingLine(unsigned id, const DeviceConfig& d) {
  std::string line = "vJoyConfig " + std::to_string(id) + " -f";
  if (!d.axes.empty()) {
    line += " -a";
    for (const auto& axis : d.axes) line += " " + axis;
  }
  if (d.buttons) line += " -b " + std::to_string(d.buttons);
  if (d.povs) line += " -p " + std::to_string(d.povs);
  return line + "\r\n";
}

// One command line, understood before anything is touched.
struct Command {
  enum class Kind { List, Reset, Enable, Configure } kind = Kind::List;
  std::vector<unsigned> ids;  // List
  bool on = false;            // Enable
  int id = 0;                 // Configure
  bool force = false;
  DeviceConfig device;
};

// "" when the arguments make a command, else what is wrong with them.
std::string Parse(const std::vector<std::string>& args, Command& c) {
  if (args.empty()) return "no command";
  if (args[0] == "-t") {
    c.kind = Command::Kind::List;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "-c") continue;
      int id = 0;
      if (!ParseNumber(args[i], 1, kMaxDevices, id)) return "bad device id " + args[i];
      c.ids.push_back(static_cast<unsigned>(id));
    }
    if (c.ids.empty())
      for (unsigned id = 1; id <= kMaxDevices; ++id) c.ids.push_back(id);
    return "";
  }
  if (args[0] == "-r" && args.size() == 1) {
    c.kind = Command::Kind::Reset;
    return "";
  }
  if (args[0] == "enable" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
    c.kind = Command::Kind::Enable;
    c.on = args[1] == "on";
    return "";
  }
  c.kind = Command::Kind::Configure;
  if (!ParseNumber(args[0], 1, kMaxDevices, c.id)) return "unknown command " + args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-f") {
      c.force = true;
    } else if (a == "-l") {
    } else if (a == "-a") {
      for (; i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0; ++i) {
        const char* name = nullptr;
        for (const char* axis : kAxisNames)
          if (strcasecmp(axis, args[i + 1].c_str()) == 0) name = axis;
        if (!name) return "unknown axis " + args[i + 1];
        c.device.axes.push_back(name);
      }
    } else if (a == "-b" && i + 1 < args.size()) {
      if (!ParseNumber(args[++i], 0, 128, c.device.buttons)) return "bad button count " + args[i];
    } else if (a == "-p" && i + 1 < args.size()) {
      if (!ParseNumber(args[++i], 0, 4, c.device.povs)) return "bad POV count " + args[i];
    } else {
      return "unknown option " + a;
    }
  }
  return "";
}

int List(const std::string& dir, const Command& c, bool silent) {
  std::string error;
  std::optional<Config> config = ReadConfig(dir, &error);
  if (!config) return Unavailable(dir, error);
  std::string listing;
  for (unsigned id : c.ids) {
    auto it = config->devices.find(id);
    if (it != config->devices.end()) listing += ListingLine(id, it->second);
  }
  // Like a batch file's comment, so that a listing is never empty and still a command file.
  if (listing.empty()) listing = "rem no device configured\r\n";
  if (!silent) std::fwrite(listing.data(), 1, listing.size(), stdout);
  return 0;
}

int Run(const std::string& dir, const Command& c, bool silent) {
  std::string error;
  switch (c.kind) {
    case Command::Kind::List:
      return List(dir, c, silent);
    case Command::Kind::Reset:
      return ChangeConfig(dir, [](Config& config) { config.devices.clear(); }, &error) ? 0 : Unavailable(dir, error);
    case Command::Kind::Enable:
      return ChangeConfig(dir, [&c](Config& config) { config.enabled = c.on; }, &error) ? 0 : Unavailable(dir, error);
    case Command::Kind::Configure:
      break;
  }
  const unsigned id = static_cast<unsigned>(c.id);
  bool exists = false;
  if (!ChangeConfig(dir, [&](Config& config) {
        exists = config.devices.count(id) != 0;
        if (!exists || c.force) config.devices[id] = c.device;
      }, &error))
    return Unavailable(dir, error);
  if (exists && !c.force) return Fail("device " + std::to_string(id) + " exists (use -f)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const vorn::VJoyToolRun run = vorn::StartVJoyToolRun(argc, argv);
  Command command;
  std::string wrong = Parse(args, command);
  if (!wrong.empty()) return Usage(wrong);

  // A configuration that cannot be saved throws, naming the file and why.
  try {
    const std::string& dir = run.folder;
    if (!run.simulated) {
      // The uinput driver's configuration: no file is no device configured, and starts empty;
      // a file that cannot be read is never written over.
      if (dir.empty()) return Fail("no folder for the configuration: neither XDG_CONFIG_HOME nor HOME names one");
      std::error_code ec;
      std::filesystem::create_directories(StateFolder(dir), ec);
      std::string error;
      if (!ReadConfig(dir, &error)) {
        if (!error.empty()) return Unavailable(dir, error);
        WriteConfig(dir, Config{});
      }
    }
    return Run(dir, command, run.silent);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
