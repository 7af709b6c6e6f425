// Access to the HID devices of a manufacturer: find and open by manufacturer string and
// index, read and write whole reports, close. This is the contract the device layer relies
// on; backends: the device simulator (VORN_SIM) and, otherwise, the real one.
//
// Handles are never 0 and never reused within a process, so a thread that still holds a
// closed handle can only get failures, never another device's data. Reads and writes on
// one handle may run on different threads at the same time. All functions are thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

struct HidOpenedDevice {
  int32_t handle = 0;
  std::u16string path;         // interface path, lower case (DevicePath.h)
  std::u16string instance_id;  // last component of the USB device's instance id
  // Names the USB device the interface sits on, unique among the devices present (on Linux
  // its sysfs name, "1-3.2"); the key of its UsbDeviceLocation. UTF-8.
  std::string usb_device;
};

enum class HidReadStatus {
  Ok,        // one whole report was read
  TimedOut,  // nothing arrived within the time-out
  Failed,    // a transient failure: try again after a pause
  Gone,      // the device was unplugged or the handle closed: reading ends
};

// Why the last open failed, as the OS said it: errno and a text naming the call and the node
// ("open /dev/hidraw3: Permission denied").
struct HidOpenError {
  int error = 0;
  std::string text;
};

class HidAccess {
 public:
  virtual ~HidAccess() = default;

  // True while a device with that manufacturer string exists at that index (0, 1, 2, ...
  // without gaps); false ends a scan.
  virtual bool FindByManufacturerName(const std::u16string& manufacturer, int index) = 0;
  // Opens the device at that index; false when it cannot be opened now.
  virtual bool OpenByManufacturerName(const std::u16string& manufacturer, int index, HidOpenedDevice& out) = 0;
  virtual bool GetDeviceVidPid(int32_t handle, uint16_t& vendorId, uint16_t& productId) = 0;
  // Writes at most chars wide characters, NUL-terminated when it fits.
  virtual bool GetDeviceManufacturer(int32_t handle, char16_t* buffer, size_t chars) = 0;
  virtual bool GetReadBufferMaxLength(int32_t handle, uint32_t& length) = 0;
  // Blocks up to timeoutMs for one input report; byte 0 is the report id. A close of the
  // handle from another thread ends the wait at once with Gone.
  virtual HidReadStatus ReadData(int32_t handle, uint8_t* buffer, uint32_t length, uint32_t& bytesRead,
                                 uint32_t timeoutMs) = 0;
  // Writes one whole output report; byte 0 is the report id.
  virtual bool WriteData(int32_t handle, const uint8_t* data, uint32_t length) = 0;
  virtual void CloseDevice(int32_t handle) = 0;
  // The error of the most recent open that failed (error 0 when none has failed yet).
  virtual HidOpenError LastOpenError() { return {}; }
  // Why the most recent read or write of the handle that failed did, as the OS said it: the
  // call, the node and the errno's text ("read /dev/hidraw3: Input/output error"); "" when
  // none has failed, for an unknown handle, or where the backend keeps none.
  virtual std::string LastIoError(int32_t handle) { return {}; }
};

// The backend of the current setting: the simulator when VORN_SIM names a folder, hidraw
// otherwise. Handles opened under one setting keep working after it changes.
HidAccess& Hid();

// A handle that no backend of the process has given out before.
int32_t NewHidHandle();

// The simulated world's folder when VORN_SIM names one that no device simulator serves;
// "" when one does, or when the world is the real one.
std::string UnservedSimFolder();

}  // namespace vorn

#pragma GCC visibility pop
