// vornhid-probe: opens the devices through VornHID and prints every event as one JSON line.
//   --seconds N   how long to listen (default 2), then close and exit 0
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "Clock.h"
#include "CodePage.h"
#include "VornHID.h"

namespace {

std::mutex printLock;

std::string Text(const std::string& ansi) {
  bool ok = false;
  std::string utf8 = vorn::AnsiToUtf8(ansi, &ok);
  return ok ? utf8 : ansi;  // not convertible (a serial still holding 0xFF): printed as replaced bytes
}

nlohmann::json DeviceJson(const HwDeviceInfo& d) {
  nlohmann::json respond = nlohmann::json::array();
  for (uint8_t r : d.axis_calibration_respond) respond.push_back(r);
  return {{"handle", d.handle},
          {"path", Text(d.path)},
          {"instance_id", Text(d.instance_id)},
          {"online_time", d.online_time},
          {"str_guid_instance", d.str_guid_instance},
          {"port_and_hub", Text(d.port_and_hub)},
          {"vid", d.vid},
          {"pid", d.pid},
          {"product_name", Text(d.product_name)},
          {"vendor_name", Text(d.vendor_name)},
          {"axis_number", d.axis_number},
          {"button_number", d.button_number},
          {"cap_number", d.cap_number},
          {"hide_status", d.hide_status},
          {"axis_calibration_status", d.axis_calibration_status},
          {"axis_calibration_rightful", d.axis_calibration_rightful},
          {"axis_calibration_respond", respond}};
}

nlohmann::json PartJson(const HwPartInfo& p) {
  return {{"type", p.type},
          {"serial_number", Text(p.serial_number)},
          {"device_mode", p.device_mode},
          {"firmware_complete", p.firmware_complete},
          {"hardware_type", p.hardware_type},
          {"hardware_version", p.hardware_version},
          {"firmware_type", p.firmware_type},
          {"firmware_version", p.firmware_version},
          {"use_count", p.use_count},
          {"alive_count", p.alive_count}};
}

void Print(const nlohmann::json& line) {
  std::lock_guard<std::mutex> guard(printLock);
  std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr, "usage: vornhid-probe [--seconds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
    else return Usage();
  }
  VornHID* hid = NewVornHID();
  if (hid->OpenDevices() != 0) {
    Print({{"event", "error"}, {"text", Text(hid->GetLastError())}});
    return 1;
  }
  hid->CB_DeviceChange([](const HwDeviceMap& devices) {
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [path, d] : devices) map[Text(path)] = DeviceJson(d);
    Print({{"event", "devices"}, {"map", map}});
  });
  hid->CB_PartChange([](const HwPartMap& parts) {
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [path, ps] : parts) {
      nlohmann::json partsJson = nlohmann::json::object();
      for (const auto& [type, p] : ps) partsJson[std::to_string(type)] = PartJson(p);
      map[Text(path)] = partsJson;
    }
    Print({{"event", "parts"}, {"map", map}});
  });
  vorn::SleepMs(static_cast<uint32_t>(seconds * 1000));
  hid->CloseDevices();
  return 0;
}
