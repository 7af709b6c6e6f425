// Game controllers of a testbed (Testbed.h): an input device with its event node
//   <parent>/input/inputN/eventK          (parent: a HID device of Testbed::Plug)
//   /devices/virtual/input/inputN/eventK  (no parent: a controller not on USB, a uinput device)
// (with /sys/class/input/eventK and its device link to inputN, as the kernel makes them)
// whose node /dev/input/eventK is a pseudo-terminal. An ioctl handler answers what an evdev
// reader (libevdev) asks at set-up and while it resynchronises (version, ids, name, phys,
// uniq, properties, event bits, key/LED/switch state, absinfo) from the controller's state
// as it is now; the device side writes whole frames of input_event records, one frame at a
// time, each when the reader has read the one before.
//
// Works in a process started under umockdev-wrapper; programs started from it see the same
// controllers (the handler answers their ioctls too).
#pragma once
#include <linux/input.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Testbed.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace vorn::testbed {

struct ControllerProfile {
  std::string name = "Brantel Vorn";  // EVIOCGNAME
  input_id id{BUS_USB, 0x1A2B, 0x0001, 0x0111};
  std::string phys, uniq;  // "": the ioctl answers ENOENT, as the kernel does
  // The ABS codes it has, with their ranges; each value is where the axis starts.
  std::map<uint16_t, input_absinfo> axes;
  std::vector<uint16_t> keys;  // key codes it has
  // "/devices/..." of the HID device the input device hangs on (UsbHidNodes::hid_syspath);
  // "" puts it under /devices/virtual/input.
  std::string parent;
  bool joystick = true;  // ID_INPUT_JOYSTICK=1 among the event node's udev properties
};

struct ControllerNodes {
  std::string input_syspath, event_syspath;  // "/devices/..."
  std::string devnode;                       // "/dev/input/eventK"
};

class Controllers {
 public:
  explicit Controllers(Testbed& bed);
  ~Controllers();  // detaches the handlers; call before the testbed goes
  Controllers(const Controllers&) = delete;
  Controllers& operator=(const Controllers&) = delete;

  // Adds the input device and its event node with their "add" uevents; throws
  // std::runtime_error.
  ControllerNodes Plug(const ControllerProfile& profile);
  // Sends the "remove" uevents (node first) and takes the controller out; a reader then
  // sees its node hang up: poll gives POLLHUP and read the end of the file (a real node's
  // read fails with ENODEV instead, libevdev passes both on as -EAGAIN and -ENODEV).
  void Unplug(const ControllerNodes& nodes);

  // Applies the events (EV_KEY, EV_ABS) to the controller's state and writes them followed
  // by a SYN_REPORT as one frame, waiting up to waitMs for the reader to have read what was
  // written before; false when there is no such node or the reader did not read in time.
  bool Send(const std::string& devnode, const std::vector<input_event>& events, int waitMs = 2000);
  // As the kernel does when a reader fell behind: the events change the state but are
  // lost, and the reader gets a SYN_DROPPED instead (it then asks the state again).
  bool Drop(const std::string& devnode, const std::vector<input_event>& events, int waitMs = 2000);

 private:
  struct Node;
  Testbed& bed_;
  // Guards what follows and each node's state: nodes are plugged, fed and asked from
  // several threads (the handlers', the simulator's bridge, the uinput server's).
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<Node>> nodes_;  // by devnode
  int next_input_ = 0, next_event_ = 0;
};

// An input_event of type, code and value (time left zero).
input_event Event(uint16_t type, uint16_t code, int32_t value);
// An axis of minimum..maximum, at value.
input_absinfo AxisRange(int32_t minimum, int32_t maximum, int32_t value = 0);

}  // namespace vorn::testbed
