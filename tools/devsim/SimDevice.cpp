#include "SimDevice.h"

#include <cstdio>
#include <stdexcept>

#include "CommandFields.h"
#include "DevicePath.h"

namespace vorn::devsim {
namespace {

// Ids may be written as numbers or as "0x1A2B".
uint32_t ReadNumber(const nlohmann::json& desc, const char* key, uint32_t fallback) {
  if (!desc.contains(key)) return fallback;
  const auto& v = desc[key];
  if (v.is_number_unsigned() || v.is_number_integer()) return v.get<uint32_t>();
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    try {
      return static_cast<uint32_t>(std::stoul(s, nullptr, 0));
    } catch (...) {
    }
  }
  throw std::runtime_error(std::string("bad number for \"") + key + "\"");
}

}  // namespace

SimDevice ParseDevice(const nlohmann::json& desc) {
  if (!desc.is_object()) throw std::runtime_error("a device must be an object");
  SimDevice d;
  d.name = TextField(desc, "name");
  if (d.name.empty()) throw std::runtime_error("a device needs a \"name\"");
  d.manufacturer = TextField(desc, "manufacturer", "Brantel");
  d.vid = static_cast<uint16_t>(ReadNumber(desc, "vid", 0x1A2B));
  d.pid = static_cast<uint16_t>(ReadNumber(desc, "pid", 0x0001));
  d.interface_number = IntField(desc, "interface", 0);
  d.instance = TextField(desc, "instance", "7&" + d.name + "&0&0000");
  d.usb_instance = TextField(desc, "usb_instance", "5&" + d.name + "&0&1");
  d.location = TextField(desc, "location");
  d.product = TextField(desc, "product", d.name);
  d.read_length = ReadNumber(desc, "read_length", 64);
  d.hid = BoolField(desc, "hid", true);
  d.notify_upper_case = BoolField(desc, "notify_upper_case", false);
  // A few are enough to show duplicates; many more would hold the world up at each plug.
  d.notifications = static_cast<int>(IntegerField(desc, "notifications", 1, INT32_MIN, 100));
  d.plugged = BoolField(desc, "plugged", true);
  d.extra = desc;
  d.path = MakeHidInterfacePath(d.vid, d.pid, d.interface_number, d.instance);
  char head[40];
  std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", d.vid, d.pid);
  d.usb_instance_id = head + d.usb_instance;
  return d;
}

std::string ToHex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

Report FromHex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits.push_back(c);
  if (digits.size() % 2) throw std::runtime_error("odd number of hex digits");
  Report out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
    if (hi < 0 || lo < 0) throw std::runtime_error("not a hex digit");
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace vorn::devsim
