// The devices' side of the HID command protocol and of the game-controller state, as the
// simulator plays it. Called by the simulator with its lock held.
//
// A scenario device may carry:
//   "parts": [{"type": 48641, "serial": "112233445566778899AABBCC", "serial3": "0102030A0B0C",
//              "hardware_type": 1, "hardware_version": 258, "firmware_type": 2,
//              "firmware_version": 513, "firmware_complete": true, "mode": 0,
//              "flash": {"0x160": "01020304"}, "params": {"0x10": "00000000"},
//              "read_only_params": ["0x20"], "use_count": 0}]
//   "controller": {"axes": 3, "buttons": 12, "hats": 1, "range": [0, 65535],
//                  "slider_usages": [54, 55], "guid": "..."}
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "SimDevice.h"

namespace vorn::devsim {

class Simulator;

// Builds the device's parts and controller from its scenario object.
void InitDeviceModel(Simulator& sim, SimDevice& device);
// The device was plugged in (again): its parts start afresh.
void OnDevicePlugged(Simulator& sim, SimDevice& device);
// One report written to the device by a host.
void HandleFrame(Simulator& sim, SimDevice& device, const Report& frame);
// A control command that the simulator core does not know; false: unknown.
bool HandleDeviceCommand(Simulator& sim, const nlohmann::json& command, nlohmann::json& answer);

// The game-controller side: whether the device has one, what enumeration reports of it, and
// its current state (272 bytes, axes in the controller's native range).
bool HasController(const SimDevice& device);
nlohmann::json ControllerInfo(const SimDevice& device);
std::string ControllerState(const SimDevice& device);

}  // namespace vorn::devsim
