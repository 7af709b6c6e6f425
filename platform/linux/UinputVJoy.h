// The virtual joystick driver on Linux: each configured device 1-16 is a uinput device made
// while a process owns it. The configuration is the vJoy configuration that vJoyConfig
// writes to the user's folder (UserVJoyFolder()/vjoy/config.json); ownership is a flock on
// a file in the user's runtime folder holding the owner's pid, as in the simulated driver.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "VJoyDriver.h"

#pragma GCC visibility push(default)  // used by the tests and vJoyConfig too
namespace vorn::linuxhid {

// The folder of the user's vJoy configuration: $XDG_CONFIG_HOME/vorn, else ~/.config/vorn.
std::string UserVJoyFolder();
// The folder of the ownership locks: "vorn" in the user's pipe folder (MessagePipe.h:
// $XDG_RUNTIME_DIR/vorn and so on); "" when that folder cannot be had.
std::string UserVJoyRuntimeFolder();

// The buttons a uinput device can show (joystick key codes); later ones are left out.
inline constexpr unsigned kUinputButtons = 56;
// The key code of button n (0-based) of a virtual device, 0 past kUinputButtons.
uint16_t UinputButtonCode(unsigned n);
// A continuous POV (hundredths of a degree clockwise from north, above 35999 centred) as a
// hat's x/y, the direction nearest the angle; centred is 0/0.
std::pair<int, int> PovToHat(uint32_t pov);

namespace uinputvjoy {
bool vJoyEnabled();
bool DriverMatch(uint16_t* interfaceVersion, uint16_t* driverVersion);
int GetVJDStatus(unsigned id);
bool AcquireVJD(unsigned id);
void RelinquishVJD(unsigned id);
bool UpdateVJD(unsigned id, const JOYSTICK_POSITION_V2& position);
bool ResetAll();
bool isVJDExists(unsigned id);
int GetOwnerPid(unsigned id);
}  // namespace uinputvjoy

}  // namespace vorn::linuxhid
#pragma GCC visibility pop
