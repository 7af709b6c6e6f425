#include "VJoyDriver.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimBackends.h"
#include "SimLink.h"
#include "UinputVJoy.h"
#include "VJoySim.h"

namespace vorn {

JOYSTICK_POSITION_V2 VJoyResetPosition(unsigned id) {
  JOYSTICK_POSITION_V2 p;
  p.bDevice = static_cast<uint8_t>(id);
  for (int32_t JOYSTICK_POSITION_V2::*axis :
       {&JOYSTICK_POSITION_V2::wAxisX, &JOYSTICK_POSITION_V2::wAxisY, &JOYSTICK_POSITION_V2::wAxisZ,
        &JOYSTICK_POSITION_V2::wAxisXRot, &JOYSTICK_POSITION_V2::wAxisYRot, &JOYSTICK_POSITION_V2::wAxisZRot,
        &JOYSTICK_POSITION_V2::wSlider, &JOYSTICK_POSITION_V2::wDial})
    p.*axis = kVJoyAxisCentre;
  return p;
}

namespace {

// One backend of the driver: the simulated world's or uinput's.
struct VJoyBackend {
  bool (*enabled)();
  bool (*driverMatch)(uint16_t*, uint16_t*);
  int (*status)(unsigned);
  bool (*acquire)(unsigned);
  void (*relinquish)(unsigned);
  bool (*update)(unsigned, const JOYSTICK_POSITION_V2&);
  bool (*resetAll)();
  bool (*exists)(unsigned);
  int (*ownerPid)(unsigned);
  std::string (*configFolder)();
  std::string (*lastOsError)(unsigned);
};

constexpr VJoyBackend kSimVJoy = {sim::vjoy::vJoyEnabled, sim::vjoy::DriverMatch, sim::vjoy::GetVJDStatus,
                                  sim::vjoy::AcquireVJD,  sim::vjoy::RelinquishVJD, sim::vjoy::UpdateVJD,
                                  sim::vjoy::ResetAll,    sim::vjoy::isVJDExists, sim::vjoy::GetOwnerPid,
                                  sim::Folder,            [](unsigned) { return std::string(); }};
constexpr VJoyBackend kUinputVJoy = {
    linuxhid::uinputvjoy::vJoyEnabled,   linuxhid::uinputvjoy::DriverMatch, linuxhid::uinputvjoy::GetVJDStatus,
    linuxhid::uinputvjoy::AcquireVJD,    linuxhid::uinputvjoy::RelinquishVJD, linuxhid::uinputvjoy::UpdateVJD,
    linuxhid::uinputvjoy::ResetAll,      linuxhid::uinputvjoy::isVJDExists, linuxhid::uinputvjoy::GetOwnerPid,
    linuxhid::UserVJoyFolder,            linuxhid::uinputvjoy::LastOsError};

// The backend of the current setting, chosen at each call as the other concepts are.
const VJoyBackend& Current() { return sim::Active() ? kSimVJoy : kUinputVJoy; }

}  // namespace

bool vJoyEnabled() { return Current().enabled(); }
bool DriverMatch(uint16_t* interfaceVersion, uint16_t* driverVersion) {
  return Current().driverMatch(interfaceVersion, driverVersion);
}
int GetVJDStatus(unsigned id) { return Current().status(id); }
bool AcquireVJD(unsigned id) { return Current().acquire(id); }
void RelinquishVJD(unsigned id) { Current().relinquish(id); }
bool UpdateVJD(unsigned id, const JOYSTICK_POSITION_V2& position) { return Current().update(id, position); }
bool ResetAll() { return Current().resetAll(); }
bool isVJDExists(unsigned id) { return Current().exists(id); }
int GetOwnerPid(unsigned id) { return Current().ownerPid(id); }
std::string VJoyLastOsError(unsigned id) { return Current().lastOsError(id); }

std::string VJoyConfigFolder() { return Current().configFolder(); }

int VJoyButtonCount(unsigned id) {
  const std::string folder = VJoyConfigFolder();
  std::optional<vjoyfiles::Config> config = folder.empty() ? std::nullopt : vjoyfiles::ReadConfig(folder);
  if (!config || !config->devices.count(id)) return -1;
  return config->devices.at(id).buttons;
}

VJoyToolRun StartVJoyToolRun(int argc, char** argv) {
  VJoyToolRun run;
  run.folder = VJoyConfigFolder();
  run.simulated = sim::Active();
  if (!run.simulated) return run;
  // Every run is recorded, a wrong one too.
  char cwd[4096];
  vjoysim::AppendToolRun(run.folder, {getcwd(cwd, sizeof cwd) ? cwd : "", std::vector<std::string>(argv, argv + argc)});
  const vjoysim::ToolBehaviour behaviour = vjoysim::ReadToolBehaviour(run.folder);
  if (behaviour.vanish_after && vjoysim::ReadToolRuns(run.folder).size() >= behaviour.vanish_after) {
    for (const char* sub : {"/x64/vJoyConfig.exe", "/x86/vJoyConfig.exe"})
      unlink((vjoysim::InstallFolder(run.folder) + sub).c_str());
  }
  if (behaviour.sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.sleep_ms));
  run.silent = behaviour.silent;
  return run;
}

}  // namespace vorn
