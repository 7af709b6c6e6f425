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
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Simulator.h"
#include "Testbed.h"

namespace vorn::testbed {

class SimTestbed {
 public:
  // Mirrors the devices plugged now before it returns, then follows the simulator on a
  // thread of its own. The simulator must be serving; throws std::runtime_error.
  SimTestbed(devsim::Simulator& sim, Testbed& bed);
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

  devsim::Simulator& sim_;
  Testbed& bed_;
  std::mutex lock_;  // guards mirrors_ against PathOf
  std::map<std::string, std::unique_ptr<Mirror>> mirrors_;  // by simulator device name
  int notify_fd_ = -1;
  int wake_fd_ = -1;
  bool stop_ = false;
  std::atomic<uint64_t> rounds_{0};  // turns of the bridge's loop
  std::thread thread_;
};

}  // namespace vorn::testbed
