// A umockdev testbed of USB HID devices in the kernel's sysfs layout
//   /sys/devices/.../usbB/B-P/B-P:1.I/0003:VVVV:PPPP.NNNN/hidraw/hidrawK
// whose hidraw nodes are pseudo-terminals: the program under test opens /dev/hidrawK, the
// device side reads and writes the other end (DeviceFd). Bytes pass raw, but report
// boundaries are not kept: the device side splits what it reads by the output report
// length and writes whole input reports, one at a time (WriteReport).
//
// Works only in a process started under umockdev-wrapper (Available()); programs started
// from it see the same testbed. Its calls may come from several threads at once (the
// simulator's bridge, the handlers of served nodes): umockdev's testbed is not safe for that,
// so every call into it goes through this class, one at a time.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace vorn::testbed {

// True when the process runs under umockdev-wrapper.
bool Available();

// Held while umockdev sends a uevent to the monitors of the process. It connects to each
// monitor's socket, then sends; a monitor closed in between refuses the datagram, which
// umockdev takes as fatal and ends the process. So the test binaries' close() of a uevent
// socket (testsupport/UeventSockets.cpp) waits for a send in progress.
std::recursive_mutex& UeventSendLock();

struct UsbHidProfile {
  uint16_t vid = 0x1A2B, pid = 0x0001;
  std::string manufacturer = "Brantel", product = "Vorn", serial;  // serial "": the device has none
  int hub = 1;   // devnum of the hub the device hangs on; it is the root hub of bus <hub>
  int port = 0;  // 0: the first free port of that hub
  int interface_number = 0;
  int num_interfaces = 1;
  std::vector<uint8_t> report_descriptor;
};

struct UsbHidNodes {
  // Device paths below /sys ("/devices/...").
  std::string usb_syspath, interface_syspath, hid_syspath, hidraw_syspath;
  std::string devnode;  // "/dev/hidrawK"
  std::string port_path;  // "B-P"
};

// The report descriptor of a Vorn device: input report 1 (inputBytes bytes), answer
// report 2 (13 bytes) in and command report 2 (13 bytes) out.
std::vector<uint8_t> VornReportDescriptor(uint32_t inputBytes = 63);
// A device without report ids: one input report of inBytes, one output report of outBytes.
std::vector<uint8_t> PlainReportDescriptor(uint32_t inBytes, uint32_t outBytes);

class Testbed {
 public:
  Testbed();  // throws std::runtime_error when not Available()
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // Adds the device's USB device, interface, HID device and hidraw node with their "add"
  // uevents; throws std::runtime_error.
  UsbHidNodes Plug(const UsbHidProfile& profile);
  // Sends the "remove" uevents (node first) and takes the device out of the testbed.
  void Unplug(const UsbHidNodes& nodes);

  // The device side of a node ("/dev/hidraw0"); -1 when there is none. Owned by the testbed.
  int DeviceFd(const std::string& devnode);
  // Keeps a program's end of a node open as well, which keeps its terminal open while no
  // program has the node open and lets Pending and TryWriteReport see into it (Plug does
  // this for its nodes); Unwatch closes it again.
  void Watch(const std::string& devnode);
  void Unwatch(const std::string& devnode);
  // Bytes the program under test has not read yet from the node (also those still on
  // their way through the terminal); -1 when unknown.
  int Pending(const std::string& devnode);
  // Writes one whole report when the node holds nothing unread, so that no read gets two
  // reports; false when something is unread (try again later) or the write fails.
  bool TryWriteReport(const std::string& devnode, const uint8_t* data, size_t size);
  // The same, waiting up to waitMs for the node to be read empty.
  bool WriteReport(const std::string& devnode, const uint8_t* data, size_t size, int waitMs = 2000);

  // Devices of any kind in umockdev's record format ("P: /devices/...", "E:", "A:", "H:",
  // "N:" lines, a blank line after each device), with their "add" uevents; throws
  // std::runtime_error.
  void AddFromText(const std::string& text);
  // Sends the "remove" uevent of one device ("/devices/...") and takes it out; children first.
  void RemoveDevice(const std::string& devpath);

  // Hangs up the terminal of a node whose device side (DeviceFd) is given, as an unplugged
  // device's node hangs up: the testbed keeps that side open, so a reader would never see
  // the device go. The terminal's number is then free for a later node.
  void HangUp(int deviceFd);

  // Lets handler answer the node's ioctls (and its reads and writes, for the signals
  // connected); throws std::runtime_error. DetachIoctl takes it off again.
  void AttachIoctl(const std::string& devnode, UMockdevIoctlBase* handler);
  void DetachIoctl(const std::string& devnode);

  std::string Root() const;  // the testbed folder (its sys/ and dev/)

 private:
  std::string RootHub(int hub);

  // Guards bed_'s calls and what follows; recursive, as one call here makes others.
  mutable std::recursive_mutex lock_;
  UMockdevTestbed* bed_ = nullptr;
  std::map<int, int> next_devnum_;        // bus → next devnum
  std::map<std::string, int> slaves_;     // devnode → our own fd of the node, for Pending
  std::vector<std::string> used_ports_;   // "B-P" in use
  int next_hid_ = 1, next_hidraw_ = 0;
};

}  // namespace vorn::testbed
