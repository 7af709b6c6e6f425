// USB locations from sysfs: every USB device with its port (the last number of its devpath)
// and the devnum of the hub it hangs on, under the same instance id and USB device name that
// HidrawAccess gives its devices.
#include <algorithm>

#include "HidrawParsing.h"
#include "LinuxBackends.h"
#include "Udev.h"

namespace vorn::linuxhid {

bool EnumSysfsUsbLocations(std::vector<UsbDeviceLocation>& out) {
  out.clear();
  udev::Context u = udev::NewContext();
  if (!u) return false;
  for (const auto& path : udev::SubsystemDevices(u.get(), "usb")) {
    udev::Device d(udev_device_new_from_syspath(u.get(), path.c_str()));
    const char* devtype = d ? udev_device_get_devtype(d.get()) : nullptr;
    if (!devtype || std::string(devtype) != "usb_device") continue;
    udev_device* hub = udev::Parent(d.get(), "usb", "usb_device");
    auto location = UsbLocationText(udev::Attribute(d.get(), "devpath"), udev::Attribute(hub, "devnum"));
    if (!location) continue;  // a root hub: no port, no parent hub
    UsbHidAttributes a;
    a.id_vendor = udev::Attribute(d.get(), "idVendor");
    a.id_product = udev::Attribute(d.get(), "idProduct");
    a.serial = udev::Attribute(d.get(), "serial");
    const char* sysname = udev_device_get_sysname(d.get());
    a.port_path = sysname ? sysname : "";
    auto id = IdentifyUsbHid(a);
    if (!id) continue;
    out.push_back({UsbInstanceId(id->vid, id->pid, id->instance_id), *location, id->usb_device});
  }
  return true;
}

}  // namespace vorn::linuxhid
