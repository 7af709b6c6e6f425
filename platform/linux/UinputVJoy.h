// The virtual joystick driver on Linux: each configured device 1-16 is a uinput device made
// while a process owns it. The configuration is the vJoy configuration that vJoyConfig
// writes to the user's folder (UserVJoyFolder()/vjoy/config.json); ownership is a flock on
// a file in the user's runtime folder holding the owner's pid (VJoyFiles.h, as in the
// simulated driver).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VJoyDriver.h"
#include "VJoyFiles.h"

#pragma GCC visibility push(default)  // used by the tests and vJoyConfig too
namespace vorn::linuxhid {

// The folder of the user's vJoy configuration: the user's configuration folder
// (UserConfigFolder(), UserProfile.h); "" when the user has none.
std::string UserVJoyFolder();
// The folder of the ownership locks: "vorn" in the user's pipe folder (MessagePipe.h:
// $XDG_RUNTIME_DIR/vorn and so on); "" when that folder cannot be had.
std::string UserVJoyRuntimeFolder();

// The key codes of a virtual device's buttons (at most 128), button 1 first: joystick keys
// only, so that udev classes the device as a joystick and neither a keyboard nor anything
// else, numbered by readers (SDL, joydev, ours) in vJoy's order. Up to 79 buttons are
// BTN_TRIGGER..BTN_DEAD and BTN_TRIGGER_HAPPY1 up; more take the other joystick ranges,
// and the 128th is BTN_0, which readers number after the rest.
std::vector<uint16_t> UinputButtonCodes(unsigned count);
// The buttons a device of this configuration shows: its own, or two where it has fewer
// than two buttons and joystick axes (Rx..Sl1, each hat's two), which udev needs to see a
// joystick; the added ones are never pressed.
unsigned UinputKeyCount(const vjoyfiles::DeviceConfig& config);
// The phys of virtual device id: it names the device the same each time it is made.
std::string UinputPhys(unsigned id);
// A continuous POV (hundredths of a degree clockwise from north, above 35999 centred) as a
// hat's x/y, the direction nearest the angle; centred is 0/0.
std::pair<int, int> PovToHat(uint32_t pov);

namespace uinputvjoy {
bool vJoyEnabled();
bool DriverMatch(uint16_t* interfaceVersion, uint16_t* driverVersion);
int GetVJDStatus(unsigned id);
bool AcquireVJD(unsigned id);
// Why the last AcquireVJD of the device failed, when an OS call failed it: the call and its
// errno's text ("UI_DEV_CREATE: Invalid argument", "open /dev/uinput: Permission denied");
// "" when it did not fail so.
std::string LastOsError(unsigned id);
void RelinquishVJD(unsigned id);
bool UpdateVJD(unsigned id, const JOYSTICK_POSITION_V2& position);
bool ResetAll();
bool isVJDExists(unsigned id);
int GetOwnerPid(unsigned id);
}  // namespace uinputvjoy

}  // namespace vorn::linuxhid
#pragma GCC visibility pop
