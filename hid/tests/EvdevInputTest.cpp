// The joystick reader through the Linux backends: game controllers on event nodes of the
// testbed, beside the simulator's devices on hidraw nodes.
#include <gtest/gtest.h>

#include "Controllers.h"
#include "HidrawNode.h"
#include "SimFixture.h"

namespace vorn::testing {
namespace {

using testbed::AxisRange;
using testbed::Event;


class EvdevInputTest : public SimTest {
 protected:
  void SetUp() override {
    if (!LinuxBackend()) GTEST_SKIP() << "runs through the Linux backends (hid_tests_linux, under umockdev-wrapper)";
  }
  void TearDown() override {
    hid().CloseDevices();  // no reader left on the nodes
    pads_.reset();
    SimTest::TearDown();
  }
  // "/devices/..." of the HID device whose hidraw node has the path.
  std::string HidDeviceOf(const std::string& path) {
    udev::Context u = udev::NewContext();
    for (const auto& node : linuxhid::ListHidrawNodes(u.get())) {
      if (node.identity.path != path) continue;
      std::string hid = node.syspath.substr(node.syspath.find("/devices/"));
      return hid.substr(0, hid.rfind("/hidraw/"));
    }
    return {};
  }

  std::unique_ptr<testbed::Controllers> pads_;
};

TEST_F(EvdevInputTest, ControllersShareTheirDevicesRecordAndFollowPlugAndUnplug) {
  StartSim({{"devices", {MakerDevice("stick", 0x101)}}});
  pads_ = std::make_unique<testbed::Controllers>(*testbed_);
  const std::string stick = PathOf("stick");
  testbed::ControllerProfile grip;
  grip.parent = HidDeviceOf(stick);
  ASSERT_FALSE(grip.parent.empty());
  grip.id = {BUS_USB, 0x1A2B, 0x0101, 1};
  grip.axes = {{ABS_X, AxisRange(-512, 511)}, {ABS_Y, AxisRange(-512, 511)}, {ABS_HAT0X, AxisRange(-1, 1)}, {ABS_HAT0Y, AxisRange(-1, 1)}};
  grip.keys = {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP};
  auto gripNode = pads_->Plug(grip);

  ASSERT_EQ(hid().OpenDevices(), 0);
  std::mutex lock;
  std::map<std::string, DIJOYSTATE2> latest;
  hid().CB_InputData([&](const std::string& path, const DIJOYSTATE2& s) {
    std::lock_guard<std::mutex> g(lock);
    latest[path] = s;
  });
  auto stateOf = [&](const std::string& path, DIJOYSTATE2& s) {
    std::lock_guard<std::mutex> g(lock);
    auto it = latest.find(path);
    if (it == latest.end()) return false;
    s = it->second;
    return true;
  };
  EventLog log;
  log.Attach(&hid());
  {
    // One record: the device's HID side and its controller.
    HwDeviceMap devices = log.Since(0)[0].devices;
    ASSERT_EQ(devices.size(), 1u);
    const HwDeviceInfo& d = devices.at(stick);
    EXPECT_NE(d.handle, 0);
    EXPECT_TRUE(d.input_device);
    EXPECT_EQ(d.product_name, "Brantel Vorn");
    EXPECT_EQ(d.axis_number, 2u);
    EXPECT_EQ(d.button_number, 4u);
    EXPECT_EQ(d.cap_number, 1u);
    EXPECT_EQ(d.str_guid_instance.size(), 36u);
  }
  ASSERT_TRUE(pads_->Send(gripNode.devnode, {Event(EV_ABS, ABS_X, 511), Event(EV_KEY, BTN_THUMB, 1)}));
  DIJOYSTATE2 s{};
  EXPECT_TRUE(WaitFor([&] { return stateOf(stick, s) && s.lX == 65535 && s.rgbButtons[1] == 0x80; }));

  // Another maker's controller plugged while open gets a record of its own, and states.
  size_t mark = log.Size();
  testbed::ControllerProfile pedals;
  pedals.name = "Rudder Pedals";
  pedals.id = {BUS_USB, 0x0F0E, 0x0007, 1};
  pedals.axes = {{ABS_RUDDER, AxisRange(0, 1023)}, {ABS_THROTTLE, AxisRange(0, 1023)}};
  auto pedalsNode = pads_->Plug(pedals);
  std::string pedalsPath;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& e : log.Since(mark))
      if (e.kind == 'd' && e.devices.size() == 2)
        for (auto& [path, d] : e.devices)
          if (path != stick) pedalsPath = path;
    return !pedalsPath.empty();
  }));
  HwDeviceMap devices = log.Since(mark).back().devices;
  EXPECT_EQ(devices.at(pedalsPath).handle, 0);
  EXPECT_EQ(devices.at(pedalsPath).vid, 0x0F0Eu);
  EXPECT_EQ(devices.at(pedalsPath).pid, 7u);
  EXPECT_EQ(devices.at(pedalsPath).product_name, "Rudder Pedals");
  EXPECT_EQ(log.Kinds(mark).find('p'), std::string::npos) << "no part change for a controller";
  ASSERT_TRUE(pads_->Send(pedalsNode.devnode, {Event(EV_ABS, ABS_RUDDER, 1023)}));
  EXPECT_TRUE(WaitFor([&] { return stateOf(pedalsPath, s) && s.rglSlider[1] == 65535; }));

  // Unplugged, its record goes; the stick's stays with its controller.
  mark = log.Size();
  pads_->Unplug(pedalsNode);
  ASSERT_TRUE(WaitFor([&] {
    for (auto& e : log.Since(mark))
      if (e.kind == 'd' && !e.devices.count(pedalsPath)) return true;
    return false;
  }));
  devices = log.Since(mark).back().devices;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices.at(stick).input_device);
  ASSERT_TRUE(pads_->Send(gripNode.devnode, {Event(EV_ABS, ABS_X, -512)}));
  EXPECT_TRUE(WaitFor([&] { return stateOf(stick, s) && s.lX == 0; }));
}

}  // namespace
}  // namespace vorn::testing
