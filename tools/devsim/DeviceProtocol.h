// The devices' side of the HID command protocol and of the game-controller state, as the
// simulator plays it. Called by the simulator with its lock held.
#pragma once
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
// A first request of a connection that the simulator core does not know; false: unknown.
bool HandleDeviceRequest(Simulator& sim, int fd, const nlohmann::json& request);
// A control command that the simulator core does not know; false: unknown.
bool HandleDeviceCommand(Simulator& sim, const nlohmann::json& command, nlohmann::json& answer);

}  // namespace vorn::devsim
