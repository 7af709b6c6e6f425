// What reaches the input records from outside a cycle: the joystick states the HID layer
// delivers and the rotation of paired axes before every cycle; and the check of the vJoy
// device paths the HID layer reports.
#pragma once
#include <string>

#include "DirectInputTypes.h"
#include "RuntimeTables.h"

namespace vorn {

// Feeds one delivered state into every input record whose descriptor names devicePath.
void FeedInputState(RuntimeTables& tables, const std::string& devicePath, const DIJOYSTATE2& state);

// The rotation pre-pass: rotates the values of every pair of a rotation group and raises
// the change counts of both members, so that they are curved in every cycle.
void RotateAxes(RotationGroupTable& groups);

// Whether a vJoy device path carries a well-formed 4-character piece between its last
// "&" and its last "#".
bool VirtualDevicePathParses(const std::string& path);

}  // namespace vorn
