// Location information of the present USB devices ("Port_#0002.Hub_#0001"), with their
// device instance id ("USB\VID_1A2B&PID_3C4D\5&1a2b3c4d&0&2") and the name that the HID
// access gives the USB device (HidOpenedDevice::usb_device). The instance id holds the
// serial string, which two devices may share; the name is unique among the present ones.
#pragma once
#include <string>
#include <vector>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

struct UsbDeviceLocation {
  std::string instance_id;
  std::string location;
  std::string usb_device;  // UTF-8
};

// False when the set of present devices cannot be had; devices without location
// information are left out.
bool EnumUsbLocations(std::vector<UsbDeviceLocation>& out);

}  // namespace vorn

#pragma GCC visibility pop
