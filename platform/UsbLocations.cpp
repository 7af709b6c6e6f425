#include "UsbLocations.h"

#include "LinuxBackends.h"
#include "SimLink.h"

namespace vorn {

bool EnumUsbLocations(std::vector<UsbDeviceLocation>& out) {
  out.clear();
  if (!sim::Active()) return linuxhid::EnumSysfsUsbLocations(out);
  auto answer = sim::Request({{"op", "usb_list"}});
  if (!answer || !answer->contains("devices")) return false;
  for (const auto& d : (*answer)["devices"])
    out.push_back({d.value("instance_id", ""), d.value("location", ""), d.value("usb_device", "")});
  return true;
}

}  // namespace vorn
