#include "UsbLocations.h"

#include "LinuxBackends.h"
#include "SimBackends.h"
#include "SimLink.h"

namespace vorn {

bool EnumUsbLocations(std::vector<UsbDeviceLocation>& out) {
  out.clear();
  if (!sim::Active()) return linuxhid::EnumSysfsUsbLocations(out);
  return sim::EnumSimUsbLocations(out);
}

}  // namespace vorn
