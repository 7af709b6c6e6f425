// One SendThread cycle: runs the due tasks, sends the changed output records to vJoy (one
// update per virtual device and cycle) and to the device LEDs, and finishes pulses.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "RuntimeTables.h"

namespace vorn {

// Where the sender's values go: VornVirtualDevice::UpdateDevice and VornHID::SetLedState.
// Their results are not used.
struct OutputSinks {
  std::function<void(int index, std::unordered_map<int, unsigned> axes, std::unordered_map<int, bool> buttons,
                     std::unordered_map<int, int> povs)>
      update_device;
  std::function<void(const std::string& devicePath, uint8_t led, uint8_t brightness)> set_led;
};

// Called with the engine lock held. Always 0.
int SendOutputs(RuntimeTables& tables, const OutputSinks& sinks);

}  // namespace vorn
