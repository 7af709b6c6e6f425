#include <gtest/gtest.h>

#include "CodePage.h"
#include "SimFixture.h"
#include "Texts.h"
#include "TimeLimit.h"

namespace vorn::testing {
namespace {

// The heartbeat restarts a device that shows no parts after a second of its own clock, and
// these devices have none; the cases are about plugs, so the library's clock stands still.
class DiscoveryTest : public SimTest {
 protected:
  void SetUp() override { SetManualClock(1000); }

  // Whether a device change since `from` lists the device at path.
  static bool Listed(EventLog& log, size_t from, const std::string& path) {
    for (auto& e : log.Since(from))
      if (e.kind == 'd' && e.devices.count(path)) return true;
    return false;
  }
  // Plugs a device that the case has not touched and waits for a device change to list it.
  // The notification thread handles the notifications in order, each batch to its end and
  // the device change last, so this shows every notification sent before handled.
  bool PlugAndWaitUntilListed(EventLog& log, const std::string& device) {
    const size_t from = log.Size();
    Ctl({{"cmd", "plug"}, {"device", device}});
    // The testbed gives the device its port, and so its path, as it plugs it there.
    return WaitFor([&] { return Listed(log, from, PathOf(device)); });
  }
};

nlohmann::json TwoMakersAndOther() {
  nlohmann::json other = {{"name", "pedals"}, {"manufacturer", "Other Maker"}, {"vid", 0x0F0E}, {"pid", 1},
                          {"interface", -1},  {"instance", "6&1&0&0000"},     {"usb_instance", "5&x&0&9"},
                          {"location", "Port_#0009.Hub_#0001"}};
  return {{"devices", {MakerDevice("stick", 0x101), MakerDevice("throttle", 0x102), other}}};
}

TEST_F(DiscoveryTest, FactoryGivesOneObject) { EXPECT_EQ(NewVornHID(), NewVornHID()); }

TEST_F(DiscoveryTest, OpenRecordsEveryMakerDeviceWithItsIdentity) {
  StartSim(TwoMakersAndOther());
  ASSERT_EQ(hid().OpenDevices(), 0);
  EventLog log;
  log.Attach(&hid());
  auto events = log.Since(0);
  ASSERT_EQ(log.Kinds(0), "dp");  // the immediate calls of both registrations
  const HwDeviceMap& devices = events[0].devices;
  ASSERT_EQ(devices.size(), 2u);
  const std::string stick = PathOf("stick");
  // On Linux the instance part names the USB port (bus 1, port 7).
  EXPECT_EQ(stick, LinuxBackend()
                       ? "\\\\?\\hid#vid_1a2b&pid_0101&mi_00#1&7&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"
                       : "\\\\?\\hid#vid_1a2b&pid_0101&mi_00#7&1257&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  const HwDeviceInfo& d = devices.at(stick);
  EXPECT_NE(d.handle, 0);
  EXPECT_EQ(d.path, stick);
  EXPECT_EQ(d.vid, 0x1A2Bu);
  EXPECT_EQ(d.pid, 0x101u);
  EXPECT_EQ(d.vendor_name, "Brantel");
  EXPECT_EQ(d.instance_id, "5&abc&0&257");
  EXPECT_EQ(d.port_and_hub, "Port_#0007.Hub_#0001");  // its USB device's location
  EXPECT_EQ(devices.at(PathOf("throttle")).port_and_hub, "Port_#0008.Hub_#0001");
  EXPECT_NE(devices.at(PathOf("throttle")).handle, d.handle);
}

TEST_F(DiscoveryTest, LocationsGoByTheUsbDeviceNotItsSerialInEitherCodePage) {
  struct Case {
    const char* name;
    int pid;
    const char* serial;  // the USB serial string (UTF-8)
    const char* location;  // "": the device has none
  };
  std::vector<Case> cases = {
      {"left", 0x103, "SAME", "Port_#0008.Hub_#0001"},  // firmware with a fixed serial string
      {"right", 0x104, "SAME", "Port_#0009.Hub_#0001"},
      {"wide", 0x105, "序列7", "Port_#0006.Hub_#0001"},
  };
  // The testbed puts every device on a port of its own.
  if (!LinuxBackend()) cases.push_back({"loose", 0x106, "SAME", ""});
  struct Restore {
    ~Restore() { SetAnsiCodePage(CodePage::Utf8); }
  } restore;
  for (CodePage cp : {CodePage::Utf8, CodePage::Gbk}) {
    SetAnsiCodePage(cp);
    nlohmann::json devices = nlohmann::json::array();
    for (const Case& c : cases) {
      nlohmann::json d = MakerDevice(c.name, c.pid, {{"usb_instance", c.serial}, {"location", c.location}});
      if (!*c.location) d.erase("location");
      devices.push_back(d);
    }
    StartSim({{"devices", devices}});
    ASSERT_EQ(hid().OpenDevices(), 0);
    {
      std::lock_guard<DeviceMutex> guard(hid().DeviceLock);
      for (const Case& c : cases) {
        const HwDeviceInfo& d = hid().hw_device_map.at(PathOf(c.name));
        EXPECT_EQ(d.port_and_hub, c.location) << c.name << " in code page " << static_cast<int>(cp);
        EXPECT_EQ(d.instance_id, Utf8ToAnsi(c.serial)) << c.name;
      }
    }
    TearDown();
  }
}

TEST_F(DiscoveryTest, OpenWithoutMakerDevices) {
  StartSim({{"devices", nlohmann::json::array()}});
  // Before any opening the registration still calls back once, with nothing.
  EventLog before;
  before.Attach(&hid());
  ASSERT_EQ(before.Kinds(0), "dp");
  EXPECT_TRUE(before.Since(0)[0].devices.empty());

  ASSERT_EQ(hid().OpenDevices(), 0);
  EXPECT_EQ(hid().running_heartbeats.load(), 1);
  EXPECT_EQ(hid().running_notifiers.load(), 1);
  Ctl({{"cmd", "plug"}, {"add", MakerDevice("late", 0x105)}});
  ASSERT_TRUE(WaitFor([&] { return Ctl({{"cmd", "stats"}})["live"] == 1; }));
  // The next plug's device is recorded only once the first plug has been handled to its end,
  // its device change included.
  Ctl({{"cmd", "plug"}, {"add", MakerDevice("later", 0x106)}});
  const std::string later = PathOf("later");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<DeviceMutex> guard(hid().DeviceLock);
    return hid().hw_device_map.count(later) > 0;
  }));
  EXPECT_EQ(before.Size(), 2u) << "callbacks registered before OpenDevices are dropped by it";
  EXPECT_EQ(hid().CloseDevices(), 0);
  EXPECT_EQ(hid().CloseDevices(), 0);
}

TEST_F(DiscoveryTest, PlugAndUnplugOfMakerDevice) {
  nlohmann::json scenario = TwoMakersAndOther();
  scenario["devices"][0]["plugged"] = false;
  StartSim(scenario);
  ASSERT_EQ(hid().OpenDevices(), 0);
  EventLog log;
  log.Attach(&hid());
  const std::string stick = PathOf("stick");

  size_t mark = log.Size();
  Ctl({{"cmd", "plug"}, {"device", "stick"}});
  ASSERT_TRUE(WaitFor([&] { return Listed(log, mark, stick); }));

  mark = log.Size();
  Ctl({{"cmd", "unplug"}, {"device", "stick"}});
  ASSERT_TRUE(WaitFor([&] { return log.Kinds(mark).find('d') != std::string::npos; }));
  auto events = log.Since(mark);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].kind, 'p');  // parts first, then devices
  EXPECT_EQ(events[0].parts.count(stick), 0u);
  EXPECT_EQ(events[1].kind, 'd');
  EXPECT_EQ(events[1].devices.count(stick), 0u);
  EXPECT_EQ(events[1].devices.size(), 1u);
}

TEST_F(DiscoveryTest, PlugOfAnotherMakersDeviceGivesOnlyADeviceChange) {
  nlohmann::json scenario = TwoMakersAndOther();
  scenario["devices"][2]["plugged"] = false;
  scenario["devices"].push_back(MakerDevice("marker", 0x103, {{"plugged", false}}));
  StartSim(scenario);
  ASSERT_EQ(hid().OpenDevices(), 0);
  EventLog log;
  log.Attach(&hid());
  size_t mark = log.Size();
  Ctl({{"cmd", "plug"}, {"device", "pedals"}});
  ASSERT_TRUE(WaitFor([&] { return log.Size() > mark; }));
  // The arrival scan opened the maker devices again but kept none of those handles (on the
  // Linux backend the simulator sees only the testbed's own handle of each device).
  if (!LinuxBackend()) {
    EXPECT_TRUE(WaitFor([&] { return Ctl({{"cmd", "stats"}})["live"] == 2; }));
  }
  ASSERT_TRUE(PlugAndWaitUntilListed(log, "marker"));
  const std::string marker = PathOf("marker");
  std::string kinds;  // what the pedals' plug gave: the events before the marker's
  for (auto& e : log.Since(mark)) {
    if (e.devices.count(marker)) break;
    kinds.push_back(e.kind);
  }
  EXPECT_EQ(kinds, "d");
}

TEST_F(DiscoveryTest, UpperCaseNotificationsAndRepeatedArrivalsGiveOneDevice) {
  if (LinuxBackend()) GTEST_SKIP() << "upper-case and repeated notifications come only from the simulator";
  StartSim({{"devices",
             {MakerDevice("stick", 0x101, {{"plugged", false}, {"notify_upper_case", true}, {"notifications", 3}}),
              MakerDevice("marker", 0x102, {{"plugged", false}})}}});
  ASSERT_EQ(hid().OpenDevices(), 0);
  EventLog log;
  log.Attach(&hid());
  const std::string stick = PathOf("stick");
  Ctl({{"cmd", "plug"}, {"device", "stick"}});
  ASSERT_TRUE(WaitFor([&] {
    auto e = log.Since(0);
    return !e.empty() && e.back().kind == 'd' && e.back().devices.count(stick);
  }));
  // The repeats may still be queued: the marker's plug comes behind them.
  ASSERT_TRUE(PlugAndWaitUntilListed(log, "marker"));
  // Every scan's own handle of the stick has been closed; the simulator sees it a moment later.
  EXPECT_TRUE(WaitFor([&] { return Ctl({{"cmd", "stats"}})["devices"]["stick"]["live"] == 1; }));
  auto stats = Ctl({{"cmd", "stats"}});
  EXPECT_EQ(stats["opens"].get<int>(), stats["closes"].get<int>() + stats["live"].get<int>());

  size_t mark = log.Size();
  Ctl({{"cmd", "unplug"}, {"device", "stick"}});
  ASSERT_TRUE(WaitFor([&] {
    auto e = log.Since(mark);
    return !e.empty() && e.back().kind == 'd' && !e.back().devices.count(stick);
  }));
}

TEST_F(DiscoveryTest, NeverOpeningDeviceIsSkippedWithoutHanging) {
  if (LinuxBackend()) GTEST_SKIP() << "only the simulator refuses the opens of a device it lists";
  StartSim({{"devices", {MakerDevice("broken", 0x101), MakerDevice("good", 0x102)}}});
  Ctl({{"cmd", "fail_open"}, {"device", "broken"}, {"count", -1}});
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(hid().OpenDevices(), 0);
  auto took = std::chrono::steady_clock::now() - start;
  // A few tries 20 ms apart, about 0.1 s with the rest of the open on a quiet machine, over
  // 1 s under two CPU hogs a core; a retry without end would never get here.
  EXPECT_LT(took, vorn::testing::Limit(5000));
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(hid_text::kOpenFailed));
  EventLog log;
  log.Attach(&hid());
  auto devices = log.Since(0)[0].devices;
  EXPECT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices.count(PathOf("good")), 1u);
}

TEST_F(DiscoveryTest, OpenFailuresThatClearAreRetried) {
  if (LinuxBackend()) GTEST_SKIP() << "only the simulator refuses the opens of a device it lists";
  StartSim({{"devices", {MakerDevice("flaky", 0x101)}}});
  Ctl({{"cmd", "fail_open"}, {"device", "flaky"}, {"count", 2}});
  ASSERT_EQ(hid().OpenDevices(), 0);
  EXPECT_EQ(Ctl({{"cmd", "stats"}})["live"], 1);
}

TEST_F(DiscoveryTest, CyclesLeaveNoHandleOrThreadBehind) {
  if (LinuxBackend()) GTEST_SKIP() << "counts the simulator's handles";
  StartSim({{"devices", {MakerDevice("stick", 0x101, {{"controller", {{"axes", 2}}}}),
                         MakerDevice("throttle", 0x102, {{"controller", {{"axes", 2}}}})}}});
  auto balanced = [&] {
    auto s = Ctl({{"cmd", "stats"}});
    return s["opens"].get<int>() == s["closes"].get<int>() + s["live"].get<int>();
  };
  ASSERT_EQ(hid().OpenDevices(), 0);
  EventLog log;
  log.Attach(&hid());
  const std::string stick = PathOf("stick");
  for (int i = 0; i < 50; ++i) {
    Ctl({{"cmd", "unplug"}, {"device", "stick"}});
    ASSERT_TRUE(WaitFor([&] { return Ctl({{"cmd", "stats"}})["devices"]["stick"]["live"] == 0; }));
    Ctl({{"cmd", "plug"}, {"device", "stick"}});
    ASSERT_TRUE(WaitFor([&] { return Ctl({{"cmd", "stats"}})["devices"]["stick"]["live"] == 1; })) << i;
  }
  ASSERT_TRUE(WaitFor([&] {
    auto e = log.Since(0);
    return !e.empty() && e.back().kind == 'd' && e.back().devices.count(stick);
  }));
  EXPECT_TRUE(balanced());
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(hid().CloseDevices(), 0);
    // The simulator sees the hang-ups a moment later.
    EXPECT_TRUE(WaitFor([&] { return Ctl({{"cmd", "stats"}})["live"] == 0; }));
    EXPECT_EQ(hid().running_heartbeats.load(), 0);
    EXPECT_EQ(hid().running_notifiers.load(), 0);
    EXPECT_EQ(hid().running_input_threads.load(), 0);
    ASSERT_EQ(hid().OpenDevices(), 0);
    EXPECT_EQ(hid().running_heartbeats.load(), 1);
    EXPECT_EQ(hid().running_notifiers.load(), 1);
    EXPECT_EQ(hid().running_input_threads.load(), 1);  // one for both controllers
    EXPECT_TRUE(WaitFor([&] { return Ctl({{"cmd", "stats"}})["live"] == 2; }));
  }
  // A second opening without a close in between replaces the first.
  ASSERT_EQ(hid().OpenDevices(), 0);
  EXPECT_EQ(hid().running_heartbeats.load(), 1);
  EXPECT_EQ(hid().running_notifiers.load(), 1);
  EXPECT_EQ(hid().running_input_threads.load(), 1);
  EXPECT_TRUE(WaitFor([&] { return Ctl({{"cmd", "stats"}})["live"] == 2; }));
  EXPECT_EQ(Ctl({{"cmd", "stats"}})["subscribers"], 1);
  EXPECT_TRUE(balanced());
}

TEST_F(DiscoveryTest, CloseFromInsideACallbackDoesNotDeadlock) {
  StartSim({{"devices", {MakerDevice("stick", 0x101, {{"plugged", false}})}}});
  ASSERT_EQ(hid().OpenDevices(), 0);
  std::atomic<bool> closed{false};
  CallbackGuard guard;
  hid().CB_DeviceChange([&](const HwDeviceMap& m) {
    if (!m.empty()) {
      hid().CloseDevices();
      closed = true;
    }
  });
  Ctl({{"cmd", "plug"}, {"device", "stick"}});
  ASSERT_TRUE(WaitFor([&] { return closed.load(); }));
  ASSERT_TRUE(WaitFor([&] { return hid().running_notifiers.load() == 0 && hid().running_heartbeats.load() == 0; }));
  ASSERT_EQ(hid().OpenDevices(), 0);
  EXPECT_EQ(hid().running_notifiers.load(), 1);
}

}  // namespace
}  // namespace vorn::testing
