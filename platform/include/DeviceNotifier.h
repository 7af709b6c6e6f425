// Arrival and removal of HID device interfaces, by interface path (DevicePath.h format; a
// notification may carry the path in upper case). One subscription per object; Wait is
// called by one thread, Wake from any thread.
#pragma once
#include <memory>
#include <string>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

struct DeviceNotification {
  enum class Kind { Arrival, Removal } kind = Kind::Arrival;
  std::u16string interface_name;
};

class DeviceNotifier {
 public:
  virtual ~DeviceNotifier() = default;
  // Subscribes; false when notifications cannot be had.
  virtual bool Start() = 0;
  enum class WaitResult { Notification, TimedOut, Woken, Failed };
  // Waits up to timeoutMs for the next notification.
  virtual WaitResult Wait(DeviceNotification& out, int timeoutMs) = 0;
  // Ends a Wait in progress (or the next one) with Woken. Thread-safe.
  virtual void Wake() = 0;
  // Why Start failed, or why notifications stopped since (Wait gave Failed), as the OS said
  // it: the call and its errno's text ("udev_monitor_enable_receiving: Permission denied");
  // "" when neither happened or the backend keeps no reason.
  virtual std::string LastError() { return {}; }
};

// A notifier of the current setting: the simulator when VORN_SIM names a folder, a udev
// monitor of hidraw nodes and game controllers' event nodes otherwise.
std::unique_ptr<DeviceNotifier> CreateDeviceNotifier();

}  // namespace vorn

#pragma GCC visibility pop
