#include "DeviceProtocol.h"

#include "Simulator.h"

namespace vorn::devsim {

void InitDeviceModel(Simulator&, SimDevice&) {}
void OnDevicePlugged(Simulator&, SimDevice&) {}
void HandleFrame(Simulator&, SimDevice&, const Report&) {}
bool HandleDeviceRequest(Simulator&, int, const nlohmann::json&) { return false; }
bool HandleDeviceCommand(Simulator&, const nlohmann::json&, nlohmann::json&) { return false; }

}  // namespace vorn::devsim
