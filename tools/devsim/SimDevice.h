// One simulated device as the scenario describes it, with its state while served.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn::devsim {

struct Connection;
struct DeviceModel;  // parts and controller, kept by DeviceProtocol.cpp

using Report = std::vector<uint8_t>;

struct SimDevice {
  // From the scenario.
  std::string name;
  std::string manufacturer;
  uint16_t vid = 0;
  uint16_t pid = 0;
  int interface_number = 0;  // -1: single-interface device, no "&mi_NN" in the path
  std::string instance;      // HID instance part of the path
  std::string usb_instance;  // last component of the USB device's instance id
  std::string location;      // USB location information
  std::string product;
  uint32_t read_length = 64;
  bool hid = true;                // reachable through the HID access layer
  bool notify_upper_case = false; // notifications carry the path in upper case
  int notifications = 1;          // arrival notifications sent per plug
  nlohmann::json extra;           // the scenario object, for the protocol and controller models

  // Derived.
  std::string path;             // DevicePath.h format
  std::string usb_instance_id;  // USB\VID_xxxx&PID_xxxx\<usb_instance>

  // While served (guarded by the simulator's lock).
  bool plugged = true;
  int fail_opens = 0;  // opens still to refuse; negative: refuse every open
  int fail_controller_opens = 0;  // the same for opens of its controller
  uint64_t opens = 0;
  uint64_t closes = 0;
  std::set<std::shared_ptr<Connection>> handles;
  std::deque<Report> frames;  // every report written to the device, oldest first
  std::shared_ptr<DeviceModel> model;
  std::set<std::shared_ptr<Connection>> joysticks;  // open controller connections
};

// Reads one device of a scenario; throws std::runtime_error with a readable message.
SimDevice ParseDevice(const nlohmann::json& desc);

std::string ToHex(const uint8_t* data, size_t size);
Report FromHex(const std::string& hex);  // throws std::runtime_error on bad input

}  // namespace vorn::devsim
