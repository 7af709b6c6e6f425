#include "DevicePath.h"

#include <cstdio>

#include "CodePage.h"

namespace vorn {

std::string MakeHidInterfacePath(uint16_t vid, uint16_t pid, int interfaceNumber, const std::string& instance) {
  char head[64];
  if (interfaceNumber >= 0)
    std::snprintf(head, sizeof head, "\\\\?\\hid#vid_%04x&pid_%04x&mi_%02x#", vid, pid, interfaceNumber & 0xFF);
  else
    std::snprintf(head, sizeof head, "\\\\?\\hid#vid_%04x&pid_%04x#", vid, pid);
  return AsciiLower(head + instance + "#{4d1e55b2-f16f-11cf-88cb-001111000030}");
}

std::string HidCollectionPath(const std::string& path, unsigned collection) {
  static const std::string kHead = "\\\\?\\hid#";
  size_t ids = path.compare(0, kHead.size(), kHead) == 0 ? path.find('#', kHead.size()) : std::string::npos;
  if (ids == std::string::npos) return path;
  char col[16];
  std::snprintf(col, sizeof col, "&col%02x", collection & 0xFF);
  return path.substr(0, ids) + col + path.substr(ids);
}

std::string UsbPortInstance(const std::string& portPath, int interfaceNumber) {
  std::string bus = portPath, ports;
  size_t dash = portPath.find('-');
  if (dash != std::string::npos) {
    bus = portPath.substr(0, dash);
    ports = portPath.substr(dash + 1);
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "&0&%04x", interfaceNumber < 0 ? 0 : interfaceNumber & 0xFFFF);
  return AsciiLower(bus + "&" + ports + tail);
}

std::string NonUsbInstance(uint16_t busType, const std::string& key) {
  uint32_t hash = 2166136261u;  // FNV-1a: the same in every process and build
  for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
  char text[32];
  std::snprintf(text, sizeof text, "%x&%08x&0&0000", busType, hash);
  return text;
}

}  // namespace vorn
