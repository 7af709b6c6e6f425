// One SendThread cycle: runs the due tasks, sends the changed output records to vJoy (one
// update per virtual device and cycle) and to the device LEDs, and finishes pulses.
#pragma once
#include "RuntimeTables.h"
#include "VornHID.h"
#include "VornVirtualDevice.h"

namespace vorn {

// Called with the engine lock held. Always 0.
int SendOutputs(RuntimeTables& tables, VornVirtualDevice& output, VornHID& hid);

}  // namespace vorn
