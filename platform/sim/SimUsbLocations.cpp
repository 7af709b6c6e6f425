/*
 * Asks the simulator for its USB devices with one usb_list request and turns each one into a
 * location record.
 */
#include "SimBackends.h"
#include "SimLink.h"

namespace vorn::sim {

bool EnumSimUsbLocations(std::vector<UsbDeviceLocation>& out) {
  auto answer = sim::Request({{"op", "usb_list"}});
  if (!answer || !answer->contains("devices")) return false;
  // Entries are appended and out is not cleared; missing fields read as empty strings.
  for (const auto& d : (*answer)["devices"])
    out.push_back({d.value("instance_id", ""), d.value("location", ""), d.value("usb_device", "")});
  return true;
}

}  // namespace vorn::sim
