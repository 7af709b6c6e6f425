// The joystick reader through the Linux backends: game controllers on event nodes of the
// testbed, beside the simulator's devices on hidraw nodes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "CodePage.h"
#include "Controllers.h"
#include "HidrawNode.h"
#include "SimFixture.h"
#include "UeventSockets.h"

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
    uevents::Reset();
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

  // Keeps each controller's latest state; registered after the open, which drops callbacks.
  void RecordStates() {
    hid().CB_InputData([this](const std::string& path, const DIJOYSTATE2& s) {
      std::lock_guard<std::mutex> g(states_lock_);
      states_[path] = s;
    });
  }
  bool StateOf(const std::string& path, DIJOYSTATE2& s) {
    std::lock_guard<std::mutex> g(states_lock_);
    auto it = states_.find(path);
    if (it == states_.end()) return false;
    s = it->second;
    return true;
  }

  std::unique_ptr<testbed::Controllers> pads_;
  std::mutex states_lock_;
  std::map<std::string, DIJOYSTATE2> states_;  // guarded by states_lock_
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
  RecordStates();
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
  EXPECT_TRUE(WaitFor([&] { return StateOf(stick, s) && s.lX == 65535 && s.rgbButtons[1] == 0x80; }));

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
  EXPECT_TRUE(WaitFor([&] { return StateOf(pedalsPath, s) && s.rglSlider[1] == 65535; }));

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
  EXPECT_TRUE(WaitFor([&] { return StateOf(stick, s) && s.lX == 0; }));
}

// The monitor breaks for good, and the controllers are unplugged and plugged again after
// its last look and before the new monitor lists what is there: its scan finds each one
// under its old path and GUID (a replug in the same port keeps them). Each is read again,
// the one that shares the Vorn device's record as well as another maker's, whether the
// input thread saw the hang-ups first or the scan did.
TEST_F(EvdevInputTest, ControllersReplugedWhileNothingWasHeardAreReadAgain) {
  // Kept in, part-less as it is, through the heartbeat's restarts (a restart would replug it
  // with the grip on it).
  StartSim({{"devices", {MakerDevice("stick", 0x101, {{"ignore_restart", true}})}}});
  pads_ = std::make_unique<testbed::Controllers>(*testbed_);
  const std::string stick = PathOf("stick");
  testbed::ControllerProfile grip;
  grip.parent = HidDeviceOf(stick);
  ASSERT_FALSE(grip.parent.empty());
  grip.id = {BUS_USB, 0x1A2B, 0x0101, 1};
  grip.axes = {{ABS_X, AxisRange(0, 1023)}};
  testbed::UsbHidProfile adapter;
  adapter.vid = 0x0F0E;
  adapter.pid = 0x0007;
  adapter.manufacturer = "Other Maker";
  testbed::ControllerProfile pedals;
  pedals.name = "Rudder Pedals";
  pedals.parent = testbed_->Plug(adapter).hid_syspath;
  pedals.id = {BUS_USB, 0x0F0E, 0x0007, 1};
  pedals.axes = {{ABS_X, AxisRange(0, 1023)}};
  auto gripNode = pads_->Plug(grip), pedalsNode = pads_->Plug(pedals);

  ASSERT_EQ(hid().OpenDevices(), 0);
  InputStall stall;
  CallbackGuard guard;
  hid().CB_InputData([&](const std::string& path, const DIJOYSTATE2& s) {
    {
      std::lock_guard<std::mutex> g(states_lock_);
      states_[path] = s;
    }
    stall.Pass();
  });
  std::string pedalsPath;
  {
    std::lock_guard<DeviceMutex> lock(hid().DeviceLock);
    for (const auto& [path, d] : hid().hw_device_map)
      if (path != stick) pedalsPath = path;
  }
  ASSERT_FALSE(pedalsPath.empty());
  // Both moved to value and read at it.
  auto readAt = [&](int32_t value) -> ::testing::AssertionResult {
    if (!pads_->Send(gripNode.devnode, {Event(EV_ABS, ABS_X, value)}) ||
        !pads_->Send(pedalsNode.devnode, {Event(EV_ABS, ABS_X, value)}))
      return ::testing::AssertionFailure() << "a frame was not read";
    DIJOYSTATE2 g{}, p{};
    const int32_t want = 65535 * value / 1023;
    if (WaitFor([&] { return StateOf(stick, g) && StateOf(pedalsPath, p) && g.lX == want && p.lX == want; }, 5000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the grip reads " << g.lX << ", the pedals " << p.lX << ", bound "
                                         << !!BoundController(hid(), stick) << !!BoundController(hid(), pedalsPath)
                                         << ", last error " << hid().GetLastError();
  };
  // The monitor breaks; the replug comes while the one made next waits to list the nodes.
  auto replugUnheard = [&] {
    uevents::HoldNewSockets();
    uevents::Break();
    if (!WaitFor([] { return uevents::NewSocketWaiting(); }, 5000)) return false;
    pads_->Unplug(gripNode);
    pads_->Unplug(pedalsNode);
    gripNode = pads_->Plug(grip);
    pedalsNode = pads_->Plug(pedals);
    return true;
  };
  ASSERT_TRUE(readAt(1023));

  {
    SCOPED_TRACE("the scan finds the hung-up bindings while the input thread is held up");
    auto oldGrip = BoundController(hid(), stick), oldPedals = BoundController(hid(), pedalsPath);
    ASSERT_TRUE(oldGrip && oldPedals);
    ASSERT_TRUE(stall.Engage());
    const bool replugged = replugUnheard();
    uevents::OpenNewSockets();
    const bool rebound = replugged && WaitFor([&] {
      auto g = BoundController(hid(), stick), p = BoundController(hid(), pedalsPath);
      return g && p && g != oldGrip && p != oldPedals;
    }, 5000);
    stall.Release();
    ASSERT_TRUE(rebound);
    ASSERT_TRUE(readAt(0));
  }
  {
    SCOPED_TRACE("the input thread lets the dead controllers go before the scan");
    const bool replugged = replugUnheard();
    // The pedals' record goes; the stick's stays with its HID side, without its grip.
    const bool dropped = replugged && WaitFor([&] {
      std::lock_guard<DeviceMutex> lock(hid().DeviceLock);
      auto s = hid().hw_device_map.find(stick);
      return !hid().hw_device_map.count(pedalsPath) && s != hid().hw_device_map.end() && !s->second.input_device;
    }, 5000);
    uevents::OpenNewSockets();
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(readAt(1023));
  }
  EXPECT_EQ(hid().running_notifiers.load(), 1);
  EXPECT_EQ(hid().running_input_threads.load(), 1);
}

TEST_F(EvdevInputTest, EachPadOfATwoPadAdapterIsAControllerOfItsOwn) {
  StartSim({{"devices", nlohmann::json::array()}});
  pads_ = std::make_unique<testbed::Controllers>(*testbed_);
  testbed::UsbHidProfile adapter;
  adapter.vid = 0x0079;
  adapter.pid = 0x0006;
  adapter.manufacturer = "DragonRise Inc.";
  testbed::ControllerProfile pad;
  pad.name = "Generic USB Joystick";
  pad.parent = testbed_->Plug(adapter).hid_syspath;
  pad.id = {BUS_USB, 0x0079, 0x0006, 1};
  pad.axes = {{ABS_X, AxisRange(0, 255, 128)}, {ABS_Y, AxisRange(0, 255, 128)}};
  pad.keys = {BTN_TRIGGER, BTN_THUMB};
  const auto one = pads_->Plug(pad), two = pads_->Plug(pad);

  ASSERT_EQ(hid().OpenDevices(), 0);
  RecordStates();
  EventLog log;
  log.Attach(&hid());
  HwDeviceMap devices = log.Since(0)[0].devices;
  ASSERT_EQ(devices.size(), 2u);
  std::vector<std::string> paths;
  for (const auto& [path, d] : devices) {
    EXPECT_TRUE(d.input_device) << path;
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());  // the first plugged is the first collection
  EXPECT_NE(paths[0].find("&col01#"), std::string::npos) << paths[0];
  EXPECT_NE(paths[1].find("&col02#"), std::string::npos) << paths[1];
  EXPECT_NE(devices.at(paths[0]).str_guid_instance, devices.at(paths[1]).str_guid_instance);

  // Each pad's moves reach its own state.
  auto state = [&](const std::string& path) {
    DIJOYSTATE2 s;
    return StateOf(path, s) ? std::optional<DIJOYSTATE2>(s) : std::optional<DIJOYSTATE2>();
  };
  ASSERT_TRUE(pads_->Send(one.devnode, {Event(EV_ABS, ABS_X, 255)}));
  ASSERT_TRUE(pads_->Send(two.devnode, {Event(EV_KEY, BTN_THUMB, 1), Event(EV_ABS, ABS_Y, 0)}));
  EXPECT_TRUE(WaitFor([&] {
    auto a = state(paths[0]), b = state(paths[1]);
    return a && b && a->lX == 65535 && b->lY == 0 && b->rgbButtons[1] == 0x80;
  }));
  auto a = state(paths[0]), b = state(paths[1]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->lY, 32896);
  EXPECT_EQ(a->rgbButtons[1], 0);
  EXPECT_EQ(b->lX, 32896);
}

TEST_F(EvdevInputTest, AControllerThatCannotBeOpenedLeavesTheOthersIn) {
  StartSim({{"devices", nlohmann::json::array()}});
  pads_ = std::make_unique<testbed::Controllers>(*testbed_);
  // First in sysfs order, a joystick whose node is not there (an unplug race, or one we may
  // not open).
  testbed_->AddFromText(
      "P: /devices/virtual/gone/input/input90\nE: SUBSYSTEM=input\nE: ID_INPUT=1\nE: ID_INPUT_JOYSTICK=1\n"
      "A: name=Gone\\n\nA: id/bustype=0006\\n\nA: id/vendor=0001\\n\nA: id/product=0002\\n\n\n"
      "P: /devices/virtual/gone/input/input90/event90\nE: SUBSYSTEM=input\nE: DEVNAME=/dev/input/event90\n"
      "E: ID_INPUT=1\nE: ID_INPUT_JOYSTICK=1\nN: input/event90\n\n");
  ASSERT_EQ(unlink((testbed_->Root() + "/dev/input/event90").c_str()), 0);
  testbed::ControllerProfile pedals;
  pedals.name = "Rudder Pedals";
  pedals.id = {BUS_USB, 0x0F0E, 0x0007, 1};
  pedals.axes = {{ABS_RUDDER, AxisRange(0, 1023)}};
  pads_->Plug(pedals);

  ASSERT_EQ(hid().OpenDevices(), 0);
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi("创建设备失败，错误码:2"));
  EventLog log;
  log.Attach(&hid());
  HwDeviceMap devices = log.Since(0)[0].devices;
  ASSERT_EQ(devices.size(), 1u) << "the controller after it is read";
  EXPECT_EQ(devices.begin()->second.product_name, "Rudder Pedals");
}

}  // namespace
}  // namespace vorn::testing
