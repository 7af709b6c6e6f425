// The vJoy buttons a mapping writes that its device does not have: the driver takes such a
// write and shows nothing, so mapper says so when mapping starts.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "RuntimeTables.h"

namespace vorn {

// One text (UTF-8) per button output whose button lies beyond its device's button count,
// in the order of the targets' devices and buttons; countOf(vJoy id) is the count, below 0
// when unknown (nothing is said then).
std::vector<std::string> ButtonsBeyondCount(const ButtonOutputTable& buttons, const std::function<int(unsigned)>& countOf);

}  // namespace vorn
