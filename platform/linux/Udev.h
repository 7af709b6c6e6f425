// Owning wrappers around libudev objects, so that no path leaks a reference, and the few
// look-ups every Linux backend makes (hidraw here, input devices beside it).
#pragma once
#include <libudev.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#pragma GCC visibility push(default)  // used by the tests and the testbed too
namespace vorn::udev {

struct Unref {
  void operator()(struct udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using Context = std::unique_ptr<struct udev, Unref>;
using Device = std::unique_ptr<udev_device, Unref>;
using Enumerate = std::unique_ptr<udev_enumerate, Unref>;
using Monitor = std::unique_ptr<udev_monitor, Unref>;

// A fresh context; null (errno set) when libudev cannot make one.
inline Context NewContext() { return Context(udev_new()); }

// The sysfs paths of every device of a subsystem, sorted, so that indexes are stable.
std::vector<std::string> SubsystemDevices(struct udev* u, const char* subsystem);

// What read (udev_device* -> std::optional<T>) makes of each device of a subsystem, in the
// order of SubsystemDevices; the devices it gives nothing for are left out.
template <class Read>
auto ReadSubsystem(struct udev* u, const char* subsystem, Read read) {
  std::vector<typename std::invoke_result_t<Read, udev_device*>::value_type> found;
  for (const auto& path : SubsystemDevices(u, subsystem)) {
    Device d(udev_device_new_from_syspath(u, path.c_str()));
    if (auto item = read(d.get())) found.push_back(std::move(*item));
  }
  return found;
}

// A sysfs attribute of the device, "" when it has none. Parents are borrowed from their
// child and need no unref.
std::string Attribute(udev_device* d, const char* name);
inline udev_device* Parent(udev_device* d, const char* subsystem, const char* devtype) {
  return d ? udev_device_get_parent_with_subsystem_devtype(d, subsystem, devtype) : nullptr;
}

}  // namespace vorn::udev
#pragma GCC visibility pop
