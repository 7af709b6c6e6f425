// The testbed sends a plug's uevent to every monitor of the process by connecting to its
// socket and then sending; a monitor made or closed in between would make the send fail,
// which umockdev takes as fatal. The test binaries' bind() and close() of uevent sockets wait
// for a send in progress (UeventSockets.cpp), so monitors may come and go during plugs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Testbed.h"
#include "Udev.h"

namespace vorn::linuxhid {
namespace {

TEST(TestbedUeventTest, MonitorsMadeAndClosedWhileDevicesArePluggedLeaveTheSendsWhole) {
  if (!testbed::Available()) GTEST_SKIP() << "needs umockdev-wrapper (the test runs under it from CTest)";
  testbed::Testbed bed;
  std::atomic<bool> done{false};
  std::thread monitors([&] {
    udev::Context context = udev::NewContext();
    while (!done) {
      udev::Monitor monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
      udev_monitor_enable_receiving(monitor.get());
    }
  });
  for (int i = 0; i < 200; ++i) {
    testbed::UsbHidProfile profile;
    profile.pid = static_cast<uint16_t>(0x100 + i % 50);
    bed.Unplug(bed.Plug(profile));
  }
  done = true;
  monitors.join();
}

}  // namespace
}  // namespace vorn::linuxhid
