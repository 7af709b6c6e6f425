// The Linux backends of the platform concepts; the factories in HidAccess.cpp,
// JoystickInput.cpp, DeviceNotifier.cpp and UsbLocations.cpp choose between them and the
// simulator.
#pragma once
#include <memory>
#include <vector>

#include "DeviceNotifier.h"
#include "HidAccess.h"
#include "JoystickInput.h"
#include "UsbLocations.h"

#pragma GCC visibility push(default)  // used by the tests and the testbed too
namespace vorn::linuxhid {

// hidraw nodes found through libudev (HidrawAccess.cpp).
HidAccess& HidrawHid();
// Joystick event nodes found through libudev, read with libevdev (EvdevJoystick.cpp).
std::unique_ptr<JoystickInput> CreateEvdevJoystickInput();
// A udev monitor of hidraw nodes and joystick event nodes (UdevNotifier.cpp).
std::unique_ptr<DeviceNotifier> CreateUdevNotifier();
// The location of every USB device from sysfs (SysfsUsbLocations.cpp).
bool EnumSysfsUsbLocations(std::vector<UsbDeviceLocation>& out);

}  // namespace vorn::linuxhid
#pragma GCC visibility pop
