// What the kernel hands over about a hidraw node, read by pure functions: the USB device's
// sysfs attributes, the HID report descriptor, and the texts made of them. The I/O that
// gathers the attributes lives in HidrawAccess.cpp, UdevNotifier.cpp and
// SysfsUsbLocations.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "HidAccess.h"

#pragma GCC visibility push(default)  // used by the tests and the testbed too
namespace vorn::linuxhid {

// A number attribute as sysfs writes it ("1a2b\n", " 2\n"); nullopt when it is none.
std::optional<uint32_t> ParseHexAttribute(const std::string& text);
std::optional<uint32_t> ParseDecimalAttribute(const std::string& text);
// Trailing newlines and blanks of a text attribute ("Brantel\n") removed.
std::string TrimAttribute(const std::string& text);

// The attributes of one hidraw node's USB device and interface, as read from sysfs.
struct UsbHidAttributes {
  std::string id_vendor, id_product;  // idVendor, idProduct (hex)
  std::string manufacturer, serial;
  std::string num_interfaces;         // bNumInterfaces of the USB device
  std::string interface_number;       // bInterfaceNumber of the USB interface (hex)
  std::string port_path;              // the USB device's name in sysfs: "1-3.2" (bus 1, ports 3 then 2)
};

struct UsbHidIdentity {
  uint16_t vid = 0, pid = 0;
  std::string manufacturer;
  std::string path;         // DevicePath.h form
  std::string instance_id;  // serial string, or the port path when the device has none
  std::string usb_device;   // the port path: unique among the USB devices present
};

// nullopt when the ids are missing or malformed (not a USB HID device we can name).
std::optional<UsbHidIdentity> IdentifyUsbHid(const UsbHidAttributes& a);

// "Port_#NNNN.Hub_#NNNN": the port is the last number of the USB device's devpath
// ("3.2" → 2), the hub is the devnum of the hub it hangs on. nullopt when either is missing.
std::optional<std::string> UsbLocationText(const std::string& devpath, const std::string& hubDevnum);

// The instance id of a USB device in the form the location lookup takes its tail from:
// "USB\VID_1A2B&PID_0101\" + the instance_id of IdentifyUsbHid.
std::string UsbInstanceId(uint16_t vid, uint16_t pid, const std::string& instanceTail);

// What the report descriptor says about the sizes of reports.
struct ReportLayout {
  bool uses_report_ids = false;
  uint32_t max_input_bytes = 0;   // largest input report, without its report id byte
  uint32_t max_output_bytes = 0;  // largest output report, without its report id byte
  bool valid = false;             // false: malformed descriptor (an item runs past the end)
};
ReportLayout ParseReportDescriptor(const uint8_t* data, size_t size);

// The read buffer a caller needs: the largest input report plus the report id byte, which
// is there whether or not the device uses report ids (ReadData puts a 0 in front then).
uint32_t ReadBufferLength(const ReportLayout& layout);

// What a failed read's errno means for the reader: the device is gone (unplugged, or the
// node hung up) or the failure may pass.
HidReadStatus ReadErrnoStatus(int error);

}  // namespace vorn::linuxhid
#pragma GCC visibility pop
