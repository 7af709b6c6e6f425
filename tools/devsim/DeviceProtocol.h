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
//
// Update mode: command 64 (to the device) puts every part in mode 1 and the device comes back
// as if replugged; a part already in mode 1 ignores it. In mode 1 a part answers 32 (ready),
// 33 (takes the block into its image and echoes the offset), 34 and 35 (echo), 37 (offset of
// the last block taken, 0xFFFFFE before the first); after 36 the next restart (4) brings it
// back to mode 0. Faults ({"cmd":"fault","command":C,"kind":K,"value":V,"count":N,"skip":S})
// beside the general ones: "busy" (answer 32 busy, then ready after V ms, default 100),
// "back" (the 24-bit value at 7 one block lower), "drop" (the part never sees the frame),
// "restart" (the part answers as to the restart command, so the host drops it).
// {"cmd":"update_image","device":D,"part":T} gives the image received and what 34 and 35
// carried.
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
