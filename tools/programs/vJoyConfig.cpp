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
// Exit code 0 on success, 1 with a message on standard error otherwise. tool.json of the
// world may make it sleep first, print nothing, or uninstall itself after some runs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>
#include <unistd.h>

#include "UinputVJoy.h"
#include "VJoySim.h"

namespace {

using namespace vorn::vjoysim;

int Fail(const std::string& message) {
  std::fprintf(stderr, "vJoyConfig: %s\n", message.c_str());
  return 1;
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

int List(const std::string& dir, const std::vector<std::string>& args, bool silent) {
  std::vector<unsigned> ids;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-c") continue;
    int id = 0;
    if (!ParseNumber(args[i], 1, kMaxDevices, id)) return Fail("bad device id " + args[i]);
    ids.push_back(static_cast<unsigned>(id));
  }
  if (ids.empty())
    for (unsigned id = 1; id <= kMaxDevices; ++id) ids.push_back(id);
  std::optional<Config> config = ReadConfig(dir);
  if (!config) return Fail("vJoy is not installed");
  std::string listing;
  for (unsigned id : ids) {
    auto it = config->devices.find(id);
    if (it != config->devices.end()) listing += ListingLine(id, it->second);
  }
  // Like a batch file's comment, so that a listing is never empty and still a command file.
  if (listing.empty()) listing = "rem no device configured\r\n";
  if (!silent) std::fwrite(listing.data(), 1, listing.size(), stdout);
  return 0;
}

int Configure(const std::string& dir, const std::vector<std::string>& args) {
  int id = 0;
  if (!ParseNumber(args[0], 1, kMaxDevices, id)) return Fail("unknown command " + args[0]);
  DeviceConfig device;
  bool force = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-f") {
      force = true;
    } else if (a == "-l") {
    } else if (a == "-a") {
      for (; i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0; ++i) {
        const char* name = nullptr;
        for (const char* axis : kAxisNames)
          if (strcasecmp(axis, args[i + 1].c_str()) == 0) name = axis;
        if (!name) return Fail("unknown axis " + args[i + 1]);
        device.axes.push_back(name);
      }
    } else if (a == "-b" && i + 1 < args.size()) {
      if (!ParseNumber(args[++i], 0, 128, device.buttons)) return Fail("bad button count " + args[i]);
    } else if (a == "-p" && i + 1 < args.size()) {
      if (!ParseNumber(args[++i], 0, 4, device.povs)) return Fail("bad POV count " + args[i]);
    } else {
      return Fail("unknown option " + a);
    }
  }
  bool exists = false;
  bool installed = ChangeConfig(dir, [&](Config& config) {
    exists = config.devices.count(static_cast<unsigned>(id)) != 0;
    if (!exists || force) config.devices[static_cast<unsigned>(id)] = device;
  });
  if (!installed) return Fail("vJoy is not installed");
  if (exists && !force) return Fail("device " + args[0] + " exists (use -f)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = SimFolder();
  std::vector<std::string> args(argv + 1, argv + argc);
  ToolBehaviour behaviour;
  if (dir.empty()) {
    // The uinput driver's configuration, made empty on first use.
    dir = vorn::linuxhid::UserVJoyFolder();
    std::error_code ec;
    std::filesystem::create_directories(StateFolder(dir), ec);
    try {
      if (!ReadConfig(dir)) WriteConfig(dir, Config{});
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  } else {
    char cwd[4096];
    AppendToolRun(dir, {getcwd(cwd, sizeof cwd) ? cwd : "", std::vector<std::string>(argv, argv + argc)});
    behaviour = ReadToolBehaviour(dir);
    if (behaviour.vanish_after && ReadToolRuns(dir).size() >= behaviour.vanish_after) {
      for (const char* sub : {"/x64/vJoyConfig.exe", "/x86/vJoyConfig.exe"}) unlink((InstallFolder(dir) + sub).c_str());
    }
    if (behaviour.sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.sleep_ms));
  }

  if (args.empty()) return Fail("no command");
  if (args[0] == "-t") return List(dir, args, behaviour.silent);
  if (args[0] == "-r" && args.size() == 1) {
    return ChangeConfig(dir, [](Config& config) { config.devices.clear(); }) ? 0 : Fail("vJoy is not installed");
  }
  if (args[0] == "enable" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
    bool on = args[1] == "on";
    return ChangeConfig(dir, [on](Config& config) { config.enabled = on; }) ? 0 : Fail("vJoy is not installed");
  }
  return Configure(dir, args);
}
