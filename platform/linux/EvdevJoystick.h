// The event node of a game controller as udev describes it, shared by the joystick reader
// and the notifier, so that both name a controller by the same path: the path of the HID
// device it sits on, as the hidraw access gives it (HidrawNode.h), so that a Vorn device's
// controller and its HID record share one key.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Udev.h"

#pragma GCC visibility push(default)  // used by the tests too
namespace vorn::linuxhid {

struct JoystickNode {
  std::string syspath;  // of the event node
  std::string devnode;  // "/dev/input/event5"
  std::string path;     // DevicePath.h form
  uint16_t bus = 0, vid = 0, pid = 0;  // the input device's ids
  std::string name;                    // the input device's name
};

// nullopt for an input device that is not a joystick's event node (ID_INPUT_JOYSTICK=1,
// "event*" with a device node). A controller on USB is named by its USB HID interface;
// one that is not (Bluetooth, uhid, uinput) by its ids and a stable instance.
std::optional<JoystickNode> ReadJoystickNode(udev_device* event);
// Every joystick event node, in the order of their sysfs paths.
std::vector<JoystickNode> ListJoystickNodes(struct udev* u);

}  // namespace vorn::linuxhid
#pragma GCC visibility pop
