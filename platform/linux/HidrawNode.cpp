/*
 * Finds hidraw nodes whose HID device sits directly on a USB interface, gathers that USB device's
 * sysfs attributes into UsbHidAttributes and leaves their parsing to IdentifyUsbHid.
 * ListHidrawNodes runs ReadHidrawNode over the hidraw subsystem, dropping nodes that fail
 * identification, and ReadReportDescriptor reads the HID device's descriptor file from sysfs.
 */
#include "HidrawNode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "UniqueFd.h"

namespace vorn::linuxhid {

std::optional<UsbHidIdentity> IdentifyUsbHidDevice(udev_device* hid) {
  // Only a device right on a USB interface: one further down (a Bluetooth controller's, whose
  // radio is on USB) is not that USB device.
  udev_device* usbInterface = hid ? udev_device_get_parent(hid) : nullptr;
  const char* subsystem = usbInterface ? udev_device_get_subsystem(usbInterface) : nullptr;
  const char* devtype = usbInterface ? udev_device_get_devtype(usbInterface) : nullptr;
  // A missing subsystem or devtype counts as not USB.
  if (!subsystem || !devtype || std::strcmp(subsystem, "usb") != 0 || std::strcmp(devtype, "usb_interface") != 0)
    return std::nullopt;
  // The usb_device is searched upward from the interface; bInterfaceNumber below is read from the
  // interface itself.
  udev_device* usbDevice = udev::Parent(usbInterface, "usb", "usb_device");
  if (!usbDevice) return std::nullopt;
  UsbHidAttributes a;
  a.id_vendor = udev::Attribute(usbDevice, "idVendor");
  a.id_product = udev::Attribute(usbDevice, "idProduct");
  a.manufacturer = udev::Attribute(usbDevice, "manufacturer");
  a.serial = udev::Attribute(usbDevice, "serial");
  a.num_interfaces = udev::Attribute(usbDevice, "bNumInterfaces");
  a.interface_number = udev::Attribute(usbInterface, "bInterfaceNumber");
  const char* sysname = udev_device_get_sysname(usbDevice);
  // With no sysname the port path is empty, which makes IdentifyUsbHid reject the device.
  a.port_path = sysname ? sysname : "";
  return IdentifyUsbHid(a);
}

std::optional<HidrawNode> ReadHidrawNode(udev_device* hidraw) {
  const char* devnode = hidraw ? udev_device_get_devnode(hidraw) : nullptr;
  if (!devnode) return std::nullopt;
  // What is checked is the hidraw node's nearest hid ancestor, not the node itself.
  auto identity = IdentifyUsbHidDevice(udev::Parent(hidraw, "hid", nullptr));
  if (!identity) return std::nullopt;
  return HidrawNode{udev_device_get_syspath(hidraw), devnode, std::move(*identity)};
}

std::vector<HidrawNode> ListHidrawNodes(struct udev* u) {
  return udev::ReadSubsystem(u, "hidraw", ReadHidrawNode);
}

bool ReadReportDescriptor(const std::string& hidrawSyspath, std::vector<uint8_t>& out) {
  out.clear();
  // .../0003:VVVV:PPPP.NNNN/hidraw/hidrawK: the HID device is two levels up.
  std::string hid = hidrawSyspath;
  // From ".../0003:VVVV:PPPP.NNNN/hidraw/hidraw3" two cuts leave ".../0003:VVVV:PPPP.NNNN".
  for (int up = 0; up < 2; ++up) {
    size_t slash = hid.find_last_of('/');
    if (slash == std::string::npos) {
      // Set by hand so callers can report errno as for a failed open or read.
      errno = ENOENT;
      return false;
    }
    hid.resize(slash);
  }
  UniqueFd fd(::open((hid + "/report_descriptor").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  uint8_t chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    // Reads until end of file, since the file's size is not trusted up front.
    out.insert(out.end(), chunk, chunk + n);
  }
  return true;
}

}  // namespace vorn::linuxhid
