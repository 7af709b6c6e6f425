#include "DeviceNotifier.h"

#include "LinuxBackends.h"
#include "SimBackends.h"
#include "SimLink.h"

namespace vorn {

std::unique_ptr<DeviceNotifier> CreateDeviceNotifier() {
  if (sim::Active()) return sim::CreateSimDeviceNotifier();
  return linuxhid::CreateUdevNotifier();
}

}  // namespace vorn
