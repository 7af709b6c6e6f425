// The HID devices of a simulator presented as testbed devices (Testbed.h) and played by the
// simulator's protocol engine: what a program writes to a device's hidraw node reaches the
// simulator as whole command reports, what the simulator sends comes out of the node one
// report at a time. Plugs and unplugs of the simulator (scenario, ctl, a firmware update's
// restart) become testbed devices added and removed with their uevents.
//
// A scenario device becomes a USB device whose serial string is its "usb_instance", on the
// port and hub of its "location" ("Port_#0002.Hub_#0001"; without one, the first free port
// of hub 1), composite (two interfaces, so "mi_NN" in its path) unless its "interface" is -1,
// with input reports of "read_length" bytes. Devices that are not "hid" are left out.
//
// Given Controllers, a device's game controller becomes an input device with its event node
// too (Controllers.h), following the state the simulator pushes: under the device's HID
// device, as the kernel's HID input driver puts it, or for a device that is not "hid" a
// controller of its own under /devices/virtual/input (as a program's uinput device is).
#pragma once
#include <linux/input.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Controllers.h"
#include "DirectInputTypes.h"
#include "Simulator.h"
#include "Testbed.h"

namespace vorn::testbed {

// Which evdev codes a simulator controller (its "info": axes, buttons, hats, range,
// slider_usages) has for its state's fields, chosen so that an evdev reader maps them back
// to the same fields: axes X, Y, Z, Rx, Ry, Rz, then the sliders (as many as it has slider
// usages, or as its axes need), a slider at ABS_THROTTLE and a dial (usage 0x37) at
// ABS_RUDDER as the kernel maps generic-desktop usages; buttons numbered as the kernel
// numbers a joystick's (BTN_TRIGGER.., then BTN_TRIGGER_HAPPY..) while they fit, the
// joystick keys of a virtual joystick (UinputButtonCodes) otherwise; hats ABS_HAT0X/Y...
struct SimControllerLayout {
  std::array<int, 8> axis_codes{};  // per field lX..lRz, rglSlider[0..1]; -1 none
  std::vector<uint16_t> buttons;    // per rgbButtons index
  unsigned hats = 0;
  int32_t minimum = 0, maximum = 65535;
};
SimControllerLayout ControllerLayoutOf(const nlohmann::json& info);
// The axes (where the state puts them) and keys of the layout.
void DescribeController(const SimControllerLayout& layout, const DIJOYSTATE2& state, ControllerProfile& profile);
// The events that take a controller from one state to the next (no SYN_REPORT).
std::vector<input_event> ControllerEvents(const SimControllerLayout& layout, const DIJOYSTATE2& from,
                                          const DIJOYSTATE2& to);

class SimTestbed {
 public:
  // Mirrors the devices plugged now before it returns, then follows the simulator on a
  // thread of its own. The simulator must be serving; throws std::runtime_error. Game
  // controllers are mirrored when controllers is given; it must outlive this.
  SimTestbed(devsim::Simulator& sim, Testbed& bed, Controllers* controllers = nullptr);
  ~SimTestbed();  // stops following; the testbed keeps the devices
  SimTestbed(const SimTestbed&) = delete;
  SimTestbed& operator=(const SimTestbed&) = delete;

  // The device's interface path as the Linux backend names it ("" for a device that is
  // not plugged and has no location to foretell it by).
  std::string PathOf(const std::string& name);

  // Waits until every byte written to the nodes so far has been handed to the simulator,
  // as a write through the simulated backend is once it returns; false after timeoutMs.
  bool Flush(int timeoutMs = 2000);

 private:
  struct Mirror;
  void Run();
  void Reconcile();
  void PlugDevice(const std::string& name);
  void UnplugDevice(const std::string& name);
  bool Pump();  // moves reports both ways; true while reports wait to be read
  // Connects to the simulator's controller of the device and takes its layout and state;
  // false (with a message) when it gives none.
  bool OpenController(const std::string& name, Mirror& m);
  // Adds the controller's input device and event node, under the HID device when there is one.
  void PlugController(const std::string& name, Mirror& m);

  devsim::Simulator& sim_;
  Testbed& bed_;
  Controllers* controllers_;
  std::mutex lock_;  // guards mirrors_ against PathOf
  std::map<std::string, std::unique_ptr<Mirror>> mirrors_;  // by simulator device name
  int notify_fd_ = -1;
  int wake_fd_ = -1;
  bool stop_ = false;
  std::atomic<uint64_t> rounds_{0};  // turns of the bridge's loop
  std::thread thread_;
};

}  // namespace vorn::testbed
