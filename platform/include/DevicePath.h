// The one device-path format of every layer: the Windows HID interface path in lower case,
// e.g. \\?\hid#vid_1a2b&pid_3c4d&mi_00#7&2f3e4d5c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}
// A device found by the HID access layer, by the joystick reader and by a notification is
// the same key everywhere.
#pragma once
#include <cstdint>
#include <string>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

// interfaceNumber < 0 leaves out the "&mi_NN" of a single-interface device; instance is
// the HID device's instance part ("7&2f3e4d5c&0&0000"). The result is lower case.
std::string MakeHidInterfacePath(uint16_t vid, uint16_t pid, int interfaceNumber, const std::string& instance);

// The path of top-level collection `collection` (1, 2, ...) of the HID device at path, as
// Windows names a HID device's collections when it has more than one: "&col01" after the
// ids ("\\?\hid#vid_1a2b&pid_3c4d&mi_00&col02#..."). A path not of that form is returned as
// it is.
std::string HidCollectionPath(const std::string& path, unsigned collection);

// The instance part of a device found on Linux, made from where it is plugged in:
// "<bus>&<ports>&0&<interface, 4 hex digits>" from the USB device's sysfs name "<bus>-<ports>"
// ("1-3.2", interface 0 → "1&3.2&0&0000"). It stays the same while the device stays in the
// same port, across replugs and restarts, and two devices plugged in at once never share
// it. It names the port, not the device: another device of the same model in that port
// gets the same path, as on Windows for devices without a serial number.
std::string UsbPortInstance(const std::string& portPath, int interfaceNumber);

// The instance part of a device that is not on USB (Bluetooth, uhid, uinput), in the same
// form: "<bus type, hex>&<8 hex digits hashed from key>&0&0000". key names the device as
// stably as it can be named (a Bluetooth address stays across reconnects).
std::string NonUsbInstance(uint16_t busType, const std::string& key);

}  // namespace vorn

#pragma GCC visibility pop
