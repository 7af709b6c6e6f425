// What reaches the input records from outside a cycle: the joystick states the HID layer
// delivers and the rotation of paired axes before every cycle; and the check of the vJoy
// device paths the HID layer reports.
#pragma once
#include <string>

#include "DirectInputTypes.h"
#include "RuntimeTables.h"

namespace vorn {

// Feeds one delivered state into every input record whose descriptor names devicePath.
// It visits only the records of that path, through the tables' path index, which it makes
// again first when any input or descriptor table has grown since. That is enough: records
// and descriptors are only ever added (until the tables are emptied), and a descriptor never
// changes, its key naming its path and index.
void FeedInputState(RuntimeTables& tables, const std::string& devicePath, const DIJOYSTATE2& state);

// The rotation pre-pass: rotates the values of every pair of a rotation group and raises
// the change counts of both members, so that they are curved in every cycle.
void RotateAxes(RotationGroupTable& groups);

// Whether a vJoy device path carries a well-formed 4-character piece between its last
// "&" and its last "#".
bool VirtualDevicePathParses(const std::string& path);

}  // namespace vorn
