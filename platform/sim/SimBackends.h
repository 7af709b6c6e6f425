// The simulated backends of the platform concepts, served by the device simulator through
// SimLink.h; the factories at the top of the platform layer choose between them and the
// Linux backends (LinuxBackends.h). Inside the platform layer only.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "DeviceNotifier.h"
#include "HidAccess.h"
#include "JoystickInput.h"
#include "UsbLocations.h"
#include "VJoyDriver.h"

namespace vorn::sim {

// The simulator's HID devices (SimHidAccess.cpp); OwnsHidHandle: whether it gave out the
// handle.
HidAccess& SimHid();
bool OwnsHidHandle(int32_t handle);
// The simulator's controllers, pushed to the process (SimJoystickInput.cpp).
std::unique_ptr<JoystickInput> CreateSimJoystickInput();
// The simulator's plug and unplug events (SimDeviceNotifier.cpp).
std::unique_ptr<DeviceNotifier> CreateSimDeviceNotifier();
// The location of every USB device of the simulator (SimUsbLocations.cpp).
bool EnumSimUsbLocations(std::vector<UsbDeviceLocation>& out);


// The vJoy driver over the world of VJoySim.h (SimVJoyDriver.cpp).
namespace vjoy {
bool vJoyEnabled();
bool DriverMatch(uint16_t* interfaceVersion, uint16_t* driverVersion);
int GetVJDStatus(unsigned id);
bool AcquireVJD(unsigned id);
void RelinquishVJD(unsigned id);
bool UpdateVJD(unsigned id, const JOYSTICK_POSITION_V2& position);
bool ResetAll();
bool isVJDExists(unsigned id);
int GetOwnerPid(unsigned id);
}  // namespace vjoy

}  // namespace vorn::sim
