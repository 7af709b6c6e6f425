// The virtual joystick driver: the calls through which a feeder checks the driver, takes
// ownership of a virtual device (ids 1 to 16) and writes its position. With VORN_SIM set
// the devices are those of the simulated world (VJoySim.h); without it they are uinput
// devices (UinputVJoy.h). Ownership belongs to the calling process and ends when it
// relinquishes the device or dies. Thread-safe.
#pragma once
#include <cstdint>
#include <string>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

// The state written to one virtual device. Axis values are 0 to 32768; button n is bit
// n mod 32 of its word (lButtons 0-31, lButtonsEx1 32-63, lButtonsEx2 64-95, lButtonsEx3
// 96-127); hats hold continuous POV values in hundredths of a degree, 0xFFFFFFFF centred.
struct JOYSTICK_POSITION_V2 {
  uint8_t bDevice = 0;
  int32_t wAxisX = 0, wAxisY = 0, wAxisZ = 0, wAxisXRot = 0, wAxisYRot = 0, wAxisZRot = 0;
  int32_t wSlider = 0, wDial = 0;
  int32_t wThrottle = 0, wRudder = 0, wAileron = 0, wWheel = 0;
  int32_t wAxisVX = 0, wAxisVY = 0, wAxisVZ = 0, wAxisVBRX = 0, wAxisVBRY = 0, wAxisVBRZ = 0;
  uint32_t lButtons = 0, lButtonsEx1 = 0, lButtonsEx2 = 0, lButtonsEx3 = 0;
  uint32_t bHats = 0xFFFFFFFFu, bHatsEx1 = 0xFFFFFFFFu, bHatsEx2 = 0xFFFFFFFFu, bHatsEx3 = 0xFFFFFFFFu;

  bool operator==(const JOYSTICK_POSITION_V2&) const = default;
};

// Where a device stands when it is made or reset, whatever the backend: its eight axes
// centred (kVJoyAxisCentre), its buttons released and its hats centred.
inline constexpr int32_t kVJoyAxisCentre = 16384;
JOYSTICK_POSITION_V2 VJoyResetPosition(unsigned id);

// GetVJDStatus results.
enum VjdStat : int {
  VJD_STAT_OWN = 0,   // owned by this process
  VJD_STAT_FREE = 1,  // exists, nobody owns it
  VJD_STAT_BUSY = 2,  // owned by another process
  VJD_STAT_MISS = 3,  // not configured (or id outside 1 to 16)
  VJD_STAT_UNKN = 4,  // no driver, or the driver is disabled
};

// Where vJoy's installer records its folder: the string value kVJoyInstallLocationValue
// of this key under HKEY_LOCAL_MACHINE (Registry.h).
inline constexpr char kVJoyUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8E31F76F-74C3-47F1-9550-E041EEDC5FBB}_is1";
inline constexpr char kVJoyInstallLocationValue[] = "InstallLocation";

// The version of this interface; DriverMatch compares the driver's with it.
constexpr uint16_t kVJoyInterfaceVersion = 0x0100;

// True when the driver is installed and enabled.
bool vJoyEnabled();
// True when the driver's version equals the interface's; both are returned when given.
bool DriverMatch(uint16_t* interfaceVersion, uint16_t* driverVersion);
int GetVJDStatus(unsigned id);
// Takes ownership of a free device (true also when this process owns it already).
bool AcquireVJD(unsigned id);
// Why the last AcquireVJD of the device failed, when a call to the OS failed it: the call
// and its errno's text ("UI_DEV_CREATE: Invalid argument"); "" otherwise (it did not fail,
// or failed for no OS call: the simulated driver's refusals).
std::string VJoyLastOsError(unsigned id);
void RelinquishVJD(unsigned id);
// Writes a position to a device this process owns; bDevice is taken as given.
bool UpdateVJD(unsigned id, const JOYSTICK_POSITION_V2& position);
// Resets the position of every configured device (owners are kept).
bool ResetAll();
bool isVJDExists(unsigned id);
// The owner's process id, 0 when the device is free or missing.
int GetOwnerPid(unsigned id);
// The number of buttons the device is configured with; -1 when it is not configured.
int VJoyButtonCount(unsigned id);

// The folder DIR of the current driver's configuration (VJoyFiles.h: DIR/vjoy/config.json):
// the simulated world's, else the user's configuration folder; "" when there is none.
std::string VJoyConfigFolder();

// The start of a run of the configuration tool (vJoyConfig) in the current world: the
// folder of the configuration it keeps (VJoyConfigFolder()) and whether that is the
// simulated world's. There the run is recorded first, and the world's tool behaviour is
// played: a sleep, uninstalling the tool after some runs, and printing nothing (silent).
struct VJoyToolRun {
  std::string folder;
  bool simulated = false;
  bool silent = false;
};
VJoyToolRun StartVJoyToolRun(int argc, char** argv);

}  // namespace vorn

#pragma GCC visibility pop
