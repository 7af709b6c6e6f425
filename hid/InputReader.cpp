// The joystick reader: every attached game controller gets a record and an input thread.
#include "VornUSBHID.h"

namespace vorn {

int VornUSBHID::EnumInputDevices() { return 0; }

}  // namespace vorn
