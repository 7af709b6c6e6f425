// The Linux backends of the platform concepts; the factories in HidAccess.cpp,
// DeviceNotifier.cpp and UsbLocations.cpp choose between them and the simulator.
#pragma once
#include <memory>
#include <vector>

#include "DeviceNotifier.h"
#include "HidAccess.h"
#include "UsbLocations.h"

namespace vorn::linuxhid {

// hidraw nodes found through libudev (HidrawAccess.cpp).
HidAccess& HidrawHid();
// A udev monitor on the hidraw subsystem (UdevNotifier.cpp).
std::unique_ptr<DeviceNotifier> CreateUdevNotifier();
// The location of every USB device from sysfs (SysfsUsbLocations.cpp).
bool EnumSysfsUsbLocations(std::vector<UsbDeviceLocation>& out);

}  // namespace vorn::linuxhid
