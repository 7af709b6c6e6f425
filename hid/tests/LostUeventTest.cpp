// Plugs and unplugs whose uevents the monitor never got: the records come right by
// themselves, and the plugs that come after are followed as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "SimFixture.h"
#include "TempFolder.h"
#include "UeventSockets.h"

namespace vorn::testing {
namespace {

class LostUeventTest : public SimTest {
 protected:
  void SetUp() override {
    if (!LinuxBackend()) GTEST_SKIP() << "runs through the Linux backends (hid_tests_linux, under umockdev-wrapper)";
    nlohmann::json scenario = {{"devices",
                                {MakerDevice("stick", 0x101), MakerDevice("throttle", 0x102, {{"plugged", false}}),
                                 MakerDevice("rudder", 0x103, {{"plugged", false}})}}};
    StartSim(scenario);
    ASSERT_EQ(hid().OpenDevices(), 0);
    ASSERT_TRUE(Listed({"stick"}));
  }
  void TearDown() override {
    uevents::Reset();
    SimTest::TearDown();
  }

  // Waits until the device records are those of the named devices.
  bool Listed(const std::set<std::string>& names) {
    std::set<std::string> want;
    for (const auto& name : names) want.insert(PathOf(name));
    return WaitFor(
        [&] {
          std::set<std::string> paths;
          std::lock_guard<DeviceMutex> guard(hid().DeviceLock);
          for (const auto& [path, device] : hid().hw_device_map) paths.insert(path);
          return paths == want;
        },
        5000);
  }
  // Waits until the monitor got (and lost) the uevents of the hidraw node's action.
  static bool UeventLost(const char* action) {
    return WaitFor([&] { return uevents::Lost(action, "hidraw"); }, 3000);
  }
};

TEST_F(LostUeventTest, OverflowedMonitorCatchesUp) {
  uevents::Hold();
  Ctl({{"cmd", "plug"}, {"device", "throttle"}});
  Ctl({{"cmd", "unplug"}, {"device", "stick"}});
  ASSERT_TRUE(UeventLost("add") && UeventLost("remove"));
  uevents::Overflow();
  EXPECT_TRUE(Listed({"throttle"})) << "the plug and the unplug whose uevents were lost";

  Ctl({{"cmd", "plug"}, {"device", "rudder"}});
  EXPECT_TRUE(Listed({"throttle", "rudder"})) << "a plug after the loss";
  Ctl({{"cmd", "unplug"}, {"device", "throttle"}});
  EXPECT_TRUE(Listed({"rudder"})) << "an unplug after the loss";
}

TEST_F(LostUeventTest, BrokenMonitorIsReplaced) {
  uevents::Hold();
  Ctl({{"cmd", "plug"}, {"device", "throttle"}});
  ASSERT_TRUE(UeventLost("add"));
  uevents::Break();
  EXPECT_TRUE(Listed({"stick", "throttle"})) << "a plug while the monitor was deaf";

  Ctl({{"cmd", "plug"}, {"device", "rudder"}});
  EXPECT_TRUE(Listed({"stick", "throttle", "rudder"})) << "a plug heard by the new monitor";
  Ctl({{"cmd", "unplug"}, {"device", "stick"}});
  EXPECT_TRUE(Listed({"throttle", "rudder"})) << "an unplug heard by the new monitor";
  EXPECT_EQ(hid().running_notifiers.load(), 1);
}

// A monitor that cannot be made again says why on stderr, once however often it is tried,
// and the one made once it can be catches up.
TEST_F(LostUeventTest, MonitorThatCannotBeMadeAgainSaysWhyOnce) {
  TempFolder folder;
  const std::string log = folder.File("stderr");
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  close(file);
  auto printed = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string line =
      std::string("VornHID: the device notifier did not start: udev_monitor_new_from_netlink: ") + std::strerror(EMFILE) + "\n";
  uevents::RefuseNewSockets(EMFILE);
  uevents::Break();
  const bool tried = WaitFor([] { return uevents::RefusedSockets() >= 3; }, 5000);
  std::fflush(stderr);
  const std::string text = printed();
  Ctl({{"cmd", "plug"}, {"device", "throttle"}});
  uevents::RefuseNewSockets(0);
  const bool caughtUp = Listed({"stick", "throttle"});
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  ASSERT_TRUE(tried) << "the notifier was not made again";
  const size_t first = text.find(line);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "told at every try: " << text;
  EXPECT_TRUE(caughtUp) << "a plug while no monitor could be made";
}

}  // namespace
}  // namespace vorn::testing
