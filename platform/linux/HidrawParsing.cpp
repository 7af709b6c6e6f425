/*
 * Pure parsing for the hidraw layer: sysfs attribute text into numbers and a UsbHidIdentity with
 * its interface path and instance id, USB port and hub text, and a walk over a HID report
 * descriptor that sizes the largest input and output report. None of it touches a device; callers
 * pass text or descriptor bytes, so tests can feed it directly.
 */
#include "HidrawParsing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

#include "DevicePath.h"

namespace vorn::linuxhid {
namespace {

constexpr uint64_t kMaxReportBytes = 16384;  // the kernel's largest HID report buffer

// Only trailing whitespace is trimmed and leading spaces skipped; anything else, such as a "0x"
// prefix or a sign, fails. "045e\n" in base 16 gives 0x045e.
std::optional<uint32_t> ParseNumber(const std::string& text, int base) {
  std::string t = TrimAttribute(text);
  size_t start = t.find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  uint64_t value = 0;
  size_t digits = 0;
  for (size_t i = start; i < t.size(); ++i, ++digits) {
    char c = t[i];
    int d = c >= '0' && c <= '9' ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after each digit, so value, at most 16 times UINT32_MAX plus 15, never overflows 64
    // bits.
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string TrimAttribute(const std::string& text) {
  size_t end = text.find_last_not_of(" \n\r\t");
  // All-whitespace text becomes empty.
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::optional<uint32_t> ParseHexAttribute(const std::string& text) { return ParseNumber(text, 16); }
std::optional<uint32_t> ParseDecimalAttribute(const std::string& text) { return ParseNumber(text, 10); }

std::optional<UsbHidIdentity> IdentifyUsbHid(const UsbHidAttributes& a) {
  auto vid = ParseHexAttribute(a.id_vendor), pid = ParseHexAttribute(a.id_product);
  // The port path is required because the path and instance id fall back on it.
  if (!vid || !pid || *vid > 0xFFFF || *pid > 0xFFFF || a.port_path.empty()) return std::nullopt;
  UsbHidIdentity id;
  id.vid = static_cast<uint16_t>(*vid);
  id.pid = static_cast<uint16_t>(*pid);
  id.manufacturer = TrimAttribute(a.manufacturer);
  auto interfaces = ParseDecimalAttribute(a.num_interfaces);
  auto number = ParseHexAttribute(a.interface_number);
  // An unreadable or out-of-range interface number becomes 0.
  int interfaceNumber = number && *number <= 0xFF ? static_cast<int>(*number) : 0;
  // Windows names the interface only in the path of a composite device.
  bool composite = interfaces && *interfaces > 1;
  id.path = MakeHidInterfacePath(id.vid, id.pid, composite ? interfaceNumber : -1,
                                 UsbPortInstance(a.port_path, interfaceNumber));
  std::string serial = TrimAttribute(a.serial);
  // A backslash would cut the instance id short where its tail is taken.
  for (char& c : serial)
    if (c == '\\') c = '_';
  // Without a serial the port path names the instance.
  id.instance_id = serial.empty() ? a.port_path : serial;
  id.usb_device = a.port_path;
  return id;
}

std::optional<std::string> UsbLocationText(const std::string& devpath, const std::string& hubDevnum) {
  std::string path = TrimAttribute(devpath);
  // The port is the number after the last '.', or the whole path when there is none: devpath "1.4"
  // and hub "3" give "Port_#0004.Hub_#0003".
  size_t dot = path.find_last_of('.');
  auto port = ParseDecimalAttribute(dot == std::string::npos ? path : path.substr(dot + 1));
  auto hub = ParseDecimalAttribute(hubDevnum);
  // Values over 9999 are rejected so each field stays four digits.
  if (!port || !hub || *port > 9999 || *hub > 9999) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "Port_#%04u.Hub_#%04u", *port, *hub);
  return std::string(text);
}

std::string UsbInstanceId(uint16_t vid, uint16_t pid, const std::string& instanceTail) {
  char head[32];
  std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", vid, pid);
  return head + instanceTail;
}

ReportLayout ParseReportDescriptor(const uint8_t* data, size_t size) {
  struct Globals {
    uint32_t report_size = 0, report_count = 0, report_id = 0;
  };
  Globals g;
  // Sizes beyond any report the kernel passes on saturate instead of wrapping.
  auto Add = [](uint64_t& bits, const Globals& item) {
    // Each Input or Output item adds size times count bits to its report id's total.
    bits = std::min<uint64_t>(bits + uint64_t{item.report_size} * item.report_count, kMaxReportBytes * 8);
  };
  std::vector<Globals> stack;  // Push and Pop
  std::map<uint32_t, uint64_t> inputBits, outputBits;
  ReportLayout layout;
  size_t i = 0;
  while (i < size) {
    uint8_t prefix = data[i++];
    if (prefix == 0xFE) {  // long item: size, tag, data; carries nothing we need
      // A truncated item ends the walk early, returning the layout with valid still false.
      if (i + 2 > size) return layout;
      size_t length = data[i];
      i += 2 + length;
      if (i > size) return layout;
      continue;
    }
    size_t length = prefix & 3;
    // A short item's size code 3 means four data bytes.
    if (length == 3) length = 4;
    if (i + length > size) return layout;
    uint32_t value = 0;
    // Item data is little-endian.
    for (size_t b = 0; b < length; ++b) value |= static_cast<uint32_t>(data[i + b]) << (8 * b);
    i += length;
    // Masking the two size bits leaves type and tag.
    switch (prefix & 0xFC) {
      case 0x74: g.report_size = value; break;  // Report Size
      case 0x94: g.report_count = value; break; // Report Count
      case 0x84:                                // Report ID
        g.report_id = value;
        layout.uses_report_ids = true;
        break;
      case 0xA4: stack.push_back(g); break;     // Push
      case 0xB4:                                // Pop
        // A Pop with nothing pushed is ignored.
        if (!stack.empty()) {
          g = stack.back();
          stack.pop_back();
        }
        break;
      // Without a Report ID item every field counts toward id 0.
      case 0x80: Add(inputBits[g.report_id], g); break;   // Input
      case 0x90: Add(outputBits[g.report_id], g); break;  // Output
      default: break;
    }
  }
  auto largest = [](const std::map<uint32_t, uint64_t>& bits) {
    uint64_t most = 0;
    // Each id's bits round up to bytes; 8-bit fields times a count of 7 give 56 bits, 7 bytes.
    for (const auto& [id, n] : bits) most = std::max(most, (n + 7) / 8);
    return static_cast<uint32_t>(most);
  };
  layout.max_input_bytes = largest(inputBits);
  layout.max_output_bytes = largest(outputBits);
  layout.valid = true;
  return layout;
}

// One extra byte for the report id that ReadData puts in byte 0.
uint32_t ReadBufferLength(const ReportLayout& layout) { return layout.max_input_bytes + 1; }

HidReadStatus ReadErrnoStatus(int error) {
  switch (error) {
    // Errors that mean the device went away map to Gone; every other errno is Failed.
    case ENODEV:  // unplugged
    case EIO:     // the node hung up
    case EBADF:
    case ENXIO:
      return HidReadStatus::Gone;
    default:
      return HidReadStatus::Failed;
  }
}

}  // namespace vorn::linuxhid
