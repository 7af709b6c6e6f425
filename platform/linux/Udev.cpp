#include "Udev.h"

#include <algorithm>

namespace vorn::udev {

std::vector<std::string> SubsystemDevices(struct udev* u, const char* subsystem) {
  std::vector<std::string> paths;
  Enumerate e(udev_enumerate_new(u));
  if (!e || udev_enumerate_add_match_subsystem(e.get(), subsystem) < 0 || udev_enumerate_scan_devices(e.get()) < 0)
    return paths;
  for (udev_list_entry* l = udev_enumerate_get_list_entry(e.get()); l; l = udev_list_entry_get_next(l))
    paths.emplace_back(udev_list_entry_get_name(l));
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string Attribute(udev_device* d, const char* name) {
  const char* v = d ? udev_device_get_sysattr_value(d, name) : nullptr;
  return v ? std::string(v) : std::string();
}

}  // namespace vorn::udev
