// One hidraw node of a USB HID device as sysfs describes it, shared by the hidraw access,
// the joystick reader and the notifier, so that all of them name a device by the same path.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HidrawParsing.h"
#include "Udev.h"

#pragma GCC visibility push(default)  // used by the tests and the testbed too
namespace vorn::linuxhid {

struct HidrawNode {
  std::string syspath;
  std::string devnode;  // "/dev/hidraw3"
  UsbHidIdentity identity;
};

// The identity of the USB device and interface that a HID device sits on (or an input
// device whose driver is not HID's). nullopt when it does not sit right on a USB interface
// (Bluetooth, uhid) or the ids cannot be read.
std::optional<UsbHidIdentity> IdentifyUsbHidDevice(udev_device* hid);

// nullopt for a node that is not on USB or whose ids cannot be read.
std::optional<HidrawNode> ReadHidrawNode(udev_device* hidraw);
// Every hidraw node on USB, in the order of their sysfs paths.
std::vector<HidrawNode> ListHidrawNodes(struct udev* u);
// The report descriptor of the node's HID device (binary, so read from its file);
// false with errno set when it cannot be read.
bool ReadReportDescriptor(const std::string& hidrawSyspath, std::vector<uint8_t>& out);

}  // namespace vorn::linuxhid
#pragma GCC visibility pop
